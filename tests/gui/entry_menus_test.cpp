/*
 * Tests the grid view's right-click menus: the slot, bank and tab menus, the Play items that
 * registered players add, the style items Cut and Swap, and how each view keeps one live menu and
 * posts it. FakeHost stands in for the shell: it records each request as a string in calls and
 * holds a clipboard that tests fill straight through clip(). Its settings read can be made to
 * throw. A typical case shows a section in a view, fills a bank of the shown file in both SETs,
 * sets selected_slots, builds a menu, then compares its labels or invokes an item by label.
 * TearDown drops the views and resets the process-wide menu builders, players and remember hook.
 */
#include "vantor/gui/entry_menus.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/fake_host.h"
#include "vantor/gui/grid_view.h"
#include "vantor/gui/view_host.h"
#include "vantor/i18n.h"
#include "vantor/operations.h"
#include "vantor/text.h"
#include "vantor/tk/interp.h"

namespace vantor::gui::entry_menus {
namespace {

using grid_view::GridViewOptions;
using i18n::T;
using Labels = std::vector<std::string>;

// Entry with a name, slot and category, the three fields the menus read.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat) {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Empty PA4X SET named `name` with the root /sets/<name>.
std::shared_ptr<SetStore> make_set(std::string name) {
  auto s = std::make_shared<SetStore>();
  s->name = name;
  s->root = "/sets/" + name;
  s->model = "PA4X";
  return s;
}

using test_support::add_bank;

// A shell that records what the menus ask of it.
class FakeHost : public test_support::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;

  // Records each refresh with its side; a call without a side records "refresh " with nothing
  // after it.
  void _refresh(std::optional<std::string_view> side) override { calls.push_back("refresh " + std::string(side.value_or(""))); }
  // Replaces the clipboard with copies of the entries, so later changes to a bank's entries leave
  // the clipboard alone; a null bank gives an empty bank filename.
  std::string session_copy(std::string_view side, const std::shared_ptr<BankFile>& bank,
                           const std::vector<std::shared_ptr<Entry>>& entries) override {
    clip = {};
    for (const auto& e : entries) clip.entries.push_back(std::make_shared<Entry>(*e));
    clip.bank_filename = bank ? bank->filename : "";
    clip.side = std::string(side);
    calls.push_back("copy " + std::to_string(entries.size()));
    return "copied";
  }
  const view_host::Clipboard& session_clipboard() const override { return clip; }
  bool related_on() const override { return related; }
  void rename(const view_host::TargetFn&) override { calls.push_back("rename"); }
  void delete_entries(const view_host::TargetFn&) override { calls.push_back("delete"); }
  void report_section(std::string_view side, std::string_view cat) override {
    calls.push_back("report " + std::string(side) + " " + std::string(cat));
  }
  void copy_category(std::string_view cat, std::string_view which, bool, bool) override {
    calls.push_back("copy_category " + std::string(cat) + " " + std::string(which));
  }
  void delete_all(grid_view::GridView&, const BankDef& bd) override { calls.push_back("delete_all " + bd.file); }
  void remove_bank(grid_view::GridView&, const BankDef& bd) override { calls.push_back("remove_bank " + bd.file); }
  void create_empty_bank(grid_view::GridView&, const BankDef& bd) override { calls.push_back("create " + bd.file); }
  void sample_size(grid_view::GridView&, std::string_view scope, const BankDef* bd) override {
    calls.push_back("sample_size " + std::string(scope) + " " + (bd ? bd->file : "-"));
  }
  void copy_prefs() override { calls.push_back("copy_prefs"); }
  // Throws while prefs_fail is set, so a menu action whose settings read fails can be tested.
  const copy_prefs::State& copy_prefs_state() override {
    if (prefs_fail) throw std::runtime_error("settings store down");
    return prefs;
  }
  // Records the AUTO value and the persist flag of each apply, then hands the state back
  // unchanged.
  copy_prefs::State apply_copy_prefs(const copy_prefs::State& state, bool persist) override {
    applied.push_back({state["auto_related"].get<bool>(), persist});
    return state;
  }
  void merge_paint_kill() override { calls.push_back("repaint"); }

  // Clipboard that the menus read through session_clipboard; tests set it with clip() or through
  // session_copy.
  view_host::Clipboard clip;
  bool related = true;
  bool prefs_fail = false;
  // The settings start as normalize applied to an empty state.
  copy_prefs::State prefs = copy_prefs::normalize({});
  std::vector<std::pair<bool, bool>> applied;  // auto_related, persist
};

class EntryMenusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The root window gets a fixed size, so packed views and posted menus have room and known
    // coordinates.
    ip.call("wm", "geometry", ".", "1300x820+0+0");
    // The host's SETs are the fixture's own objects, so banks added to set_a or set_b show in the
    // views.
    host.sets["A"] = set_a;
    host.sets["B"] = set_b;
  }
  void TearDown() override {
    // Views go first, taking their menus with them; then the menu builders, the four players and
    // the remember hook are reset, so the next test starts with none.
    views_.clear();
    grid_view::set_menu_builders({});
    for (auto cat : {"STY", "PAD", "PRF", "PCG"}) register_player(cat, {});
    register_remember(nullptr);
  }

  // Views live in views_ as unique_ptrs, so a returned reference stays valid as more views are
  // added.
  GridView& make_view(GridViewOptions o = {}) {
    views_.push_back(std::make_unique<GridView>(host, ".", std::move(o)));
    return *views_.back();
  }
  // The view on a section, with a bank of `entries` behind the bank on show
  // (in SET A and SET B alike, so that every kind of view sees one).
  GridView& view_on(GridViewOptions o, const std::string& cat) {
    GridView& v = make_view(std::move(o));
    // show_section picks the section and so the bank file the view shows; fill() then puts a bank
    // of that file behind it.
    v.show_section(cat);
    return v;
  }
  std::string shown_file(GridView& v) { return v.bank_def()->file; }
  // Builds separate Entry objects for SET A and SET B, so the two SETs share nothing; entry i goes
  // in slot i + 1, e.g. {"Piano", "Strings", "Brass"} fills slots 1 to 3.
  void fill(GridView& v, const std::vector<std::string>& names) {
    std::vector<std::shared_ptr<Entry>> a, b;
    for (size_t i = 0; i < names.size(); ++i) {
      a.push_back(entry(names[i], static_cast<int>(i) + 1, v.cat));
      b.push_back(entry(names[i], static_cast<int>(i) + 1, v.cat));
    }
    add_bank(*set_a, shown_file(v), v.cat, a);
    add_bank(*set_b, shown_file(v), v.cat, b);
  }
  // n entries, Clip1 to Clipn, in slots 1 to n from CLIPBANK.PRF; n = 0 leaves an empty clipboard
  // with no bank filename.
  void clip(int n) {
    host.clip = {};
    for (int i = 1; i <= n; ++i) host.clip.entries.push_back(entry("Clip" + std::to_string(i), i, "PRF"));
    host.clip.bank_filename = n ? "CLIPBANK.PRF" : "";
  }
  // Item labels as the tests compare them: separators read "---" and disabled items end in "
  // [disabled]".
  Labels menu_labels(const std::string& m) { return labels(ip, m); }
  // Invokes the first item whose label is `label`.
  void choose(const std::string& m, const std::string& label) {
    const Labels l = menu_labels(m);
    for (size_t i = 0; i < l.size(); ++i)
      if (l[i] == label) {
        ip.call(m, "invoke", static_cast<int64_t>(i));
        return;
      }
    // A missing label throws, so a menu that lost an item fails the test here instead of invoking
    // some other item.
    throw std::runtime_error("no item " + label);
  }

  tk::Interp ip;
  FakeHost host{ip};
  std::shared_ptr<SetStore> set_a = make_set("A.SET");
  std::shared_ptr<SetStore> set_b = make_set("B.SET");
  std::vector<std::unique_ptr<GridView>> views_;
};

// ================================================================ slot menu

enum class Kind { main, source, compact_a, compact_b };
// empty is slot 5 with nothing in it, occupied is slot 2 (Strings) alone, and multi is slots 1 and
// 2 selected with the click on 2.
enum class Slot { empty, occupied, multi };

// main is the editable grid, source a SET B view outside the merge view, and compact_a and
// compact_b the merge view's SET A and SET B panels.
GridViewOptions options_of(Kind k) {
  switch (k) {
    case Kind::main: return {};
    case Kind::source: return {.side = "B", .source_mode = true};
    case Kind::compact_a: return {.compact = true};
    case Kind::compact_b: return {.side = "B", .source_mode = true, .compact = true, .show_memory = true};
  }
  return {};
}

struct SlotCase {
  Kind kind;
  Slot slot;
  std::vector<int> clips;  // clipboard sizes that give the same menu
  Labels expected;
};

TEST_F(EntryMenusTest, slot_menu_labels_by_view_kind_slot_state_and_clipboard) {
  const std::string report = "Generate PERFORMANCES report.txt\u2026";
  const Labels sample_sel = {"Check Sample Size\u2026", "Save Sample Size report.txt\u2026"};
  const Labels sample_bank = {"Check Sample Size (entire bank)\u2026", "Save Sample Size report.txt (bank)\u2026"};
  auto cat = [](std::initializer_list<Labels> parts) {
    Labels out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The two-slot menu is the same on the main grid and the SET A panel, for every clipboard size.
  const Labels multi_edit = cat({{"Copy 2 selected entries", "Delete 2 selected entries", "---",
                                  "Clear selection  (Esc)", "---"},
                                 sample_sel});
  // The numbers in the labels come from the bank of three and the clicked slot: "(3 entries)",
  // "slot 2" for the occupied case and "slot 5" for the empty one; one clipboard entry is named
  // "Clip1", and two give "2 entries".
  const std::vector<SlotCase> cases = {
      // Main grid.
      {Kind::main, Slot::occupied, {0},
       cat({{"Copy \"Strings\"", "Rename  (double-click)", "Copy entire file (3 entries)", "---", "---", "Edit name",
             "Delete entry", "---"},
            sample_sel,
            {"---", "Delete all entries  (3 entries)", "Remove from viewer"}})},
      {Kind::main, Slot::occupied, {1},
       cat({{"Copy \"Strings\"", "Rename  (double-click)", "Copy entire file (3 entries)", "---",
             "Paste here (slot 2)", "Paste \"Clip1\" at slot 2", "---", "Edit name", "Delete entry", "---"},
            sample_sel,
            {"---", "Delete all entries  (3 entries)", "Remove from viewer"}})},
      {Kind::main, Slot::occupied, {2},
       cat({{"Copy \"Strings\"", "Rename  (double-click)", "Copy entire file (3 entries)", "---",
             "Paste 2 entries here", "---", "Edit name", "Delete entry", "---"},
            sample_sel,
            {"---", "Delete all entries  (3 entries)", "Remove from viewer"}})},
      {Kind::main, Slot::empty, {0},
       {"Nothing to paste  (copy something first)  [disabled]", "Copy entire file (3 entries)", "---",
        "Delete all entries  (3 entries)", "Remove from viewer"}},
      {Kind::main, Slot::empty, {1},
       {T("paste_at_slot"), "Copy entire file (3 entries)", "---", "Delete all entries  (3 entries)",
        "Remove from viewer"}},
      {Kind::main, Slot::empty, {2},
       {"Paste 2 entries starting at slot 5", "Copy entire file (3 entries)", "---",
        "Delete all entries  (3 entries)", "Remove from viewer"}},
      {Kind::main, Slot::multi, {0, 1, 2}, multi_edit},
      // A source view outside the merge view: no sample items, the clipboard does not count.
      {Kind::source, Slot::occupied, {0, 1, 2},
       {"Copy  \"Strings\"", T("vtr_copy_to_target"), "Copy entire bank  (3 entries)"}},
      {Kind::source, Slot::empty, {0, 1, 2},
       {"Nothing to paste  (SET B is the source)  [disabled]", "Copy entire bank  (3 entries)"}},
      {Kind::source, Slot::multi, {0, 1, 2},
       {"Copy 2 selected entries", T("vtr_copy_to_target"), "---", "Clear selection  (Esc)"}},
      // The merge view's SET A panel.
      {Kind::compact_a, Slot::occupied, {0},
       cat({{"Copy  \"Strings\"", "Copy entire bank  (3 entries)", "---",
             "Nothing to paste  (copy from opposite side first)  [disabled]", "---", "Rename  (double-click)",
             "Delete entry", "---"},
            sample_sel,
            {"---", "Delete all entries  (3)", "Remove from viewer", "---", report}})},
      {Kind::compact_a, Slot::occupied, {1},
       cat({{"Copy  \"Strings\"", "Copy entire bank  (3 entries)", "---", "Paste  \"Clip1\"  here  (slot 2)", "---",
             "Rename  (double-click)", "Delete entry", "---"},
            sample_sel,
            {"---", "Delete all entries  (3)", "Remove from viewer", "---", report}})},
      {Kind::compact_a, Slot::occupied, {2},
       cat({{"Copy  \"Strings\"", "Copy entire bank  (3 entries)", "---", "Paste  2 entries  into bank", "---",
             "Rename  (double-click)", "Delete entry", "---"},
            sample_sel,
            {"---", "Delete all entries  (3)", "Remove from viewer", "---", report}})},
      {Kind::compact_a, Slot::empty, {0},
       {"Nothing to paste  (copy from opposite side first)  [disabled]", "Copy entire bank  (3 entries)", "---",
        "Delete all entries  (3)", "Remove from viewer", "---", report}},
      {Kind::compact_a, Slot::empty, {1},
       {"Paste  \"Clip1\"  at slot 5", "Copy entire bank  (3 entries)", "---", "Delete all entries  (3)",
        "Remove from viewer", "---", report}},
      {Kind::compact_a, Slot::empty, {2},
       {"Paste  2 entries  from slot 5", "Copy entire bank  (3 entries)", "---", "Delete all entries  (3)",
        "Remove from viewer", "---", report}},
      {Kind::compact_a, Slot::multi, {0, 1, 2}, multi_edit},
      // The merge view's SET B panel.
      {Kind::compact_b, Slot::occupied, {0, 1, 2},
       cat({{"Copy  \"Strings\"", T("vtr_copy_to_target"), "Copy entire bank  (3 entries)", "---"}, sample_sel})},
      {Kind::compact_b, Slot::empty, {0, 1, 2},
       cat({{"Nothing to paste  (SET B is the source)  [disabled]", "Copy entire bank  (3 entries)", "---"},
            sample_bank})},
      {Kind::compact_b, Slot::multi, {0, 1, 2},
       cat({{"Copy 2 selected entries", T("vtr_copy_to_target"), "---", "Clear selection  (Esc)", "---"},
            sample_sel})},
  };
  std::map<Kind, GridView*> views;
  // All four views show the same PRF section, so one fill of the main view gives every view a bank
  // of three, Piano, Strings and Brass, in both SETs.
  for (Kind k : {Kind::main, Kind::source, Kind::compact_a, Kind::compact_b}) views[k] = &view_on(options_of(k), "PRF");
  fill(*views[Kind::main], {"Piano", "Strings", "Brass"});
  for (const auto& c : cases) {
    GridView& v = *views[c.kind];
    // The selection is set before each menu is built, since the expected labels depend on it.
    int slot = 2;
    if (c.slot == Slot::empty) {
      slot = 5;
      v.selected_slots = {5};
    } else if (c.slot == Slot::occupied) {
      v.selected_slots = {2};
    } else {
      v.selected_slots = {1, 2};
    }
    // Each clipboard size listed for a case must give exactly the same labels.
    for (int n : c.clips) {
      clip(n);
      EXPECT_EQ(menu_labels(slot_menu(v, slot)), c.expected)
          << "kind " << static_cast<int>(c.kind) << ", slot state " << static_cast<int>(c.slot) << ", clipboard " << n;
    }
  }
}

TEST_F(EntryMenusTest, slot_menu_edges_and_items_act) {
  GridView& v = view_on({}, "PCG");
  // No bank behind the bank on show: only the paste placeholder.
  EXPECT_EQ(menu_labels(slot_menu(v, 0)), (Labels{"Nothing to paste  (copy something first)  [disabled]"}));
  fill(v, {"Kick"});
  // The only entry of its bank: no copy-the-bank item; "Where used" on sounds.
  v.selected_slots = {1};
  std::string m = slot_menu(v, 1);
  EXPECT_EQ(menu_labels(m),
            (Labels{"Copy \"Kick\"", "Rename  (double-click)", "---", "---", "Edit name", "Delete entry", "Where used",
                    "---", "Check Sample Size\u2026", "Save Sample Size report.txt\u2026", "---",
                    "Delete all entries  (1 entry)", "Remove from viewer"}));
  // Item 0 is bold; "Delete entry" (item 5) and "Delete all entries" (item 11) are red.
  EXPECT_EQ(ip.call(m, "entrycget", 0, "-font").str(), "VTRMenuBold");
  EXPECT_EQ(ip.call(m, "entrycget", 5, "-foreground").str(), std::string(RED));
  EXPECT_EQ(ip.call(m, "entrycget", 11, "-foreground").str(), std::string(RED));
  // Each chosen item reaches the host: Copy records one entry copied, Edit name a rename, Check
  // Sample Size the "sel" scope with no bank, and the two bank items the shown file.
  choose(m, "Copy \"Kick\"");
  choose(m, "Edit name");
  choose(m, "Check Sample Size\u2026");
  choose(m, "Delete all entries  (1 entry)");
  choose(m, "Remove from viewer");
  EXPECT_EQ(host.calls, (Labels{"copy 1", "rename", "sample_size sel -", "delete_all " + shown_file(v),
                                "remove_bank " + shown_file(v)}));
  // An empty slot of a bank of one entry offers the bank copy with the plural noun.
  EXPECT_EQ(menu_labels(slot_menu(v, 3)).at(1), "Copy entire file (1 entries)");
  // The view's extra items come last.
  GridView& x = view_on({.menu_extra = [this](const std::string& menu) { ip.call(menu, "add", "command", "-label", "Extra"); }},
                        "PCG");
  // menu_extra gets the built menu's path and adds its own item, which ends up last.
  EXPECT_EQ(menu_labels(slot_menu(x, 0)).back(), "Extra");
}

// ================================================================ Play items

TEST_F(EntryMenusTest, play_items_come_from_the_registered_players) {
  std::vector<std::string> asked, opened, remembered;
  // Builds a player for `cat` that records each question and says yes only when `can` is set and
  // the entry's own category is `cat`; opening records the entry name, the request's parent and
  // its SET.
  auto player = [&](const std::string& cat, bool can) {
    return Player{.can_play =
                      [&asked, cat, can](const PlayRequest& r) {
                        asked.push_back(cat + " " + r.entry->name + " " + r.model);
                        return can && r.entry->cat == cat;
                      },
                  .open_player = [&opened, cat](const PlayRequest& r) {
                    opened.push_back(cat + " " + r.entry->name + " " + r.parent + " " + (r.set ? r.set->name : "-"));
                  }};
  };
  // The remember hook records the entry and SET of each Play item offered; the PAD case below
  // records nothing.
  register_remember([&](const std::shared_ptr<Entry>& e, const std::shared_ptr<SetStore>& s) {
    remembered.push_back(e->name + " " + (s ? s->name : "-"));
  });
  const std::string play = std::string(PLAY_ICON) + " Play";

  // No player registered: no Play item, no message.
  GridView& v = view_on({}, "PAD");
  fill(v, {"Hit", "Loop"});
  v.selected_slots = {1};
  EXPECT_EQ(menu_labels(slot_menu(v, 1)).at(0), "Copy \"Hit\"");
  EXPECT_TRUE(host.status.empty());

  // With players registered, the Play item heads the menu in bold, followed by a separator.
  register_player("PAD", player("PAD", true));
  register_player("STY", player("STY", true));
  std::string m = slot_menu(v, 1);
  Labels l = menu_labels(m);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ((Labels{l[0], l[1], l[2]}), (Labels{play, "---", "Copy \"Hit\""}));
  EXPECT_EQ(ip.call(m, "entrycget", 0, "-font").str(), "VTRMenuBold");
  EXPECT_TRUE(remembered.empty());  // pads are not recorded
  ip.call(m, "invoke", 0);
  // The request's parent is the view's frame, and its SET is A.SET, the SET the view shows.
  EXPECT_EQ(opened, (Labels{"PAD Hit " + v.frame + " A.SET"}));
  // An empty slot gives no Play item and asks no player.
  asked.clear();
  EXPECT_NE(menu_labels(slot_menu(v, 9)).at(0), play);
  EXPECT_TRUE(asked.empty());

  // The section picks the player; the player also checks the entry's own category.
  GridView& s = view_on({}, "STY");
  // One STY entry and one PAD entry in a style bank, to show that the STY player also checks the
  // entry's own category.
  add_bank(*set_a, shown_file(s), "STY", {entry("Swing", 1, "STY"), entry("Odd", 2, "PAD")});
  s.selected_slots = {1};
  EXPECT_EQ(menu_labels(slot_menu(s, 1)).at(0), play);
  EXPECT_EQ(remembered, (Labels{"Swing A.SET"}));
  s.selected_slots = {2};
  // Odd is a PAD entry, so the STY player refuses it and the style menu starts with Cut.
  EXPECT_EQ(menu_labels(slot_menu(s, 2)).at(0), "Cut");
  EXPECT_EQ(remembered.size(), 1u);  // nothing recorded without a Play item

  // A player that says no, and a failing diagnostics hook that leaves the item in place.
  register_player("STY", player("STY", false));
  s.selected_slots = {1};
  EXPECT_EQ(menu_labels(slot_menu(s, 1)).at(0), "Cut");
  register_player("STY", player("STY", true));
  register_remember([](const std::shared_ptr<Entry>&, const std::shared_ptr<SetStore>&) {
    throw std::runtime_error("registry broken");
  });
  EXPECT_EQ(menu_labels(slot_menu(s, 1)).at(0), play);
  // Removing a player removes its item.
  register_player("STY", {});
  EXPECT_FALSE(player_for("STY"));
  EXPECT_EQ(menu_labels(slot_menu(s, 1)).at(0), "Cut");
}

// ================================================================ style slot items

TEST_F(EntryMenusTest, style_menu_on_editable_and_source_views) {
  GridView& v = view_on({}, "STY");
  fill(v, {"Pop"});
  v.selected_slots = {1};
  const std::string m = slot_menu(v, 1);
  // The editable style menu; Cut, Delete and Rename carry their keyboard accelerators at items 0,
  // 5 and 7.
  EXPECT_EQ(menu_labels(m), (Labels{"Cut", "Swap", "---", "Copy", "---", "Delete", "---", "Rename",
                                    "Copy entire bank  (1 entries)", "---", "Check Sample Size\u2026",
                                    "Save Sample Size report.txt\u2026", "---",
                                    "Generate Report (SET A, current tab)\u2026"}));
  EXPECT_EQ(ip.call(m, "entrycget", 0, "-accelerator").str(), "Ctrl+X");
  EXPECT_EQ(ip.call(m, "entrycget", 5, "-accelerator").str(), "Del");
  EXPECT_EQ(ip.call(m, "entrycget", 7, "-accelerator").str(), "F2");

  int copies = 0;
  // A compact SET B source view; its "Copy into selected slot" item calls on_copy.
  GridView& src = view_on({.side = "B", .source_mode = true, .compact = true, .show_memory = true,
                           .on_copy = [&] { ++copies; }},
                          "STY");
  src.selected_slots = {1};
  const std::string n = slot_menu(src, 1);
  EXPECT_EQ(menu_labels(n), (Labels{"Copy  \"Pop\"", "Copy into selected slot \u2192",
                                    "Copy entire bank  (1 entries)", "---", "Check Sample Size\u2026",
                                    "Save Sample Size report.txt\u2026", "---",
                                    "Generate Report (SET A, current tab)\u2026"}));
  choose(n, "Copy into selected slot \u2192");
  choose(n, "Generate Report (SET A, current tab)\u2026");  // always SET A
  EXPECT_EQ(copies, 1);
  // The report records side A and STY although the view is on side B.
  EXPECT_EQ(host.calls.back(), "report A STY");
  // Two selected styles and a click on one of them: the general multi-selection menu.
  set_a->banks.front()->entries.push_back(entry("Rock", 2, "STY"));
  // A second style, Rock, was just added to SET A's bank so that two styles can be selected.
  v.selected_slots = {1, 2};
  EXPECT_EQ(menu_labels(slot_menu(v, 2)).at(0), "Copy 2 selected entries");
}

TEST_F(EntryMenusTest, swap_mark_keeps_its_bank_by_identity) {
  GridView& v = view_on({}, "STY");
  fill(v, {"A1", "A2", "A3", "A4", "A5", "A6", "A7"});
  // Item 1 of the style menu is Swap; its label names the marked entry while a mark is set.
  auto swap_label = [&](int slot) { return menu_labels(slot_menu(v, slot)).at(1); };
  auto name_at = [&](int slot) { return v.bank()->entry_at(slot)->name; };
  // Status message posted when A3 is marked; the end of the test looks for it.
  const std::string marked = "Swap: \"A3\" marked - right-click another slot \u2192 Swap";

  struct Step {
    std::string what;  // "menu" reads the Swap label, "swap" chooses Swap, "rename", "reload"
    int slot;
    std::string expect;  // the Swap label, or the name now in the slot
  };
  const std::vector<Step> steps = {
      {"menu", 3, "Swap"},
      {"swap", 3, "A3"},                   // marks slot 3
      {"menu", 3, "Swap"},                 // the marked slot itself
      {"swap", 3, "A3"},                   // marked again, no swap
      {"menu", 7, "Swap  (with \"A3\")"},
      {"rename", 3, "Z3"},
      {"menu", 7, "Swap  (with \"A3\")"},  // the label of marking time
      {"swap", 7, "Z3"},                   // swapped: the renamed entry now in slot 7
      {"menu", 3, "Swap"},                 // the mark is gone
      {"empty", 9, ""},                    // an empty slot marks nothing
      {"menu", 3, "Swap"},
      {"swap", 2, "A2"},
      {"reload", 0, ""},
      {"menu", 5, "Swap"},                 // a mark of the old SET never matches
      {"swap", 5, "A5"},                   // marks anew, no swap
      {"menu", 2, "Swap  (with \"A5\")"},
  };
  // Each step acts and checks in turn, and the mark carries from step to step, so the order of the
  // table is part of the test.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what + " " + std::to_string(s.slot));
    if (s.what == "menu") {
      v.selected_slots = {s.slot};
      EXPECT_EQ(swap_label(s.slot), s.expect);
    } else if (s.what == "swap") {
      v.selected_slots = {s.slot};
      const std::string m = slot_menu(v, s.slot);
      // Chooses item 1 whatever its label says, so it marks or swaps.
      choose(m, menu_labels(m).at(1));
      EXPECT_EQ(name_at(s.slot), s.expect);
    } else if (s.what == "empty") {
      // _sty_swap is called directly on an empty slot, which has no menu item to choose.
      _sty_swap(v, s.slot);
    } else if (s.what == "rename") {
      // Renames the entry object in place: the mark's label keeps the old name, but the swap moves
      // the renamed entry.
      v.bank()->entry_at(s.slot)->name = s.expect;
    } else {
      // Replaces SET A with a new SetStore holding copies of the same entries under the same
      // names, so a mark made on the old bank object no longer matches the bank shown.
      auto fresh = make_set("A.SET");
      std::vector<std::shared_ptr<Entry>> es;
      for (const auto& e : v.bank()->sorted_entries()) es.push_back(std::make_shared<Entry>(*e));
      add_bank(*fresh, shown_file(v), "STY", es);
      host.sets["A"] = set_a = fresh;
    }
  }
  // One guarded Swap across all steps; the last status is the A5 mark, and the A3 mark message was
  // posted along the way.
  EXPECT_EQ(host.guards, (Labels{"Swap"}));  // one swap in all
  EXPECT_EQ(host.status.back().first, "Swap: \"A5\" marked - right-click another slot \u2192 Swap");
  EXPECT_NE(std::find_if(host.status.begin(), host.status.end(), [&](const auto& p) { return p.first == marked; }),
            host.status.end());
}

TEST_F(EntryMenusTest, cut_copies_then_deletes) {
  GridView& v = view_on({}, "STY");
  fill(v, {"Pop", "Rock"});
  // Rock, in slot 2, is the entry cut.
  v.selected_slots = {2};
  choose(slot_menu(v, 2), "Cut");
  EXPECT_EQ(host.guards, (Labels{"Cut"}));
  ASSERT_EQ(host.clip.entries.size(), 1u);
  EXPECT_EQ(host.clip.entries[0]->name, "Rock");
  EXPECT_EQ(v.bank()->entry_at(2), nullptr);
  EXPECT_TRUE(v.bank()->dirty);
  EXPECT_EQ(host.status.back(),
            (std::pair<std::string, std::string>{"Cut \"Rock\" - paste with Ctrl+V (not on disk until saved)", "ok"}));
  // The copy reaches the host before the refresh of side A that follows the deletion.
  EXPECT_EQ(host.calls, (Labels{"copy 1", "refresh A"}));
  // Nothing selected any more: the guard reports it and nothing changes.
  const std::string m = slot_menu(v, 1);
  // The menu was built on slot 1, and now the selection moves to the emptied slot 2; Cut reads the
  // selection when invoked, finds no entry and reports vtr_select_item.
  v.selected_slots = {2};
  choose(m, "Cut");
  EXPECT_EQ(host.errors, (Labels{T("vtr_select_item")}));
  EXPECT_EQ(v.bank()->entries.size(), 1u);
}

// ================================================================ bank menu

TEST_F(EntryMenusTest, bank_menu_by_side_bank_state_and_clipboard) {
  // Four views on the PAD section: the main grid, the compact SET A panel, a SET B source view and
  // the compact SET B panel.
  GridView& main = view_on({}, "PAD");
  GridView& comp = view_on({.compact = true}, "PAD");
  GridView& src = view_on({.side = "B", .source_mode = true}, "PAD");
  GridView& srcc = view_on({.side = "B", .source_mode = true, .compact = true, .show_memory = true}, "PAD");
  const BankDef bd = *main.bank_def();
  // The create label for this bank's file, as _create_label builds it, is checked on its own
  // below.
  const std::string create = _create_label(bd);
  // none has no bank in either SET; disk_empty and full pass true as add_bank's fifth argument and
  // the two virtual kinds do not, virtual_dirty also being marked dirty; full holds P1 and P2.
  enum class Bank { none, virtual_clean, virtual_dirty, disk_empty, full };
  struct Case {
    std::string name;
    GridView* view;
    Bank bank;
    int clips;
    Labels expected;
  };
  // Shared end of the main view's menu on a full bank; the two entries give "(2 entries)".
  const Labels tail = {"---", "Delete all entries  (2 entries)", "Remove from viewer", "---",
                       "Check Sample Size (entire bank)\u2026", "Save Sample Size report.txt (bank)\u2026"};
  auto with_tail = [&](Labels head) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // The create item appears only with no bank or a clean virtual one; "Paste File Here" keeps
  // "entries" for one entry, while the compact paste item uses the singular.
  const std::vector<Case> cases = {
      {"main none", &main, Bank::none, 0, {create}},
      {"main none clip", &main, Bank::none, 1, {"Paste File Here  (1 entries)", create}},
      {"comp none clip", &comp, Bank::none, 1, {"Paste into bank  (1 entry)", create}},
      {"comp none clip2", &comp, Bank::none, 2, {"Paste into bank  (2 entries)", create}},
      {"virtual clean", &main, Bank::virtual_clean, 0, {create, "Edit display name", "Remove from viewer"}},
      {"virtual dirty", &main, Bank::virtual_dirty, 0, {"Edit display name", "Remove from viewer"}},
      {"disk empty clip", &main, Bank::disk_empty, 2,
       {"Paste File Here  (2 entries)", "Edit display name", "Remove from viewer"}},
      {"main full", &main, Bank::full, 0,
       with_tail({"Copy File  (2 entries)", "Paste File Here  (clipboard empty)  [disabled]", "---",
                  "Edit display name"})},
      {"main full clip", &main, Bank::full, 1,
       with_tail({"Copy File  (2 entries)", "Paste File Here  (1 entries from CLIPBANK.PRF)", "---",
                  "Edit display name"})},
      {"comp full clip", &comp, Bank::full, 1,
       {"Copy entire bank  (2 entries)", "---", "Paste  1 entry  into bank", "---", "Edit display name", "---",
        "Delete all entries  (2)", "Remove from viewer", "---", "Check Sample Size (entire bank)\u2026",
        "Save Sample Size report.txt (bank)\u2026"}},
      {"comp full", &comp, Bank::full, 0,
       {"Copy entire bank  (2 entries)", "---", "Nothing to paste  (copy from opposite side first)  [disabled]", "---",
        "Edit display name", "---", "Delete all entries  (2)", "Remove from viewer", "---",
        "Check Sample Size (entire bank)\u2026", "Save Sample Size report.txt (bank)\u2026"}},
      {"source none", &src, Bank::none, 1,
       {"(Empty bank)  [disabled]", "---", "Edit display name", "Remove from viewer  [disabled]"}},
      {"source full", &src, Bank::full, 0, {"Copy entire bank  (2 entries)", "---", "Edit display name", "Remove from viewer"}},
      {"source compact full", &srcc, Bank::full, 0,
       {"Copy entire bank  (2 entries)", "---", "Edit display name", "Remove from viewer", "---",
        "Check Sample Size (entire bank)\u2026", "Save Sample Size report.txt (bank)\u2026"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both SETs are emptied for each case and given the same bank, so main and source views alike
    // see it.
    set_a->banks.clear();
    set_b->banks.clear();
    for (auto* s : {set_a.get(), set_b.get()}) {
      if (c.bank == Bank::none) continue;
      auto b = add_bank(*s, bd.file, "PAD", {}, c.bank == Bank::disk_empty || c.bank == Bank::full);
      b->dirty = c.bank == Bank::virtual_dirty;
      if (c.bank == Bank::full) b->entries = {entry("P1", 1, "PAD"), entry("P2", 2, "PAD")};
    }
    clip(c.clips);
    // The menu is built for the same bank definition on the case's view with the case's clipboard.
    EXPECT_EQ(menu_labels(bank_menu(*c.view, bd)), c.expected);
  }
  // A bank removed from the viewer: one disabled item, whatever the side and the clipboard.
  set_a->hidden_banks.insert(text::ascii_upper(bd.file));
  set_b->hidden_banks.insert(text::ascii_upper(bd.file));
  // hidden_banks holds upper-cased file names; with the bank hidden in both SETs, every view's
  // bank menu shrinks to one disabled item.
  for (GridView* v : {&main, &comp, &src, &srcc})
    EXPECT_EQ(menu_labels(bank_menu(*v, bd)), (Labels{"(Removed from viewer \u2014 reload the SET to edit it)  [disabled]"}));
  // The create item reaches the batch action with the bank definition.
  set_a->hidden_banks.clear();
  set_a->banks.clear();
  clip(0);
  // With no bank and an empty clipboard the menu holds just the create item; choosing it records
  // "create" with the definition's file.
  choose(bank_menu(main, bd), create);
  EXPECT_EQ(host.calls.back(), "create " + bd.file);
}

TEST(EntryMenuHelpers, create_label_and_plural) {
  // The extension after the last dot is dropped and the rest upper-cased: "user03.sty" and
  // "BANK12.STY" get a space before their trailing number, "03USER.STY" and "A1B2.PAD" stay whole,
  // ".STY" leaves nothing after "Create empty ", and a name without a dot is kept entire.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"user03.sty", "Create empty USER 03"}, {"GM.PCG", "Create empty GM"},  {"BANK12.STY", "Create empty BANK 12"},
      {"03USER.STY", "Create empty 03USER"},  {"A1B2.PAD", "Create empty A1B2"}, {".STY", "Create empty "},
      {"USERDK", "Create empty USERDK"},      {"x.y.z1", "Create empty X.Y"},
  };
  for (const auto& [file, label] : cases) EXPECT_EQ(_create_label(BankDef{.file = file}), label) << file;
  // Only 1 takes the singular; 0 and 2 both give "entries".
  EXPECT_EQ(_plural(0), "entries");
  EXPECT_EQ(_plural(1), "entry");
  EXPECT_EQ(_plural(2), "entries");
}

// ================================================================ tab menu

TEST_F(EntryMenusTest, tab_menu_only_on_compact_views) {
  GridView& main = make_view();
  GridView& a = make_view({.compact = true});
  GridView& b = make_view({.side = "B", .source_mode = true, .compact = true, .show_memory = true});
  // The main view gets no tab menu and, after the try, has no live menu.
  EXPECT_FALSE(tab_menu(main, "STY"));
  EXPECT_FALSE(live_menu(main));

  // With no SET B, or a SET B without styles, the STY tab menu shows its copy items disabled plus
  // a placeholder, and Copy Options stays enabled.
  const Labels empty_b = {T("merge_copy_cat_all", {{"cat", "STYLES"}}) + "  [disabled]",
                          T("merge_copy_sty_fav") + "  [disabled]", T("merge_copy_sty_user") + "  [disabled]", "---",
                          "(Nothing in SET B yet)  [disabled]", "---", "Copy Options\u2026"};
  host.sets["B"] = nullptr;
  EXPECT_EQ(menu_labels(*tab_menu(b, "STY")), empty_b);
  host.sets["B"] = set_b;
  EXPECT_EQ(menu_labels(*tab_menu(b, "STY")), empty_b);  // a SET without styles

  // A FAVORITE01 style bank enables the copy-all and favourite items; the user item stays disabled
  // without a USER bank, and a report item appears.
  add_bank(*set_b, "FAVORITE01.STY", "STY", {entry("Fav", 1, "STY")});
  const std::string m = *tab_menu(b, "STY");
  EXPECT_EQ(menu_labels(m), (Labels{T("merge_copy_cat_all", {{"cat", "STYLES"}}), T("merge_copy_sty_fav"),
                                    T("merge_copy_sty_user") + "  [disabled]", "---",
                                    "Generate STYLES report.txt\u2026", "---", "Copy Options\u2026"}));
  EXPECT_EQ(ip.call(m, "entrycget", 0, "-font").str(), "VTRMenuBold");
  choose(m, T("merge_copy_cat_all", {{"cat", "STYLES"}}));
  choose(m, T("merge_copy_sty_fav"));
  choose(m, "Generate STYLES report.txt\u2026");
  choose(m, "Copy Options\u2026");
  // Each item reaches the host: the two category copies, a report on side B and the copy-options
  // dialog.
  EXPECT_EQ(host.calls, (Labels{"copy_category STY all", "copy_category STY fav", "report B STY", "copy_prefs"}));

  add_bank(*set_b, "BANK01.PAD", "PAD", {entry("Hit", 1, "PAD")});
  // The PAD tab has only the copy-all item, with no favourite or user picks.
  EXPECT_EQ(menu_labels(*tab_menu(b, "PAD")), (Labels{T("merge_copy_cat_all", {{"cat", "PADS"}}), "---",
                                                      "Generate PADS report.txt\u2026", "---", "Copy Options\u2026"}));
  // On the SET A panel the tab menu offers only the report, and that only once SET A holds a bank
  // of the section.
  EXPECT_EQ(menu_labels(*tab_menu(a, "PAD")), (Labels{"(Copy into SET A first)  [disabled]"}));
  add_bank(*set_a, "BANK01.PAD", "PAD", {entry("Hit", 1, "PAD")});
  EXPECT_EQ(menu_labels(*tab_menu(a, "PAD")), (Labels{"Generate PADS report.txt\u2026"}));
  // An unknown category is captioned as given.
  EXPECT_EQ(_caption("XYZ"), "XYZ");
}

// ================================================================ frame

TEST_F(EntryMenusTest, one_live_menu_per_view_with_its_commands) {
  GridView& v = view_on({}, "PRF");
  fill(v, {"Piano"});
  v.selected_slots = {1};
  // Each item's command is a Tcl command of its own, and the menu is a child of the view's frame.
  const std::string first = slot_menu(v, 1);
  const std::string copy_cmd = ip.call(first, "entrycget", 0, "-command").str();
  ASSERT_FALSE(copy_cmd.empty());
  EXPECT_EQ(ip.call("info", "commands", copy_cmd).str(), copy_cmd);
  EXPECT_EQ(ip.call("winfo", "parent", first).str(), v.frame);

  // A second menu on the same view destroys the first together with its item commands; live_menu
  // names the newest.
  const std::string second = bank_menu(v, *v.bank_def());
  EXPECT_NE(first, second);
  EXPECT_EQ(ip.call("winfo", "exists", first).str(), "0");
  EXPECT_EQ(ip.call("info", "commands", copy_cmd).str(), "");  // the old item commands went with it
  EXPECT_EQ(live_menu(v), second);
  const std::string bank_cmd = ip.call(second, "entrycget", 0, "-command").str();

  // Menus of other views stay.
  GridView& w = view_on({}, "PRF");
  // A menu on another view leaves this view's live menu in place.
  const std::string other = slot_menu(w, 0);
  EXPECT_EQ(ip.call("winfo", "exists", second).str(), "1");
  // The view's last menu goes with the view.
  views_.erase(views_.begin());
  EXPECT_EQ(ip.call("winfo", "exists", second).str(), "0");
  EXPECT_EQ(ip.call("info", "commands", bank_cmd).str(), "");
  EXPECT_EQ(ip.call("winfo", "exists", other).str(), "1");

  // The bold font is made once and named on every menu.
  EXPECT_EQ(w._menu_bold, "VTRMenuBold");
  slot_menu(w, 0);
  EXPECT_EQ(w._menu_bold, "VTRMenuBold");
  // The named font is bold at size 10.
  EXPECT_EQ(ip.call("font", "actual", "VTRMenuBold", "-weight").str(), "bold");
  EXPECT_EQ(ip.call("font", "actual", "VTRMenuBold", "-size").str(), "10");
  // An empty menu has no labels.
  ip.call("menu", ".bare", "-tearoff", 0);
  EXPECT_TRUE(menu_labels(".bare").empty());
}

TEST_F(EntryMenusTest, right_clicks_open_the_menus) {
  install();
  GridView& v = view_on({}, "PRF");
  fill(v, {"Piano", "Strings"});
  GridView& b = view_on({.side = "B", .source_mode = true, .compact = true, .show_memory = true}, "PRF");
  for (GridView* g : {&v, &b}) ip.call("pack", g->frame, "-side", "left", "-fill", "both", "-expand", 1);
  ip.update();
  // Finds a view's tile by slot; throws when no tile has that slot.
  auto tile = [](GridView& g, int slot) -> grid_view::Tile& {
    for (auto& t : g.tiles)
      if (t->slot == slot) return *t;
    throw std::runtime_error("no tile");
  };
  // Generates a button event at 5,5 inside the widget with matching root coordinates, so a posted
  // menu appears at the widget; returns the event command's result.
  auto click = [&](const std::string& w, const std::string& ev) {
    const int64_t rx = ip.call("winfo", "rootx", w).to_int() + 5;
    const int64_t ry = ip.call("winfo", "rooty", w).to_int() + 5;
    const std::string r = ip.call("event", "generate", w, ev, "-x", 5, "-y", 5, "-rootx", rx, "-rooty", ry).str();
    ip.update();
    return r;
  };
  auto posted = [&](GridView& g) {
    // A view counts as posted when it has a live menu that is mapped.
    auto m = live_menu(g);
    return m && ip.call("winfo", "ismapped", *m).str() == "1";
  };
  auto unpost = [&](GridView& g) {  // as Escape or a click outside does
    ip.call("tk::MenuUnpost", *live_menu(g));
    ip.update();
  };

  // A tile: the menu opens on the slot, which becomes the selection.
  click(tile(v, 2).name, "<Button-3>");
  ASSERT_TRUE(posted(v));
  // The right-clicked tile's slot becomes the only selection, so the menu is built for Strings.
  EXPECT_EQ(v.selected_slots, (std::vector<int>{2}));
  EXPECT_EQ(menu_labels(*live_menu(v)).at(0), "Copy \"Strings\"");
  const std::string first = *live_menu(v);
  // A new menu while the first is still posted: it is unposted and
  // replaced, never left posted after it is gone.
  v.context_menu(200, 200, 2);
  ip.update();
  EXPECT_EQ(ip.call("winfo", "exists", first).str(), "0");
  ASSERT_TRUE(posted(v));
  unpost(v);
  // The middle button opens it too.
  click(tile(v, 1).name, "<Button-2>");
  ASSERT_TRUE(posted(v));
  EXPECT_EQ(menu_labels(*live_menu(v)).at(0), "Copy \"Piano\"");
  // Its items act.
  choose(*live_menu(v), "Copy \"Piano\"");
  EXPECT_EQ(host.calls.back(), "copy 1");
  unpost(v);

  // A bank button.
  ASSERT_FALSE(v.bank_buttons.empty());
  grid_view::FlatButton* bank_btn = nullptr;
  // Finds the button of the bank on show by comparing its text with bank_text.
  for (auto& btn : v.bank_buttons)
    if (btn->cget("-text") == v.bank_text(*v.bank_def())) bank_btn = btn.get();
  ASSERT_NE(bank_btn, nullptr);
  click(bank_btn->path(), "<Button-3>");
  ASSERT_TRUE(posted(v));
  EXPECT_EQ(menu_labels(*live_menu(v)).at(0), "Copy File  (2 entries)");
  unpost(v);

  // A section tab: nothing on the main view, the tab menu on the SET B panel.
  const std::string before = *live_menu(v);
  click(v.tab_button("PAD")->path(), "<Button-3>");
  EXPECT_EQ(live_menu(v), before);
  EXPECT_FALSE(posted(v));
  click(b.tab_button("PRF")->path(), "<Button-3>");
  ASSERT_TRUE(posted(b));
  EXPECT_EQ(menu_labels(*live_menu(b)).at(0), T("merge_copy_cat_all", {{"cat", "PERFORMANCES"}}));
  unpost(b);
  // No Tcl error was raised in any event handler along the way.
  EXPECT_TRUE(ip.take_background_errors().empty());
}

// Under X11 the menu is still posted when tk_popup returns. Without the
// popup grab a click outside the menu goes to the widget under the pointer
// and the menu stays on screen until an item is chosen.
TEST_F(EntryMenusTest, posted_menu_keeps_the_grab_until_it_closes) {
  install();
  GridView& v = view_on({}, "PRF");
  fill(v, {"Piano", "Strings"});
  ip.call("pack", v.frame, "-fill", "both", "-expand", 1);
  ip.update();
  // The grab checks need X11; on another windowing system the test stops here.
  ASSERT_EQ(ip.call("tk", "windowingsystem").str(), "x11");
  v.context_menu(100, 100, 1);
  ip.update();
  const std::string m = *live_menu(v);
  ASSERT_EQ(ip.call("winfo", "ismapped", m).str(), "1");
  // While posted, the menu holds a global grab.
  EXPECT_EQ(ip.call("grab", "current").str(), m);
  EXPECT_EQ(ip.call("grab", "status", m).str(), "global");
  // A click outside the menu reaches the menu and closes it; the grab goes.
  const int64_t x = ip.call("winfo", "rootx", m).to_int() + ip.call("winfo", "width", m).to_int() + 40;
  const int64_t y = ip.call("winfo", "rooty", m).to_int() + ip.call("winfo", "height", m).to_int() + 40;
  for (const char* ev : {"<ButtonPress-1>", "<ButtonRelease-1>"})
    ip.call("event", "generate", m, ev, "-rootx", x, "-rooty", y, "-x", -40, "-y", -40);
  ip.update();
  EXPECT_EQ(ip.call("winfo", "ismapped", m).str(), "0");
  EXPECT_EQ(ip.call("grab", "current").str(), "");
  // Choosing an item also leaves no grab behind.
  v.selected_slots = {2};
  v.context_menu(100, 100, 2);
  ip.update();
  const std::string n = *live_menu(v);
  // The menu is unposted and then item 0, the Copy of the selected Strings, is invoked, which the
  // host records as "copy 1".
  ip.call("tk::MenuUnpost", n);
  ip.call(n, "invoke", 0);
  ip.update();
  EXPECT_EQ(host.calls, (Labels{"copy 1"}));
  EXPECT_EQ(ip.call("grab", "current").str(), "");
  EXPECT_TRUE(ip.take_background_errors().empty());
}

TEST_F(EntryMenusTest, toggle_related_carries_the_switch_for_this_run) {
  // With related_on false, _toggle_related applies a state with auto_related false and persist
  // false, so nothing is saved, then asks for a repaint.
  host.related = false;
  _toggle_related(host);
  EXPECT_EQ(host.applied, (std::vector<std::pair<bool, bool>>{{false, false}}));
  EXPECT_EQ(host.calls, (Labels{"repaint"}));
  // When the settings read throws, nothing is applied and no exception leaves the call, but the
  // repaint still runs.
  host.prefs_fail = true;
  _toggle_related(host);
  EXPECT_EQ(host.applied.size(), 1u);
  EXPECT_EQ(host.calls, (Labels{"repaint", "repaint"}));
}

}  // namespace
}  // namespace vantor::gui::entry_menus
