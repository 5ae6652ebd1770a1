/*
 * Tests the grid view against FakeHost, a shell that re-renders its registered views on refresh
 * and records what they ask of it. Pure helpers for page windows, colour mixing and category
 * tables are tested without a view. The other tests build GridViews on a Tk interpreter around a
 * PA4X SET "GIG.SET" on side A. Most tests set view fields such as `layout`, `group_idx`,
 * `bank_file` or `selected_slots` directly, then call `reset_selection` or `render`, and read the
 * outcome back through Tk's cget, winfo and geometry-manager queries. The tile tests swap in their
 * own screen lookup for drops; one suite uses the X server instead.
 */
#include "vantor/gui/grid_view.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/fake_host.h"
#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/gui/themes.h"
#include "vantor/gui/view_host.h"
#include "vantor/i18n.h"
#include "vantor/layouts.h"
#include "vantor/operations.h"
#include "vantor/text.h"
#include "vantor/tk/interp.h"

#include <fmt/format.h>

namespace vantor::gui::grid_view {
namespace {

namespace fs = std::filesystem;
using i18n::T;

// ================================================================ fixtures

std::string parent_of(const std::string& path) {
  // Cuts a Tk widget path at its last dot: ".a.b" gives ".a", and ".a" gives "." because its only
  // dot is at index 0. A string with no dot comes back whole.
  const auto dot = path.rfind('.');
  return dot == 0 ? std::string(".") : path.substr(0, dot);
}

// Same helper as in the commands test: STY by default, the section a new view shows.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

std::shared_ptr<SetStore> make_set(std::string model = "PA4X", std::string root = "/sets/GIG.SET") {
  auto s = std::make_shared<SetStore>();
  // The SET is named after the last part of its root, so "/sets/GIG.SET" gives "GIG.SET". An empty
  // root stands for an unsaved SET named "NEW SET".
  s->name = root.empty() ? "NEW SET" : fs::path(root).filename().string();
  s->root = std::move(root);
  s->model = std::move(model);
  return s;
}

using test_support::add_bank;

// A shell that records what the views ask of it.
class FakeHost : public test_support::FakeHostBase {
 public:
  using FakeHostBase::FakeHostBase;

  // Records the side asked for, with "" standing for all, then renders each registered view on
  // that side, or every view when no side is given. A command that refreshes therefore leaves the
  // widgets up to date, as the real shell does.
  void _refresh(std::optional<std::string_view> side) override {
    refreshed.emplace_back(side ? std::string(*side) : "");
    for (auto* v : views)
      if (!side || v->side == *side) v->render();
  }
  // Calls the view's target function at once and keeps either the Target or the OperationError's
  // message for the test to read.
  void rename(const view_host::TargetFn& fn) override {
    calls.push_back("rename");
    try {
      targets.push_back(fn());
    } catch (const operations::OperationError& e) {
      errors.emplace_back(e.what());
    }
  }
  // Opening and saving are only recorded, and both report failure.
  bool ask_open(std::string_view side) override {
    calls.push_back("ask_open " + std::string(side));
    return false;
  }
  bool save_set(std::string_view side) override {
    calls.push_back("save_set " + std::string(side));
    return false;
  }
  void report_section(std::string_view side, std::string_view cat) override {
    calls.push_back("report_section " + std::string(side) + " " + std::string(cat));
  }
  void copy_dialog_transfer() override { calls.push_back("copy_dialog_transfer"); }
  void tool_action(std::string_view tool) override { calls.push_back("tool_action " + std::string(tool)); }
  // Whether views offer to copy a whole section. The tab double-click test turns it on before it
  // double-clicks a source view's tab.
  bool offers_copy_category() const override { return copy_category_offered; }
  void copy_category(std::string_view cat, std::string_view, bool, bool) override {
    calls.push_back("copy_category " + std::string(cat));
  }

  std::vector<std::string> refreshed;
  std::vector<view_host::Target> targets;
  // Raw pointers to the fixture's views, filled by `make_view`, so that `_refresh` can reach them.
  // The fixture's `views_` owns them.
  std::vector<GridView*> views;
  bool copy_category_offered = false;
};

class GridViewTest : public ::testing::Test {
 protected:
  // Side A gets the test's SET. Tests that need side B, or another SET, put it in `host.sets`
  // themselves.
  void SetUp() override {
    ip.call("wm", "geometry", ".", "1300x820+0+0");
    host.sets["A"] = set;
  }
  void TearDown() override {
    // Clears the menu builders some tests install, so they cannot reach a later test, before the
    // views are destroyed.
    set_menu_builders({});
    views_.clear();
  }

  GridView& make_view(GridViewOptions o = {}, const std::string& parent = ".") {
    // Every view made here is registered with the host, so a refresh re-renders it. The reference
    // stays valid while `views_` grows, because each view sits behind its own unique_ptr.
    views_.push_back(std::make_unique<GridView>(host, parent, std::move(o)));
    GridView& v = *views_.back();
    host.views.push_back(&v);
    return v;
  }
  // The view packed into the root window and drawn, so that tiles have
  // screen positions.
  GridView& shown_view(GridViewOptions o = {}) {
    // Tiles need real geometry before events and root coordinates mean anything. Packing the frame
    // and running one update gives them that.
    GridView& v = make_view(std::move(o));
    ip.call("pack", v.frame, "-side", "left", "-fill", "both", "-expand", 1);
    ip.update();
    return v;
  }
  // Reads one option of a widget as text.
  std::string cget(const std::string& w, const std::string& opt) { return ip.call(w, "cget", opt).str(); }
  // Names a widget's geometry manager, or gives "" when it is not managed. Tests use it to tell
  // shown widgets from hidden ones.
  std::string manager(const std::string& w) { return ip.call("winfo", "manager", w).str(); }
  // Two presses in quick succession at the same point: Tk's double click.
  void double_click(const std::string& w) {
    // Two press/release pairs on the same point, sent straight away, fall within Tk's double-click
    // time.
    for (int i = 0; i < 2; ++i) {
      event(w, "<ButtonPress-1>");
      event(w, "<ButtonRelease-1>");
    }
  }
  // Runs the event loop until a timer of `ms` milliseconds has fired, so timers scheduled earlier
  // for a shorter time have run by the end. `t` holds the timer for that span.
  void pump(int ms) {
    bool done = false;
    auto t = ip.after(ms, [&] { done = true; });
    while (!done) ip.call("update");
  }
  // Generates an event on a widget at a point given relative to it (the root
  // coordinates are filled in as well).
  void event(const std::string& w, const std::string& ev, int x = 5, int y = 5) {
    // Local x and y go in as given, and the root position is the widget's root origin plus the
    // offset, so handlers that read either kind of coordinate agree.
    const int rx = static_cast<int>(ip.call("winfo", "rootx", w).to_int()) + x;
    const int ry = static_cast<int>(ip.call("winfo", "rooty", w).to_int()) + y;
    ip.call("event", "generate", w, ev, "-x", x, "-y", y, "-rootx", rx, "-rooty", ry);
  }
  void event_at(const std::string& w, const std::string& ev, int rx, int ry) {
    // The reverse of `event`: the point is given in root coordinates, and the local offset is
    // worked out against the widget. This is needed to release over another tile than the one
    // pressed.
    const int x = rx - static_cast<int>(ip.call("winfo", "rootx", w).to_int());
    const int y = ry - static_cast<int>(ip.call("winfo", "rooty", w).to_int());
    ip.call("event", "generate", w, ev, "-x", x, "-y", y, "-rootx", rx, "-rooty", ry);
  }
  int root_x(const std::string& w) { return static_cast<int>(ip.call("winfo", "rootx", w).to_int()); }
  int root_y(const std::string& w) { return static_cast<int>(ip.call("winfo", "rooty", w).to_int()); }

  // Declared before `host`, because the host keeps a reference to it.
  tk::Interp ip;
  FakeHost host{ip};
  // Each test starts from a fresh PA4X SET at "/sets/GIG.SET", which `make_set` names "GIG.SET".
  std::shared_ptr<SetStore> set = make_set();
  std::vector<std::unique_ptr<GridView>> views_;
};

// A layout of three style tabs for the tab rules; its model is PA4X so that
// the render pass keeps it.
LayoutPtr three_tab_layout(BankGroup t0, BankGroup t1, BankGroup t2) {
  // Copies the PA4X layout and replaces only the STY tabs, so the rest of the model's layout stays
  // real.
  ModelLayout lay = *layouts::layout_for_model("PA4X");
  SectionLayout sec = lay.section("STY");
  sec.groups = {std::move(t0), std::move(t1), std::move(t2)};
  lay.sections.put("STY", sec);
  return std::make_shared<const ModelLayout>(std::move(lay));
}

// A bank definition with 64 slots by default. An empty label becomes "Bank".
BankDef def(std::string file, std::string label = "", int slots = 64) {
  return BankDef{.file = std::move(file), .label = label.empty() ? "Bank" : std::move(label), .slots = slots};
}

// ================================================================ helpers (no drawing)

TEST(GridHelpers, page_window8_clamps_and_cuts_the_window_of_eight) {
  // The cases show the rules. Fewer than one page gives {1}. The page is clamped to 1..pages and
  // the window is the block of eight that holds it, so 9 of 20 gives 9..16. The last block may be
  // short: 20 of 20 gives 17..20, and 25 is first clamped to 20. A window never mixes blocks: 9 of
  // 9 gives {9} alone.
  struct Case {
    int page, pages;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {1, 0, {1}},
      {3, 1, {1}},
      {12, -1, {1}},
      {0, 5, {1, 2, 3, 4, 5}},
      {-3, 5, {1, 2, 3, 4, 5}},
      {9, 20, {9, 10, 11, 12, 13, 14, 15, 16}},
      {20, 20, {17, 18, 19, 20}},
      {25, 20, {17, 18, 19, 20}},
      {8, 8, {1, 2, 3, 4, 5, 6, 7, 8}},
      {9, 9, {9}},
      {16, 16, {9, 10, 11, 12, 13, 14, 15, 16}},
  };
  for (const auto& c : cases) EXPECT_EQ(page_window8(c.page, c.pages), c.want) << c.page << " of " << c.pages;
}

TEST(GridHelpers, mix_safe_blends_or_gives_back_the_first_colour) {
  // Both colours must be six-digit "#rrggbb" for a blend, and the result comes out in lower case
  // ("#CC2200" at 0 gives "#cc2200"). A short form, a colour name, an empty string or a NaN factor
  // gives the first colour back unchanged.
  struct Case {
    std::string a, b;
    double f;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"#000000", "#ffffff", 0.5, "#808080"},  // 127.5 rounds to the even 128
      {"#000000", "#010101", 0.5, "#000000"},  // 0.5 rounds to 0
      {"#CC2200", "#000000", 0.0, "#cc2200"},
      {"#000000", "#fff", 0.5, "#000000"},
      {"red", "#000000", 0.5, "red"},
      {"", "#000000", 0.5, ""},
      {"#102030", "#ffffff", std::numeric_limits<double>::quiet_NaN(), "#102030"},
  };
  for (const auto& c : cases) EXPECT_EQ(mix_safe(c.a, c.b, c.f), c.want) << c.a << " " << c.b << " " << c.f;
}

TEST(GridHelpers, category_tables_cover_the_four_codes) {
  // Every code in SECTION_ORDER has an icon text equal to the code and a label. A code outside the
  // tables throws std::out_of_range rather than giving an empty string.
  for (auto code : layouts::SECTION_ORDER) {
    EXPECT_EQ(cat_text(ICON_TEXT, code), code);
    EXPECT_NO_THROW(cat_text(BRIMLOW_CAT_LABEL, code));
  }
  EXPECT_EQ(cat_text(BRIMLOW_CAT_LABEL, "PRF"), "KBD SET");
  EXPECT_EQ(cat_text(BRIMLOW_CAT_COLOUR, "STY"), "#CC2200");
  EXPECT_THROW(cat_text(ICON_TEXT, "XYZ"), std::out_of_range);
}

// ================================================================ view state

TEST_F(GridViewTest, default_tab_and_automatic_pick) {
  // Each case builds its own SET and view, sets the section and calls `reset_selection`, which
  // picks the tab and the bank. A non-empty favourite beats a user bank even when listed later,
  // and an empty one is passed over. Pads open on USER01.PAD whatever banks exist. User drum kits
  // never count, and PCG tabs carry no label, so the expected tab is "".
  struct Case {
    std::string name;
    std::string cat;
    std::vector<std::pair<std::string, int>> banks;  // file, number of entries
    std::string want_tab;
    std::string want_bank;
  };
  const std::vector<Case> cases = {
      {"no user bank: first active tab with banks", "STY", {}, "Factory", "BANK01.STY"},
      {"non-empty user bank is picked", "STY", {{"USER02.STY", 2}}, "Fav/User", "USER02.STY"},
      {"favourite wins over user", "STY", {{"USER01.STY", 1}, {"FAVORITE03.STY", 1}}, "Fav/User", "FAVORITE03.STY"},
      {"empty favourite passed over", "STY", {{"FAVORITE01.STY", 0}, {"USER03.STY", 1}}, "Fav/User", "USER03.STY"},
      {"pads open on the USER tab", "PAD", {{"BANK03.PAD", 2}}, "USER", "USER01.PAD"},
      {"user drum kits are never picked", "PCG", {{"USERDK02.PCG", 3}}, "", "USER01.PCG"},
      {"user sound bank picked", "PCG", {{"USERDK02.PCG", 3}, {"USER04.PCG", 1}}, "", "USER04.PCG"},
  };
  for (const auto& c : cases) {
    auto s = make_set();
    // Entries are numbered from slot 1 up, so a count of 0 gives a bank that exists but is empty.
    for (const auto& [file, n] : c.banks) {
      std::vector<std::shared_ptr<Entry>> es;
      for (int i = 1; i <= n; ++i) es.push_back(entry(fmt::format("E{}", i), i, c.cat));
      add_bank(*s, file, c.cat, es);
    }
    host.sets["A"] = s;
    GridView& v = make_view();
    v.cat = c.cat;
    v.reset_selection();
    auto g = v.group();
    ASSERT_TRUE(g) << c.name;
    EXPECT_EQ(g->label, c.want_tab) << c.name;
    ASSERT_TRUE(v.bank_def()) << c.name;
    EXPECT_EQ(v.bank_def()->file, c.want_bank) << c.name;
  }
}

// The favourite rule looks across tabs: the favourite in the third tab wins over the user bank in
// the first, and the tab index stored is 2.
TEST_F(GridViewTest, tab_rules_on_a_layout_of_three_tabs) {
  GridView& v = make_view();
  // A favourite in the third tab beats a user bank in the first one.
  v.layout = three_tab_layout({.label = "U", .left = {def("USER01.STY")}}, {.label = "X", .left = {def("BANK01.STY")}},
                              {.label = "F", .left = {def("FAVORITE01.STY")}});
  add_bank(*set, "USER01.STY", "STY", {entry("u", 1)});
  add_bank(*set, "FAVORITE01.STY", "STY", {entry("f", 1)});
  v.reset_selection();
  EXPECT_EQ(v.group()->label, "F");
  EXPECT_EQ(v.group_idx.at("STY"), 2);

  // A disabled first tab is passed over by the default; a remembered index
  // past the end gives the last tab.
  set->banks.clear();
  // The default skips a disabled first tab. An index past the end is read as the last tab, while
  // the stored value of 7 itself is left.
  v.layout = three_tab_layout({.label = "Off", .left = {def("BANK01.STY")}, .enabled = false},
                              {.label = "On", .left = {def("BANK02.STY")}}, {.label = "Last", .left = {def("BANK03.STY")}});
  v.reset_selection();
  EXPECT_EQ(v.group()->label, "On");
  v.group_idx["STY"] = 7;
  EXPECT_EQ(v.group()->label, "Last");

  // A remembered tab that needs data and has none gives the default tab; the
  // index stays stored.
  v.layout = three_tab_layout({.label = "A", .left = {def("BANK01.STY")}},
                              {.label = "Data", .left = {def("USER05.STY")}, .needs_data = true},
                              {.label = "C", .left = {def("BANK03.STY")}});
  // Tab 1 needs data and the SET has none of its banks, so the view shows the default tab but
  // keeps index 1 stored. Once USER05.STY is added, the same index resolves to "Data" with no
  // reset.
  v.reset_selection();
  v.group_idx["STY"] = 1;
  EXPECT_EQ(v.group()->label, "A");
  EXPECT_EQ(v.group_idx.at("STY"), 1);
  add_bank(*set, "USER05.STY", "STY", {entry("x", 1)});
  EXPECT_EQ(v.group()->label, "Data");
  // A tab that needs data is active only when the SET holds one of its banks. With no SET at all
  // it is inactive, while a tab without that flag stays active.
  EXPECT_FALSE(v.group_active(BankGroup{.label = "N", .left = {def("NONE.STY")}, .needs_data = true}));
  host.sets["A"] = nullptr;
  EXPECT_FALSE(v.group_active(BankGroup{.label = "N", .left = {def("USER05.STY")}, .needs_data = true}));
  EXPECT_TRUE(v.group_active(BankGroup{.label = "N", .left = {def("USER05.STY")}}));
}

TEST_F(GridViewTest, bank_definition_and_page_look_ups) {
  // A `bank_file` that is not in the current tab falls back to the tab's first bank.
  GridView& v = make_view();
  v.layout = three_tab_layout({.label = "A", .left = {def("BANK01.STY", "B1", 16), def("BANK02.STY", "B2", 16)}},
                              {.label = "Empty"}, {.label = "C", .left = {def("BANK03.STY")}});
  v.reset_selection();
  v.group_idx["STY"] = 0;
  v.bank_file["STY"] = "NOT_IN_TAB.STY";
  EXPECT_EQ(v.bank_def()->file, "BANK01.STY");
  v.bank_file["STY"] = "BANK02.STY";
  EXPECT_EQ(v.bank_def()->file, "BANK02.STY");
  EXPECT_EQ(v.cur_page(), 1);
  // `page` is keyed by section and file. The stored 5 is clamped to the bank's page count: 16
  // slots at 8 per page gives 2.
  v.page[{"STY", "BANK02.STY"}] = 5;
  EXPECT_EQ(v.cur_page(), 2);  // 16 slots, 8 per page
  // The "Empty" tab has no banks, so there is no definition, the page reads 1, and both the bank
  // and the slot lookups give null.
  v.group_idx["STY"] = 1;
  EXPECT_FALSE(v.bank_def());
  EXPECT_EQ(v.cur_page(), 1);
  EXPECT_FALSE(v.bank());
  EXPECT_FALSE(v.entry_for(1));
}

TEST_F(GridViewTest, banks_outside_the_layout_get_an_extra_tab) {
  // The PA4X layout gives three STY tabs. A bank of the SET whose file is in the layout adds
  // nothing.
  GridView& v = make_view();
  const auto plain = v.groups();
  ASSERT_EQ(plain.size(), 3u);
  add_bank(*set, "USER01.STY", "STY", {entry("in layout", 1)});
  EXPECT_EQ(v.groups().size(), 3u);
  // Three banks outside the layout make a fourth tab of their own. It splits them two on the left
  // and one on the right, and the layout's tabs stay the same shared records.
  add_bank(*set, "ODD1.STY", "STY", {entry("a", 1)});
  add_bank(*set, "ODD2.STY", "STY", {entry("b", 1)});
  add_bank(*set, "ODD3.STY", "STY", {entry("c", 1)});
  auto gs = v.groups();
  ASSERT_EQ(gs.size(), 4u);
  EXPECT_EQ(gs[3]->label, T("vtr_other"));
  EXPECT_EQ(gs[3]->note, "banks outside the standard layout");
  EXPECT_EQ(gs[3]->left.size(), 2u);
  EXPECT_EQ(gs[3]->right.size(), 1u);
  EXPECT_EQ(gs[0], plain[0]);  // layout tabs are the layout's own records
  // The three layout tabs hold 13 definitions each, and the extra tab adds its 3.
  EXPECT_EQ(v.all_bank_defs().size(), 13u + 13u + 13u + 3u);
}

TEST_F(GridViewTest, bank_creation_is_idempotent_and_refused_for_hidden_banks) {
  // With tab 1 and USER01.STY chosen, a plain `bank()` finds nothing and makes nothing.
  // `bank(true)` makes the bank with the view's section and the SET's model, using the "korf"
  // format for PA4X, and a second call returns that same bank.
  GridView& v = make_view();
  v.group_idx["STY"] = 1;
  v.bank_file["STY"] = "USER01.STY";
  EXPECT_FALSE(v.bank());
  EXPECT_TRUE(set->banks.empty());
  auto b = v.bank(true);
  ASSERT_TRUE(b);
  EXPECT_EQ(set->banks.size(), 1u);
  EXPECT_EQ(b->filename, "USER01.STY");
  EXPECT_EQ(b->cat, "STY");
  EXPECT_EQ(b->model, "PA4X");
  EXPECT_EQ(b->fmt, "korf");
  EXPECT_TRUE(b->entries.empty());
  EXPECT_EQ(v.bank(true), b);
  EXPECT_EQ(set->banks.size(), 1u);

  // A file in the SET's hidden banks is refused with an OperationError, and nothing is added.
  v.bank_file["STY"] = "USER02.STY";
  set->hidden_banks.insert("USER02.STY");
  EXPECT_THROW(v.bank(true), operations::OperationError);
  EXPECT_EQ(set->banks.size(), 1u);

  // The format tag follows the SET's model; a Pa5X SET never gets a folder bank here.
  for (const auto& [model, file, tab] :
       std::vector<std::tuple<std::string, std::string, int>>{{"PA5X", "USER01.STG", 0}, {"", "USER01.STY", 1}}) {
    auto s = make_set(model);
    host.sets["A"] = s;
    v.set_layout_for_model();
    v.cat = "STY";
    v.bank_file["STY"] = file;
    v.group_idx["STY"] = tab;
    auto made = v.bank(true);
    ASSERT_TRUE(made) << model;
    EXPECT_EQ(made->filename, file);
    EXPECT_EQ(made->fmt, "") << model;
  }
  // With no SET on the side, `bank(true)` gives null instead of throwing.
  host.sets["A"] = nullptr;
  EXPECT_FALSE(v.bank(true));  // no SET: nothing is created
}

TEST_F(GridViewTest, bank_text_prefers_display_names) {
  // With no SET bank and no display name, the definition's label is used.
  GridView& v = make_view();
  const BankDef bd = def("USER01.STY", "User 1");
  EXPECT_EQ(v.bank_text(bd), "User 1");
  // The bank is stored in lower case, yet the display name keyed "USER01.STY" is found, so the key
  // is the upper-cased file name.
  add_bank(*set, "user01.sty", "STY");
  set->display_names["USER01.STY"] = "";
  EXPECT_EQ(v.bank_text(bd), "User 1");  // empty counts as none
  set->display_names["USER01.STY"] = "Gigs";
  EXPECT_EQ(v.bank_text(bd), "Gigs");
  // The key is the SET's own file name in upper case, then the definition's.
  BankDef aliased = def("BANK18.STY", "Old");
  aliased.aliases = {"USER01.STY"};
  EXPECT_EQ(v.bank_text(aliased), "Gigs");
  set->display_names["BANK18.STY"] = "By definition";
  set->display_names["USER01.STY"] = "";
  EXPECT_EQ(v.bank_text(aliased), "By definition");
  host.sets["A"] = nullptr;
  EXPECT_EQ(v.bank_text(aliased), "Old");
}

TEST_F(GridViewTest, selection_keeps_order_and_leaves_empty_slots_out) {
  // The selection's entries follow the order the slots were selected, 3 then 7, and the empty slot
  // 1 is left out of the entries but kept in the slots.
  auto b = add_bank(*set, "BANK01.STY", "STY", {entry("three", 3), entry("seven", 7)});
  GridView& v = make_view();
  v.selected_slots = {3, 1, 7};
  Selection sel = v.selection();
  EXPECT_EQ(sel.bank, b);
  ASSERT_EQ(sel.entries.size(), 2u);
  EXPECT_EQ(sel.entries[0]->name, "three");
  EXPECT_EQ(sel.entries[1]->name, "seven");
  EXPECT_EQ(sel.slots, (std::vector<int>{3, 1, 7}));
  // Without a SET, the slots are still reported while the bank and entries are empty.
  host.sets["A"] = nullptr;
  sel = v.selection();
  EXPECT_FALSE(sel.bank);
  EXPECT_TRUE(sel.entries.empty());
  EXPECT_EQ(sel.slots, (std::vector<int>{3, 1, 7}));
}

TEST_F(GridViewTest, view_looks_its_set_up_on_every_access) {
  // The view keeps no SET of its own. Each call to `s()` asks the host again, so replacing the map
  // entry takes effect at once.
  GridView& v = make_view();
  EXPECT_EQ(v.s(), set);
  auto other = make_set("PA700", "/sets/OTHER.SET");
  host.sets["A"] = other;
  EXPECT_EQ(v.s(), other);
  EXPECT_EQ(v.model(), "PA700");
  // An empty SET model, or no SET at all, falls back to the shell's target model.
  other->model = "";
  EXPECT_EQ(v.model(), "PA4X");  // the shell's target model
  host.sets["A"] = nullptr;
  EXPECT_FALSE(v.s());
  EXPECT_EQ(v.model(), "PA4X");
}

TEST_F(GridViewTest, construction_flags) {
  // A source-mode view leaves out the memory strip unless `show_memory` is set, while a main view
  // has one unless it is turned off.
  GridView& source = make_view({.side = "B", .source_mode = true});
  EXPECT_FALSE(source.show_memory);
  EXPECT_FALSE(source.mem);
  GridView& source_mem = make_view({.side = "B", .source_mode = true, .show_memory = true});
  EXPECT_TRUE(source_mem.mem);
  GridView& plain = make_view();
  EXPECT_TRUE(plain.mem);
  GridView& no_mem = make_view({.show_memory = false});
  EXPECT_FALSE(no_mem.mem);
  EXPECT_EQ(plain.cat, "STY");
  EXPECT_TRUE(plain.pal);  // the constructor's restyle ran
  // With no `on_copy` option, the view's copy goes to the shell's copy dialog transfer. A given
  // callback replaces it, and the shell's list stays at one call.
  plain.on_copy();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"copy_dialog_transfer"}));
  int own = 0;
  GridView& with_copy = make_view({.on_copy = [&] { ++own; }});
  with_copy.on_copy();
  EXPECT_EQ(own, 1);
  EXPECT_EQ(host.calls.size(), 1u);
}

TEST_F(GridViewTest, a_bank_made_in_a_pa5x_set_is_saved_in_the_pa5x_form) {
  // Makes a bank in an unsaved PA5X SET, then saves it to a temporary folder and loads it back.
  testing::TempDir dir;
  const fs::path folder = dir / "NEW.KST";
  auto s = make_set("PA5X", "");
  host.sets["A"] = s;
  GridView& v = make_view();
  v.bank_file["STY"] = "USER02.STG";
  auto b = v.bank(true);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->fmt, "");
  auto e = entry("Ballad", 3);
  // Raw bytes of the PA5X form. After the load, `load_tree_raw` must give them back unchanged.
  e->tree_raw = set_store::Bytes{1, 2, 3, 4};
  b->entries.push_back(e);
  b->dirty = true;
  // The save gives the untagged bank the "tree" format and writes it as a folder STYLE/USER02.STG,
  // not as a single file.
  formats::set_reader::save_set(*s, {.folder = folder, .backup = false});
  EXPECT_EQ(b->fmt, "tree");
  EXPECT_TRUE(fs::is_directory(folder / "STYLE" / "USER02.STG"));
  EXPECT_FALSE(fs::is_regular_file(folder / "STYLE" / "USER02.STG"));
  auto back = formats::set_reader::load_set(folder);
  auto again = back->find_bank("USER02.STG", "STY");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->fmt, "tree");
  ASSERT_EQ(again->entries.size(), 1u);
  EXPECT_EQ(again->entries[0]->name, "Ballad");
  EXPECT_EQ(again->entries[0]->slot, 3);
  EXPECT_EQ(*again->entries[0]->load_tree_raw(), (set_store::Bytes{1, 2, 3, 4}));
}

// ================================================================ flat button

class FlatButtonTest : public GridViewTest {
 protected:
  std::unique_ptr<FlatButton> button(std::function<void()> cmd = {}, const std::string& master = ".") {
    // The button is packed and updated so it is mapped and can take pointer events.
    auto b = std::make_unique<FlatButton>(ip, master, FlatButtonOptions{.text = "Btn", .command = std::move(cmd)});
    ip.call("pack", b->path());
    ip.update();
    return b;
  }
  std::vector<std::string> look(FlatButton& b) {
    // Background, foreground, ring colour and ring thickness, in the order the cases list them.
    return {cget(b.path(), "-background"), cget(b.path(), "-foreground"), cget(b.path(), "-highlightbackground"),
            cget(b.path(), "-highlightthickness")};
  }
};

TEST_F(FlatButtonTest, looks_follow_state_hover_and_neon) {
  // The cases show the paint rules. A "neon" colour gives a ring of thickness 3: the dim colour at
  // rest, full neon on hover or when selected, and the background when disabled. Without "neon"
  // the ring is 0 thick and takes "hl" or "hl_sel" if present, else the background. Disabled
  // buttons without colours fall back to #333333 and #777777. Hover changes the background only
  // when not selected.
  const Colours neon{{"bg", "#101010"},       {"fg", "#e0e0e0"},     {"hover_bg", "#202020"},
                     {"sel_bg", "#303030"},   {"sel_fg", "#ff8000"}, {"disabled_fg", "#555555"},
                     {"neon", "#00ffff"},     {"neon_dim", "#004444"}};
  struct Case {
    std::string name;
    Colours colours;
    bool selected, disabled, hover;
    std::vector<std::string> want;  // bg, fg, ring, thickness
  };
  const std::vector<Case> cases = {
      {"neon at rest", neon, false, false, false, {"#101010", "#e0e0e0", "#004444", "3"}},
      {"neon hover", neon, false, false, true, {"#202020", "#e0e0e0", "#00ffff", "3"}},
      {"neon selected", neon, true, false, false, {"#303030", "#ff8000", "#00ffff", "3"}},
      {"neon selected hover", neon, true, false, true, {"#303030", "#ff8000", "#00ffff", "3"}},
      {"neon disabled", neon, false, true, true, {"#101010", "#555555", "#101010", "3"}},
      {"neon without dim", {{"bg", "#101010"}, {"neon", "#00ffff"}}, false, false, false, {"#101010", "", "#00ffff", "3"}},
      {"disabled fallbacks", {{"fg", "#ffffff"}}, false, true, false, {"#333333", "#777777", "#333333", "0"}},
      {"selected without sel colours", {{"bg", "#111111"}, {"fg", "#eeeeee"}}, true, false, false,
       {"#111111", "#eeeeee", "#111111", "0"}},
      {"hl at rest", {{"bg", "#111111"}, {"hl", "#222222"}, {"hl_sel", "#333333"}}, false, false, false,
       {"#111111", "", "#222222", "0"}},
      {"hl selected", {{"bg", "#111111"}, {"hl", "#222222"}, {"hl_sel", "#333333"}}, true, false, false,
       {"#111111", "", "#333333", "0"}},
  };
  for (const auto& c : cases) {
    // Each case gets a new button, so no state carries between cases.
    auto b = button();
    const std::string default_fg = cget(b->path(), "-foreground");
    b->selected = c.selected;
    b->disabled = c.disabled;
    b->style(c.colours);
    b->_paint(c.hover);
    auto want = c.want;
    if (want[1].empty()) want[1] = default_fg;  // no colour given: the option stays
    EXPECT_EQ(look(*b), want) << c.name;
  }
}

TEST_F(FlatButtonTest, hover_follows_the_pointer_and_style_merges_keys) {
  // The second `style` call merges into the first: four keys plus "fg" make five.
  auto b = button();
  b->style({{"bg", "#101010"}, {"neon", "#00ffff"}, {"neon_dim", "#004444"}, {"hover_bg", "#202020"}});
  b->style({{"fg", "#abcdef"}});
  EXPECT_EQ(b->colours.size(), 5u);
  // Enter and Leave repaint through the bindings, switching the ring between neon and its dim
  // form. The foreground from the merged style holds throughout.
  event(b->path(), "<Enter>");
  ip.update();
  EXPECT_EQ(cget(b->path(), "-highlightbackground"), "#00ffff");
  EXPECT_EQ(cget(b->path(), "-background"), "#202020");
  event(b->path(), "<Leave>");
  ip.update();
  EXPECT_EQ(cget(b->path(), "-highlightbackground"), "#004444");
  EXPECT_EQ(cget(b->path(), "-foreground"), "#abcdef");
}

TEST_F(FlatButtonTest, set_state_changes_fields_cursor_and_repaints) {
  // `set_state` changes only the fields it is given. An unstyled button stays without colours.
  auto b = button();
  b->set_state({.selected = true});  // unstyled: only the field changes
  EXPECT_TRUE(b->selected);
  EXPECT_TRUE(b->colours.empty());
  // Disabling shows the arrow cursor and enabling shows "hand2". `selected`, left out of the call,
  // keeps its earlier value.
  b->set_state({.disabled = true});
  EXPECT_EQ(cget(b->path(), "-cursor"), "arrow");
  b->set_state({.disabled = false});
  EXPECT_EQ(cget(b->path(), "-cursor"), "hand2");
  EXPECT_FALSE(b->disabled);
  EXPECT_TRUE(b->selected);  // not given: kept
}

TEST_F(FlatButtonTest, clicks_run_the_command_with_the_flash_rules) {
  // `b` is declared before the command is made so the lambda can read the button's ring while the
  // command runs.
  int runs = 0;
  std::string ring_during;
  std::unique_ptr<FlatButton> b;
  // The command records the ring colour at the moment it runs, to check that the flash is painted
  // before the command is called.
  b = button([&] {
    ++runs;
    ring_during = cget(b->path(), "-highlightbackground");
  });
  // Unstyled: runs without a flash.
  event(b->path(), "<Button-1>");
  ip.update();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(b->pending_flashes(), 0u);
  // Plain colours: no flash either.
  b->style({{"bg", "#101010"}, {"fg", "#ffffff"}});
  b->_click();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(b->pending_flashes(), 0u);
  // Disabled: nothing.
  b->set_state({.disabled = true});
  b->_click();
  EXPECT_EQ(runs, 2);
  b->set_state({.disabled = false});
  // Neon: the ring is white before the command runs, and comes back 140 ms later.
  b->style({{"neon", "#00ffff"}, {"neon_dim", "#004444"}});
  b->_click();
  EXPECT_EQ(runs, 3);
  EXPECT_EQ(ring_during, "#FFFFFF");
  EXPECT_EQ(b->pending_flashes(), 1u);
  pump(200);
  EXPECT_EQ(cget(b->path(), "-highlightbackground"), "#004444");
  EXPECT_EQ(b->pending_flashes(), 0u);
  // _no_flash and a button without a command.
  b->_no_flash = true;
  b->_click();
  EXPECT_EQ(b->pending_flashes(), 0u);
  auto idle = button();
  idle->style({{"bg", "#101010"}, {"neon", "#00ffff"}});
  idle->_click();
  EXPECT_EQ(idle->pending_flashes(), 0u);
}

TEST_F(FlatButtonTest, a_button_destroyed_by_its_own_command_or_before_its_repaint_is_safe) {
  // The command destroys its own button by resetting the only owner, while the click is still
  // being handled.
  std::unique_ptr<FlatButton> b;
  b = button([&] { b.reset(); });
  b->style({{"bg", "#101010"}, {"neon", "#00ffff"}});
  const std::string path = b->path();
  event(path, "<Button-1>");
  ip.update();
  // The widget is gone, and `from_path` no longer finds an object for its path. The flash timer
  // then fires into nothing, which pump lets happen.
  EXPECT_FALSE(b);
  EXPECT_FALSE(ip.call("winfo", "exists", path).to_bool());
  EXPECT_EQ(FlatButton::from_path(ip, path), nullptr);
  pump(200);  // the repaint of the flash never runs

  // The object is destroyed with a flash still pending. The timer must not reach the freed button.
  auto c = button([] {});
  c->style({{"bg", "#101010"}, {"neon", "#00ffff"}});
  c->_click();
  EXPECT_EQ(c->pending_flashes(), 1u);
  c.reset();
  pump(200);

  // The widget gone under a living object: the repaint only logs.
  auto d = button([] {});
  d->style({{"bg", "#101010"}, {"neon", "#00ffff"}});
  d->_click();
  ip.call("destroy", d->path());
  pump(200);
  EXPECT_TRUE(ip.take_background_errors().empty());
}

// Dedupe is on only under a parent marked as a full view ("0"). A compact mark ("1") or no mark
// leaves it off.
TEST_F(FlatButtonTest, dedupe_mode_sends_nothing_for_an_unchanged_look) {
  ip.call("frame", ".full");
  ip.marks().set(".full", VIEW_COMPACT_MARK, "0");
  ip.call("frame", ".compact");
  ip.marks().set(".compact", VIEW_COMPACT_MARK, "1");
  auto full = button({}, ".full");
  auto comp = button({}, ".compact");
  auto plain = button({}, ".");
  EXPECT_TRUE(full->_g14_dedupe);
  EXPECT_FALSE(comp->_g14_dedupe);
  EXPECT_FALSE(plain->_g14_dedupe);
  const Colours c{{"bg", "#101010"}, {"fg", "#ffffff"}, {"neon", "#00ffff"}};
  for (auto* b : {full.get(), comp.get()}) b->style(c);
  // Counts the interpreter calls one paint sends. A full-view button whose look has not changed
  // sends none, while the compact one sends one.
  auto calls = [&](FlatButton& b) {
    const auto before = ip.call_count();
    b._paint(false);
    return ip.call_count() - before;
  };
  EXPECT_EQ(calls(*full), 0u);
  EXPECT_EQ(calls(*comp), 1u);
  // A changed look is sent again in one call, and the new selected background shows.
  full->selected = true;
  full->colours["sel_bg"] = "#202020";
  EXPECT_EQ(calls(*full), 1u);
  EXPECT_EQ(cget(full->path(), "-background"), "#202020");
}

// ================================================================ tiles

class TileTest : public GridViewTest {
 protected:
  void SetUp() override {
    // Three entries in slots 1 to 3 of BANK01.STY, the bank a default view shows. Slots 4 and up
    // are empty.
    GridViewTest::SetUp();
    bank = add_bank(*set, "BANK01.STY", "STY", {entry("Pop", 1), entry("Rock", 2), entry("Jazz", 3)});
    // Drops find their tile among this test's own widgets, by the places Tk
    // gave them: the windows of other tests on the same display never lie
    // in between.
    set_screen_lookup(ip, [this](int x, int y) { return own_widget_at(x, y); });
  }
  Tile& tile(GridView& v, int slot) {
    // Finds the tile shown for a slot. It throws when the page shows no such slot, so a mistaken
    // test fails loudly.
    for (auto& t : v.tiles)
      if (t->slot == slot) return *t;
    throw std::runtime_error("no tile for slot " + std::to_string(slot));
  }
  // The shown tile or page counter of the test's views at a screen point.
  std::string own_widget_at(int x, int y) {
    // The page counter is checked before the tiles, and only shown tiles count. The first widget
    // whose root rectangle holds the point wins. A point outside them all gives "", which makes a
    // drop land nowhere.
    for (const auto& v : views_) {
      std::vector<std::string> widgets{v->counter};
      for (const auto& t : v->tiles)
        if (t->shown()) widgets.push_back(t->path);
      for (const auto& w : widgets) {
        const int wx = root_x(w), wy = root_y(w);
        if (x >= wx && y >= wy && x < wx + ip.call("winfo", "width", w).to_int() &&
            y < wy + ip.call("winfo", "height", w).to_int())
          return w;
      }
    }
    return "";
  }
  // Press on one tile, move, release over another (root positions).
  void drag(Tile& from, const std::string& over, bool move = true) {
    // Press on the source tile and, unless `move` is false, move 20 pixels to start a drag. Then
    // release at a point 10 pixels inside `over`, given in root coordinates.
    event(from.name, "<ButtonPress-1>");
    if (move) {
      event(from.name, "<B1-Motion>", 20, 20);
      ip.update();
    }
    event_at(from.name, "<ButtonRelease-1>", root_x(over) + 10, root_y(over) + 10);
    ip.update();
  }
  std::shared_ptr<BankFile> bank;
};

TEST_F(TileTest, clicks_select_plain_toggle_and_extend) {
  // Clicks reach the view through the name, the frame and the number widget of a tile alike.
  GridView& v = shown_view();
  ASSERT_EQ(v.bank(), bank);
  event(tile(v, 2).name, "<Button-1>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{2}));
  EXPECT_EQ(host.active_grid_view(), &v);
  EXPECT_EQ(host.active_side(), "A");
  // Ctrl toggles a slot in or out. Shift from the remaining 5 to 3 gives 5 followed by 3 and 4.
  event(tile(v, 5).path, "<Control-Button-1>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{2, 5}));
  event(tile(v, 2).num, "<Control-Button-1>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{5}));
  event(tile(v, 3).name, "<Shift-Button-1>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{5, 3, 4}));
  // The page render shows the selection ring on the selected tiles.
  const std::string stripe = themes::section_palette(*v.theme, "STY").stripe;
  EXPECT_EQ(cget(tile(v, 3).path, "-highlightbackground"), stripe);
  EXPECT_NE(cget(tile(v, 1).path, "-highlightbackground"), stripe);
}

// Without motion there is no drag. The release just leaves the pressed tile selected, and no swap
// guard runs.
TEST_F(TileTest, press_and_release_without_motion_never_swaps) {
  GridView& v = shown_view();
  drag(tile(v, 1), tile(v, 6).path, /*move=*/false);
  EXPECT_EQ(v.selected_slots, (std::vector<int>{1}));
  EXPECT_EQ(bank->entry_at(1)->name, "Pop");
  EXPECT_TRUE(host.guards.empty());
}

TEST_F(TileTest, dragging_onto_another_slot_of_the_view_swaps) {
  GridView& v = shown_view();
  Tile& src = tile(v, 1);
  // One motion starts the drag and makes a ghost window whose label shows the entry's name.
  event(src.name, "<ButtonPress-1>");
  event(src.name, "<B1-Motion>", 20, 20);
  ip.update();
  ASSERT_TRUE(src._drag);  // one motion starts the drag
  EXPECT_TRUE(ip.call("winfo", "exists", *src._drag).to_bool());
  EXPECT_EQ(cget(*src._drag + ".l", "-text"), "Pop");
  EXPECT_EQ(cget(*src._drag + ".l", "-background"), "#14B8A6");
  EXPECT_EQ(cget(*src._drag + ".l", "-foreground"), v.pal->heading);
  const std::string ghost = *src._drag;
  // Releasing over empty slot 6 destroys the ghost and moves "Pop" under the "Swap" guard. Both
  // slots are marked changed and the target is selected.
  event_at(src.name, "<ButtonRelease-1>", root_x(tile(v, 6).path) + 10, root_y(tile(v, 6).path) + 10);
  ip.update();
  EXPECT_FALSE(src._drag);
  EXPECT_FALSE(ip.call("winfo", "exists", ghost).to_bool());
  EXPECT_EQ(host.guards, (std::vector<std::string>{"Swap"}));
  EXPECT_FALSE(bank->entry_at(1));
  ASSERT_TRUE(bank->entry_at(6));
  EXPECT_EQ(bank->entry_at(6)->name, "Pop");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{6}));
  EXPECT_EQ(host.last_status(), "Moved \"Pop\" to slot 6");
  EXPECT_TRUE(set->is_marked(bank, 1));
  EXPECT_TRUE(set->is_marked(bank, 6));

  // Onto a filled slot: a swap; onto the source itself or outside: nothing.
  drag(tile(v, 6), tile(v, 2).path);
  EXPECT_EQ(bank->entry_at(2)->name, "Pop");
  EXPECT_EQ(bank->entry_at(6)->name, "Rock");
  EXPECT_EQ(host.last_status(), "Swapped \"Pop\" \u2194 \"Rock\"");
  drag(tile(v, 2), tile(v, 2).path);
  drag(tile(v, 2), v.counter);
  EXPECT_EQ(host.guards.size(), 2u);
  EXPECT_EQ(bank->entry_at(2)->name, "Pop");
}

TEST_F(TileTest, drag_rules_for_empty_slots_and_selections) {
  // An empty slot never starts a drag, even after motion.
  GridView& v = shown_view();
  // An empty slot never starts a drag.
  event(tile(v, 7).name, "<ButtonPress-1>");
  event(tile(v, 7).name, "<B1-Motion>", 20, 20);
  EXPECT_FALSE(tile(v, 7)._drag);
  event(tile(v, 7).name, "<ButtonRelease-1>");
  EXPECT_TRUE(host.guards.empty());
  // A drag from outside a multiple selection makes that slot the selection.
  v.selected_slots = {2, 3};
  event(tile(v, 1).name, "<B1-Motion>", 20, 20);
  EXPECT_EQ(v.selected_slots, (std::vector<int>{1}));
  ASSERT_TRUE(tile(v, 1)._drag);
  EXPECT_EQ(cget(*tile(v, 1)._drag + ".l", "-text"), "Pop");
  event(tile(v, 1).name, "<ButtonRelease-1>");
  // Three selected slots (empty ones included) show "(+2)".
  v.select_slot(1);
  v.select_slot(3, {.extend = true});
  EXPECT_EQ(v.selected_slots, (std::vector<int>{1, 2, 3}));
  event(tile(v, 2).name, "<B1-Motion>", 20, 20);
  ASSERT_TRUE(tile(v, 2)._drag);
  EXPECT_EQ(cget(*tile(v, 2)._drag + ".l", "-text"), "Rock  (+2)");
  event(tile(v, 2).name, "<ButtonRelease-1>");
}

TEST_F(TileTest, drops_between_views_follow_source_mode_and_on_drop) {
  // Side B is a source-mode view over its own SET. Both views are compact and each records the
  // slots its `on_drop` receives.
  auto source_set = make_set("PA4X", "/sets/SRC.SET");
  add_bank(*source_set, "BANK01.STY", "STY", {entry("From B", 1)});
  host.sets["B"] = source_set;
  std::vector<int> drops_a, drops_b;
  GridView& a = make_view({.compact = true, .on_drop = [&](int s) { drops_a.push_back(s); }});
  GridView& b = make_view({.side = "B", .source_mode = true, .compact = true,
                           .on_drop = [&](int s) { drops_b.push_back(s); }});
  ip.call("pack", a.frame, "-side", "left", "-fill", "both", "-expand", 1);
  ip.call("pack", b.frame, "-side", "left", "-fill", "both", "-expand", 1);
  ip.update();
  // A drop from the source onto the main view calls only the main view's `on_drop`, with the slot,
  // and moves no entry itself.
  drag(tile(b, 1), tile(a, 4).path);  // source onto target: on_drop with the slot
  EXPECT_EQ(drops_a, (std::vector<int>{4}));
  // Drops inside the source view, or from the main view onto it, do nothing: neither callback runs
  // and no guard runs.
  drag(tile(b, 1), tile(b, 5).path);  // inside a source-mode view: nothing
  drag(tile(a, 1), tile(b, 5).path);  // target onto source: nothing
  EXPECT_EQ(drops_a.size(), 1u);
  EXPECT_TRUE(drops_b.empty());
  EXPECT_TRUE(host.guards.empty());
  EXPECT_EQ(source_set->banks[0]->entry_at(1)->name, "From B");
}

TEST_F(TileTest, the_drop_takes_the_tile_at_the_release_point) {
  // `tile_at` asks the screen lookup for the widget at a root point. A label inside a tile stands
  // for its tile, and the counter or "" gives null.
  GridView& v = shown_view();
  std::vector<std::pair<int, int>> asked;
  set_screen_lookup(ip, [&](int x, int y) {
    asked.emplace_back(x, y);
    return tile(v, 4).num;  // a label inside the tile stands for its tile
  });
  EXPECT_EQ(tile_at(ip, 300, 200), &tile(v, 4));
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{300, 200}}));
  set_screen_lookup(ip, [&](int, int) { return v.counter; });
  EXPECT_EQ(tile_at(ip, 0, 0), nullptr);
  set_screen_lookup(ip, [&](int, int) { return std::string(); });
  EXPECT_EQ(tile_at(ip, 0, 0), nullptr);
  // The drag hands the release point to the lookup.
  set_screen_lookup(ip, [&](int x, int y) {
    asked.emplace_back(x, y);
    return tile(v, 5).path;
  });
  asked.clear();
  event(tile(v, 1).name, "<ButtonPress-1>");
  event(tile(v, 1).name, "<B1-Motion>", 20, 20);
  event_at(tile(v, 1).name, "<ButtonRelease-1>", 1234, 567);
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{1234, 567}}));
  ASSERT_TRUE(bank->entry_at(5));
  EXPECT_EQ(bank->entry_at(5)->name, "Pop");
}

// A drag the way a user makes it. The drop asks the X server for the topmost
// window at the release point, so this suite runs under an X server of its
// own (see own_display.sh): no other window can lie over its tiles.
class TileDragOwnDisplay : public TileTest {
 protected:
  void SetUp() override {
    // Clearing the lookup makes drops ask the X server for the topmost window again.
    TileTest::SetUp();
    set_screen_lookup(ip, nullptr);
  }
  // The widget that the X server names at a point inside `w`.
  std::string containing(const std::string& w) {
    // Names the widget the X server finds 10 pixels inside the given one.
    return ip.call("winfo", "containing", root_x(w) + 10, root_y(w) + 10).str();
  }
};

TEST_F(TileDragOwnDisplay, drags_through_the_x_server_swap_and_drop) {
  // Same setup as the test without the X server, except that only the main view gets a drop
  // callback.
  auto source_set = make_set("PA4X", "/sets/SRC.SET");
  add_bank(*source_set, "BANK01.STY", "STY", {entry("From B", 1)});
  host.sets["B"] = source_set;
  std::vector<int> drops;
  GridView& a = make_view({.compact = true, .on_drop = [&](int s) { drops.push_back(s); }});
  GridView& b = make_view({.side = "B", .source_mode = true, .compact = true});
  ip.call("pack", a.frame, "-side", "left", "-fill", "both", "-expand", 1);
  ip.call("pack", b.frame, "-side", "left", "-fill", "both", "-expand", 1);
  // Raises the root window so that no other window lies over the tiles.
  ip.call("raise", ".");
  ip.update();
  // Nothing lies over the targets: the server names their tiles.
  for (Tile* t : {&tile(a, 4), &tile(a, 6)}) {
    const std::string w = containing(t->path);
    ASSERT_TRUE(w == t->path || w == t->name || w == t->num || w == t->mark) << w;
  }
  drag(tile(b, 1), tile(a, 4).path);
  EXPECT_EQ(drops, (std::vector<int>{4}));
  drag(tile(a, 1), tile(a, 6).path);
  EXPECT_EQ(host.guards, (std::vector<std::string>{"Swap"}));
  EXPECT_FALSE(bank->entry_at(1));
  ASSERT_TRUE(bank->entry_at(6));
  EXPECT_EQ(bank->entry_at(6)->name, "Pop");
}

TEST_F(TileTest, double_click_rules) {
  // A double click on empty slot 6 selects it and asks the shell to rename. The target function
  // refuses, because an empty slot has no target.
  GridView& v = shown_view();
  double_click(tile(v, 6).name);
  EXPECT_EQ(v.selected_slots, (std::vector<int>{6}));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"rename"}));
  EXPECT_EQ(host.errors, (std::vector<std::string>{T("vtr_select_item")}));  // an empty slot has no target
  // On a filled slot, rename gets a target holding that entry.
  double_click(tile(v, 2).name);
  ASSERT_EQ(host.targets.size(), 1u);
  EXPECT_EQ(host.targets[0].entries.at(0)->name, "Rock");

  int doubles = 0;
  host.sets["B"] = set;
  GridView& src = make_view({.side = "B", .source_mode = true, .on_double = [&] { ++doubles; }});
  ip.call("pack", src.frame, "-side", "left");
  ip.update();
  // In source mode the double click selects the slot but never asks for rename. `on_double` runs
  // only for a filled slot, and the shell's list stays at the two earlier renames.
  double_click(tile(src, 7).name);
  EXPECT_EQ(src.selected_slots, (std::vector<int>{7}));
  EXPECT_EQ(doubles, 0);
  double_click(tile(src, 3).name);
  EXPECT_EQ(doubles, 1);
  EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(TileTest, right_click_keeps_a_multiple_selection_and_asks_for_the_slot_menu) {
  // The builder records which slot each menu was asked for and gives no menu, so nothing pops up.
  std::vector<int> menus;
  set_menu_builders({.slot_menu = [&](GridView&, int slot) -> std::optional<std::string> {
                       menus.push_back(slot);
                       return std::nullopt;
                     },
                     .popup = [](GridView&, const std::string&, int, int) {}});
  GridView& v = shown_view();
  v.select_slot(1);
  v.select_slot(3, {.extend = true});
  // A right click inside a selection of several slots keeps it. Button-2 outside it selects only
  // that slot.
  event(tile(v, 2).name, "<Button-3>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{1, 2, 3}));
  event(tile(v, 6).num, "<Button-2>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{6}));
  EXPECT_EQ(menus, (std::vector<int>{2, 6}));
  v.selected_slots = {4, 9};
  // Called directly, `context_menu` asks for the first selected slot.
  v.context_menu(0, 0);
  EXPECT_EQ(menus.back(), 4);
}

// ================================================================ widget tree

TEST_F(GridViewTest, full_and_compact_shapes) {
  // Both shapes make four section icons and four tabs in SECTION_ORDER, each icon in its own grid
  // column.
  GridView& full = make_view();
  GridView& comp = make_view({.compact = true});
  ASSERT_EQ(full.icons.size(), 4u);
  ASSERT_EQ(full.tabs.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(full.icons[i].first, layouts::SECTION_ORDER[i]);
    EXPECT_EQ(full.tabs[i].first, layouts::SECTION_ORDER[i]);
    EXPECT_EQ(ip.call("grid", "info", full.icons[i].second).to_list().at(3), std::to_string(i));  // -column
  }
  // Only the full view packs the icon row and the strip. The compact view leaves them, and its
  // sidebar, unmanaged.
  const std::string icon_row = parent_of(full.icons[0].second);
  EXPECT_EQ(manager(icon_row), "pack");
  EXPECT_EQ(manager(parent_of(comp.icons[0].second)), "");
  EXPECT_EQ(manager(full.strip), "pack");
  EXPECT_EQ(manager(comp.strip), "");
  EXPECT_EQ(manager(comp.sidebar), "");
  // The full view puts the search box in the row of group tabs. The compact view gives it a row of
  // its own that expands.
  EXPECT_EQ(parent_of(parent_of(full.search)), parent_of(full.groups_fr));  // in the group row
  EXPECT_EQ(parent_of(parent_of(comp.search)), comp.body);                  // a row of its own
  auto pack_info = [&](const std::string& w) { return ip.call("pack", "info", w).to_list(); };
  auto opt = [](const std::vector<std::string>& info, const std::string& key) {
    for (size_t i = 0; i + 1 < info.size(); ++i)
      if (info[i] == key) return info[i + 1];
    return std::string();
  };
  EXPECT_EQ(opt(pack_info(comp.search), "-expand"), "1");
  EXPECT_EQ(opt(pack_info(full.search), "-expand"), "0");
  auto grid_opt = [&](const std::string& w, const std::string& key) {
    return opt(ip.call("grid", "info", w).to_list(), key);
  };
  EXPECT_EQ(grid_opt(comp.main, "-padx"), "0");
  // Both shapes make ten tiles under the tiles frame. Every column and bar frame is marked with
  // the view's shape, which tells the flat buttons built under them whether to use dedupe.
  for (GridView* v : {&full, &comp}) {
    ASSERT_EQ(v->tiles.size(), 10u);
    for (auto& t : v->tiles) EXPECT_EQ(parent_of(t->path), v->tiles_fr);
    for (const auto* c : {&v->left_col, &v->right_col, &v->pages_fr, &v->groups_fr})
      EXPECT_EQ(ip.marks().get(*c, VIEW_COMPACT_MARK), v->compact ? "1" : "0");
  }
  // Every widget of the full view is left alone by the theme walk, except
  // the memory strip's themed tier list.
  for (const auto& w : full._descend(full.frame))
    if (w != full.memory()->mem_combo) {
      EXPECT_EQ(ip.marks().get(w, KEEP_MARK), "1") << w;
    }
  EXPECT_EQ(ip.call(full.search, "get").str(), T("vtr_search"));
}

TEST_F(GridViewTest, search_and_tab_bindings) {
  // The tab-menu builder records the section and gives no menu.
  std::vector<std::string> tab_menus;
  set_menu_builders({.tab_menu = [&](GridView&, const std::string& cat) -> std::optional<std::string> {
                       tab_menus.push_back(cat);
                       return std::nullopt;
                     },
                     .popup = [](GridView&, const std::string&, int, int) {}});
  add_bank(*set, "BANK01.STY", "STY", {entry("Drum Kit 2", 4)});
  GridView& v = shown_view();
  // The search box: the placeholder goes on focus; Return and the button search.
  ip.call("focus", "-force", v.search);
  ip.update();
  EXPECT_EQ(v.search_var.get(), "");
  v.search_var.set("  KiT ");
  event(v.search, "<Return>");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{4}));
  v.search_var.set("nothing like it");
  event(v.search_btn->path(), "<Button-1>");
  EXPECT_EQ(host.status.back(), (std::pair<std::string, std::string>{T("vtr_search_none", {{"q", "nothing like it"}}), "warn"}));
  // Tabs: a click shows the section, a right click asks for the tab menu and
  // a double click reaches tab_double.
  event(v.tab_button("PAD")->path(), "<Button-1>");
  EXPECT_EQ(v.cat, "PAD");
  event(v.tab_button("PRF")->path(), "<Button-3>");
  EXPECT_EQ(tab_menus, (std::vector<std::string>{"PRF"}));
  EXPECT_EQ(v.cat, "PAD");
  // A double-click on a tab copies the whole section only in a source view, and only when the
  // shell offers it. A double-click on the main view's tab adds no call.
  host.copy_category_offered = true;
  host.sets["B"] = set;
  GridView& src = make_view({.side = "B", .source_mode = true, .compact = true});
  ip.call("pack", src.frame, "-side", "left");
  ip.update();
  double_click(v.tab_button("STY")->path());  // main view: no copy
  double_click(src.tab_button("PCG")->path());
  EXPECT_EQ(host.calls, (std::vector<std::string>{"copy_category PCG"}));
  // An icon click shows its section too.
  event(v.icon_canvas("PCG"), "<Button-1>");
  EXPECT_EQ(v.cat, "PCG");
}

// ================================================================ sidebar

TEST_F(GridViewTest, sidebar_buttons_by_mode) {
  // A full view has five sidebar buttons in this order, all children of the sidebar. `report_btn`
  // is the "report" one.
  GridView& full = make_view();
  std::vector<std::string> keys;
  for (auto& [k, b] : full.side_buttons) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"load", "save", "report", "dk", "wav"}));
  EXPECT_EQ(full.report_btn, full.side_button("report"));
  EXPECT_EQ(cget(full.side_button("load")->path(), "-text"), T("vtr_load_set"));
  for (auto& [k, b] : full.side_buttons) EXPECT_EQ(parent_of(b->path()), full.sidebar);

  // A source view with external actions keeps only the load button, with the source text, and has
  // no tool buttons. The details label is still made.
  GridView& source = make_view({.side = "B", .source_mode = true, .external_actions = true});
  ASSERT_EQ(source.side_buttons.size(), 1u);
  EXPECT_EQ(source.side_buttons[0].first, "load");
  EXPECT_EQ(cget(source.side_buttons[0].second->path(), "-text"), T("vtr_load_source"));
  EXPECT_FALSE(source.report_btn);
  EXPECT_FALSE(source.dk_btn);
  EXPECT_FALSE(source.wav_btn);
  EXPECT_FALSE(source.details.empty());

  // A main view with external actions has no sidebar buttons; the details label is the sidebar's
  // only child.
  GridView& ext = make_view({.external_actions = true});
  EXPECT_TRUE(ext.side_buttons.empty());
  EXPECT_FALSE(ext.report_btn);
  EXPECT_EQ(ip.call("winfo", "children", ext.sidebar).to_list(), (std::vector<std::string>{ext.details}));

  // The commands read the side and section at the click.
  full.show_section("PAD");
  full.report_btn->_click();
  full.side_button("load")->_click();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"report_section A PAD", "ask_open A"}));
}

TEST_F(GridViewTest, sidebar_tools_follow_the_section) {
  // The report button's text names the section on its second line. The drum-kit and WAV buttons
  // are unpacked outside sounds.
  GridView& v = make_view();
  EXPECT_EQ(cget(v.report_btn->path(), "-text"), T("vtr_generate_report") + "\nSTYLE");
  EXPECT_EQ(manager(v.dk_btn->path()), "");
  EXPECT_EQ(manager(v.wav_btn->path()), "");
  // In PCG both extra tools are packed right after the report button and before the details.
  v.show_section("PCG");  // sounds: the drum-kit report, then the WAV export
  EXPECT_EQ(ip.call("pack", "slaves", v.sidebar).to_list(),
            (std::vector<std::string>{v.side_button("load")->path(), v.side_button("save")->path(),
                                      v.report_btn->path(), v.dk_btn->path(), v.wav_btn->path(), v.details}));
  EXPECT_EQ(cget(v.report_btn->path(), "-text"), T("vtr_generate_report") + "\nSOUND");
  v.show_section("PRF");
  EXPECT_EQ(manager(v.dk_btn->path()), "");
  EXPECT_EQ(manager(v.wav_btn->path()), "");
}

TEST_F(GridViewTest, sidebar_visibility) {
  // The sidebar column's minimum size shows whether the sidebar takes room: 170 when shown, 0 when
  // not.
  add_bank(*set, "BANK01.STY", "STY", {entry("Pop", 1)});
  auto minsize = [&](GridView& v) { return ip.call("grid", "columnconfigure", v.frame, 1, "-minsize").str(); };
  // A compact source view never shows its sidebar, even with a selection.
  GridView& comp = make_view({.side = "B", .source_mode = true, .compact = true});
  comp.select_slot(1);
  EXPECT_EQ(manager(comp.sidebar), "");
  EXPECT_EQ(minsize(comp), "0");

  GridView& source = make_view({.side = "B", .source_mode = true});
  EXPECT_EQ(manager(source.sidebar), "grid");
  EXPECT_EQ(minsize(source), "170");

  // External actions, no tool buttons: details never count.
  GridView& ext = make_view({.external_actions = true});
  ext.select_slot(1);
  EXPECT_NE(cget(ext.details, "-text"), "");
  EXPECT_EQ(manager(ext.sidebar), "");
  EXPECT_EQ(minsize(ext), "0");

  // Tools hidden by hand: the details text alone decides.
  GridView& v = make_view();
  for (auto& [k, b] : v.side_buttons) ip.call("pack", "forget", b->path());
  v._sync_sidebar_visibility();
  EXPECT_EQ(manager(v.sidebar), "");
  v.select_slot(1);
  EXPECT_EQ(manager(v.sidebar), "grid");
  EXPECT_EQ(minsize(v), "170");
  // A second sync with nothing changed sends at most six calls: the look-ups, without any
  // re-gridding.
  const auto before = ip.call_count();
  v._sync_sidebar_visibility();
  EXPECT_LE(ip.call_count() - before, 6u);  // only the look-ups: no re-gridding, no padx change
  EXPECT_EQ(manager(v.sidebar), "grid");
  v.selected_slots = {};
  v.update_details();
  EXPECT_EQ(manager(v.sidebar), "");
  EXPECT_EQ(minsize(v), "0");

  // Widgets gone: a quiet return.
  ip.call("destroy", v.frame);
  EXPECT_NO_THROW(v._sync_sidebar_visibility());
}

// ================================================================ restyle

TEST_F(GridViewTest, restyle_colours_the_sidebar_by_theme) {
  // The load button's colour depends only on whether the theme is dark. The save button takes the
  // background darkened by 0.25 in a dark theme and the "raised" colour in a light one.
  GridView& v = make_view();
  v.restyle(themes::BRIMLOW());
  ASSERT_TRUE(themes::BRIMLOW()->dark);
  EXPECT_EQ(cget(v.side_button("load")->path(), "-background"), "#172d3a");
  const std::string bg = themes::BRIMLOW()->colour("bg");
  EXPECT_EQ(cget(v.side_button("save")->path(), "-background"), mix_safe(bg, "#000000", 0.25));
  // A restyle also recolours the details, the body, the memory strip's border and the icon
  // canvases, and swaps the view's palette.
  v.restyle(themes::CLASSIC());
  ASSERT_FALSE(themes::CLASSIC()->dark);
  EXPECT_EQ(cget(v.side_button("load")->path(), "-background"), "#c5cace");
  EXPECT_EQ(cget(v.side_button("save")->path(), "-background"), themes::CLASSIC()->colour("raised"));
  EXPECT_EQ(cget(v.details, "-foreground"), themes::CLASSIC()->colour("muted"));
  EXPECT_EQ(cget(v.details, "-background"), themes::CLASSIC()->colour("bg"));
  EXPECT_EQ(cget(v.body, "-background"), themes::CLASSIC()->colour("card"));
  EXPECT_EQ(cget(*v.mem, "-highlightbackground"), themes::CLASSIC()->colour("border"));
  for (const auto& [c, cv] : v.icons) EXPECT_EQ(cget(cv, "-background"), themes::CLASSIC()->colour("bg"));
  EXPECT_EQ(v.pal->fg, themes::CLASSIC()->colour("fg"));

  // A source view follows the same sidebar rules as the main view.
  GridView& source = make_view({.side = "B", .source_mode = true});
  source.restyle(themes::CLASSIC());
  EXPECT_EQ(cget(source.side_button("load")->path(), "-background"), "#c5cace");
  EXPECT_EQ(cget(source.details, "-foreground"), themes::CLASSIC()->colour("muted"));
}

TEST_F(GridViewTest, restyle_leaves_the_tile_looks_to_the_page_render) {
  // Tile colours come only from the page render, so a second restyle with the same theme leaves
  // them as they were. Without a new theme object the icons are not redrawn.
  add_bank(*set, "BANK01.STY", "STY", {entry("Pop", 1)});
  GridView& v = make_view();
  v.restyle(themes::MIDNIGHT_TEAL());
  auto looks = [&] {
    std::vector<std::string> out;
    for (auto& t : v.tiles)
      for (const auto* w : {&t->path, &t->name, &t->num}) out.push_back(cget(*w, "-background"));
    return out;
  };
  const auto first = looks();
  const int renders_icons = v.icon_draws();
  v.restyle(themes::MIDNIGHT_TEAL());
  EXPECT_EQ(looks(), first);
  EXPECT_EQ(v.icon_draws(), renders_icons);  // same theme object: the icons stay
  // A filled tile's frame takes the theme's "raised" colour.
  EXPECT_EQ(cget(v.tiles[0]->path, "-background"), themes::MIDNIGHT_TEAL()->colour("raised"));
}


// ================================================================ render pass

// A copy of a model's layout with one section replaced (the render pass keeps
// it while the model is one of its `models`).
LayoutPtr with_section(const std::string& model, const std::string& cat, const std::function<void(SectionLayout&)>& edit) {
  // Copies the model's layout and changes one section through `edit`. The render keeps the copy
  // while its model is one of the layout's models.
  ModelLayout lay = *layouts::layout_for_model(model);
  SectionLayout sec = lay.section(cat);
  edit(sec);
  lay.sections.put(cat, sec);
  return std::make_shared<const ModelLayout>(std::move(lay));
}

std::vector<std::string> paths(const std::vector<std::unique_ptr<FlatButton>>& bs) {
  // Widget paths of the buttons in order. Equal lists mean the same widgets were kept and not
  // rebuilt.
  std::vector<std::string> out;
  for (const auto& b : bs) out.push_back(b->path());
  return out;
}

TEST_F(GridViewTest, an_unchanged_render_does_no_widget_work) {
  // Probe colours set behind the view's back survive a render that changes nothing, because a
  // render with no change sends no configure calls.
  auto b1 = add_bank(*set, "BANK01.STY", "STY", {entry("Pop", 1), entry("Rock", 2)});
  add_bank(*set, "BANK02.STY", "STY", {entry("Jazz", 1)});
  GridView& v = make_view();
  const auto banks = paths(v.bank_buttons);
  const auto groups = paths(v.group_buttons);
  const auto pages = paths(v.page_buttons);
  const int draws = v.icon_draws();
  ASSERT_EQ(banks.size(), 13u);
  // Probes: colours changed behind the view's back survive a render that
  // changes nothing, because nothing is reconfigured.
  ip.call(v.tiles[0]->path, "configure", "-background", "#123456");
  ip.call(v.bank_buttons[3]->path(), "configure", "-background", "#123456");
  v.render();
  EXPECT_EQ(paths(v.bank_buttons), banks);
  EXPECT_EQ(paths(v.group_buttons), groups);
  EXPECT_EQ(paths(v.page_buttons), pages);
  EXPECT_EQ(v.icon_draws(), draws);
  EXPECT_EQ(cget(v.tiles[0]->path, "-background"), "#123456");
  EXPECT_EQ(cget(v.bank_buttons[3]->path(), "-background"), "#123456");

  // Another bank of the same tab: only the selected state moves.
  v.show_bank("BANK02.STY");
  EXPECT_EQ(paths(v.bank_buttons), banks);
  EXPECT_FALSE(v.bank_buttons[0]->selected);
  EXPECT_TRUE(v.bank_buttons[1]->selected);
  EXPECT_EQ(v.tiles[0]->slot, 1);
  EXPECT_EQ(cget(v.tiles[0]->name, "-text"), "Jazz");

  // A caption, an entry count, the tab or the theme: a rebuild.
  set->display_names["BANK05.STY"] = "Gig";
  v.render();
  auto now = paths(v.bank_buttons);
  EXPECT_NE(now, banks);
  EXPECT_EQ(cget(v.bank_buttons[4]->path(), "-text"), "Gig");
  b1->entries.push_back(entry("Funk", 3));
  v.render();
  EXPECT_NE(paths(v.bank_buttons), now);
  now = paths(v.bank_buttons);
  v.show_group(2);
  EXPECT_NE(paths(v.bank_buttons), now);
  v.restyle(themes::CLASSIC());
  // A new theme object redraws all four section icons.
  EXPECT_EQ(v.icon_draws(), draws + 4 + 0);  // a new theme object redraws every icon
}

TEST_F(GridViewTest, a_compact_view_rebuilds_its_buttons_on_every_render) {
  // A compact view makes new bank and page buttons on every render, even when nothing changed.
  add_bank(*set, "BANK01.STY", "STY", {entry("Pop", 1)});
  GridView& v = make_view({.compact = true});
  const auto banks = paths(v.bank_buttons);
  const auto pages = paths(v.page_buttons);
  v.render();
  EXPECT_NE(paths(v.bank_buttons), banks);
  EXPECT_NE(paths(v.page_buttons), pages);
  // Slot numbers are shown with two digits, and the keyboard-set tab uses its label table text.
  EXPECT_EQ(cget(v.tiles[0]->num, "-text"), "01");
  EXPECT_EQ(cget(v.tiles[7]->num, "-text"), "08");
  EXPECT_EQ(cget(v.tab_button("PRF")->path(), "-text"), "KBD SET");
  // The selected bank carries the accent bar, the others the green one.
  EXPECT_EQ(cget(v.bank_buttons[0]->path() + ".bar", "-background"), "#CC2200");
  EXPECT_EQ(cget(v.bank_buttons[1]->path() + ".bar", "-background"), "#2CE7B7");
}

TEST_F(GridViewTest, bank_column_rows_give_button_heights) {
  // The cases pin the height the bank buttons get from the rows a column needs: 5 to 7 give 2, and
  // 8 rows give height 1 in the small font. In the last case the right column holds 3 banks and 1
  // tool, and 4 spacers fill it to the left column's 8 rows.
  struct Case {
    int left, right, tools;
    bool mixed;
    std::string height;
    bool tall;
    int right_spacers;
  };
  const std::vector<Case> cases = {
      {4, 2, 1, true, "3", false, 0},  // rows 4
      {5, 0, 0, false, "3", false, 0}, {6, 0, 0, false, "2", false, 0}, {7, 0, 0, false, "2", false, 0},
      {8, 3, 1, false, "1", true, 4},  // tall: 8 rows, the right column fills up with spacers
  };
  for (const auto& c : cases) {
    GridView& v = make_view();
    BankGroup g{.label = "T"};
    for (int i = 0; i < c.left; ++i) {
      BankDef d = def(fmt::format("L{:02d}.STY", i));
      // In mixed cases banks from the third on get section "Two". With headers on, that adds "One"
      // and "Two" headers on the left and one for the right column.
      d.section = c.mixed && i >= 2 ? "Two" : "One";
      g.left.push_back(d);
    }
    for (int i = 0; i < c.right; ++i) {
      g.right.push_back(def(fmt::format("R{:02d}.STY", i)));
      g.right.back().section = "One";
    }
    v.layout = with_section("PA4X", "STY", [&](SectionLayout& sec) {
      sec.groups = {g};
      // `tools` copies of the same tool name.
      sec.tools.assign(static_cast<size_t>(c.tools), "RE-MAP MODE");
      sec.section_headers = true;
    });
    v.reset_selection();
    v.render();
    const size_t headers = c.mixed ? 3 : 0;  // "One" and "Two" on the left, "" on the right
    ASSERT_EQ(v.bank_buttons.size(), headers + static_cast<size_t>(c.left + c.right)) << c.left;
    FlatButton& bank = *v.bank_buttons[c.mixed ? 1 : 0];
    EXPECT_EQ(cget(bank.path(), "-height"), c.height) << c.left;
    EXPECT_EQ(cget(bank.path(), "-font"), c.tall ? v.f_small : v.f_btn) << c.left;
    int right_spacers = 0;
    for (const auto& sp : v.bank_spacers)
      if (parent_of(sp) == v.right_col) ++right_spacers;
    EXPECT_EQ(right_spacers, c.right_spacers) << c.left;
    // Headers are disabled buttons carrying the section's name.
    if (c.mixed) {
      EXPECT_EQ(cget(v.bank_buttons[0]->path(), "-text"), "One");
      EXPECT_EQ(cget(v.bank_buttons[3]->path(), "-text"), "Two");
      EXPECT_TRUE(v.bank_buttons[0]->disabled);
    }
    // A tool button breaks its label at the space, is packed first in the right column, and calls
    // the shell's tool action with the unbroken name.
    if (c.tools) {
      ASSERT_EQ(v.tool_buttons.size(), 1u);
      EXPECT_EQ(cget(v.tool_buttons[0]->path(), "-text"), "RE-MAP\nMODE");
      EXPECT_EQ(ip.call("pack", "slaves", v.right_col).to_list().front(), v.tool_buttons[0]->path());
      v.tool_buttons[0]->_click();
      EXPECT_EQ(host.calls.back(), "tool_action RE-MAP MODE");
    }
  }
}

TEST_F(GridViewTest, group_tabs_skip_unlabelled_tabs_and_follow_show_group_tabs) {
  // The unlabelled middle tab gets no button, yet it keeps its index: the second button opens tab
  // 2.
  GridView& v = make_view();
  v.layout = three_tab_layout({.label = "A", .left = {def("BANK01.STY")}}, {.label = "", .left = {def("BANK02.STY")}},
                              {.label = "C", .left = {def("BANK03.STY")}});
  v.reset_selection();
  v.render();
  ASSERT_EQ(v.group_buttons.size(), 2u);
  v.group_buttons[1]->_click();
  EXPECT_EQ(v.group_idx.at("STY"), 2);  // the unlabelled tab still counts
  EXPECT_TRUE(v.group_buttons[1]->selected);
  // Sounds of a PA4X show no group tabs, until the SET has a bank outside the layout.
  v.set_layout_for_model();
  v.show_section("PCG");
  EXPECT_TRUE(v.group_buttons.empty());
  add_bank(*set, "ODD.PCG", "PCG", {entry("x", 1, "PCG")});
  v.render();
  ASSERT_EQ(v.group_buttons.size(), 1u);  // the first tab has no label
  EXPECT_EQ(cget(v.group_buttons[0]->path(), "-text"), T("vtr_other"));
}

TEST_F(GridViewTest, layout_switching) {
  // The same layout again keeps the layout and the memory tier and drops the selection. Of the
  // stored tab indexes, one is left.
  GridView& v = make_view();
  v.group_idx["STY"] = 1;
  v.page[{"STY", "USER01.STY"}] = 2;
  v.selected_slots = {3};
  v.tier_mb = 512;
  const LayoutPtr before = v.layout;
  v.set_layout_for_model();  // the same layout: only the selection goes
  EXPECT_EQ(v.layout, before);
  EXPECT_EQ(v.group_idx.size(), 1u);
  EXPECT_EQ(v.tier_mb, 512);
  EXPECT_TRUE(v.selected_slots.empty());

  // A model whose layout lacks the current section: the first enabled one.
  v.cat = "PAD";
  // A model that normalises to PA4X keeps the same layout, and the section stays PAD.
  set->model = "PA4X-OTHER";  // norm_model gives PA4X: same layout
  v.set_layout_for_model();
  EXPECT_EQ(v.cat, "PAD");
  // A PA5X SET makes the render switch layout and clear the stored tab indexes. The memory strip's
  // refresh at the end of the render then sets the tier from the shell's target model.
  set->model = "PA5X";
  v.render();  // the layout check switches
  EXPECT_NE(v.layout, before);
  EXPECT_EQ(v.layout->key, "PA5X");
  EXPECT_TRUE(v.group_idx.empty());
  // Reset by the switch, then set by the memory strip's refresh at the end of
  // the render: side A follows the shell's target model.
  EXPECT_EQ(v.tier_mb, layouts::default_mem_tier(host.target));
}

TEST_F(GridViewTest, an_unknown_model_keeps_its_place_across_renders) {
  // With no target and no SET model the view uses a generic layout. Rendering must not replace it,
  // or the tab, page and selection chosen would be lost.
  host.target = "";
  auto s = make_set("", "/sets/ODD.SET");
  add_bank(*s, "USER01.STY", "STY", std::vector<std::shared_ptr<Entry>>{entry("a", 1), entry("b", 9)});
  host.sets["A"] = s;
  GridView& v = make_view();
  ASSERT_TRUE(v.layout->generic);
  const LayoutPtr lay = v.layout;
  v.show_group(1);
  v.show_page(2);
  v.select_slot(9);
  v.render();
  v.render();
  EXPECT_EQ(v.layout, lay);
  EXPECT_EQ(v.cur_page(), 2);
  EXPECT_EQ(v.selected_slots, (std::vector<int>{9}));
  // Page 2 of a 64-slot bank begins at slot 9, so its first tile shows "b".
  EXPECT_EQ(cget(v.tiles[0]->name, "-text"), "b");
  // A model the tables know replaces the generic layout.
  s->model = "PA700";
  v.render();
  EXPECT_EQ(v.layout->key, "PA700");
}

TEST_F(GridViewTest, a_page_step_or_bank_switch_sends_only_what_it_changes) {
  // Twelve entries fill page 1 and half of page 2, so page 2 shows E9 to E12 and then empty tiles.
  std::vector<std::shared_ptr<Entry>> many;
  for (int i = 1; i <= 12; ++i) many.push_back(entry("E" + std::to_string(i), i));
  add_bank(*set, "USER01.STY", "STY", many);
  add_bank(*set, "USER02.STY", "STY", {entry("Other", 1)});
  GridView& v = make_view();
  v.show_bank("USER01.STY");
  // Probes on widgets whose look a page step leaves as it is: they survive.
  const std::vector<std::string> steady = {v.strip_lbl, v.strip_set, v.model_lbl, v.counter,
                                           v.tab_button("STY")->path(), v.tab_button("PAD")->path()};
  for (const auto& w : steady) ip.call(w, "configure", "-background", "#123456");
  v.page_step(1);
  EXPECT_EQ(cget(v.tiles[0]->name, "-text"), "E9");
  EXPECT_EQ(cget(v.tiles[4]->name, "-text"), "- - -");
  for (const auto& w : steady) EXPECT_EQ(cget(w, "-background"), "#123456") << w;
  // A bank switch gives the counter its new text and leaves the rest.
  v.show_bank("USER02.STY");
  EXPECT_EQ(cget(v.tiles[0]->name, "-text"), "Other");
  EXPECT_NE(cget(v.counter, "-text").find("1 / "), std::string::npos);
  for (size_t i = 0; i + 1 < steady.size(); ++i) {
    if (steady[i] != v.counter) {
      EXPECT_EQ(cget(steady[i], "-background"), "#123456") << steady[i];
    }
  }
  // A new SET name reaches the strip.
  set->name = "RENAMED.SET";
  v.render();
  EXPECT_EQ(cget(v.strip_set, "-text"), "RENAMED.SET");
}

// The page strip and the section tabs outlive renders; a new theme or
// another section still reaches their colours.
TEST_F(GridViewTest, kept_page_buttons_and_tabs_take_a_new_theme_and_section) {
  // Two sections, each with one 160-slot bank in one tab, give 20 pages. From page 2 the window
  // shows pages 1 to 8, so ten page buttons with the arrows.
  GridView& v = make_view();
  ModelLayout lay = *layouts::layout_for_model("PA4X");
  for (const std::string c : {"STY", "PAD"}) {
    SectionLayout sec = lay.section(c);
    sec.groups = {BankGroup{.label = "T", .left = {def("MANY." + c, "Many", 160)}}};
    lay.sections.put(c, sec);
  }
  v.layout = std::make_shared<const ModelLayout>(std::move(lay));
  v.render();
  v.page_step(1);
  const auto pages = paths(v.page_buttons);
  ASSERT_EQ(pages.size(), 10u);
  // Checks that the same page buttons and section tabs are kept, and that their colours match the
  // current theme and section: the active page and the current tab take the section's tint.
  auto check = [&](const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(paths(v.page_buttons), pages);  // the same buttons throughout
    const auto sp = themes::section_palette(*v.theme, v.cat);
    EXPECT_EQ(cget(v.page_buttons[0]->path(), "-background"), v.pal->raised);
    EXPECT_EQ(cget(v.page_buttons[0]->path(), "-foreground"), v.pal->fg);
    EXPECT_EQ(cget(v.page_buttons[1]->path(), "-background"), v.pal->card);
    EXPECT_EQ(cget(v.page_buttons[2]->path(), "-background"), sp.tint);  // the page on show
    EXPECT_EQ(cget(v.page_buttons[2]->path(), "-foreground"), sp.active_text);
    for (const auto& [c, b] : v.tabs)
      EXPECT_EQ(cget(b->path(), "-background"),
                c == v.cat ? themes::section_palette(*v.theme, c).tint : v.pal->raised)
          << c;
  };
  check("first look");
  v.restyle(themes::CLASSIC());
  check("CLASSIC");
  v.restyle(themes::MIDNIGHT_TEAL());
  check("MIDNIGHT_TEAL");
  v.show_section("PAD");
  v.page_step(1);
  check("PAD");
}

TEST_F(GridViewTest, the_tabs_follow_changes_of_the_sets_banks) {
  // USER01.STY is in the layout, so the tabs start as the layout's three.
  auto odd = add_bank(*set, "USER01.STY", "STY", {entry("a", 1)});
  GridView& v = make_view();
  ASSERT_EQ(v.groups().size(), 3u);
  const auto before = v.groups();
  EXPECT_EQ(v.groups()[0], before[0]);
  // A bank renamed out of the layout, then emptied (one that is only in
  // memory: an empty bank from disk keeps its tab), then a SET in its place.
  odd->filename = "ODD1.STY";
  v.render();
  ASSERT_EQ(v.groups().size(), 4u);
  EXPECT_EQ(v.groups()[3]->left.front().file, "ODD1.STY");
  odd->entries.clear();
  odd->filepath.clear();
  v.render();
  EXPECT_EQ(v.groups().size(), 3u);
  // A new SET on the side with a bank outside the layout gives the extra tab again, listing the
  // new bank.
  host.sets["A"] = make_set("PA4X", "/sets/OTHER.SET");
  add_bank(*host.sets["A"], "ODD2.STY", "STY", {entry("b", 1)});
  v.render();
  ASSERT_EQ(v.groups().size(), 4u);
  EXPECT_EQ(v.groups()[3]->left.front().file, "ODD2.STY");
}

TEST_F(GridViewTest, status_strip_and_section_tabs) {
  // The strip names the section and the SET. An unsaved SET shows the upper-cased "new set" text.
  GridView& v = make_view();
  EXPECT_EQ(cget(v.strip_lbl, "-text"), "STYLE SELECT:");
  EXPECT_EQ(cget(v.strip_set, "-text"), "GIG.SET");
  EXPECT_EQ(cget(v.strip_set, "-foreground"), "#38E1FF");
  host.sets["A"] = make_set("PA4X", "");
  v.render();
  EXPECT_EQ(cget(v.strip_set, "-text"), text::upper(T("vtr_new_set")));
  EXPECT_TRUE(v.tab_button("STY")->selected);
  EXPECT_EQ(cget(v.tab_button("PAD")->path(), "-text"), "PAD");
  // A section the layout lacks: disabled tab, disabled icon look, a warning on a click.
  v.layout = with_section("PA4X", "PAD", [](SectionLayout& sec) { sec.enabled = false; });
  v.render();
  EXPECT_TRUE(v.tab_button("PAD")->disabled);
  v.show_section("PAD");
  EXPECT_EQ(v.cat, "STY");
  EXPECT_EQ(host.status.back(),
            (std::pair<std::string, std::string>{T("vtr_section_unavailable", {{"section", "PAD"}, {"model", "PA4X"}}), "warn"}));
}

TEST_F(GridViewTest, section_icons) {
  // The current section's icon draws four items: a box, a band across its top and two texts, the
  // second being the code in the large font. Another section's icon draws three.
  GridView& v = make_view();
  auto items = [&](const std::string& cv) { return ip.call(cv, "find", "all").to_list(); };
  auto coords = [&](const std::string& cv, const std::string& item) { return ip.call(cv, "coords", item).str(); };
  const std::string active = v.icon_canvas("STY");
  auto a = items(active);
  ASSERT_EQ(a.size(), 4u);
  EXPECT_EQ(coords(active, a[0]), "15.0 6.0 81.0 50.0");
  EXPECT_EQ(coords(active, a[1]), "15.0 4.0 81.0 10.0");
  EXPECT_EQ(coords(active, a[2]), "48.0 18.0");
  EXPECT_EQ(coords(active, a[3]), "48.0 36.0");
  EXPECT_EQ(ip.call(active, "itemcget", a[3], "-text").str(), "STY");
  EXPECT_EQ(ip.call(active, "itemcget", a[3], "-font").str(), v.f_icon_big);
  EXPECT_EQ(ip.call(active, "itemcget", a[1], "-fill").str(), themes::section_palette(*v.theme, "STY").stripe);
  const std::string other = v.icon_canvas("PCG");
  auto o = items(other);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(coords(other, o[0]), "25.0 10.0 71.0 14.0");
  EXPECT_EQ(coords(other, o[2]), "48.0 34.0");
  // Disabled, not current: neutral band and muted texts; redrawing leaves one drawing.
  v.layout = with_section("PA4X", "PCG", [](SectionLayout& sec) { sec.enabled = false; });
  v.render();
  o = items(other);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(ip.call(other, "itemcget", o[0], "-fill").str(), v.pal->border);
  EXPECT_EQ(ip.call(other, "itemcget", o[1], "-fill").str(), v.pal->muted);
}

TEST_F(GridViewTest, page_of_tiles_and_page_strip) {
  // ONE.STY holds 8 slots and MANY.STY 160. Slot 2 of ONE.STY is filled and marked as changed.
  GridView& v = make_view();
  v.layout = with_section("PA4X", "STY", [](SectionLayout& sec) {
    sec.groups = {BankGroup{.label = "T", .left = {def("ONE.STY", "One", 8), def("MANY.STY", "Many", 160)}}};
  });
  add_bank(*set, "ONE.STY", "STY", {entry("x", 2)});
  set->mark(*set->banks[0], {2});
  v.reset_selection();
  v.render();
  auto texts = [&] {
    std::vector<std::string> out;
    for (auto& b : v.page_buttons) out.push_back(cget(b->path(), "-text"));
    return out;
  };
  // One page gives the arrows disabled around "P1", which is selected, and the counter shows the
  // caption and slot range.
  EXPECT_EQ(texts(), (std::vector<std::string>{"\u25C0", "P1", "\u25B6"}));
  EXPECT_TRUE(v.page_buttons[0]->disabled);
  EXPECT_TRUE(v.page_buttons[1]->selected);
  EXPECT_TRUE(v.page_buttons[2]->disabled);
  EXPECT_EQ(cget(v.page_buttons[1]->path(), "-font"), v.f_tab);
  EXPECT_EQ(cget(v.counter, "-text"), "One\n1 / 8");
  // Tiles: 4 rows of 2, the left column first; the spare two hidden.
  EXPECT_EQ(v.tiles[1]->slot, 2);
  EXPECT_EQ(v.tiles[4]->slot, 5);
  EXPECT_EQ(ip.call("grid", "info", v.tiles[4]->path).to_list().at(3), "1");  // column
  EXPECT_EQ(v.tiles[8]->slot, 0);
  EXPECT_EQ(manager(v.tiles[8]->path), "");
  EXPECT_EQ(cget(v.tiles[0]->name, "-text"), "- - -");
  EXPECT_EQ(cget(v.tiles[0]->name, "-foreground"), v.pal->muted);
  EXPECT_EQ(cget(v.tiles[0]->path, "-background"), themes::mix(v.pal->card, v.pal->raised, 0.55));
  // A marked slot gets the changed ring and a placed mark widget. Unmarked slots have no mark.
  const std::string changed = "#f0a030";
  EXPECT_EQ(cget(v.tiles[1]->path, "-highlightbackground"), changed);  // marked
  EXPECT_EQ(manager(v.tiles[1]->mark), "place");
  EXPECT_EQ(manager(v.tiles[2]->mark), "");

  v.show_bank("MANY.STY");
  // Page 11 of 20 falls in the window 9 to 16, with P11 as the fourth button and the first tile at
  // slot 81.
  v.show_page(11);
  EXPECT_EQ(texts(), (std::vector<std::string>{"\u25C0", "P9", "P10", "P11", "P12", "P13", "P14", "P15", "P16",
                                               "\u25B6"}));
  EXPECT_TRUE(v.page_buttons[3]->selected);
  EXPECT_FALSE(v.page_buttons[0]->disabled);
  EXPECT_EQ(cget(v.page_buttons[3]->path(), "-font"), v.f_btn);
  EXPECT_EQ(v.tiles[0]->slot, 81);
  const auto before = paths(v.page_buttons);
  // Stepping right relabels and reselects the same buttons instead of building new ones.
  v.page_buttons.back()->_click();  // ▶
  EXPECT_EQ(v.cur_page(), 12);
  EXPECT_EQ(paths(v.page_buttons), before);  // relabelled, not rebuilt
  EXPECT_TRUE(v.page_buttons[4]->selected);
  EXPECT_EQ(cget(v.model_lbl, "-text"), "PA4X");

  // No bank definition: every tile hidden, no page buttons, the counter says so.
  set->banks.clear();
  v.layout = with_section("PA4X", "STY", [](SectionLayout& sec) { sec.groups.clear(); });
  v.render();
  EXPECT_TRUE(v.page_buttons.empty());
  for (auto& t : v.tiles) EXPECT_EQ(t->slot, 0);
  EXPECT_EQ(cget(v.counter, "-text"), T("vtr_not_available"));
}

TEST_F(GridViewTest, pa5x_pages_hold_ten_slots_in_five_rows) {
  // On a PA5X SET a page holds ten slots, so page 2 runs from 11 to 20. Tile 9 sits in column 1
  // and the fifth row gets weight.
  auto s = make_set("PA5X", "/sets/X.KST");
  add_bank(*s, "FAVORITE01.STG", "STY", {entry("a", 11)});
  host.sets["A"] = s;
  GridView& v = make_view();
  v.show_page(2);
  EXPECT_EQ(v.tiles[0]->slot, 11);
  EXPECT_EQ(v.tiles[9]->slot, 20);
  EXPECT_EQ(ip.call("grid", "info", v.tiles[9]->path).to_list().at(3), "1");
  EXPECT_EQ(ip.call("grid", "rowconfigure", v.tiles_fr, 4, "-weight").str(), "1");
  // Back to eight per page: row 4 loses its share.
  host.sets["A"] = set;
  v.render();
  EXPECT_EQ(ip.call("grid", "rowconfigure", v.tiles_fr, 4, "-weight").str(), "0");
  EXPECT_EQ(ip.call("grid", "rowconfigure", v.tiles_fr, 4, "-uniform").str(), "");
  EXPECT_EQ(v.tiles[8]->slot, 0);
}

// ================================================================ details

TEST_F(GridViewTest, details_lines) {
  // Slot 3's entry has a style of 1,234,567 bytes, comes from another SET and has re-pointed sound
  // refs; its bank is unsaved. Each of these adds a line to the details.
  auto e = entry("Ballad", 3);
  e->korf = formats::korf::KorfStyle{.name = "Ballad", .chunk_main = set_store::Bytes(1234567, 0)};
  e->source_set = "/sets/OTHER.SET/";
  e->repointed = true;
  auto b = add_bank(*set, "BANK01.STY", "STY", {e, entry("Mine", 4)});
  b->dirty = true;
  GridView& v = make_view();
  auto details = [&] { return cget(v.details, "-text"); };
  EXPECT_EQ(details(), "");
  v.select_slot(3);
  EXPECT_EQ(details(),
            "Bank 1 \u00B7 slot 3\nBANK01.STY  (factory bank)\nBallad\n1,234,567 bytes\nfrom OTHER.SET\nsound refs "
            "re-pointed\n(unsaved)");
  EXPECT_EQ(host.status.back().first, "Bank 1 slot 3: Ballad");
  // Copied from this very SET (by folder or by name): no "from" line.
  for (const auto& own : {std::string("/sets/GIG.SET"), std::string("GIG.SET")}) {
    e->source_set = own;
    v.render();
    EXPECT_EQ(details().find("from "), std::string::npos) << own;
  }
  // An empty slot shows its bank, file, the empty-slot text and the unsaved flag, but writes no
  // status line.
  const size_t statuses = host.status.size();
  v.select_slot(5);  // empty slot: no status line
  EXPECT_EQ(details(), "Bank 1 \u00B7 slot 5\nBANK01.STY  (factory bank)\n" + T("vtr_empty_slot") + "\n(unsaved)");
  EXPECT_EQ(host.status.size(), statuses);
  // Extending from 5 to 3 selects three slots. The details use the multi-selection text, and the
  // status counts the two entries among them.
  v.select_slot(3, {.extend = true});
  EXPECT_EQ(details(), T("vtr_details_multi", {{"n", 3}, {"bank", "Bank 1"}}));
  EXPECT_EQ(host.status.back().first,
            "2 entries selected  \u00B7  Ctrl+C to copy all  \u00B7  Ctrl+click or Shift+click to extend");
  const size_t after_multi = host.status.size();
  // Side B never writes the status line.
  host.sets["B"] = set;
  GridView& vb = make_view({.side = "B"});
  vb.select_slot(4);
  EXPECT_EQ(host.status.size(), after_multi);
  EXPECT_NE(cget(vb.details, "-text").find("Mine"), std::string::npos);
}

// ================================================================ navigation

TEST_F(GridViewTest, goto_and_paging) {
  // `goto_` takes the file in any case and opens the page holding the slot: 8 is page 1, 9 page 2
  // and 17 page 3. It selects that slot.
  add_bank(*set, "USER02.STY", "STY", {entry("a", 1)});
  GridView& v = make_view();
  for (const auto& [slot, page] : std::vector<std::pair<int, int>>{{8, 1}, {9, 2}, {17, 3}}) {
    v.goto_("STY", "user02.sty", slot);
    EXPECT_EQ(v.bank_def()->file, "USER02.STY");
    EXPECT_EQ(v.cur_page(), page) << slot;
    EXPECT_EQ(v.selected_slots, (std::vector<int>{slot}));
  }
  // A file no tab holds changes nothing. A file in another section switches section without a
  // message.
  v.goto_("PAD", "NOWHERE.PAD", 3);  // no tab holds it: nothing changes
  EXPECT_EQ(v.cat, "STY");
  EXPECT_EQ(v.selected_slots, (std::vector<int>{17}));
  v.goto_("PCG", "USER03.PCG", 12);  // another category, no message
  EXPECT_EQ(v.cat, "PCG");
  EXPECT_EQ(v.cur_page(), 2);

  // Pages are clamped to 1..16 for a 128-slot bank.
  v.show_page(0);
  EXPECT_EQ(v.cur_page(), 1);
  v.show_page(99);
  EXPECT_EQ(v.cur_page(), 16);  // 128 slots
  v.select_slot(5);
  // A step past the last page makes no interpreter call and keeps the selection. A real step drops
  // it.
  const auto calls = ip.call_count();
  v.page_step(1);  // on the last page: nothing, not even a redraw
  EXPECT_EQ(ip.call_count(), calls);
  EXPECT_EQ(v.selected_slots, (std::vector<int>{5}));
  v.page_step(-1);
  EXPECT_EQ(v.cur_page(), 15);
  EXPECT_TRUE(v.selected_slots.empty());
  v.show_page(1);
  v.page_step(-1);
  EXPECT_EQ(v.cur_page(), 1);
}

TEST_F(GridViewTest, tab_and_bank_switching) {
  // Showing a bank of another tab moves the tab with it. An unknown file keeps the tab but stays
  // stored as the bank's name.
  GridView& v = make_view();
  v.show_bank("USER02.STY");  // in another tab: the tab follows
  EXPECT_EQ(v.group()->label, "Fav/User");
  EXPECT_EQ(v.bank_def()->file, "USER02.STY");
  v.show_bank("MISSING.STY");  // no tab holds it: the tab stays, the name is kept
  EXPECT_EQ(v.group()->label, "Fav/User");
  EXPECT_EQ(v.bank_file.at("STY"), "MISSING.STY");
  // A tab opens on its first bank, at the page remembered for that bank.
  v.page[{"STY", "LOCAL01.STY"}] = 3;
  v.show_group(2);  // a tab opens on its first bank, on that bank's page
  EXPECT_EQ(v.bank_def()->file, "LOCAL01.STY");
  EXPECT_EQ(v.cur_page(), 3);

  v.layout = three_tab_layout({.label = "A", .left = {def("BANK01.STY")}},
                              {.label = "Off", .left = {def("BANK02.STY")}, .enabled = false},
                              {.label = "Noted", .left = {def("BANK03.STY")}, .enabled = false, .note = "not on this OS"});
  // Disabled tabs are refused with a warning, using the tab's note when it has one and "not
  // available" otherwise. The stored tab index does not change.
  v.show_group(1);
  EXPECT_EQ(host.status.back(), (std::pair<std::string, std::string>{"Off: " + T("vtr_not_available"), "warn"}));
  v.show_group(2);
  EXPECT_EQ(host.status.back(), (std::pair<std::string, std::string>{"Noted: not on this OS", "warn"}));
  EXPECT_EQ(v.group_idx.at("STY"), 2);  // unchanged by the refusals (it was 2 before)
}

TEST_F(GridViewTest, coupled_views_follow_without_calling_back) {
  // Each view's callbacks tell the other view to follow. `follow_section` and `follow_bank` never
  // call the follower's own callbacks, so the pair cannot loop.
  host.sets["B"] = make_set("PA4X", "/sets/B.SET");
  GridView& a = make_view({.compact = true});
  GridView& b = make_view({.side = "B", .source_mode = true, .compact = true});
  int a_sections = 0, b_sections = 0, a_banks = 0, b_banks = 0;
  a.on_section = [&](const std::string& c) {
    ++a_sections;
    b.follow_section(c);
  };
  b.on_section = [&](const std::string& c) {
    ++b_sections;
    a.follow_section(c);
  };
  a.on_bank = [&](const std::string& c, const std::string& g, const std::string& f) {
    ++a_banks;
    b.follow_bank(c, g, f);
  };
  b.on_bank = [&](const std::string& c, const std::string& g, const std::string& f) {
    ++b_banks;
    a.follow_bank(c, g, f);
  };
  // One section change on A tells its section and its bank once each, and B follows without
  // telling anything.
  a.show_section("PAD");
  EXPECT_EQ(b.cat, "PAD");
  EXPECT_EQ(a_sections, 1);
  EXPECT_EQ(a_banks, 1);
  EXPECT_EQ(b_sections + b_banks, 0);
  a.show_bank("USER03.PAD");
  EXPECT_EQ(b.bank_def()->file, "USER03.PAD");
  EXPECT_EQ(b.group()->label, "USER");
  b.select_slot(4);
  // Pages and jumps are not passed on. Showing the same section again still tells B, which drops
  // its selection.
  a.show_page(2);  // pages and jumps are not passed on
  a.goto_("PAD", "USER05.PAD", 1);
  EXPECT_EQ(b.bank_def()->file, "USER03.PAD");
  EXPECT_EQ(b.selected_slots, (std::vector<int>{4}));
  a.show_section("PAD");  // the same section again: told again, B's selection goes
  EXPECT_TRUE(b.selected_slots.empty());
  EXPECT_EQ(b_sections + b_banks, 0);

  // follow_bank: by alias, and by tab label as the fallback.
  b.layout = with_section("PA4X", "PAD", [](SectionLayout& sec) {
    BankDef aliased = def("NEWNAME.PAD");
    aliased.aliases = {"OLDNAME.PAD"};
    sec.groups = {BankGroup{.label = "First", .left = {def("P1.PAD")}}, BankGroup{.label = "USER", .left = {def("U1.PAD"), aliased}}};
  });
  b.follow_bank("PAD", "whatever", "oldname.pad");
  EXPECT_EQ(b.bank_file.at("PAD"), "NEWNAME.PAD");
  b.follow_bank("PAD", "USER", "");
  EXPECT_EQ(b.bank_file.at("PAD"), "U1.PAD");
  b.follow_bank("PAD", "No such tab", "NOPE.PAD");
  EXPECT_EQ(b.bank_file.at("PAD"), "U1.PAD");
  b.follow_bank("STY", "USER", "OLDNAME.PAD");  // another section: ignored
  EXPECT_EQ(b.cat, "PAD");
  EXPECT_EQ(b_sections + b_banks, 0);
}

TEST(GridTree, inside_and_descend) {
  tk::Interp ip;
  FakeHost host(ip);
  // `_inside` wants a strict descendant that matches whole path components: ".ab.c" is not inside
  // ".a", and every path other than "." is inside ".".
  EXPECT_FALSE(GridView::_inside(".a.b", ".a.b"));
  EXPECT_TRUE(GridView::_inside(".a.b.c", ".a"));
  EXPECT_FALSE(GridView::_inside(".ab.c", ".a"));
  EXPECT_TRUE(GridView::_inside(".a", "."));
  GridView v(host, ".");
  // A frame with no children gives an empty list. The view's walk starts at its main frame and
  // reaches the tile marks.
  ip.call("frame", v.frame + ".lonely");
  EXPECT_TRUE(v._descend(v.frame + ".lonely").empty());
  const auto all = v._descend(v.frame);
  EXPECT_EQ(all.front(), v.main);
  EXPECT_NE(std::find(all.begin(), all.end(), v.tiles[9]->mark), all.end());
}

}  // namespace
}  // namespace vantor::gui::grid_view
