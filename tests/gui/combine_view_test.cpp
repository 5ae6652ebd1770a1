/*
 * Tests the merge page view, which shows SET A and SET B side by side: its text-fitting helpers,
 * name labels and tooltips, the routing of drops, keys and menu items to the window's copy, its
 * root key bindings, target selectors, related switch, restyling and its layout at small window
 * sizes. The fixture runs an external tool to build a demo SET folder, opens a RecordingWindow
 * whose copy_between logs every call, and shows the merge page. Each test then drives the view's
 * methods directly or through Tk events and reads widget state back through interp calls. merge()
 * is valid only after open_demo(), since it dereferences the window's merge view.
 */
#include "vantor/gui/combine_view.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "gui/shell_fixture.h"
#include "support/testing.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/main_view.h"
#include "vantor/gui/shell.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/tooltip.h"
#include "vantor/i18n.h"
#include "vantor/layouts.h"
#include "vantor/settings.h"
#include "vantor/text.h"
#include "vantor/tk/dialogs.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::combine_view {
namespace {

namespace fs = std::filesystem;
using shell::MainWindow;

// The main window with its copy between two views recorded (and carried out
// unless `record_only`).
class RecordingWindow : public MainWindow {
 public:
  using MainWindow::MainWindow;
  // One logged copy. target_slots is copied from the target's selection at call time, so later
  // selection changes leave the log as it was.
  struct Call {
    GridView* source;
    GridView* target;
    std::string title;
    std::vector<int> target_slots;
  };
  // Calls in the order they were made; tests clear it between phases.
  std::vector<Call> calls;
  // True by default, so tests that only check routing leave the banks untouched.
  bool record_only = true;
  void copy_between(GridView& source, GridView& target, std::string_view title) override {
    // Logged before forwarding, so a copy that fails still leaves its entry.
    calls.push_back({&source, &target, std::string(title), target.selected_slots});
    if (!record_only) MainWindow::copy_between(source, target, title);
  }
};

// The settings folder's files and their contents.
std::string snapshot(const fs::path& dir) {
  // Each regular file adds its path, a newline, its whole content and another newline; directories
  // are skipped.
  std::string out;
  // A missing folder gives an empty string, so a before/after comparison still works when nothing
  // was ever written.
  if (!fs::exists(dir)) return out;
  for (const auto& f : fs::recursive_directory_iterator(dir)) {
    if (!f.is_regular_file()) continue;
    // Binary mode, so the bytes are compared exactly as stored.
    std::ifstream in(f.path(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    out += f.path().string() + "\n" + ss.str() + "\n";
  }
  return out;
}

// interp, dialogs, home, win and screenshot are not declared here, so they come from ShellFixture.
class CombineViewTest : public shell::ShellFixture {
 protected:
  // A 1500-pixel-wide window with DEMO.SET as SET A and GIG.SET as SET B,
  // on the merge page.
  RecordingWindow& open_demo(bool with_sets = true) {
    // The demo tool takes the temp folder as its argument; its output is discarded and only its
    // exit code is checked, with EXPECT so the test goes on and the open calls report what is
    // missing.
    const std::string cmd = fmt::format("\"{}\" \"{}\" > /dev/null", VANTOR_MAKE_DEMO_SET, demo.path().string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    auto rec = std::make_unique<RecordingWindow>(
        *interp, shell::WindowOptions{.dialogs = dialogs, .main_view = main_view::grid_main_view,
                                      .geometry = "1500x960"});
    // The reference is taken before ownership moves into win; it stays valid for as long as win
    // holds the window.
    auto& w = *rec;
    win = std::move(rec);
    // With false the window keeps only the sets it makes itself, which the refresh test relies on.
    if (with_sets) {
      EXPECT_TRUE(w.open_set("A", (demo.path() / "DEMO.SET").string()));
      EXPECT_TRUE(w.open_set("B", (demo.path() / "GIG.SET").string()));
    }
    w.show_merge();
    // Runs pending events so the page is laid out before any width is read.
    interp->update();
    return w;
  }
  CombineView& merge() { return *win->merge; }

  // Holds the demo SET files for this test only.
  vantor::testing::TempDir demo;
};

// The measure makes every width 10 pixels per character, so room / 10 is the number of characters
// that fit, "…" included. For example, "MY SHOW SET" in 60 gives 6 places: 5 characters plus "…".
TEST(FitText, keeps_what_fits_and_cuts_the_rest_before_an_ellipsis) {
  // Every character is 10 pixels wide, "…" too.
  const auto measure = [](const std::string& s) { return static_cast<int>(text::length(s)) * 10; };
  struct Case {
    std::string full;
    int room;
    std::string shown;
  };
  // In room 40, four places give "MY " plus "…", and the trailing space is dropped. Room 15 leaves
  // one place, which "…" takes.
  const std::vector<Case> cases = {
      {"GIG.SET", 70, "GIG.SET"},         // fits exactly
      {"GIG.SET", 200, "GIG.SET"},        // fits with room to spare
      {"MY SHOW SET", 60, "MY SH…"},      // cut
      {"MY SHOW SET", 40, "MY…"},         // cut; the space before "…" goes
      {"ÄÖÜ ßet", 40, "ÄÖÜ…"},            // cut by characters, not bytes
      {"LONGNAME", 15, "…"},              // not one character fits with "…"
      {"LONGNAME", 5, "…"},               // not even "…" fits: "…" all the same
      {"", 20, ""},
  };
  for (const auto& c : cases) {
    // Names the failing case in the output.
    SCOPED_TRACE(c.full + " in " + std::to_string(c.room));
    EXPECT_EQ(fit_text(c.full, c.room, measure), c.shown);
  }
  // 300 wide with 120 reserved leaves 180; the second check shows the floor of 20 once the reserve
  // is larger than the width.
  EXPECT_EQ(name_room(300, 120), 180);
  EXPECT_EQ(name_room(100, 400), 20) << "the room never drops below 20 pixels";
}

TEST_F(CombineViewTest, fit_name_shows_the_whole_name_until_laid_out_and_fits_it_after) {
  open_demo();
  auto& m = merge();
  // full_name gives the stored, uncut name behind each title label.
  EXPECT_EQ(m.full_name(m.title_a), "DEMO.SET");
  EXPECT_EQ(m.full_name(m.title_b), "GIG.SET");
  EXPECT_EQ(interp->call(m.title_a, "cget", "-text").str(), "DEMO.SET");

  const std::string long_name(200, 'X');
  // The name is changed in the session directly, so only a refresh or a new view shows it.
  win->session.get("B")->name = long_name;
  {
    // A label of width 1 or less (never laid out) shows the whole name.
    interp->call("toplevel", ".hidden");
    // Withdrawn, the toplevel is never mapped, so its label's width stays at 1 or less when the
    // view is built.
    interp->call("wm", "withdraw", ".hidden");
    CombineView hidden(*win, ".hidden");
    EXPECT_EQ(interp->call(hidden.title_b, "cget", "-text").str(), long_name);
  }
  // Destroyed after the hidden view's scope ends, so the view is gone before its widgets.
  interp->call("destroy", ".hidden");
  m.refresh();
  // refresh sets the text; _fit_name then cuts it to the label's current width.
  m._fit_name(m.title_b);
  EXPECT_EQ(interp->call(m.title_b, "cget", "-text").str().size() < long_name.size(), true)
      << "a laid-out label cuts a long name";
  const std::string shown = interp->call(m.title_b, "cget", "-text").str();
  // "…" is several bytes in UTF-8, so the suffix is taken by its byte length.
  EXPECT_EQ(shown.substr(shown.size() - std::string("…").size()), "…");
  EXPECT_EQ(m.full_name(m.title_b), long_name) << "the full name stays for the tooltip";
  const int width = static_cast<int>(interp->call("winfo", "width", m.title_b).to_int());
  // The reserve, the kill control's requested width plus 10, is what the shown text must leave
  // free.
  const int reserve = static_cast<int>(interp->call("winfo", "reqwidth", m.top_kill).to_int()) + 10;
  const std::string font = interp->call(m.title_b, "cget", "-font").str();
  EXPECT_LE(interp->call("font", "measure", font, shown).to_int(), name_room(width, reserve));
  // The long name never widens side B: both sides stay equally wide.
  interp->update();
  // Within one pixel, to allow for rounding when the width is split.
  EXPECT_NEAR(interp->call("winfo", "width", m.strip_a).to_int(), interp->call("winfo", "width", m.strip_b).to_int(), 1);
}

TEST_F(CombineViewTest, drop_selects_the_slot_of_a_and_copies_from_b_through_the_window) {
  auto& w = open_demo();
  auto& m = merge();
  // A starts with another selection to show that the drop replaces it with just the drop slot.
  m.view_a->selected_slots = {1, 2, 3};
  m.view_b->select_slot(1);
  // Slot 5 of A is the drop target; B's selected slot is the source.
  m.drop(5);
  ASSERT_EQ(w.calls.size(), 1u);
  EXPECT_EQ(w.calls[0].source, m.view_b.get());
  EXPECT_EQ(w.calls[0].target, m.view_a.get());
  EXPECT_EQ(w.calls[0].title, "Merge SETs");
  EXPECT_EQ(w.calls[0].target_slots, std::vector<int>{5});

  // Carried out: B's first style lands in A's slot 5 of the bank on show.
  w.record_only = false;
  // With related off, the copy brings no referenced sounds along.
  w.related.set(false);  // this build reads no sound references
  const auto a_bank = m.view_a->bank(true);
  ASSERT_TRUE(a_bank);
  // Overwrite is switched on only when slot 5 already holds an entry, so the copy goes through
  // either way.
  if (auto busy = a_bank->entry_at(5)) w.overwrite.set(true);
  const std::string name = m.view_b->entry_for(1)->name;
  m.drop(5);
  ASSERT_TRUE(m.view_a->bank()->entry_at(5));
  EXPECT_EQ(m.view_a->bank()->entry_at(5)->name, name);
  // The status text is printed if the kind is not "ok".
  EXPECT_EQ(w.status.kind(), "ok") << w.status.text();

  // A double-click on an occupied B tile and the copy-to-target items make the same call.
  w.calls.clear();
  // Back to logging only, so the next two calls change no bank.
  w.record_only = true;
  m.view_b->on_double();
  m.view_b->on_copy();
  ASSERT_EQ(w.calls.size(), 2u);
  for (const auto& c : w.calls) EXPECT_EQ(c.title, "Merge SETs");
}

TEST_F(CombineViewTest, a_drag_of_a_b_tile_onto_an_a_tile_copies_it) {
  auto& w = open_demo();
  // Carried out, so the drop's result can be read from A's bank.
  w.record_only = false;
  auto& m = merge();
  screenshot("merge_page");
  // The page fits a 1500-pixel-wide window, and there every figure of both
  // memory strips stands whole inside its strip.
  interp->call("update", "idletasks");
  EXPECT_LE(interp->call("winfo", "reqwidth", ".").to_int(), 1500);
  EXPECT_EQ(interp->call("winfo", "width", ".").to_int(), 1500);
  // The right edge in screen coordinates, so widgets with different parents can be compared.
  const auto right = [&](const std::string& w) {
    return interp->call("winfo", "rootx", w).to_int() + interp->call("winfo", "width", w).to_int();
  };
  for (auto* panel : {m.view_a.get(), m.view_b.get()}) {
    ASSERT_TRUE(panel->memory());
    const auto& strip = *panel->memory();
    for (const auto& [key, labels] : strip.mem_labels)
      for (const auto& label : {labels.first, labels.second}) {
        SCOPED_TRACE(panel->side + " " + key);
        EXPECT_LE(right(label), right(strip.mem));
        // A label narrower than it asks for would be cut off.
        EXPECT_GE(interp->call("winfo", "width", label).to_int(), interp->call("winfo", "reqwidth", label).to_int());
      }
  }
  grid_view::Tile* from = nullptr;
  grid_view::Tile* onto = nullptr;
  for (auto& t : m.view_b->tiles)
    if (t->slot == 2) from = t.get();
  for (auto& t : m.view_a->tiles)
    if (t->slot == 4) onto = t.get();
  // Slot 2 of B is dragged onto slot 4 of A.
  ASSERT_TRUE(from && onto);
  ASSERT_TRUE(m.view_b->entry_for(2));
  const std::string name = m.view_b->entry_for(2)->name;
  // Slot 4 may be occupied; overwrite lets the copy replace it.
  w.overwrite.set(true);
  // The drop point is reached through the lookup seam, not the X server.
  const std::string target = onto->path;
  // Every point resolves to A's tile, so the drop does not depend on where the real pointer is.
  grid_view::set_screen_lookup(*interp, [target](int, int) { return target; });
  // 30 and 20 pixels in from the tile's top left, inside the tile.
  const int x = static_cast<int>(interp->call("winfo", "rootx", onto->path).to_int()) + 30;
  const int y = static_cast<int>(interp->call("winfo", "rooty", onto->path).to_int()) + 20;
  // The first motion is 200 pixels to the left, so the drag travels before it reaches and ends on
  // the tile.
  from->_drag_motion(x - 200, y);
  from->_drag_motion(x, y);
  screenshot("merge_drag_b_to_a");
  from->_drag_end(x, y);
  // Cleared so later code uses the real lookup again.
  grid_view::set_screen_lookup(*interp, nullptr);
  ASSERT_EQ(w.calls.size(), 1u);
  ASSERT_TRUE(m.view_a->bank());
  ASSERT_TRUE(m.view_a->bank()->entry_at(4));
  EXPECT_EQ(m.view_a->bank()->entry_at(4)->name, name);
  interp->update();
  screenshot("merge_after_drop");
}

TEST_F(CombineViewTest, copy_and_paste_keys_act_only_on_the_shown_page_and_not_while_typing) {
  auto& w = open_demo();
  auto& m = merge();
  // An entry, a combobox and a text widget inside the page, each used as the focus for the key
  // handlers.
  const std::string entry = m.frame + ".typing";
  interp->call("ttk::entry", entry);
  const std::string combo = m.target_combos.at("A");
  const std::string text_widget = m.frame + ".text";
  interp->call("text", text_widget);

  m.view_b->select_slot(3);
  const std::string b_name = m.view_b->entry_for(3)->name;
  // An empty result leaves the key to the widget: in entries and the target combobox copy and
  // paste are the widget's own.
  EXPECT_EQ(m.key_copy(entry), "");
  EXPECT_EQ(m.key_copy(combo), "");
  EXPECT_EQ(m.key_paste(entry), "");
  EXPECT_TRUE(w.session.clipboard.empty());
  // A text widget is no entry: the key acts.
  EXPECT_EQ(m.key_copy(text_widget), "break");
  ASSERT_EQ(w.session.clipboard.entries.size(), 1u);
  EXPECT_EQ(w.session.clipboard.side, "B");

  // The last click in A with nothing selected there: A's whole bank.
  m.view_a->select_slot(1);
  // The click makes A the last side used; clearing the selection makes the copy take A's whole
  // bank.
  m.view_a->selected_slots = {};
  EXPECT_EQ(m.key_copy(m.frame), "break");
  EXPECT_EQ(w.session.clipboard.side, "A");
  EXPECT_EQ(w.session.clipboard.entries.size(), m.view_a->bank()->entries.size());

  // The paste always goes into A, even with B clicked last.
  m.view_b->select_slot(3);
  // With no widget given, the copy takes B's slot 3, clicked last.
  EXPECT_EQ(m.key_copy(), "break");
  // The paste writes into A's selected slot, whichever side was clicked last.
  m.view_a->selected_slots = {7};
  w.overwrite.set(true);
  EXPECT_EQ(m.key_paste(), "break");
  EXPECT_EQ(m.view_a->bank()->entry_at(7)->name, b_name);

  // Through the root's bindings: Ctrl+C on the page, and not on another page.
  w.session.clipboard = {};
  interp->call("focus", "-force", m.frame);
  // The real event goes through the root's binding, not the method call.
  interp->call("event", "generate", m.frame, "<Control-c>");
  interp->update();
  EXPECT_FALSE(w.session.clipboard.empty());
  // Leaving the page makes both handlers return empty, so the keys do nothing on other pages.
  w.go_home();
  EXPECT_FALSE(m.active());
  EXPECT_EQ(m.key_copy(), "");
  EXPECT_EQ(m.key_paste(), "");
  EXPECT_TRUE(w.merge_page_showing() == false);
}

TEST_F(CombineViewTest, its_root_key_bindings_go_with_the_view) {
  auto& w = open_demo();
  const auto bound = [&](const char* seq) { return interp->call("bind", ".", seq).str(); };
  const std::string copy_before = bound("<Control-c>");
  // The paste binding is checked with a capital V, the shifted sequence.
  const std::string paste_before = bound("<Control-V>");
  {
    interp->call("toplevel", ".second");
    // A second view on its own toplevel adds its handlers to the root's bindings.
    CombineView second(w, ".second");
    EXPECT_NE(bound("<Control-c>"), copy_before);
    EXPECT_NE(bound("<Control-V>"), paste_before);
    // The earlier binding script stays inside the new one rather than being replaced.
    EXPECT_NE(bound("<Control-c>").find(copy_before), std::string::npos) << "added to what was bound";
  }
  // Once the view is destroyed, the root's bindings are exactly as before.
  EXPECT_EQ(bound("<Control-c>"), copy_before);
  EXPECT_EQ(bound("<Control-V>"), paste_before);
  // The toplevel goes only after the view that used it.
  interp->call("destroy", ".second");
}

TEST_F(CombineViewTest, panel_menus_end_with_the_options_of_their_section) {
  auto& w = open_demo();
  auto& m = merge();
  // Lists a menu's entries by label, with separators as "---"; Tk reports "none" as the end index
  // of an empty menu.
  const auto items = [&](const std::string& menu) {
    std::vector<std::string> out;
    const auto end = interp->call(menu, "index", "end").str();
    if (end == "none") return out;
    for (int64_t i = 0; i <= std::stoll(end); ++i) {
      const std::string type = interp->call(menu, "type", i).str();
      out.push_back(type == "separator" ? "---" : interp->call(menu, "entrycget", i, "-label").str());
    }
    return out;
  };
  const std::vector<std::string> all = {i18n::T("merge_related"), i18n::T("merge_overwrite"), "---",
                                        i18n::T("merge_report_a")};
  EXPECT_EQ(items(m.options_menu), all);
  const auto fresh = [&](const std::string& name) {
    // No tearoff entry, so index 0 is the first item the view adds.
    interp->call("menu", name, "-tearoff", 0);
    return name;
  };
  m._menu_extra_b(fresh(".sty_menu"));
  // The starting section gets only a separator and the report item.
  EXPECT_EQ(items(".sty_menu"), (std::vector<std::string>{"---", i18n::T("merge_report_a")}));
  m.view_a->show_section("PRF");
  // Showing a section on A moves B to it as well.
  EXPECT_EQ(m.view_b->cat, "PRF") << "B follows A's section";
  m._menu_extra_b(fresh(".prf_menu"));
  // In PRF, B's menu ends with a separator and then the full options list.
  std::vector<std::string> prf = {"---"};
  prf.insert(prf.end(), all.begin(), all.end());
  EXPECT_EQ(items(".prf_menu"), prf);
  // The check items are the window's own switches.
  EXPECT_EQ(interp->call(".prf_menu", "entrycget", 1, "-variable").str(), w.related.name());
  // Indexes 1 and 2 are the two check items after the separator at 0.
  EXPECT_EQ(interp->call(".prf_menu", "entrycget", 2, "-variable").str(), w.overwrite.name());

  // The report item reports SET A's section, from either panel's menu.
  const fs::path report = demo.path() / "prf.html";
  // The queued answer is the path the save dialog returns.
  dialogs->answers.push_back(report.string());
  // Index 4 is the report item.
  interp->call(".prf_menu", "invoke", 4);
  ASSERT_FALSE(dialogs->asked.empty());
  // The suggested file name is built from SET A's name and section.
  EXPECT_EQ(dialogs->asked.back().text, "DEMO Performances Report.txt");
  EXPECT_EQ(w.status.text(), "Report saved: " + report.string());
  const std::string html = vantor::testing::read_file(report);
  EXPECT_NE(html.find("<h2>RAZ Ozuvazo - PERFORMANCES Report</h2>"), std::string::npos);
  // The report names SET A's file, even though B's menu was used.
  EXPECT_NE(html.find("SET: " + (demo.path() / "DEMO.SET").string()), std::string::npos);
}

TEST_F(CombineViewTest, refresh_names_a_new_set_a_and_only_sets_with_a_folder) {
  auto& w = open_demo(false);
  auto& m = merge();
  // Started without sets, so both names and B's target are empty.
  EXPECT_EQ(m.full_name(m.title_a), "") << "the empty SET A the window made has no folder";
  EXPECT_EQ(m.full_name(m.title_b), "");
  EXPECT_EQ(m.target_vars.at("B").get(), "");
  // Makes a new SET A marked as user-made, names it on the page and sets the merge window title.
  w.new_set_merge_a();
  EXPECT_TRUE(w.session.get("A")->_user_new);
  EXPECT_EQ(m.full_name(m.title_a), w.session.get("A")->name);
  EXPECT_EQ(interp->call("wm", "title", ".").str(), "Merge Sets");
  w.go_home();
  w.session.get("A")->name = "RENAMED";
  // The title is set by hand so the refresh can be seen not to change it.
  interp->call("wm", "title", ".", "Brimlow");
  // Refreshes side A only, while another page is showing.
  m.refresh("A");
  EXPECT_EQ(m.full_name(m.title_a), "RENAMED");
  EXPECT_EQ(interp->call("wm", "title", ".").str(), "Brimlow") << "the title changes only on the merge page";
}

TEST_F(CombineViewTest, the_name_tip_shows_the_whole_name) {
  auto& w = open_demo();
  auto& m = merge();
  w.session.get("B")->name = std::string(120, 'N');
  m.refresh();
  // The tip reads its text through the callback when shown, so it gets the name as it is then.
  tooltip::Tooltip tip(*interp, m.title_b, [&] { return m.full_name(m.title_b); });
  tip.show();
  ASSERT_FALSE(tip.window().empty());
  EXPECT_EQ(tip.text(), std::string(120, 'N'));
  // The tip window's label, child ".l", carries the full text.
  EXPECT_EQ(interp->call(tip.window() + ".l", "cget", "-text").str(), std::string(120, 'N'));
  // Leaving the label hides the tip and clears its window path.
  interp->call("event", "generate", m.title_b, "<Leave>");
  interp->update();
  EXPECT_TRUE(tip.window().empty());
  // A callback giving an empty string makes show() create no window.
  tooltip::Tooltip none(*interp, m.title_a, [] { return std::string(); });
  none.show();
  EXPECT_TRUE(none.window().empty()) << "an empty text shows no tip";
}

TEST_F(CombineViewTest, sync_targets_follows_the_sets_and_leaves_pa5x_out) {
  auto& w = open_demo();
  auto& m = merge();
  for (const auto& row : m.target_rows) EXPECT_NE(row.model, "PA5X");
  // One row fewer than the layouts' target list: PA5X is the row left out.
  EXPECT_EQ(m.target_rows.size(), layouts::target_rows().size() - 1);

  // Rows are matched through target_label_for, so models that share a label give the same row; no
  // match gives an empty string.
  const auto label_of = [&](const std::string& model) {
    for (const auto& row : m.target_rows)
      if (layouts::target_label_for(row.model) == layouts::target_label_for(model)) return row.label;
    return std::string();
  };
  m._sync_targets();
  EXPECT_EQ(m.target_vars.at("A").get(), label_of(w.session.get("A")->model));
  EXPECT_EQ(m.target_vars.at("B").get(), label_of(w.session.get("B")->model));

  w.session.get("B")->model = "PA5X";
  m._sync_targets();
  // A SET whose model has no row leaves its selector empty rather than keeping the old label.
  EXPECT_EQ(m.target_vars.at("B").get(), "") << "a Pa5X SET leaves its selector empty";
  w.session.close("B");
  // With B closed and A's model cleared, A falls back to the window's target model.
  w.session.get("A")->model = "";
  m._sync_targets();
  EXPECT_EQ(m.target_vars.at("B").get(), "");
  EXPECT_EQ(m.target_vars.at("A").get(), label_of(w.target_model)) << "without a model: the window's target";

  // A choice for side A changes the target keyboard.
  m.target_vars.at("A").set("PA700");
  // A known label sets the window's target model and keeps the label shown.
  m._target_chosen("A");
  EXPECT_EQ(w.target_model, "PA700");
  EXPECT_EQ(m.target_vars.at("A").get(), "PA700");
  m.target_vars.at("A").set("no such keyboard");
  m._target_chosen("A");
  // An unknown label changes nothing and puts the last valid label back.
  EXPECT_EQ(m.target_vars.at("A").get(), "PA700") << "an unknown label only resynchronises";
}

TEST_F(CombineViewTest, two_toggles_of_the_related_switch_write_nothing_to_the_settings) {
  auto& w = open_demo();
  auto& m = merge();
  const bool first = w.related.get();
  // The settings folder is captured before any toggle.
  const std::string stored = snapshot(home.path());
  m._toggle_related();
  EXPECT_EQ(w.related.get(), !first);
  // The pill shows the new state: "ON" when related is on, "Off" when off.
  EXPECT_EQ(interp->call(m.pill, "cget", "-text").str(), first ? "Off" : "ON");
  // The preferences state in memory follows each toggle.
  EXPECT_EQ(w.copy_prefs_state().at("auto_related").get<bool>(), !first);
  // A click on the caption flips it back.
  interp->call("event", "generate", m.kill_lbl, "<Button-1>");
  interp->update();
  EXPECT_EQ(w.related.get(), first);
  EXPECT_EQ(interp->call(m.pill, "cget", "-text").str(), first ? "ON" : "Off");
  // After two toggles the settings files are byte for byte as before.
  EXPECT_EQ(snapshot(home.path()), stored);
}

TEST_F(CombineViewTest, restyle_takes_the_product_palette_or_mixes_the_themes_own) {
  open_demo();
  auto& m = merge();
  const auto bg = [&](const std::string& w) { return interp->call(w, "cget", "-background").str(); };
  // Colours are compared in lower case, since Tk may report them in another case.
  const auto ci = [](std::string s) {
    for (auto& ch : s) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return s;
  };
  // The named product theme gets its fixed palette, whatever its colour table says.
  m.restyle(themes::BRIMLOW());
  for (const auto& w : {m.title_bg, m.strip_a, m.strip_b, m.hdr_a, m.hdr_b, m.kill})
    EXPECT_EQ(ci(bg(w)), "#0e1b31") << w;
  EXPECT_EQ(m.button("B", "copyset")->_bg, themes::BRIMLOW()->colour("accent"));
  EXPECT_EQ(m.button("B", "copyset")->_hov, "#0277BD");
  EXPECT_EQ(m.button("A", "save")->_bg, "#144E46");
  EXPECT_EQ(m.button("B", "options")->_bg, "#144E46");
  EXPECT_EQ(m.button("A", "close")->_bg, "#5C2020");
  EXPECT_EQ(m.button("A", "new")->_hov, "#163861");

  // Another name, whatever its look: the palette-derived colours.
  themes::Theme mixed = *themes::BRIMLOW();
  // Renamed with bg and card changed, so the view must derive its colours from the table.
  mixed.name = "Brimlow Mixed";
  for (auto& [k, v] : mixed.colours) {
    if (k == "bg") v = "#102030";
    if (k == "card") v = "#304050";
  }
  const auto theme = std::make_shared<const themes::Theme>(mixed);
  m.restyle(theme);
  // #203040 lies halfway between the new bg #102030 and card #304050.
  for (const auto& w : {m.hdr_a, m.hdr_b, m.bf_a, m.bf_b}) EXPECT_EQ(ci(bg(w)), "#203040") << w;
  for (const auto& w : {m.title_bg, m.strip_a, m.strip_b, m.kill}) EXPECT_EQ(ci(bg(w)), "#304050") << w;
  EXPECT_EQ(m._c->at("hdr"), "#203040");
  EXPECT_EQ(m.button("A", "new")->_bg, mixed.colour("raised"));
  // The hover colour is the raised colour mixed 10% toward the foreground.
  EXPECT_EQ(m.button("A", "new")->_hov, themes::mix(mixed.colour("raised"), mixed.colour("fg"), 0.1));
  EXPECT_EQ(m.button("B", "copyset")->_hov, "#0277BD");
  EXPECT_EQ(m.button("B", "close")->_hov, mixed.colour("error"));
  // The hover colours are read when the pointer comes.
  interp->call("event", "generate", m.button("A", "new")->path, "<Enter>");
  interp->update();
  EXPECT_EQ(ci(bg(m.button("A", "new")->path)), ci(m.button("A", "new")->_hov));
  interp->call("event", "generate", m.button("A", "new")->path, "<Leave>");
  interp->update();
  EXPECT_EQ(ci(bg(m.button("A", "new")->path)), ci(m.button("A", "new")->_bg));
}

// With both demo SETs the merge page's smallest window fits a 1366x768 screen
// (its menu bar included, the title bar left out), and at that size every
// button and tile of both panels is whole and can be reached: shown, or
// brought into view by the page's scrolling (and a bank list's own).
TEST_F(CombineViewTest, the_smallest_merge_page_fits_a_small_screen_and_reaches_every_tile_and_button) {
  // 740 leaves room within a 768-pixel-high screen for the title bar.
  constexpr int MAX_W = 1366, MAX_H = 740;
  auto& w = open_demo();
  auto& m = merge();
  const auto num = [&](const char* what, const std::string& widget) {
    return static_cast<int>(interp->call("winfo", what, widget).to_int());
  };
  int menubar_h = 0;
  // The menu bar's height comes from the root child whose geometry manager is "menubar".
  for (const auto& c : interp->call("winfo", "children", ".").to_list())
    if (interp->call("winfo", "manager", c).str() == "menubar") menubar_h = num("reqheight", c);
  EXPECT_GT(menubar_h, 0);
  const auto min = interp->call("wm", "minsize", ".").to_list();
  ASSERT_EQ(min.size(), 2u);
  EXPECT_LE(std::stoi(min[0]), MAX_W);
  // The minimum height plus the menu bar must fit the screen height.
  EXPECT_LE(std::stoi(min[1]) + menubar_h, MAX_H);
  // The window is shrunk to its minimum before anything is checked.
  interp->call("wm", "geometry", ".", fmt::format("{}x{}", min[0], min[1]));
  interp->update();
  screenshot("merge_smallest");
  for (const auto* v : {m.view_a.get(), m.view_b.get()})
    EXPECT_GE(num("width", v->frame), num("reqwidth", v->frame)) << "panel " << v->side << " is narrowed";

  // Checks in screen coordinates that the widget lies whole inside the area.
  const auto inside = [&](const std::string& widget, const std::string& area) {
    const int x = num("rootx", widget), y = num("rooty", widget);
    const int ax = num("rootx", area), ay = num("rooty", area);
    EXPECT_GE(x, ax) << "left of " << area;
    EXPECT_GE(y, ay) << "above " << area;
    EXPECT_LE(x + num("width", widget), ax + num("width", area)) << "right of " << area;
    EXPECT_LE(y + num("height", widget), ay + num("height", area)) << "below " << area;
  };
  const auto within = [](const std::string& widget, const std::string& area) {
    // A path prefix ending in ".", so ".a.b" counts as inside ".a" but ".a.bc" does not count as
    // inside ".a.b".
    return widget.rfind(area + ".", 0) == 0;
  };
  // Scrolls the bank list and the page that hold the widget until it shows
  // (a little above it, as both scroll by steps of 8 pixels), then checks
  // that it shows whole.
  const auto reach = [&](const std::string& widget, const std::string& what) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(interp->call("winfo", "ismapped", widget).to_bool());
    std::string list;
    for (auto* v : {m.view_a.get(), m.view_b.get()})
      for (int i = 0; i < 2; ++i)
        if (within(widget, v->bank_canvas[i]) && v->bank_list_scrolls(i)) {
          list = v->bank_canvas[i];
          const std::string col = i == 0 ? v->left_col : v->right_col;
          // For example, a widget 408 pixels below its column's top in a 1000-pixel column gives
          // 400 / 1000 = 0.4.
          const double y = std::max(0, num("rooty", widget) - num("rooty", col) - 8);
          interp->call(list, "yview", "moveto", y / std::max(num("height", col), 1));
        }
    if (within(widget, m.panels)) {
      // The list scroll must settle before the widget's position in the page is read.
      interp->update();
      const double y = std::max(0, num("rooty", widget) - num("rooty", m.panels) - 8);
      // The page is scrolled by the same rule, relative to the panels frame.
      interp->call(m.panels_cv, "yview", "moveto", y / std::max(num("height", m.panels), 1));
    }
    interp->update();
    EXPECT_GE(num("width", widget), num("reqwidth", widget));
    EXPECT_GE(num("height", widget), num("reqheight", widget));
    // Checked against each scrolling area that holds the widget, then against the window.
    if (!list.empty()) inside(widget, list);
    if (within(widget, m.panels)) inside(widget, m.panels_cv);
    inside(widget, ".");
  };

  for (const auto& b : m.hdr_btns) reach(b.path, "header button " + b.path);
  for (const auto& x : {m.home_btn, m.pill, m.kill_lbl, m.target_combos.at("A"), m.target_combos.at("B")})
    reach(x, x);
  auto& a = *m.view_a;
  // Every enabled section and each active tab in it is shown on A, and B follows.
  for (auto code : layouts::SECTION_ORDER) {
    const std::string cat(code);
    if (!a.layout->section(cat).enabled) continue;
    a.show_section(cat);
    const auto tabs = a.groups();
    for (size_t i = 0; i < tabs.size(); ++i) {
      if (!a.group_active(*tabs[i])) continue;
      a.show_group(static_cast<int>(i));
      interp->update();
      for (auto* v : {m.view_a.get(), m.view_b.get()}) {
        const std::string where = v->side + " " + cat + " / " + tabs[i]->label;
        for (const auto& [c, t] : v->tabs) reach(t->path(), where + " / section " + c);
        for (const auto& b : v->group_buttons) reach(b->path(), where + " / tab");
        for (const auto& b : v->bank_buttons) reach(b->path(), where + " / bank " + b->path());
        for (const auto& b : v->tool_buttons) reach(b->path(), where + " / tool " + b->path());
        for (const auto& b : v->page_buttons) reach(b->path(), where + " / page " + b->path());
        reach(v->search, where + " / search");
        for (const auto& t : v->tiles)
          if (t->shown()) {
            reach(t->path, where + " / slot " + std::to_string(t->slot));
            // A tile must not be squeezed below the standard tile height.
            EXPECT_GE(num("height", t->path), grid_view::TILE_H);
          }
      }
    }
  }

  // As a user: the wheel over a tile scrolls the page, a click on a bank of
  // B shows it on both sides.
  a.show_section("STY");
  interp->update();
  ASSERT_TRUE(m.panels_scroll());
  interp->call(m.panels_cv, "yview", "moveto", 0);
  interp->update();
  const auto top = [&] { return std::stod(interp->call(m.panels_cv, "yview").to_list().at(0)); };
  // Button-5 and Button-4 are the X11 wheel events, down and up.
  interp->call("event", "generate", a.tiles[0]->path, "<Button-5>");
  interp->update();
  EXPECT_GT(top(), 0.0);
  screenshot("merge_smallest_scrolled");
  interp->call("event", "generate", a.tiles[0]->path, "<Button-4>");
  interp->update();
  // Scrolling back up returns exactly to the top.
  EXPECT_EQ(top(), 0.0);
  auto& b = *m.view_b;
  const auto b_bank = b.bank_buttons.back()->path();
  reach(b_bank, "B's last bank");
  const std::string before = b.bank_def()->file;
  // Pressed 3 pixels inside the button.
  interp->call("event", "generate", b_bank, "<ButtonPress-1>", "-x", 3, "-y", 3);
  interp->update();
  const std::string file = b.bank_def()->file;
  EXPECT_NE(file, before) << "the click showed another bank of B";
  // A follows only when its own SET has a bank with that file.
  if (a.s()->find_bank(file)) {
    EXPECT_EQ(a.bank_def()->file, file) << "A follows B's bank";
  }
  screenshot("merge_smallest_bank_b");

  // The SET page keeps its own minimum: going there grows the window to it,
  // and coming back gives the merge page's again.
  interp->call(w.notebook, "select", w.content);
  interp->update();
  const auto set_min = interp->call("wm", "minsize", ".").to_list();
  ASSERT_EQ(set_min.size(), 2u);
  EXPECT_GT(std::stoi(set_min[1]), std::stoi(min[1]));
  EXPECT_GE(num("height", "."), std::stoi(set_min[1]));
  // The SET page's own frame gets at least the size it asks for.
  EXPECT_GE(num("height", w.vtr->frame()), num("reqheight", w.vtr->frame()));
  w.show_merge();
  interp->update();
  // Back on the merge page, the minimum is exactly what it was before.
  EXPECT_EQ(interp->call("wm", "minsize", ".").to_list(), min);
}

}  // namespace
}  // namespace vantor::gui::combine_view
