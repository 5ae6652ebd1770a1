/*
 * Tests for the main window and its session: building the window, error handling through _guard,
 * the clipboard, opening, saving and deleting SETs, passing refreshes to views, the status line,
 * title-bar tinting, starting the PCM manager, and quitting. Each test opens a window through the
 * ShellFixture's open_window, mostly with real SET folders written under a temp dir by write_set,
 * and then checks the window's fields, Tk widget state through interp->call, and the dialogs the
 * window asked for. The scripted dialogs give their answers in order and record every question, so
 * the order of answers must match the order in which the window asks. CountingView stands in for a
 * side view and only counts the window's calls into it.
 */
#include "vantor/gui/shell.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "gui/shell_fixture.h"

#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/title_tint.h"
#include "vantor/i18n.h"
#include "vantor/layouts.h"
#include "vantor/tk/dialogs.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::shell {
namespace {

namespace fs = std::filesystem;
using vantor::testing::TempDir;
using vantor::testing::write_file;

// Builds a shared Entry; the category defaults to STY, so style entries need no third argument.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Writes a small PA4X SET (one style bank, one sound bank) into `folder`.
void write_set(const fs::path& folder, const std::vector<std::string>& styles) {
  SetStore set{.name = folder.filename().string(), .model = "PA4X"};
  auto sty = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .model = "PA4X", .dirty = true});
  // Styles take slots 1, 2, 3… in the order given, so {"Pop", "Rock"} puts Pop in slot 1, which
  // the save test depends on when it swaps slots 1 and 5.
  for (size_t i = 0; i < styles.size(); ++i) sty->entries.push_back(entry(styles[i], static_cast<int>(i) + 1));
  auto pcg = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG", .model = "PA4X", .dirty = true});
  // The one PCG entry means each SET written here holds styles.size() + 1 entries, e.g. {"Pop"}
  // gives "2 banks, 2 entries".
  pcg->entries.push_back(entry("Warm Pad", 1, "PCG"));
  set.banks = {sty, pcg};
  formats::set_reader::save_set(set, {.folder = folder, .backup = false});
}

// A view that counts what the window asks of it.
class CountingView : public SideView {
 public:
  explicit CountingView(std::string side) : side_(std::move(side)) {}
  std::string side() const override { return side_; }
  // No widget path: the view draws nothing and only counts.
  std::string frame() const override { return ""; }
  void render() override { ++renders; }
  void reset_selection() override { ++resets; }
  void set_layout_for_model() override { ++layouts; }
  void refresh_memory() override { ++memory; }
  // Each counter goes up once per call of its override; tests read them to see which of its views
  // the window asked to redraw, reset, re-layout or update memory.
  int renders = 0, resets = 0, layouts = 0, memory = 0;

 private:
  std::string side_;
};

class ShellTest : public ShellFixture {
 protected:

  // The error boxes asked so far, as "title: message".
  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& a : dialogs->asked)
      if (a.what == "message" && a.kind == tk::MessageKind::error) out.push_back(a.title + ": " + a.text);
    return out;
  }

  // A fresh folder per test; SETs, tool scripts and libraries are written under it.
  TempDir dir;
};

TEST_F(ShellTest, window_has_its_title_menus_chooser_and_a_target) {
  auto& w = open_window();
  EXPECT_EQ(interp->call("winfo", "class", ".").str(), "Tk");
  EXPECT_EQ(interp->call("wm", "title", ".").str(), "Brimlow");
  EXPECT_EQ(interp->call(".", "cget", "-menu").str(), w.menubar);
  const auto file_menu = w.menubar + ".file";
  std::vector<std::string> labels;
  // "index end" gives the index of the last entry; the loop keeps command entries only, so
  // separators and cascades do not appear in labels.
  const auto last = interp->call(file_menu, "index", "end").to_int();
  for (int64_t i = 0; i <= last; ++i)
    if (interp->call(file_menu, "type", i).str() == "command")
      labels.push_back(interp->call(file_menu, "entrycget", i, "-label").str());
  EXPECT_EQ(labels, (std::vector<std::string>{"Open SET…", "Open source SET…", "Merge SETs", "Save SET", "Close SET",
                                              "Close source SET", "Quit"}));
  const auto rows = layouts::target_rows();
  ASSERT_FALSE(rows.empty());
  // Without a SET, the target model is the first row of the layout catalogue.
  EXPECT_EQ(w.target_model, rows.front().model);
  EXPECT_FALSE(w.target_model.empty());
  EXPECT_EQ(w.view_var.get(), "grid");
  EXPECT_TRUE(w.related.get());
  EXPECT_FALSE(w.overwrite.get());

  w.change_target("");  // an empty choice keeps the target
  EXPECT_EQ(w.target_model, rows.front().model);
  w.change_target("PA700");
  EXPECT_EQ(w.target_model, "PA700");
}

TEST_F(ShellTest, guard_shows_errors_under_the_title_and_returns) {
  auto& w = open_window();
  bool after = false;
  // _guard runs the callable, catches what it throws, shows an error box titled with the action
  // name, and returns false.
  EXPECT_FALSE(w._guard("Swap", [&] {
    throw OperationError("Slot 0 is not a slot of USER01.STY.");
    after = true;
  }));
  EXPECT_FALSE(after);
  EXPECT_EQ(errors(), std::vector<std::string>{"Swap: Slot 0 is not a slot of USER01.STY."});

  // A void callable gives true on success; a callable that returns a value gives it wrapped in an
  // optional, or nullopt on failure.
  EXPECT_TRUE(w._guard("Copy", [] {}));
  EXPECT_EQ(w._guard("Paste", [] { return 7; }), std::optional<int>(7));
  EXPECT_EQ(w._guard("Paste", []() -> int { throw OperationError(i18n::T("vtr_select_target")); }), std::nullopt);

  // Other failures are shown too, never swallowed.
  EXPECT_FALSE(w._guard("Rename", [] { throw std::runtime_error("disk on fire"); }));
  // Even a thrown value that is not an exception is caught and shown; only the title prefix is
  // checked because its message text is not fixed here.
  EXPECT_FALSE(w._guard("Rename", [] { throw 42; }));
  const auto all = errors();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[1], "Paste: " + i18n::T("vtr_select_target"));
  // A std::runtime_error gets the "Something went wrong: " prefix, while an OperationError's text
  // is shown as it is.
  EXPECT_EQ(all[2], "Rename: Something went wrong: disk on fire");
  EXPECT_EQ(all[3].rfind("Rename: ", 0), 0u);
  EXPECT_EQ(w.status.kind(), "");  // the status line is the action's business
}

TEST_F(ShellTest, clipboard_keeps_its_entries_after_the_originals_go) {
  Session session;
  auto set = session.ensure_set("A", "PA4X");
  auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .model = "PA4X"});
  bank->entries = {entry("Bossa", 3), entry("Swing", 7)};
  set->banks.push_back(bank);

  // A single entry is described by quoted name, bank, slot and side; several entries are described
  // by count.
  EXPECT_EQ(session.copy("A", bank, {bank->entries[0]}), "Copied \"Bossa\" (USER01.STY, slot 3, SET A)");
  EXPECT_EQ(session.copy("A", bank, bank->entries), "Copied 2 entries from USER01.STY (SET A)");
  const auto originals = bank->entries;
  // The originals are deleted and one is renamed after the copy; the clipboard must still hold
  // "Bossa" and "Swing" as separate objects, so it copies the entries rather than sharing them.
  operations::delete_entries(*set, *bank, originals);
  originals[0]->name = "Changed";
  ASSERT_EQ(session.clipboard.entries.size(), 2u);
  EXPECT_EQ(session.clipboard.entries[0]->name, "Bossa");
  EXPECT_EQ(session.clipboard.entries[1]->name, "Swing");
  EXPECT_NE(session.clipboard.entries[0], originals[0]);
  EXPECT_EQ(session.clipboard.bank_filename, "USER01.STY");
  // The SET made by ensure_set is named "NEW SET", and the clipboard records that name.
  EXPECT_EQ(session.clipboard.set_name, "NEW SET");

  // A refused copy leaves the clipboard as it was.
  EXPECT_THROW(session.copy("A", bank, {}), OperationError);
  EXPECT_THROW(session.copy("A", nullptr, originals), OperationError);
  EXPECT_EQ(session.clipboard.entries.size(), 2u);
}

TEST_F(ShellTest, clipboard_reads_leaf_files_so_that_a_removed_file_does_not_matter) {
  Session session;
  // A tree-format bank keeps each entry in its own leaf file, named by tree_path.
  auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.STG", .cat = "STY", .fmt = "tree"});
  auto leaf = entry("Pop", 1);
  leaf->tree_path = (dir / "001_Pop.STG").string();
  write_file(leaf->tree_path, "LEAF");
  bank->entries = {leaf};
  session.copy("A", bank, bank->entries);
  // The leaf is gone from disk, yet the clipboard still yields "LEAF", so copy read the bytes when
  // it ran.
  fs::remove(leaf->tree_path);
  auto bytes = session.clipboard.entries.at(0)->load_tree_raw();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "LEAF");

  auto gone = entry("Gone", 2);
  gone->tree_path = (dir / "002_Gone.STG").string();
  bank->entries.push_back(gone);
  // This leaf's file was never written, so the copy fails, and the earlier clipboard content
  // stays.
  EXPECT_THROW(session.copy("A", bank, {gone}), OperationError);
  EXPECT_EQ(session.clipboard.entries.at(0)->name, "Pop");
}

TEST_F(ShellTest, session_requires_ensures_removes_and_closes) {
  Session session;
  EXPECT_EQ(session.get("A"), nullptr);
  try {
    session.require("A");
    FAIL();
  } catch (const OperationError& e) {
    EXPECT_STREQ(e.what(), "No SET is open on side A. Open a SET first.");
  }
  auto a = session.ensure_set("A", "PA3X");
  EXPECT_EQ(a->model, "PA3X");
  EXPECT_TRUE(a->root.empty());
  // ensure_set on a side that already has a SET returns that SET and keeps its model, PA3X, rather
  // than taking PA700.
  EXPECT_EQ(session.ensure_set("A", "PA700"), a);
  EXPECT_EQ(session.require("A"), a);
  EXPECT_FALSE(session.is_dirty("A"));

  auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER02.STY", .cat = "STY"});
  bank->entries = {entry("One", 1), entry("Two", 2)};
  a->banks.push_back(bank);
  a->mark(*bank, {1});
  // delete_all returns how many entries it removed (2) and makes the side dirty.
  EXPECT_EQ(session.delete_all("A", *bank), 2);
  EXPECT_TRUE(bank->entries.empty());
  EXPECT_TRUE(session.is_dirty("A"));

  // Removing a bank from the viewer drops its marks too and records its filename in hidden_banks.
  session.remove_from_viewer("A", bank);
  EXPECT_TRUE(a->banks.empty());
  EXPECT_TRUE(a->marks.empty());
  EXPECT_EQ(a->hidden_banks, std::set<std::string>{"USER02.STY"});
  // hidden_check matches regardless of case: "user02.sty" finds the hidden "USER02.STY".
  EXPECT_THROW(operations::hidden_check(*a, "user02.sty"), OperationError);
  // The bank is no longer in the SET, so a second removal throws, as does delete_all on side B,
  // which has no SET.
  EXPECT_THROW(session.remove_from_viewer("A", bank), OperationError);
  EXPECT_THROW(session.delete_all("B", *bank), OperationError);

  session.close("A");
  EXPECT_EQ(session.get("A"), nullptr);
}

TEST_F(ShellTest, welcome_page_comes_first_and_gives_way_to_an_opened_set) {
  auto& w = open_window();
  auto selected = [&] { return interp->call(w.notebook, "select").str(); };
  EXPECT_EQ(selected(), w.home);
  EXPECT_EQ(interp->call(w.notebook, "index", w.home).to_int(), 0);
  write_set(dir / "GIG.SET", {"Pop"});
  ASSERT_TRUE(w.open_set("B", (dir / "GIG.SET").string()));
  EXPECT_EQ(selected(), w.home);  // a source SET does not leave the welcome page
  ASSERT_TRUE(w.open_set("A", (dir / "GIG.SET").string()));
  EXPECT_EQ(selected(), w.content);
  w.go_home();
  EXPECT_EQ(selected(), w.home);
  // The Home canvas card sums up the main SET: one style bank and one PCG bank, with one entry
  // each.
  EXPECT_EQ(interp->call(w.home + ".c", "itemcget", "card2text", "-text").str(), "SET GIG.SET (PA4X): 2 banks, 2 entries");
  EXPECT_TRUE(errors().empty());
}

TEST_F(ShellTest, opening_a_damaged_set_shows_an_error_and_keeps_the_open_set) {
  auto view = std::make_shared<CountingView>("A");
  // The factory's view becomes the window's main view, w.vtr, so its counters show what opening
  // does to it.
  auto& w = open_window({.main_view = [&](MainWindow&, const std::string&) { return view; }});
  EXPECT_EQ(w.vtr, view);
  // Names holding characters that Tcl treats specially must not break the open; three styles plus
  // the pad give 4 entries.
  write_set(dir / "GIG.SET", {"Pop", "Rock [Live]", "$HOME {x}"});
  ASSERT_TRUE(w.open_set("A", (dir / "GIG.SET").string()));
  const auto gig = w.session.get("A");
  ASSERT_TRUE(gig);
  EXPECT_EQ(gig->name, "GIG.SET");
  EXPECT_EQ(w.status.text(), "SET GIG.SET (PA4X): 2 banks, 4 entries");
  EXPECT_EQ(w.status.kind(), "ok");
  // Opening a SET switches the target model to the SET's model.
  EXPECT_EQ(w.target_model, "PA4X");
  // Opening resets the view's selection and layout once each.
  EXPECT_EQ(view->resets, 1);
  EXPECT_EQ(view->layouts, 1);
  EXPECT_TRUE(errors().empty());

  write_file(dir / "BAD.SET" / "STYLE" / "USER01.STY", "junk, not a bank");
  write_file(dir / "EMPTY.SET" / "notes.txt", "nothing here");
  // Three ways to fail: a bank that cannot be read, a folder with no banks, and a folder that does
  // not exist. Each failure must leave the open SET, the status line and the view's render count
  // as they were.
  const std::vector<std::pair<fs::path, std::string>> cases = {
      {dir / "BAD.SET", "none of its 1 bank can be read"},
      {dir / "EMPTY.SET", "the folder holds no banks"},
      {dir / "MISSING.SET", "MISSING.SET"},
  };
  for (const auto& [folder, why] : cases) {
    SCOPED_TRACE(folder.string());
    dialogs->asked.clear();
    const int renders = view->renders;
    EXPECT_FALSE(w.open_set("A", folder.string()));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("Open SET: cannot open SET", 0), 0u) << errors()[0];
    EXPECT_NE(errors()[0].find(why), std::string::npos) << errors()[0];
    EXPECT_EQ(w.session.get("A"), gig);
    EXPECT_EQ(view->renders, renders);
    EXPECT_EQ(w.status.text(), "SET GIG.SET (PA4X): 2 banks, 4 entries");
  }
}

TEST_F(ShellTest, a_set_with_some_unreadable_banks_opens_with_a_warning) {
  auto& w = open_window();
  write_set(dir / "PART.SET", {"Pop"});
  // A second style bank holding junk; the SET still opens because the other banks can be read.
  write_file(dir / "PART.SET" / "STYLE" / "USER02.STY", "junk");
  ASSERT_TRUE(w.open_set("B", (dir / "PART.SET").string()));
  EXPECT_EQ(w.session.get("A"), nullptr);
  ASSERT_TRUE(w.session.get("B"));
  EXPECT_EQ(w.status.kind(), "warn");
  // The unreadable bank still counts among the 3 banks, while only the 2 readable entries are
  // counted.
  EXPECT_EQ(w.status.text(),
            "SET PART.SET (PA4X): 3 banks, 2 entries — 1 problem while reading (View ▸ Problems while Reading…)");
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].kind, tk::MessageKind::warning);
  EXPECT_NE(dialogs->asked[0].text.find("USER02.STY"), std::string::npos);
}

TEST_F(ShellTest, ask_open_asks_for_a_folder_and_before_dropping_unsaved_changes) {
  auto& w = open_window();
  write_set(dir / "ONE.SET", {"Pop"});
  write_set(dir / "TWO.SET", {"Rock"});
  // nullopt answers the folder dialog as cancelled, so nothing opens.
  dialogs->answers = {std::nullopt};  // cancelled
  EXPECT_FALSE(w.ask_open("A"));
  EXPECT_EQ(w.session.get("A"), nullptr);

  dialogs->answers = {(dir / "ONE.SET").string()};
  ASSERT_TRUE(w.ask_open("A"));
  auto one = w.session.get("A");
  one->banks[0]->dirty = true;

  dialogs->asked.clear();
  // With a bank dirty, the window first asks whether to drop the changes; "no" stops before the
  // folder dialog.
  dialogs->answers = {std::string("no")};
  EXPECT_FALSE(w.ask_open("A"));
  EXPECT_EQ(w.session.get("A"), one);
  ASSERT_EQ(dialogs->asked.size(), 1u);
  EXPECT_EQ(dialogs->asked[0].kind, tk::MessageKind::yes_no);

  // "yes" answers the question, and the folder path answers the folder dialog that follows.
  dialogs->answers = {std::string("yes"), (dir / "TWO.SET").string()};
  ASSERT_TRUE(w.ask_open("A"));
  EXPECT_EQ(w.session.get("A")->name, "TWO.SET");
}

TEST_F(ShellTest, save_writes_the_changed_banks_and_reports_them) {
  auto& w = open_window();
  write_set(dir / "GIG.SET", {"Pop", "Rock"});
  ASSERT_TRUE(w.open_set("A", (dir / "GIG.SET").string()));
  auto set = w.session.get("A");
  // Swapping slots 1 and 5 moves Pop to slot 5 and changes only the style bank, hence "1 file
  // written" and Pop at slot 5 after reloading from disk.
  operations::swap(*set->banks[0], 1, 5, *set);
  ASSERT_TRUE(w.save_set("A"));
  EXPECT_EQ(w.status.kind(), "ok");
  EXPECT_EQ(w.status.text(), "Saved SET GIG.SET: 1 file written");
  EXPECT_FALSE(w.session.is_dirty("A"));
  auto again = formats::set_reader::load_set(dir / "GIG.SET");
  EXPECT_EQ(again->banks[0]->entry_at(5)->name, "Pop");
}

TEST_F(ShellTest, a_save_that_fails_part_way_still_refreshes_the_views) {
  auto& w = open_window({.save_set = [](SetStore& set, const formats::set_reader::SaveOptions&)
                             -> formats::set_reader::SaveResult {
    // The stub writes the first bank, then fails, as a save that runs out of space part way would.
    set.banks[0]->dirty = false;  // written before the failure
    throw OperationError("cannot write 'SOUND/USER01.PCG': No space left on device");
  }});
  write_set(dir / "GIG.SET", {"Pop"});
  ASSERT_TRUE(w.open_set("A", (dir / "GIG.SET").string()));
  auto view = std::make_shared<CountingView>("A");
  w.add_view(view);
  for (auto& bank : w.session.get("A")->banks) bank->dirty = true;
  EXPECT_FALSE(w.save_set("A"));
  // The view still redraws once, so it shows which banks are now clean; the second bank stays
  // dirty, so the side is still dirty.
  EXPECT_EQ(view->renders, 1);
  EXPECT_EQ(errors(), std::vector<std::string>{"Save SET: cannot write 'SOUND/USER01.PCG': No space left on device"});
  EXPECT_FALSE(w.session.get("A")->banks[0]->dirty);
  EXPECT_TRUE(w.session.is_dirty("A"));
}

TEST_F(ShellTest, a_broken_layout_catalogue_is_reported_at_start) {
  auto& w = open_window();
  // With no argument, the built-in catalogue is checked; the return value tells whether anything
  // was reported.
  EXPECT_FALSE(w.report_start_errors());  // the built-in catalogue is sound
  EXPECT_TRUE(errors().empty());
  const std::string broken = "cannot build the layout of model 'PA999': the memory tables have no entry for it";
  EXPECT_TRUE(w.report_start_errors(broken));
  ASSERT_EQ(errors().size(), 1u);
  // The error is shown under the application title, with the catalogue's message after a blank
  // line.
  EXPECT_NE(errors()[0].find("Brimlow: The keyboard layouts could not be built:\n\n" + broken), std::string::npos)
      << errors()[0];
  EXPECT_EQ(w.status.kind(), "warn");
}

TEST_F(ShellTest, delete_asks_then_removes_the_target_entries) {
  auto& w = open_window();
  auto set = w.ensure_set("A");
  EXPECT_EQ(set->model, w.target_model);
  auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY"});
  bank->entries = {entry("Pop", 1), entry("Rock", 2)};
  set->banks.push_back(bank);
  auto view = std::make_shared<CountingView>("A");
  w.add_view(view);
  // The target function is called on each delete, so the window sees the current bank and first
  // entry.
  const TargetFn target = [&] { return Target{.side = "A", .bank = bank, .entries = {bank->entries[0]}}; };

  // "no" to the question leaves both entries in place and draws nothing.
  dialogs->answers = {std::string("no")};
  w.delete_entries(target);
  EXPECT_EQ(bank->entries.size(), 2u);
  EXPECT_EQ(view->renders, 0);

  w.delete_entries(target);  // the default answer is yes
  ASSERT_EQ(bank->entries.size(), 1u);
  EXPECT_EQ(bank->entries[0]->name, "Rock");
  EXPECT_EQ(view->renders, 1);
  EXPECT_EQ(w.status.text(), "Deleted 1 entry from USER01.STY (not on disk until saved)");
  EXPECT_EQ(w.status.kind(), "ok");

  dialogs->asked.clear();
  // A target function that throws is shown as an error under "Delete" before anything is asked.
  w.delete_entries([]() -> Target { throw OperationError(i18n::T("vtr_select_item")); });
  EXPECT_EQ(errors(), std::vector<std::string>{"Delete: " + i18n::T("vtr_select_item")});
}

TEST_F(ShellTest, refresh_and_tiers_reach_the_views_of_one_side) {
  // The factory returns no main view, so only the views added below take part.
  auto& w = open_window({.main_view = [](MainWindow&, const std::string&) { return nullptr; }});
  EXPECT_TRUE(w.views().empty());
  auto a = std::make_shared<CountingView>("A");
  auto b = std::make_shared<CountingView>("B");
  w.add_view(a);
  w.add_view(b);
  // A side name limits the refresh to that side's views; with no argument, every view renders.
  w._refresh("A");
  EXPECT_EQ(std::pair(a->renders, b->renders), std::pair(1, 0));
  w._refresh();
  EXPECT_EQ(std::pair(a->renders, b->renders), std::pair(2, 1));
  // The memory tier and its OS hint are stored per side, and refresh_memory reaches only that
  // side's views.
  w.set_mem_tier("B", 400, "OS v1.2.x");
  EXPECT_EQ(w.mem_tier.at("B"), 400);
  EXPECT_EQ(w.mem_os_hint.at("B"), "OS v1.2.x");
  EXPECT_EQ(std::pair(a->memory, b->memory), std::pair(0, 1));
  // With the last shared_ptr gone, the window no longer lists the view, so it does not keep its
  // views alive.
  b.reset();
  EXPECT_EQ(w.views("B").size(), 0u);
  w._refresh();  // a view that went is skipped
  EXPECT_EQ(a->renders, 3);
}

TEST_F(ShellTest, members_still_to_come_warn_and_never_report_ok) {
  auto& w = open_window();
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"dk_report", [&] { w.dk_report("A"); }},
      {"export_wavs", [&] { w.export_wavs("A"); }},
      {"copy_dialog_transfer", [&] { w.copy_dialog_transfer(); }},
      {"tool_action", [&] { w.tool_action("RE-MAP MODE"); }},
  };
  for (const auto& [what, call] : calls) {
    SCOPED_TRACE(what);
    // Status is set to ok first, so each call must itself change it to a warning.
    w.status.set("before", "ok");
    call();
    EXPECT_EQ(w.status.kind(), "warn");
    EXPECT_NE(w.status.text().find("not available yet"), std::string::npos) << w.status.text();
  }
  EXPECT_TRUE(errors().empty());
}

// The views reach the window only through the view interface.
TEST_F(ShellTest, the_view_interface_reaches_the_same_state) {
  auto& w = open_window();
  view_host::ViewHost& host = w;
  // Each host call must reach the window's own interp, target model and session, not a copy.
  EXPECT_EQ(&host.root_interp(), interp.get());
  EXPECT_EQ(host.target_model_id(), w.target_model);
  EXPECT_EQ(host.mem_tier_of("A"), std::nullopt);
  w.set_mem_tier("A", 256);
  EXPECT_EQ(host.mem_tier_of("A"), 256);
  w.overwrite.set(true);
  EXPECT_TRUE(host.overwrite_on());
  w.related.set(false);
  EXPECT_FALSE(host.related_on());
  // With related switched off, related_for answers false even for a PCG bank.
  EXPECT_FALSE(host.related_for("PCG"));

  EXPECT_EQ(host.session_set("A"), nullptr);
  EXPECT_THROW(host.session_require("A"), OperationError);
  auto set = host.ensure_set("A");
  EXPECT_EQ(w.session.get("A"), set);
  auto bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.PAD", .cat = "PAD"});
  bank->entries = {entry("Loop", 2, "PAD")};
  EXPECT_EQ(host.session_copy("A", bank, bank->entries), "Copied \"Loop\" (USER01.PAD, slot 2, SET A)");
  EXPECT_EQ(&host.session_clipboard(), &w.session.clipboard);

  EXPECT_FALSE(host._guard("Swap", [] { throw OperationError("no"); }));
  EXPECT_EQ(errors(), std::vector<std::string>{"Swap: no"});
  host.status_set("done", "ok");
  EXPECT_EQ(w.status.text(), "done");
  EXPECT_EQ(w.status.kind(), "ok");
}

TEST_F(ShellTest, status_line_takes_the_theme_colour_of_its_kind) {
  auto& w = open_window({.theme = std::string("Midnight Teal")});
  const auto theme = themes::current_theme(*interp);
  for (const char* kind : {"ok", "warn", ""}) {
    w.status.set("text", kind);
    EXPECT_EQ(interp->call(w.status.path(), "cget", "-foreground").str(),
              theme->status_style(*kind ? kind : "info").fg);
    EXPECT_EQ(interp->call(w.status.path(), "cget", "-text").str(), "text");
  }
  w.status.set("x", "ok");
  // Changing the theme recolours the status line, which still shows its last kind.
  w.set_theme("Brimlow");
  EXPECT_EQ(interp->call(w.status.path(), "cget", "-foreground").str(),
            themes::get_theme("Brimlow")->status_style("ok").fg);
}

// Counts the title-bar requests of the Windows path.
class CountingWindowManager : public title_tint::WindowManager {
 public:
  // Only the caption colour attribute is recorded; other attributes and parent lookups do nothing.
  uintptr_t get_parent(uintptr_t) override { return 0; }
  int32_t set_window_attribute(uintptr_t, uint32_t attribute, int32_t value) override {
    if (attribute == title_tint::ATTR_CAPTION_COLOUR) captions.push_back(value);
    return 0;
  }
  std::vector<int32_t> captions;
};

TEST_F(ShellTest, title_bars_take_the_theme_and_do_nothing_visible_off_windows) {
  // The tint state is cleared so that it reflects only this window.
  title_tint::_state() = {};
  const auto map_before = interp->call("bind", "all", "<Map>").str();
  open_window({.theme = std::string("Midnight Teal")});
  EXPECT_EQ(title_tint::_state().root, interp.get());
  EXPECT_EQ(title_tint::_state().bg, themes::get_theme("Midnight Teal")->colour("bg"));
  // Off Windows no <Map> binding is added, but the state still follows the root and the theme
  // colours.
  EXPECT_EQ(interp->call("bind", "all", "<Map>").str(), map_before);  // no binding off Windows
  win->set_theme("Brimlow");
  EXPECT_EQ(title_tint::_state().bg, themes::get_theme("Brimlow")->colour("bg"));
  EXPECT_EQ(title_tint::_state().fg, themes::get_theme("Brimlow")->colour("fg"));
}

// The Windows path: the root is styled at start and again after each theme.
TEST_F(ShellTest, title_bars_on_windows_are_styled_at_start_and_after_each_theme) {
  auto wm = std::make_shared<CountingWindowManager>();
  // Forces the Windows path with the counting manager; Restore's destructor puts back the other
  // path and clears the state, even when an ASSERT returns early.
  title_tint::set_platform(true, wm);
  struct Restore {
    ~Restore() {
      title_tint::set_platform(false, nullptr);
      title_tint::_state() = {};
    }
  } restore;
  interp->update();
  open_window({.theme = std::string("Brimlow")});
  ASSERT_FALSE(wm->captions.empty());
  // The last caption colour is the theme background converted by _colorref.
  EXPECT_EQ(wm->captions.back(), title_tint::_colorref(themes::get_theme("Brimlow")->colour("bg")));
  win->set_theme("Midnight Teal");
  EXPECT_EQ(wm->captions.back(), title_tint::_colorref(themes::get_theme("Midnight Teal")->colour("bg")));
}

TEST_F(ShellTest, the_pcm_manager_is_looked_for_before_a_start_and_an_early_failure_is_told) {
  namespace fs = std::filesystem;
  const fs::path tool = dir / "ext" / "tonebay";
  const fs::path failing = dir / "fails";
  WindowOptions options;
  options.pcm_tool = tool;
  // The launch keeps the window's options and only swaps the executable for the failing script,
  // run from the temp dir.
  options.launch_pcm = [&](const pcm_launcher::LaunchOptions& o) {
    auto with = o;
    with.executable = failing;
    with.working_folder = dir.path();
    return pcm_launcher::launch(with);
  };
  auto& w = open_window(std::move(options));
  // The tool file does not exist yet, so the window reports it missing and starts no child.
  w.open_pcm_manager();
  EXPECT_EQ(errors(), std::vector<std::string>{"PCM manager: The PCM and sample manager is not installed: " +
                                               tool.string() + " is missing"});
  EXPECT_EQ(w.pcm_children(), 0u);
  EXPECT_NE(w.status.text(), "Started the PCM and sample manager");

  // The tool is there (and so, by name, are its libraries), but the child
  // fails as soon as it runs: the status line says so once it has ended.
  write_file(tool, "#!/bin/sh\n");
  write_file(failing, "#!/bin/sh\nexit 3\n");
  fs::permissions(tool, fs::perms(0755));
  fs::permissions(failing, fs::perms(0755));
  // Empty library files, found through the LD_LIBRARY_PATH set below.
  for (const char* lib : {"libtk8.6.so", "libopenblas.so"}) write_file(dir / "libs" / lib, "");
  // The variable is restored right after the call, or removed if it was unset, so later tests see
  // the environment unchanged.
  const char* old_path = std::getenv("LD_LIBRARY_PATH");
  const std::string kept = old_path ? old_path : "";
  setenv("LD_LIBRARY_PATH", (dir / "libs").c_str(), 1);
  w.open_pcm_manager();
  if (old_path)
    setenv("LD_LIBRARY_PATH", kept.c_str(), 1);
  else
    unsetenv("LD_LIBRARY_PATH");
  EXPECT_EQ(errors().size(), 1u);
  EXPECT_EQ(w.pcm_children(), 1u);
  // The window looks at its children from a timer; a busy machine can
  // delay that by seconds, never by the early-end window.
  for (int i = 0; i < 1000 && w.pcm_children() > 0; ++i) {
    interp->update();
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_EQ(w.pcm_children(), 0u);
  // The exit status 3 comes from the failing script.
  EXPECT_EQ(w.status.text(), "The PCM and sample manager ended right after it started (exit status 3); see the "
                             "messages it wrote to the terminal");
  EXPECT_EQ(w.status.kind(), "warn");
  screenshot("pcm_manager_early_end");
}

TEST_F(ShellTest, quit_asks_about_unsaved_changes) {
  auto& w = open_window();
  auto set = w.ensure_set("A");
  set->banks.push_back(std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .dirty = true}));
  // "cancel" to the unsaved-changes question keeps the window; "no" discards the changes and the
  // root goes.
  dialogs->answers = {std::string("cancel")};
  w.quit();
  EXPECT_TRUE(interp->alive());
  dialogs->answers = {std::string("no")};
  w.quit();
  EXPECT_FALSE(interp->alive());
}

}  // namespace
}  // namespace vantor::gui::shell
