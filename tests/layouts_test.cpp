/*
 * Tests the layout catalogue of vantor::layouts against tables written by hand. The tests cover
 * bank and section records, grid paging arithmetic, file-name and label rules, the automatic tab
 * builder, each hand-built model family, catalogue assembly and lookup, and matching SET-store
 * banks against a layout. A local folding helper turns each tab's columns back into the range
 * notation of the layout tables, so expect_tabs can compare a whole layout with a transcribed
 * table row by row. The lookup helpers lay and tab_of throw with a message naming what is missing,
 * which fails the test instead of dereferencing null. Most tests read the shared catalogue();
 * builders in detail are also called directly to exercise their arguments and edge cases.
 */
#include "vantor/layouts.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "vantor/models.h"
#include "vantor/set_store.h"

namespace vantor::layouts {
namespace {

using detail::bank;
using detail::stem_num;

// ---------------------------------------------------------------------------
// Folding helper: writes a column of banks in the range notation of the
// layout tables, so expectations can be transcribed as they are written
// there. A run is a sequence of files with one prefix, one extension and
// consecutive numbers of the same width.

struct Notation {
  std::string_view range;  // between the first and the last file of a run
  bool ext;                // file names keep their extension
  bool full_last;          // the last file of a run is written whole, not only its number
  // Runs of at least min_run files are folded. With 2, the pair USER01, USER02 becomes USER01–02.
  // With 3, the same pair stays listed as two items.
  size_t min_run;          // shorter runs are listed file by file
};
// "BANK01–08", "USER01–02", "USER04, USERDK01"
constexpr Notation kShort{"\u2013", false, false, 2};
// "BANK01.STY to BANK04.STY", "USER01.STY, USER02.STY"
constexpr Notation kTo{" to ", true, true, 3};
// "BANK01.STY–BANK04.STY", "LOCAL01.PAD, LOCAL02.PAD"
constexpr Notation kDash{"\u2013", true, true, 3};

// Pieces of one file name as parts_of splits it: the stem without its trailing digits, those
// digits as written (leading zeros kept, possibly empty), and the extension including its dot
// (empty when there is no dot).
struct FileParts {
  std::string prefix, digits, ext;
};

// Splits at the last dot, so "A.B.STY" gives stem "A.B" and extension ".STY". The digits are the
// longest run of trailing digits in the stem: "FAVORITE09.STY" gives FAVORITE, 09, .STY, and
// "USERDK.PCG" gives USERDK, an empty digit string, .PCG.
FileParts parts_of(const std::string& file) {
  const auto dot = file.rfind('.');
  const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : file.substr(dot);
  size_t cut = stem.size();
  while (cut > 0 && std::isdigit(static_cast<unsigned char>(stem[cut - 1]))) --cut;
  return {stem.substr(0, cut), stem.substr(cut), ext};
}

// Walks the column once. Each run grows while the next file keeps the first file's prefix and
// extension, has the same digit width as the previous file and a number one higher. A run that
// reaches n.min_run becomes one item, "first, range, last"; a shorter run is written file by file.
// Items are joined with ", ", and an empty column gives an empty string.
std::string fold(const std::vector<BankDef>& column, Notation n) {
  std::vector<std::string> items;
  // The extension is appended only when the notation keeps it, so kShort writes BANK01 where kTo
  // writes BANK01.STY.
  auto name = [&](const FileParts& p) { return p.prefix + p.digits + (n.ext ? p.ext : ""); };
  size_t i = 0;
  while (i < column.size()) {
    const FileParts first = parts_of(column[i].file);
    // j starts one past i, so every run holds at least its first file and the outer loop always
    // advances.
    size_t j = i + 1;
    FileParts last = first;
    while (j < column.size()) {
      const FileParts next = parts_of(column[j].file);
      // Each step is compared with the previous file, not the first, so FAVORITE09, 10, 11 chain
      // step by step. The width test ends a run where the digit count changes, as from 99 to 100.
      // The empty-digits test keeps numberless names such as USERDK.PCG out of runs, and it also
      // spares std::stoi an empty string, on which it throws.
      if (next.prefix != first.prefix || next.ext != first.ext || next.digits.size() != last.digits.size() ||
          last.digits.empty() || std::stoi(next.digits) != std::stoi(last.digits) + 1)
        break;
      last = next;
      ++j;
    }
    // j - i is the run length. For USER01.STY and USER02.STY it is 2: kShort (min_run 2) folds
    // them into USER01–02, while kTo (min_run 3) lists both.
    if (j - i >= n.min_run) {
      // Without full_last only the last digits follow the range mark, leading zeros included, so
      // BANK01..BANK08 becomes BANK01–08.
      items.push_back(name(first) + std::string(n.range) + (n.full_last ? name(last) : last.digits));
    } else {
      // A run too short to fold is re-parsed file by file so that each name gets the notation's
      // extension rule.
      for (size_t k = i; k < j; ++k) items.push_back(name(parts_of(column[k].file)));
    }
    i = j;
  }
  std::string out;
  // Separators go only between items; the first item is written bare.
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + item;
  return out;
}

// Left and right columns are joined by " / ". An empty left column still yields the separator, as
// in " / USERDK01".
std::string fold_tab(const BankGroup& g, Notation n) { return fold(g.left, n) + " / " + fold(g.right, n); }

// Returns a reference into the shared catalogue. A missing key throws runtime_error naming it, so
// the test fails with the key instead of dereferencing a null result.
const ModelLayout& lay(std::string_view key) {
  const auto p = catalogue().find(key);
  if (!p) throw std::runtime_error(fmt::format("no layout '{}'", key));
  return *p;
}

// Finds the section by category, then the first group whose label matches exactly. The match is
// case-sensitive, and the empty label selects the unnamed PCG tab of the later layouts. Either
// miss throws with the layout key, category and label.
const BankGroup& tab_of(const ModelLayout& l, std::string_view cat, std::string_view label) {
  const SectionLayout* s = l.sections.find(cat);
  if (!s) throw std::runtime_error(fmt::format("{} has no section {}", l.key, cat));
  for (const auto& g : s->groups)
    if (g.label == label) return g;
  throw std::runtime_error(fmt::format("{} {} has no tab '{}'", l.key, cat, label));
}

// A tab as a layout table writes it. An expected note of "*" stands for a
// free note that only has to be there.
struct TabRow {
  std::string cat;
  std::string label;
  // The two columns in the notation passed to tab_rows, as fold_tab writes them.
  std::string columns;
  // Defaults to true so that table rows need to spell out only the exceptions.
  bool confirmed = true;
  std::string note;
};

// Rows follow the section map's iteration order and then group order. The expected tables must
// therefore list tabs in the same order, STY, PRF, PAD, PCG in every layout tested.
std::vector<TabRow> tab_rows(const ModelLayout& l, Notation n) {
  std::vector<TabRow> rows;
  for (const auto& [cat, s] : l.sections)
    for (const auto& g : s.groups) rows.push_back({cat, g.label, fold_tab(g, n), g.confirmed, g.note});
  return rows;
}

// The count is asserted first so the loop never indexes past either vector. A failed ASSERT here
// returns only from this helper, and the calling test goes on.
void expect_tabs(const ModelLayout& l, Notation n, const std::vector<TabRow>& expected) {
  const auto actual = tab_rows(l, n);
  ASSERT_EQ(actual.size(), expected.size()) << l.key;
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& e = expected[i];
    const auto& a = actual[i];
    // The trace names the layout, category and expected label, so a mismatch in one field points
    // at the row of the table.
    SCOPED_TRACE(fmt::format("{} {} tab '{}'", l.key, e.cat, e.label));
    EXPECT_EQ(a.cat, e.cat);
    EXPECT_EQ(a.label, e.label);
    EXPECT_EQ(a.columns, e.columns);
    EXPECT_EQ(a.confirmed, e.confirmed);
    // A "*" row accepts any note as long as one is present, for tabs whose note text is free.
    if (e.note == "*")
      EXPECT_FALSE(a.note.empty());
    else
      EXPECT_EQ(a.note, e.note);
  }
}

// File names of a column in order, for whole-vector comparisons.
std::vector<std::string> files_of(const std::vector<BankDef>& v) {
  std::vector<std::string> out;
  for (const auto& b : v) out.push_back(b.file);
  return out;
}

// Labels of a column in order, for whole-vector comparisons.
std::vector<std::string> labels_of(const std::vector<BankDef>& v) {
  std::vector<std::string> out;
  for (const auto& b : v) out.push_back(b.label);
  return out;
}

// The three FAVORITE files fold into one item in both notations. The USER pair folds only under
// kShort. USERDK01 has another prefix and stays on its own.
TEST(layouts_fold, writes_runs_in_each_notation) {
  std::vector<BankDef> col;
  for (auto f : {"FAVORITE09.STY", "FAVORITE10.STY", "FAVORITE11.STY", "USER01.STY", "USER02.STY", "USERDK01.STY"})
    col.push_back({.file = f, .label = "", .slots = 1});
  EXPECT_EQ(fold(col, kShort), "FAVORITE09\u201311, USER01\u201302, USERDK01");
  EXPECT_EQ(fold(col, kTo), "FAVORITE09.STY to FAVORITE11.STY, USER01.STY, USER02.STY, USERDK01.STY");
  EXPECT_EQ(fold({}, kShort), "");
}

// ---------------------------------------------------------------------------
// Records

TEST(layouts_records, bank_pages_counter_and_matching) {
  // Slot count, slots per page, and the expected page count.
  struct Case {
    int slots, per_page, pages;
  };
  // Pages round up and never drop below one: 0 slots give 1 page, 9 of 8 give 2, 64 of 8 give 8.
  for (auto c : {Case{0, 8, 1}, Case{8, 8, 1}, Case{9, 8, 2}, Case{64, 8, 8}, Case{10, 10, 1}}) {
    BankDef b{.file = "X", .label = "X", .slots = c.slots, .slots_per_page = c.per_page};
    EXPECT_EQ(b.pages(), c.pages) << c.slots << "/" << c.per_page;
  }
  // counter_name falls back to the label until a counter_label is set.
  BankDef dk{.file = "USERDK01.PCG", .label = "User DK", .slots = 128, .aliases = {"USERDK.PCG"}};
  EXPECT_EQ(dk.counter_name(), "User DK");
  dk.counter_label = "Bank 3";
  EXPECT_EQ(dk.counter_name(), "Bank 3");
  // Matching ignores case and accepts the file or any alias. USERDK02.PCG is neither, so it does
  // not match.
  EXPECT_TRUE(dk.matches("userdk.pcg"));
  EXPECT_TRUE(dk.matches("USERDK01.PCG"));
  EXPECT_FALSE(dk.matches("USERDK02.PCG"));
  const BankDef plain{.file = "BANK01.STY", .label = "Bank 1", .slots = 16};
  EXPECT_TRUE(plain.matches("bank01.sty"));
  // No number normalising: BANK1.STY does not match BANK01.STY.
  EXPECT_FALSE(plain.matches("BANK1.STY"));
}

// mixed_sections is true only when the group's banks carry different section values. Two copies of
// one bank, or no banks at all, give false.
TEST(layouts_records, group_and_section_derived_fields) {
  const BankDef fav{.file = "FAVORITE01.STY", .label = "Fav 1", .slots = 64, .section = "Favorites"};
  const BankDef other{.file = "X.STY", .label = "X", .slots = 64};
  EXPECT_TRUE((BankGroup{.label = "t", .left = {fav}, .right = {other}}.mixed_sections()));
  EXPECT_FALSE((BankGroup{.label = "t", .left = {fav, fav}}.mixed_sections()));
  EXPECT_FALSE((BankGroup{.label = "t", .left = {}}.mixed_sections()));

  const BankDef a{.file = "A.STY", .label = "A", .slots = 1};
  const BankDef b{.file = "B.STY", .label = "B", .slots = 1};
  const BankDef a2{.file = "a.sty", .label = "second A", .slots = 1};
  // banks() flattens each group left column first, then right, in group order, giving B, A, a.
  const SectionLayout s{
      .cat = "STY",
      .title = "STYLE",
      .groups = {BankGroup{.label = "one", .left = {b}, .right = {a}}, BankGroup{.label = "two", .left = {a2}}}};
  EXPECT_EQ(s.select_label(), "STYLE SELECT:");
  EXPECT_EQ(files_of(s.banks()), (std::vector<std::string>{"B.STY", "A.STY", "a.sty"}));
  // group_of and bank_def return the first match across groups. "a.STY" matches the A.STY of tab
  // "one" before the second A, so its label is "A".
  ASSERT_TRUE(s.group_of("A.STY"));
  EXPECT_EQ(s.group_of("A.STY")->label, "one");
  EXPECT_EQ(s.bank_def("a.STY")->label, "A");
  EXPECT_FALSE(s.group_of("C.STY"));
  // The expected row counts are half the page size, at least one: 8 gives 4, 10 gives 5, 1 gives
  // 1.
  for (auto [per_page, rows] : {std::pair{8, 4}, {10, 5}, {1, 1}}) {
    // Each case edits a copy, so s keeps its page size for the next case.
    SectionLayout r = s;
    r.slots_per_page = per_page;
    EXPECT_EQ(r.rows(), rows);
  }
}

// Asking for a missing category gives a disabled placeholder with no groups, titled by
// models::cat_label. Two such calls compare equal.
TEST(layouts_records, section_placeholder_default_tier_and_display_model) {
  const ModelLayout l{.key = "X", .target_label = "X", .models = {"X"}, .sample_cap = 1};
  const SectionLayout pad = l.section("PAD");
  EXPECT_FALSE(pad.enabled);
  EXPECT_TRUE(pad.groups.empty());
  EXPECT_EQ(pad.title, models::cat_label("PAD"));
  EXPECT_EQ(pad, l.section("PAD"));
  // An unknown category is titled by its own key.
  EXPECT_EQ(l.section("ZZZ").title, "ZZZ");

  ModelLayout t = l;
  // With no default_tier_mb set, the first listed tier (400) is the default. Setting 1536 selects
  // that tier, and a layout without tiers has no default.
  t.memory_tiers = {400, 1536};
  ASSERT_TRUE(t.default_tier());
  EXPECT_EQ(t.default_tier()->mb, 400);
  EXPECT_FALSE(l.default_tier());
  t.default_tier_mb = 1536;
  EXPECT_EQ(t.default_tier()->label, "[1.5 GB] | PA4X OS Next");
  t.memory_tiers = {64, 128, 256};
  // tier_allowed tests membership in memory_tiers, so a layout without tiers allows none.
  EXPECT_TRUE(t.tier_allowed(128));
  EXPECT_FALSE(l.tier_allowed(128));

  // Only exact ids are mapped for display. The lowercase id and the empty string pass through
  // unchanged.
  EXPECT_EQ(display_model("PA3XLE"), "PA3X Le");
  EXPECT_EQ(display_model("PA4X"), "PA4X");
  EXPECT_EQ(display_model("pa3xle"), "pa3xle");
  EXPECT_EQ(display_model(""), "");
}

// Equal records must hash alike to serve as keys of unordered containers. A copy of the STY
// section hashes like the stored one, and the banks of every section of PA4X can be looked up in a
// set.
TEST(layouts_records, equal_records_hash_alike) {
  const auto& pa4x = lay("PA4X");
  const SectionLayout copy = pa4x.section("STY");
  EXPECT_EQ(std::hash<SectionLayout>{}(copy), std::hash<SectionLayout>{}(*pa4x.sections.find("STY")));
  std::unordered_set<BankDef> banks;
  for (const auto& [cat, s] : pa4x.sections)
    for (const auto& b : s.banks()) banks.insert(b);
  for (const auto& b : pa4x.section("STY").banks()) EXPECT_TRUE(banks.contains(b));
  std::unordered_set<BankGroup> groups(pa4x.section("PAD").groups.begin(), pa4x.section("PAD").groups.end());
  // The four PA4X pad tabs are distinct values, so the set keeps all four.
  EXPECT_EQ(groups.size(), 4u);
}

// ---------------------------------------------------------------------------
// Grid paging

TEST(layouts_paging, page_counts_slots_and_tiles) {
  // Page size defaults to 8. Zero and negative slot counts still give one page.
  EXPECT_EQ(page_count(0), 1);
  EXPECT_EQ(page_count(-5), 1);
  EXPECT_EQ(page_count(8), 1);
  EXPECT_EQ(page_count(9), 2);
  EXPECT_EQ(page_count(64), 8);
  // With 10 per page, 100 slots fill 10 pages exactly, and one more slot starts an 11th.
  EXPECT_EQ(page_count(100, 10), 10);
  EXPECT_EQ(page_count(101, 10), 11);

  using V = std::vector<int64_t>;
  // Slot numbers on a page are 1-based. The last page is cut at the total (page 2 of 12 holds 9 to
  // 12), and a page past the end is empty.
  EXPECT_EQ(page_slots(1, 5), (V{1, 2, 3, 4, 5}));
  EXPECT_EQ(page_slots(2, 12), (V{9, 10, 11, 12}));
  EXPECT_EQ(page_slots(3, 12), V{});
  EXPECT_EQ(page_slots(2, 20, 10), (V{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));

  // Slot index on the page, page size, and the expected row and column.
  struct Tile {
    int64_t index, per_page, row, col;
  };
  // Tiles fill columns top to bottom, with half the page size as the row count (at least one).
  // Index 4 at 8 per page starts column 1. With 3 per page there is one row, so index 6 lands in
  // column 6. A negative index follows floored division: -1 at 8 per page gives row 3, column -1.
  for (auto t : {Tile{0, 8, 0, 0}, Tile{3, 8, 3, 0}, Tile{4, 8, 0, 1}, Tile{7, 8, 3, 1}, Tile{4, 10, 4, 0},
                 Tile{5, 10, 0, 1}, Tile{9, 10, 4, 1}, Tile{2, 1, 0, 2}, Tile{6, 3, 0, 6}, Tile{-1, 8, 3, -1}})
    EXPECT_EQ(tile_position(t.index, t.per_page), (TilePos{t.row, t.col})) << t.index << "@" << t.per_page;

  // The results match floor((slot - 1) / per_page) + 1. Slot 8 is on page 1 and slot 9 on page 2;
  // slot 0 gives 0 and slot -8 gives -1.
  EXPECT_EQ(page_of_slot(1), 1);
  EXPECT_EQ(page_of_slot(8), 1);
  EXPECT_EQ(page_of_slot(9), 2);
  EXPECT_EQ(page_of_slot(11, 10), 2);
  EXPECT_EQ(page_of_slot(0), 0);
  EXPECT_EQ(page_of_slot(-8), -1);
}

TEST(layouts_paging, navigation_windows_and_counter) {
  // Inclusive range helper for writing expected page lists.
  auto range = [](int64_t a, int64_t b) {
    std::vector<int64_t> v;
    for (int64_t i = a; i <= b; ++i) v.push_back(i);
    return v;
  };
  // The navigation window shows at most 16 page numbers. Around page 20 of 40 it runs 8 pages back
  // and 7 ahead, 12 to 27. Near either end it is pinned to the first or last 16. A total of 0
  // still shows page 1.
  EXPECT_EQ(nav_window(1, 3), range(1, 3));
  EXPECT_EQ(nav_window(1, 40), range(1, 16));
  EXPECT_EQ(nav_window(20, 40), range(12, 27));
  EXPECT_EQ(nav_window(40, 40), range(25, 40));
  EXPECT_EQ(nav_window(7, 0), range(1, 1));

  // Pages come in blocks of 4 holding the current page, cut at the total. The flag is false when
  // all pages fit one block, as with 4 pages, and true for 10. No pages give an empty block.
  EXPECT_EQ(page_window(1, 4), (PageWindow{range(1, 4), false}));
  EXPECT_EQ(page_window(6, 10), (PageWindow{range(5, 8), true}));
  EXPECT_EQ(page_window(9, 10), (PageWindow{range(9, 10), true}));
  EXPECT_EQ(page_window(1, 0), (PageWindow{{}, false}));

  // The counter is the label, a newline, then "slot / total". An empty label still leaves the
  // newline.
  EXPECT_EQ(counter_text("Bank 1", 3, 64), "Bank 1\n3 / 64");
  EXPECT_EQ(counter_text("", 1234, 10000), "\n1234 / 10000");
}

// Sizes below one act as one, so no call divides by zero. 5 slots give 5 pages, page 2 holds only
// slot 2, index 3 goes to column 3, slot 3 is on page 3, and a block of size 0 shows only the
// current page.
TEST(layouts_paging, sizes_below_one_do_not_divide_by_zero) {
  EXPECT_EQ(page_count(5, 0), 5);
  EXPECT_EQ(page_slots(2, 5, 0), std::vector<int64_t>{2});
  EXPECT_EQ(tile_position(3, 0), (TilePos{0, 3}));
  EXPECT_EQ(page_of_slot(3, -2), 3);
  EXPECT_EQ(page_window(3, 5, 0).pages, std::vector<int64_t>{3});
}

// ---------------------------------------------------------------------------
// Bank and label rules

TEST(layouts_rules, prefix_and_number_of_file_names) {
  // File name, and the prefix and number that stem_num is expected to split it into.
  struct Case {
    std::string fn, prefix;
    int num;
  };
  // The prefix comes back upper-cased and the number is parsed from the trailing digits. A
  // mixed-case stem such as MyBank01 stays whole with number 0. Names without digits give 0. An
  // over-long number saturates at the int maximum, and the empty name gives an empty prefix and 0.
  const Case cases[] = {
      {"BANK01.STY", "BANK", 1},
      {"bank10.sty", "BANK", 10},
      {"USERDK01.PCG", "USERDK", 1},
      {"USER01.PCG", "USER", 1},
      {"FAVORITE12.STY", "FAVORITE", 12},
      {"LOCAL03.PAD", "LOCAL", 3},
      {"BANK00.STY", "BANK", 0},
      {"BANK.STY", "BANK", 0},
      {"MyBank01.STY", "MYBANK01", 0},
      {"A.B.STY", "A.B", 0},
      {"USERDK.PCG", "USERDK", 0},
      {"BANK99999999999999.STY", "BANK", 2147483647},
      {"", "", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(stem_num(c.fn), (detail::StemNum{c.prefix, c.num})) << c.fn;
}

// The rules depend on model and category. PRF banks below the model's first user bank are factory,
// such as PA80 BANK17, and the next ones are user banks: PA80 BANK18 is "User 1". G2 PRF BANK20
// and PA500 BANK16 become "UserDK" under Drum Kits. STY and PAD banks are not factory in these
// cases. An unknown stem falls back to its title-cased prefix and number, as in "Mystyles 0".
TEST(layouts_rules, labels_headers_and_factory_flags) {
  struct Case {
    std::string model, cat, fn, label, header;
    bool factory;
  };
  const Case cases[] = {
      {"PA4X", "PCG", "USERDK02.PCG", "Drum Kit 02", "Drum Kits", false},
      {"PA2X", "PCG", "USERDK02.PCG", "UserDK 2", "Drum Kits", false},
      {"PA3X", "STY", "BANK18.STY", "User 1", "User Banks", false},
      {"PA2X", "PRF", "BANK20.PRF", "UserDK", "Drum Kits", false},
      {"PA2X", "PRF", "BANK19.PRF", "User 2", "User Banks", false},
      {"PA500", "PRF", "BANK16.PRF", "UserDK", "Drum Kits", false},
      {"PA500", "PRF", "BANK15.PRF", "User", "User Banks", false},
      {"PA500", "STY", "BANK15.STY", "User 1", "User Banks", false},
      {"PA500", "STY", "BANK18.STY", "User 1", "Banks", false},
      {"PA500", "PAD", "BANK15.PAD", "Bank 15", "Banks", false},
      {"PA3X", "PRF", "BANK15.PRF", "Bank 15", "Banks", false},
      {"PA3X", "PRF", "BANK14.PRF", "Bank 14", "Banks", true},
      {"PA500", "PRF", "BANK14.PRF", "Bank 14", "Banks", true},
      {"PA80", "PRF", "BANK17.PRF", "Bank 17", "Banks", true},
      {"PA80", "PRF", "BANK18.PRF", "User 1", "User Banks", false},
      {"PA80", "STY", "BANK01.STY", "Bank 1", "Banks", false},
      {"PA80", "PAD", "BANK18.PAD", "Bank 18", "Banks", false},
      {"PA3X", "STY", "FAVORITE03.STY", "Fav 3", "Favorites", false},
      {"PA3X", "PCG", "USER03.PCG", "User 3", "User Banks", false},
      {"PA3X", "PCG", "USERDK01.PCG", "UserDK 1", "Drum Kits", false},
      {"PA4X", "PAD", "LOCAL02.PAD", "Local 2", "Banks", false},
      {"PA4X", "STY", "MyStyles.STY", "Mystyles 0", "Banks", false},
  };
  for (const auto& c : cases) {
    const BankDef b = bank(c.model, c.cat, c.fn);
    EXPECT_EQ(b.label, c.label) << c.model << " " << c.fn;
    EXPECT_EQ(b.section, c.header) << c.model << " " << c.fn;
    EXPECT_EQ(b.factory, c.factory) << c.model << " " << c.fn;
  }
  // original_label title-cases each word of the prefix around the hyphen and appends the number.
  EXPECT_EQ(detail::original_label("PA4X", "STY", "LOCAL", 4), "Local 4");
  EXPECT_EQ(detail::original_label("PA4X", "STY", "MY-BANK", 4), "My-Bank 4");
  EXPECT_EQ(detail::first_user_bank("PA600"), 15);
  EXPECT_EQ(detail::first_user_bank("PA2X"), 18);
}

TEST(layouts_rules, bank_options_aliases_and_page_size) {
  // A non-empty label option replaces the rule label; an empty one falls back to it.
  EXPECT_EQ(bank("PA4X", "STY", "BANK01.STY", {.label = "Mine"}).label, "Mine");
  EXPECT_EQ(bank("PA4X", "STY", "BANK01.STY", {.label = ""}).label, "Bank 1");
  // Only USERDK01 gets an alias by default: USERDK plus the given name's extension, with that
  // extension's case kept. An explicit aliases option replaces it, and USERDK02 gets none.
  const BankDef dk = bank("PA4X", "PCG", "USERDK01.PCG");
  EXPECT_EQ(dk.aliases, std::vector<std::string>{"USERDK.PCG"});
  EXPECT_EQ(bank("PA4X", "PCG", "userdk01.pcg").aliases, std::vector<std::string>{"USERDK.pcg"});
  EXPECT_EQ(bank("PA4X", "PCG", "USERDK01").aliases, std::vector<std::string>{"USERDK.USERDK01"});
  EXPECT_EQ(bank("PA4X", "PCG", "USERDK01.PCG", {.aliases = {"DK.PCG"}}).aliases, std::vector<std::string>{"DK.PCG"});
  EXPECT_TRUE(bank("PA4X", "PCG", "USERDK02.PCG").aliases.empty());
  // PA5X banks page by 10 slots and PA4X by 8. Slot counts come from models::slots_for_cat for the
  // category and model.
  EXPECT_EQ(bank("PA5X", "STY", "USER01.STG").slots_per_page, 10);
  EXPECT_EQ(bank("PA4X", "STY", "USER01.STY").slots_per_page, 8);
  EXPECT_EQ(bank("PA4X", "STY", "USER01.STY").slots, models::slots_for_cat("STY", "PA4X"));
  const BankDef n = bank("PA4X", "STY", "USER01.STY", {.confirmed = false, .note = "n"});
  EXPECT_FALSE(n.confirmed);
  EXPECT_EQ(n.note, "n");
}

TEST(layouts_rules, file_lists_columns_tab_labels_and_g2_aliases) {
  // Numbers are zero-padded to two digits; wider numbers such as 100 are written whole. The span
  // overload keeps the given order, and a range whose first number passes its last is empty.
  EXPECT_EQ(detail::files("BANK", ".STY", 1, 3), (std::vector<std::string>{"BANK01.STY", "BANK02.STY", "BANK03.STY"}));
  const int nums[] = {100, 7};
  EXPECT_EQ(detail::files("BANK", ".STY", nums), (std::vector<std::string>{"BANK100.STY", "BANK07.STY"}));
  EXPECT_TRUE(detail::files("USER", ".STY", 1, 0).empty());

  // Builds PA4X style banks for a numbered run of one prefix.
  auto defs = [](std::string prefix, int first, int last) {
    std::vector<BankDef> v;
    for (const auto& f : detail::files(prefix, ".STY", first, last)) v.push_back(bank("PA4X", "STY", f));
    return v;
  };
  // split gives the left column the larger half: 10 become 5 and 5, 7 become 4 and 3, 1 stays on
  // the left. With the all-left flag all 7 stay left.
  for (auto [count, left] : {std::pair{2, 1}, {10, 5}, {7, 4}, {1, 1}, {0, 0}}) {
    const auto [l, r] = split(defs("BANK", 1, count));
    EXPECT_EQ(l.size(), size_t(left)) << count;
    EXPECT_EQ(r.size(), size_t(count - left)) << count;
  }
  EXPECT_EQ(split(defs("BANK", 1, 7), true).first.size(), 7u);

  using detail::tab_label;
  // With the flag set, named prefixes get fixed names such as FAVORITE, Drum Kits and User, while
  // BANK still shows its range. Without it the label is the title-cased prefix and the first/last
  // numbers, or a single number for one bank. LOCAL keeps its capitals, and an empty column gives
  // an empty label.
  EXPECT_EQ(tab_label(defs("FAVORITE", 1, 5), true), "FAVORITE");
  EXPECT_EQ(tab_label(defs("FAVORITE", 1, 5), false), "Favorite 1/5");
  EXPECT_EQ(tab_label(defs("FAVORITE", 11, 12), false), "Favorite 11/12");
  EXPECT_EQ(tab_label(defs("USERDK", 1, 3), true), "Drum Kits");
  EXPECT_EQ(tab_label(defs("USERDK", 1, 3), false), "Drum Kit 1/3");
  EXPECT_EQ(tab_label(defs("USER", 1, 3), true), "User");
  EXPECT_EQ(tab_label(defs("BANK", 1, 8), true), "Bank 1/8");
  EXPECT_EQ(tab_label(defs("BANK", 5, 5), false), "Bank 5");
  EXPECT_EQ(tab_label(defs("LOCAL", 1, 4), false), "LOCAL 1/4");
  EXPECT_EQ(tab_label({}, false), "");

  using detail::aliases;
  // G2 aliases map style BANK18 to BANK20 onto USER01 to USER03: BANK20 on PA800 gets USER03.
  // Performance banks, banks below 18 and PA3X get none.
  EXPECT_EQ(aliases("PA2X", "STY", "BANK18.STY"), std::vector<std::string>{"USER01.STY"});
  EXPECT_EQ(aliases("PA800", "STY", "BANK20.STY"), std::vector<std::string>{"USER03.STY"});
  EXPECT_TRUE(aliases("PA2X", "PRF", "BANK18.PRF").empty());
  EXPECT_TRUE(aliases("PA2X", "STY", "BANK17.STY").empty());
  EXPECT_TRUE(aliases("PA3X", "STY", "BANK18.STY").empty());
}

// ---------------------------------------------------------------------------
// Automatic builder

std::vector<BankDef> banks_of(std::string_view model, std::string_view cat,
                              std::initializer_list<std::pair<std::string, std::pair<int, int>>> runs) {
  // Runs are appended in the order given, so one list can interleave prefixes for the grouping
  // tests below.
  std::vector<BankDef> v;
  for (const auto& [prefix, range] : runs)
    for (const auto& f : detail::files(prefix, fmt::format(".{}", cat), range.first, range.second))
      v.push_back(bank(model, cat, f));
  return v;
}

TEST(layouts_auto, tabs_of_one_category) {
  using detail::auto_groups;
  // No banks give no groups and no tab bar.
  EXPECT_TRUE(auto_groups({}).groups.empty());
  EXPECT_FALSE(auto_groups({}).tabs);

  // Ten banks fit one unnamed, confirmed group without tabs.
  const auto ten = auto_groups(banks_of("PA4X", "STY", {{"BANK", {1, 10}}}));
  ASSERT_EQ(ten.groups.size(), 1u);
  EXPECT_FALSE(ten.tabs);
  EXPECT_EQ(ten.groups[0].label, "");
  EXPECT_TRUE(ten.groups[0].confirmed);
  EXPECT_TRUE(ten.groups[0].note.empty());

  // An eleventh bank turns on tabs of at most ten banks, each labelled by its range, unconfirmed
  // and noted. The second tab holds bank 11 alone.
  const auto eleven = auto_groups(banks_of("PA4X", "STY", {{"BANK", {1, 11}}}));
  ASSERT_EQ(eleven.groups.size(), 2u);
  EXPECT_TRUE(eleven.tabs);
  EXPECT_EQ(eleven.groups[0].label, "Bank 1/10");
  EXPECT_EQ(eleven.groups[1].label, "Bank 11");
  EXPECT_FALSE(eleven.groups[0].confirmed);
  EXPECT_FALSE(eleven.groups[0].note.empty());
  EXPECT_EQ(eleven.groups[1].banks().size(), 1u);

  // Each prefix run becomes its own tab, even when FAVORITE comes back after USER.
  const auto runs =
      auto_groups(banks_of("PA4X", "STY", {{"FAVORITE", {1, 5}}, {"USER", {1, 3}}, {"FAVORITE", {6, 9}}}));
  std::vector<std::string> labels;
  for (const auto& g : runs.groups) labels.push_back(g.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"FAVORITE", "User", "FAVORITE"}));

  // A cap of 999 keeps 30 banks in one tab. The seven USER banks stay one tab under a cap of 5,
  // yet tabs is still set.
  EXPECT_FALSE(auto_groups(banks_of("PA4X", "STY", {{"BANK", {1, 30}}}), {.max_per_tab = 999}).tabs);
  const auto seven = auto_groups(banks_of("PA4X", "STY", {{"USER", {1, 7}}}), {.max_per_tab = 5});
  ASSERT_EQ(seven.groups.size(), 1u);
  EXPECT_TRUE(seven.tabs);
  EXPECT_EQ(seven.groups[0].label, "User");
  EXPECT_EQ(seven.groups[0].banks().size(), 7u);

  // The all-left and confirmed options put all twelve banks in the left column and leave the group
  // confirmed without a note.
  const auto confirmed =
      auto_groups(banks_of("PA4X", "STY", {{"BANK", {1, 12}}}), {.all_left = true, .confirmed = true});
  EXPECT_TRUE(confirmed.groups[0].confirmed);
  EXPECT_TRUE(confirmed.groups[0].note.empty());
  EXPECT_TRUE(confirmed.groups[0].right.empty());
}

TEST(layouts_auto, worked_example_of_a_first_generation_profile) {
  // Automatic build for PA80. Styles split into tabs of ten by number, plus a User tab, all
  // unconfirmed and noted. Performances give 1/10 and 11/20. Pads are disabled.
  const ModelLayout l = detail::build_auto("PA80", "G1");
  const SectionLayout sty = l.section("STY");
  ASSERT_EQ(sty.groups.size(), 3u);
  EXPECT_EQ(sty.groups[0].label, "Bank 1/10");
  EXPECT_EQ(sty.groups[1].label, "Bank 11/16");
  EXPECT_EQ(sty.groups[2].label, "User");
  for (const auto& g : sty.groups) {
    EXPECT_FALSE(g.confirmed);
    EXPECT_FALSE(g.note.empty());
  }
  EXPECT_TRUE(sty.show_group_tabs);
  const SectionLayout prf = l.section("PRF");
  ASSERT_EQ(prf.groups.size(), 2u);
  EXPECT_EQ(prf.groups[1].label, "Bank 11/20");
  EXPECT_EQ(prf.title, "PERFORMANCE");
  EXPECT_FALSE(l.section("PAD").enabled);  // the PA80 has no pads
  EXPECT_EQ(l.sources.size(), 4u);
  EXPECT_EQ(l.group, 1);
  EXPECT_EQ(l.memory_tiers, (std::vector<int>{8, 16}));
}

TEST(layouts_auto, profiles_by_family) {
  // Returns the profile's file names for one category, or an empty list when the profile lacks it.
  auto profile = [](std::string_view model, std::string_view cat) {
    for (const auto& [key, names] : detail::profile_files(model))
      if (key == cat) return names;
    return std::vector<std::string>{};
  };
  std::vector<std::string> keys;
  for (const auto& [key, names] : detail::profile_files("PA3X")) keys.push_back(key);
  // Profiles list categories in the order STY, PRF, PAD, PCG.
  EXPECT_EQ(keys, (std::vector<std::string>{"STY", "PRF", "PAD", "PCG"}));
  EXPECT_EQ(profile("PA2X", "STY").back(), "BANK20.STY");
  EXPECT_EQ(profile("PA2X", "STY").front(), "FAVORITE01.STY");
  // Counts differ by family: PA500 profiles two user style banks, PA300 eight favourites and three
  // users, and PA5X uses its own extensions. The PA4X lists follow models::bank_counts_for_model:
  // PCG is sounds plus drum kits, and STY is ten favourites plus the style count.
  EXPECT_EQ(profile("PA500", "STY"), (std::vector<std::string>{"BANK15.STY", "BANK16.STY"}));
  EXPECT_EQ(profile("PA300", "STY").size(), 8u + 3u);
  EXPECT_TRUE(profile("PA300", "PRF").empty());
  EXPECT_TRUE(profile("PA3XLE", "PRF").empty());
  EXPECT_EQ(profile("PA900", "PRF").size(), 16u);
  EXPECT_EQ(profile("PA700", "STY").size(), 12u);
  EXPECT_EQ(profile("PA5X", "PAD").front(), "USER01.PDC");
  EXPECT_EQ(profile("PA5X", "STY").front(), "FAVORITE01.STG");
  EXPECT_EQ(profile("PA5X", "PRF").front(), "USER01.KSC");
  const auto c = models::bank_counts_for_model("PA4X");
  EXPECT_EQ(profile("PA4X", "PCG").size(), size_t(c.sounds + c.drum_kits));
  EXPECT_EQ(profile("PA4X", "PRF").size(), size_t(c.performances));
  EXPECT_EQ(profile("PA4X", "STY").size(), size_t(10 + c.styles));
  EXPECT_TRUE(profile("PA80", "PAD").empty());
}

TEST(layouts_auto, pages_titles_overrides_and_sources) {
  // A model without performances keeps a disabled, noted PRF section that still carries the
  // PERFORMANCE title.
  const ModelLayout pa3xle = detail::build_auto("PA3XLE", "T");
  const SectionLayout prf = pa3xle.section("PRF");
  EXPECT_FALSE(prf.enabled);
  EXPECT_TRUE(prf.groups.empty());
  EXPECT_FALSE(prf.note.empty());
  EXPECT_EQ(prf.title, "PERFORMANCE");
  EXPECT_EQ(detail::build_auto("PA4X", "T").section("PRF").title, "KBD SET");
  EXPECT_EQ(detail::prf_title("PA5X"), "KBD SET");
  EXPECT_EQ(detail::prf_title("PA2X"), "PERFORMANCE");

  // An override replaces its whole section while the key order stays. Extra sources are appended
  // after the four built ones, so "a" is at index 4 of 6.
  const SectionLayout mine{.cat = "PRF", .title = "MINE"};
  const ModelLayout o =
      detail::build_auto("PA4X", "T", {.overrides = SectionMap{{"PRF", mine}}, .extra_sources = {"a", "b"}});
  EXPECT_EQ(o.sections.keys(), (std::vector<std::string>{"STY", "PRF", "PAD", "PCG"}));
  EXPECT_EQ(*o.sections.find("PRF"), mine);
  EXPECT_EQ(o.sources.size(), 6u);
  EXPECT_EQ(o.sources[4], "a");
  // An empty override map gives the same layout as no overrides.
  const ModelLayout empty = detail::build_auto("PA4X", "T", {.overrides = SectionMap{}});
  EXPECT_EQ(empty, detail::build_auto("PA4X", "T"));
}

// ---------------------------------------------------------------------------
// G1 and PA1X layouts: the tab tables, in their " to " notation

TEST(layouts_g1, tabs_as_the_table_gives_them) {
  // Every basic G1 model must give this table in the " to " notation. The User row lists USER01
  // and USER02 separately because two files are below kTo's min_run of 3.
  for (auto id : models::G1_BASIC) {
    expect_tabs(lay(id), kTo,
                {
                    {"STY", "Bank 1/8", "BANK01.STY to BANK04.STY / BANK05.STY to BANK08.STY", true, ""},
                    {"STY", "Bank 9/16", "BANK09.STY to BANK12.STY / BANK13.STY to BANK16.STY", false,
                     "contents assumed 9-12 | 13-16"},
                    {"STY", "User", "USER01.STY, USER02.STY / USER03.STY", true, ""},
                    {"PRF", "Bank 1/10", "BANK01.PRF to BANK05.PRF / BANK06.PRF to BANK10.PRF", true, ""},
                    {"PRF", "Bank 11/20", "BANK11.PRF to BANK15.PRF / BANK16.PRF to BANK20.PRF", true, ""},
                    {"PCG", "User", "USER01.PCG, USER02.PCG / USERDK01.PCG", true, ""},
                });
  }
}

TEST(layouts_g1, pages_banks_and_memory) {
  // Details of the G1 layout beyond its tabs, read from PA80.
  const ModelLayout& l = lay("PA80");
  EXPECT_EQ(l.target_label, "PA50 / PA60 / PA80 / microArranger");
  EXPECT_EQ(l.sections.keys(), (std::vector<std::string>{"STY", "PRF", "PAD", "PCG"}));
  const SectionLayout pad = l.section("PAD");
  EXPECT_FALSE(pad.enabled);
  EXPECT_TRUE(pad.groups.empty());
  EXPECT_FALSE(pad.note.empty());
  const SectionLayout pcg = l.section("PCG");
  EXPECT_EQ(pcg.big_title, "USER SOUND");
  EXPECT_FALSE(pcg.show_group_tabs);
  EXPECT_EQ(pcg.tools, std::vector<std::string>{"RE-MAP MODE"});
  EXPECT_EQ(pcg.sidebar_tools, std::vector<std::string>{"User DK Report"});
  for (const auto& [cat, s] : l.sections)
    EXPECT_EQ(s.section_headers, cat == "PAD") << cat;  // the disabled page keeps the defaults

  const auto prf = l.section("PRF").banks();
  // Ten named factory performance banks come first, then Bank 11 to 17, then the user banks at 18
  // to 20.
  EXPECT_EQ(labels_of(prf),
            (std::vector<std::string>{"Piano",      "E. Piano", "Mallet & Bell",   "Accordion",       "Organ",
                                      "Digi Organ", "Guitar",   "Strings & Vocal", "Trumpet & Trbn.", "Brass",
                                      "Bank 11",    "Bank 12",  "Bank 13",         "Bank 14",         "Bank 15",
                                      "Bank 16",    "Bank 17",  "User 1",          "User 2",          "UserDK"}));
  // Banks 1 to 17 are factory. Only the named first ten and the three user banks are confirmed, so
  // Bank 11 to 17 are the unconfirmed ones.
  for (size_t i = 0; i < prf.size(); ++i) {
    EXPECT_EQ(prf[i].factory, i < 17) << prf[i].file;
    EXPECT_EQ(prf[i].confirmed, i < 10 || i >= 17) << prf[i].file;
  }
  EXPECT_EQ(prf[19].section, "Drum Kits");
  EXPECT_EQ(prf[17].section, "User Banks");
  for (const auto& b : l.section("STY").banks()) EXPECT_FALSE(b.factory);
  const auto dk = l.section("PCG").banks().back();
  EXPECT_EQ(dk.label, "User DK");
  EXPECT_EQ(dk.aliases, std::vector<std::string>{"USERDK.PCG"});

  EXPECT_EQ(l.memory_tiers, (std::vector<int>{8, 16}));
  EXPECT_EQ(l.default_tier_mb, 8);
  EXPECT_EQ(l.sample_cap, 12672);
  EXPECT_EQ(l.group, 1);
  ASSERT_FALSE(l.sources.empty());
  // The first source starts with the SCREENSHOT constant and " (".
  EXPECT_TRUE(l.sources[0].starts_with(fmt::format("{} (", SCREENSHOT)));
  // The catalogue's G1_LAYOUT pointer is the same object that find returns for PA80.
  EXPECT_EQ(catalogue().G1_LAYOUT, catalogue().find("PA80"));
}

TEST(layouts_pa1x, tabs_as_the_table_gives_them) {
  for (auto id : models::PA1X_FAMILY) {
    const ModelLayout& l = lay(id);
    // Against G1, the PA1X tables mark all three style tabs unconfirmed and add the three factory
    // and user pad tabs.
    expect_tabs(l, kTo,
                {
                    {"STY", "Bank 1/8", "BANK01.STY to BANK04.STY / BANK05.STY to BANK08.STY", false, "*"},
                    {"STY", "Bank 9/16", "BANK09.STY to BANK12.STY / BANK13.STY to BANK16.STY", false, "*"},
                    {"STY", "User", "USER01.STY, USER02.STY / USER03.STY", false, "*"},
                    {"PRF", "Bank 1/10", "BANK01.PRF to BANK05.PRF / BANK06.PRF to BANK10.PRF", true, ""},
                    {"PRF", "Bank 11/20", "BANK11.PRF to BANK15.PRF / BANK16.PRF to BANK20.PRF", true, ""},
                    {"PAD", "HIT", "BANK01.PAD to BANK05.PAD / BANK06.PAD to BANK10.PAD", true,
                     "factory hit pads (BANK01-10.PAD)"},
                    {"PAD", "SEQUENCE", "BANK11.PAD to BANK15.PAD / BANK16.PAD to BANK20.PAD", true,
                     "factory sequence pads (BANK11-20.PAD)"},
                    {"PAD", "USER", "USER01.PAD to USER05.PAD / USER06.PAD to USER10.PAD", true, ""},
                    {"PCG", "User", "USER01.PCG, USER02.PCG / USERDK01.PCG", true, ""},
                });
    const auto& sty = l.section("STY").groups;
    // All three style tabs share one note text.
    EXPECT_EQ(sty[0].note, sty[1].note);
    EXPECT_EQ(sty[1].note, sty[2].note);
    EXPECT_EQ(l.section("PRF").banks()[19].label, "User DK");
    EXPECT_EQ(l.target_label, "PA1X / PA1X Pro / PA1X Pro Elite");
    EXPECT_EQ(l.memory_tiers, std::vector<int>{32});
    EXPECT_EQ(l.default_tier_mb, 32);
    EXPECT_EQ(l.sample_cap, 12672);
  }
}

TEST(layouts_notes, unconfirmed_items_of_first_generation_layouts) {
  // Tab notes of a section come before its bank notes. For PA80 that is the Bank 9/16 tab, the
  // eight banks 9 to 16 at positions 1 to 8, then the seven performance banks 11 to 17 at 9 to 15,
  // 16 items in all.
  const auto g1 = unconfirmed_items(lay("PA80"));
  ASSERT_EQ(g1.size(), 16u);
  EXPECT_EQ(g1[0], "STYLE tab 'Bank 9/16': contents assumed 9-12 | 13-16");
  EXPECT_TRUE(g1[1].starts_with("STYLE Bank 9 (BANK09.STY): Bank 9-16 "));
  EXPECT_TRUE(g1[8].starts_with("STYLE Bank 16 (BANK16.STY): "));
  EXPECT_TRUE(g1[9].starts_with("PERFORMANCE Bank 11 (BANK11.PRF): bank name "));
  EXPECT_TRUE(g1[15].starts_with("PERFORMANCE Bank 17 (BANK17.PRF): "));

  // For PA1X: three style tab notes, then the three unconfirmed user style banks.
  const auto pa1x = unconfirmed_items(lay("PA1X"));
  ASSERT_EQ(pa1x.size(), 6u);
  EXPECT_TRUE(pa1x[0].starts_with("STYLE tab 'Bank 1/8': "));
  EXPECT_TRUE(pa1x[1].starts_with("STYLE tab 'Bank 9/16': "));
  EXPECT_TRUE(pa1x[2].starts_with("STYLE tab 'User': "));
  EXPECT_TRUE(pa1x[3].starts_with("STYLE User 1 (USER01.STY): "));
  EXPECT_TRUE(pa1x[5].starts_with("STYLE User 3 (USER03.STY): "));

  const BankDef sure{.file = "A.STY", .label = "A", .slots = 1};
  const BankDef unsure{.file = "B.STY", .label = "B", .slots = 1, .confirmed = false};
  // Tab "t" is unconfirmed over a confirmed bank, and tab "u" is confirmed over an unconfirmed
  // bank. Each gives exactly one line, and a missing note is written "unverified".
  const ModelLayout l{
      .key = "X",
      .target_label = "X",
      .models = {"X"},
      .sections = {{"STY", SectionLayout{.cat = "STY",
                                         .title = "STYLE",
                                         .groups = {BankGroup{.label = "t", .left = {sure}, .confirmed = false},
                                                    BankGroup{.label = "u", .left = {unsure}}}}}},
      .sample_cap = 1};
  EXPECT_EQ(unconfirmed_items(l),
            (std::vector<std::string>{"STYLE tab 't': unverified", "STYLE B (B.STY): unverified"}));
  // A layout with no sections has nothing unconfirmed.
  const ModelLayout sure_only{.key = "X", .target_label = "X", .models = {"X"}, .sample_cap = 1};
  EXPECT_TRUE(unconfirmed_items(sure_only).empty());
}

// ---------------------------------------------------------------------------
// Factory pad groups

TEST(layouts_pads, factory_pad_tabs) {
  // Without the flag there are only the HIT and SEQUENCE tabs. With it a LOCAL tab of LOCAL01 to
  // LOCAL10 follows: the tab is unconfirmed and noted, while its banks are confirmed, non-factory
  // and under "Banks".
  const auto two = detail::factory_pad_groups("PA2X", false);
  ASSERT_EQ(two.size(), 2u);
  const auto three = detail::factory_pad_groups("PA4X", true);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(fold_tab(three[0], kShort), "BANK01\u201305 / BANK06\u201310");
  EXPECT_EQ(fold_tab(three[1], kShort), "BANK11\u201315 / BANK16\u201320");
  EXPECT_EQ(fold_tab(three[2], kShort), "LOCAL01\u201305 / LOCAL06\u201310");
  EXPECT_EQ(labels_of(three[1].left),
            (std::vector<std::string>{"Bank 11", "Bank 12", "Bank 13", "Bank 14", "Bank 15"}));
  EXPECT_EQ(three[2].banks().back().label, "Local 10");
  EXPECT_FALSE(three[2].confirmed);
  EXPECT_FALSE(three[2].note.empty());
  for (const auto& g : three)
    for (const auto& b : g.banks()) {
      EXPECT_TRUE(b.confirmed);
      EXPECT_FALSE(b.factory);
      EXPECT_EQ(b.section, "Banks");
    }
  // PA5X pad banks page by 10.
  EXPECT_EQ(detail::factory_pad_groups("PA5X", true)[0].left[0].slots_per_page, 10);
  const auto items = unconfirmed_items(lay("PA4X"));
  // The LOCAL tab is the only PAD line among the PA4X unconfirmed items.
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& s) { return s.starts_with("PAD "); }), 1);
}

// ---------------------------------------------------------------------------
// G2 and PA3X layouts

TEST(layouts_g2, tabs_banks_and_aliases) {
  for (auto id : models::G2_BANK_FAMILY) {
    const ModelLayout& l = lay(id);
    EXPECT_EQ(l.target_label, "PA2X / PA800");
    // Both G2 models must give this table in the short notation. Only the first style tab is
    // unconfirmed.
    expect_tabs(
        l, kShort,
        {
            {"STY", "Bank 1/10", "BANK01\u201305 / BANK06\u201310", false, "*"},
            {"STY", "Bank 11/20", "BANK11\u201315 / BANK16\u201320", true, ""},
            {"STY", "FAVORITE", "FAVORITE01\u201305 / FAVORITE06\u201310", true, ""},
            {"PRF", "Bank 1/10", "BANK01\u201305 / BANK06\u201310", true, ""},
            {"PRF", "Bank 11/20", "BANK11\u201315 / BANK16\u201320", true, ""},
            {"PAD", "HIT", "BANK01\u201305 / BANK06\u201310", true, "factory hit pads (BANK01-10.PAD)"},
            {"PAD", "SEQUENCE", "BANK11\u201315 / BANK16\u201320", true, "factory sequence pads (BANK11-20.PAD)"},
            {"PAD", "USER", "USER01\u201305 / USER06\u201310", true, ""},
            {"PCG", "User", "USER01\u201302 / USERDK01", true, ""},
        });
    // BANK18 to BANK20 in the right column of styles 11/20 are the user banks, labelled User 1 to
    // 3 and aliased to USER01 to USER03.
    const auto user_styles = tab_of(l, "STY", "Bank 11/20").right;
    ASSERT_EQ(user_styles.size(), 5u);
    EXPECT_EQ(labels_of(user_styles), (std::vector<std::string>{"Bank 16", "Bank 17", "User 1", "User 2", "User 3"}));
    EXPECT_EQ(user_styles[2].aliases, std::vector<std::string>{"USER01.STY"});
    EXPECT_EQ(user_styles[4].aliases, std::vector<std::string>{"USER03.STY"});
    EXPECT_EQ(user_styles[4].section, "User Banks");
    // Performance BANK20 is the drum-kit bank. BANK17 is the last factory bank and BANK18 the
    // first user bank.
    const auto prf = l.section("PRF").banks();
    EXPECT_EQ(prf[19].label, "User DK");
    EXPECT_EQ(prf[19].section, "Drum Kits");
    EXPECT_TRUE(prf[16].factory);
    EXPECT_FALSE(prf[17].factory);
    EXPECT_EQ(l.section("STY").banks()[0].label, "Bank 1");
    EXPECT_EQ(tab_of(l, "STY", "FAVORITE").left[0].label, "Fav 1");
  }
  // The G2 builder adds the style aliases only for the G2 models; built for PA3X, bank 18 has
  // none.
  EXPECT_TRUE(detail::g2_bank("PA3X", "x").section("STY").banks()[17].aliases.empty());
}

// The yield table of the PA3X builder: left / right per tab, extensions left out.
TEST(layouts_pa3x, yield_table) {
  struct Row {
    std::string key, prf_factory, fav_user, pad_user, pcg, target;
  };
  // The Fav/User tab shared by every model with twelve favourites: eight on the left, then four
  // favourites followed by three user banks on the right.
  const std::string fav12 = "FAVORITE01\u201308 / FAVORITE09\u201312, USER01\u201303";
  // One row per model: the PRF Factory, STY Fav/User, PAD USER and unnamed PCG tabs in short
  // notation, and the target label. PA600QT shares the PA600 label, and PA3XLE displays as "PA3X
  // Le".
  const Row rows[] = {
      {"PA3X", "BANK01\u201308 / BANK09\u201316", fav12, "USER01\u201305 / USER06\u201310",
       "USER01\u201303 / USER04, USERDK01", "PA3X"},
      {"PA600", "BANK01\u201304 / BANK05\u201308", fav12, "USER01\u201305 / USER06\u201310",
       "USER01\u201302 / USERDK01", "PA600"},
      {"PA600QT", "BANK01\u201304 / BANK05\u201308", fav12, "USER01\u201305 / USER06\u201310",
       "USER01\u201302 / USERDK01", "PA600"},
      {"PA300", "BANK01\u201303 / BANK04\u201306", "FAVORITE01\u201308 / USER01\u201303",
       "USER01\u201304 / USER05\u201308", "USER01\u201302 / USERDK01", "PA300"},
      {"PA3XLE", "BANK01\u201304 / BANK05\u201308", fav12, "USER01\u201305 / USER06\u201310",
       "USER01\u201303 / USER04, USERDK01", "PA3X Le"},
      {"PA900", "BANK01\u201304 / BANK05\u201308", fav12, "USER01\u201305 / USER06\u201310",
       "USER01\u201303 / USER04, USERDK01", "PA900"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.key);
    const ModelLayout& l = lay(r.key);
    EXPECT_EQ(fold_tab(tab_of(l, "PRF", "Factory"), kShort), r.prf_factory);
    EXPECT_EQ(fold_tab(tab_of(l, "STY", "Fav/User"), kShort), r.fav_user);
    EXPECT_EQ(fold_tab(tab_of(l, "PAD", "USER"), kShort), r.pad_user);
    EXPECT_EQ(fold_tab(tab_of(l, "PCG", ""), kShort), r.pcg);
    EXPECT_EQ(l.target_label, r.target);
    // The style Factory tab is the same on every model: BANK01 to BANK15 split 8 and 7, with the
    // note "factory banks".
    EXPECT_EQ(fold_tab(tab_of(l, "STY", "Factory"), kShort), "BANK01\u201308 / BANK09\u201315");
    EXPECT_EQ(tab_of(l, "STY", "Factory").note, "factory banks");
    // Pad tabs come in the order HIT, SEQUENCE, LOCAL, USER on every model.
    std::vector<std::string> pad_tabs;
    for (const auto& g : l.section("PAD").groups) pad_tabs.push_back(g.label);
    EXPECT_EQ(pad_tabs, (std::vector<std::string>{"HIT", "SEQUENCE", "LOCAL", "USER"}));
  }
}

TEST(layouts_pa3x, banks_and_factory_flags) {
  // PA3X performances are factory through Ethnic at index 13; Bass and Drum & SFX at 14 and 15 are
  // not. On PA600 and PA300 every performance bank is factory.
  const ModelLayout& l = lay("PA3X");
  const auto prf = l.section("PRF").banks();
  ASSERT_EQ(prf.size(), 16u);
  EXPECT_EQ(prf[13].label, "Ethnic");
  EXPECT_EQ(prf[14].label, "Bass");
  EXPECT_TRUE(prf[13].factory);
  EXPECT_FALSE(prf[14].factory);
  EXPECT_FALSE(prf[15].factory);
  EXPECT_EQ(prf[15].label, "Drum & SFX");
  for (const auto& b : tab_of(l, "STY", "Factory").banks()) EXPECT_TRUE(b.factory);
  const auto fav = tab_of(l, "STY", "Fav/User").banks();
  EXPECT_EQ(fav[0].label, "Favorite 1");
  EXPECT_EQ(fav[0].section, "Favorites");
  EXPECT_EQ(fav.back().label, "User 3");
  const auto pcg = tab_of(l, "PCG", "").banks();
  EXPECT_EQ(pcg.back().label, "User DK");
  EXPECT_EQ(pcg.back().aliases, std::vector<std::string>{"USERDK.PCG"});
  for (const auto& b : lay("PA600").section("PRF").banks()) EXPECT_TRUE(b.factory);
  for (const auto& b : lay("PA300").section("PRF").banks()) EXPECT_TRUE(b.factory);
}

TEST(layouts_pa3x, builder_edge_cases) {
  // Returns the left and right column sizes of one tab.
  auto cols = [](const ModelLayout& l, std::string_view cat, std::string_view label) {
    const auto& g = tab_of(l, cat, label);
    return std::pair{g.left.size(), g.right.size()};
  };
  // With 8 favourites the right column holds only the user banks. With none, the left column is
  // empty and the fold starts with " / ".
  EXPECT_EQ(fold_tab(tab_of(detail::pa3x("PA3X", {.favs = 8}), "STY", "Fav/User"), kShort),
            "FAVORITE01\u201308 / USER01\u201303");
  EXPECT_EQ(fold_tab(tab_of(detail::pa3x("PA3X", {.favs = 0}), "STY", "Fav/User"), kShort), " / USER01\u201303");
  static constexpr std::array<std::string_view, 7> seven = {"a", "b", "c", "d", "e", "f", "g"};
  // Seven performance names split 3 left and 4 right, and nine user pads 5 and 4. No names still
  // leave an empty Factory tab.
  EXPECT_EQ(cols(detail::pa3x("PA3X", {.prf_names = seven}), "PRF", "Factory"), (std::pair<size_t, size_t>{3, 4}));
  EXPECT_EQ(cols(detail::pa3x("PA3X", {.pad_n = 9}), "PAD", "USER"), (std::pair<size_t, size_t>{5, 4}));
  EXPECT_EQ(cols(detail::pa3x("PA3X", {.prf_names = {}}), "PRF", "Factory"), (std::pair<size_t, size_t>{0, 0}));
  // Extra PCG user banks continue on the right before USERDK01. With no users only the drum kit is
  // left, on the right.
  EXPECT_EQ(fold_tab(tab_of(detail::pa3x("PA3X", {.pcg_users = 6}), "PCG", ""), kShort),
            "USER01\u201303 / USER04\u201306, USERDK01");
  EXPECT_EQ(fold_tab(tab_of(detail::pa3x("PA3X", {.pcg_users = 0}), "PCG", ""), kShort), " / USERDK01");
  // A model missing from the memory tables gets no tiers, the default sample cap and a default
  // tier of 0.
  const ModelLayout unlisted = detail::pa3x("PA9");
  EXPECT_TRUE(unlisted.memory_tiers.empty());
  EXPECT_EQ(unlisted.sample_cap, DEFAULT_SAMPLE_CAP);
  EXPECT_EQ(unlisted.default_tier_mb, 0);
}

// ---------------------------------------------------------------------------
// PA4X and PA700 layouts

TEST(layouts_pa4x, direct_call_table) {
  // Every PA4X performance tab holds 11 banks split 6 and 5. PCG puts the sound banks left and the
  // drum kits right.
  const ModelLayout& l = lay("PA4X");
  EXPECT_EQ(fold_tab(tab_of(l, "PRF", "Factory"), kShort), "BANK01\u201306 / BANK07\u201311");
  EXPECT_EQ(fold_tab(tab_of(l, "PRF", "User"), kShort), "USER01\u201306 / USER07\u201311");
  EXPECT_EQ(fold_tab(tab_of(l, "PRF", "LOCAL"), kShort), "LOCAL01\u201306 / LOCAL07\u201311");
  EXPECT_EQ(fold_tab(tab_of(l, "PCG", ""), kShort), "USER01\u201306 / USERDK01\u201303");
}

TEST(layouts_pa4x, tabs_and_banks) {
  const ModelLayout& l = lay("PA4X");
  // The full PA4X table in the dash notation. The Fav/User right column folds FAVORITE08 to 10 and
  // USER01 to 03 as two runs, because the prefix changes.
  expect_tabs(
      l, kDash,
      {
          {"STY", "Factory", "BANK01.STY\u2013BANK07.STY / BANK08.STY\u2013BANK13.STY", true, ""},
          {"STY", "Fav/User",
           "FAVORITE01.STY\u2013FAVORITE07.STY / FAVORITE08.STY\u2013FAVORITE10.STY, USER01.STY\u2013USER03.STY", true,
           ""},
          {"STY", "LOCAL", "LOCAL01.STY\u2013LOCAL07.STY / LOCAL08.STY\u2013LOCAL13.STY", true, ""},
          {"PRF", "Factory", "BANK01.PRF\u2013BANK06.PRF / BANK07.PRF\u2013BANK11.PRF", true, ""},
          {"PRF", "User", "USER01.PRF\u2013USER06.PRF / USER07.PRF\u2013USER11.PRF", true, ""},
          {"PRF", "LOCAL", "LOCAL01.PRF\u2013LOCAL06.PRF / LOCAL07.PRF\u2013LOCAL11.PRF", true, ""},
          {"PAD", "HIT", "BANK01.PAD\u2013BANK05.PAD / BANK06.PAD\u2013BANK10.PAD", true,
           "factory hit pads (BANK01-10.PAD)"},
          {"PAD", "SEQUENCE", "BANK11.PAD\u2013BANK15.PAD / BANK16.PAD\u2013BANK20.PAD", true,
           "factory sequence pads (BANK11-20.PAD)"},
          {"PAD", "LOCAL", "LOCAL01.PAD\u2013LOCAL05.PAD / LOCAL06.PAD\u2013LOCAL10.PAD", false, "*"},
          {"PAD", "USER", "USER01.PAD\u2013USER05.PAD / USER06.PAD\u2013USER10.PAD", true, ""},
          {"PCG", "", "USER01.PCG\u2013USER06.PCG / USERDK01.PCG\u2013USERDK03.PCG", true, ""},
      });
  EXPECT_EQ(l.section("PRF").title, "KBD SET");
  EXPECT_EQ(l.memory_tiers, (std::vector<int>{400, 1536}));
  EXPECT_EQ(l.sample_cap, 15048);
  EXPECT_EQ(l.default_tier_mb, 1536);

  // Bank rows: files, labels, sections, factory, confirmed, note.
  struct Row {
    std::string cat, tab;
    bool right;
    size_t index;
    std::string file, label, section;
    bool factory, confirmed;
    std::string note;
  };
  const Row rows[] = {
      {"STY", "Factory", false, 0, "BANK01.STY", "Bank 1", "Banks", true, true, ""},
      {"STY", "Factory", true, 5, "BANK13.STY", "Bank 13", "Banks", true, true, ""},
      {"STY", "Fav/User", false, 0, "FAVORITE01.STY", "Favorite 1", "Favorites", false, true, ""},
      {"STY", "Fav/User", true, 3, "USER01.STY", "User 1", "User Banks", false, true, ""},
      {"STY", "LOCAL", true, 5, "LOCAL13.STY", "Local 13", "Banks", false, false, "LOCAL01-13.STY assumed"},
      {"PRF", "Factory", false, 0, "BANK01.PRF", "Bank 1", "Banks", true, true, ""},
      {"PRF", "User", true, 4, "USER11.PRF", "User 11", "User Banks", false, true, ""},
      {"PRF", "LOCAL", false, 0, "LOCAL01.PRF", "Local 1", "Banks", false, false, "LOCAL01-11.PRF assumed"},
      {"PAD", "USER", true, 4, "USER10.PAD", "User 10", "User Banks", false, true, ""},
      {"PCG", "", false, 5, "USER06.PCG", "User 6", "User Banks", false, true, ""},
      {"PCG", "", true, 0, "USERDK01.PCG", "Drum Kit 01", "Drum Kits", false, true, ""},
      {"PCG", "", true, 2, "USERDK03.PCG", "Drum Kit 03", "Drum Kits", false, true, ""},
  };
  // The index is asserted in range before col[r.index] is read.
  for (const auto& r : rows) {
    const auto& g = tab_of(l, r.cat, r.tab);
    const auto& col = r.right ? g.right : g.left;
    ASSERT_LT(r.index, col.size()) << r.file;
    const BankDef& b = col[r.index];
    SCOPED_TRACE(r.file);
    EXPECT_EQ(b.file, r.file);
    EXPECT_EQ(b.label, r.label);
    EXPECT_EQ(b.section, r.section);
    EXPECT_EQ(b.factory, r.factory);
    EXPECT_EQ(b.confirmed, r.confirmed);
    EXPECT_EQ(b.note, r.note);
    // Counter labels appear only on pad banks.
    EXPECT_TRUE(b.counter_label.empty() || r.cat == "PAD");
  }
  // Among the PCG banks only USERDK01.PCG carries an alias.
  for (const auto& b : l.section("PCG").banks()) EXPECT_EQ(b.aliases.empty(), b.file != "USERDK01.PCG") << b.file;
}

TEST(layouts_pa4x, builder_arguments) {
  // Returns the left and right column sizes of one tab.
  auto cols = [](const ModelLayout& l, std::string_view cat, std::string_view label) {
    const auto& g = tab_of(l, cat, label);
    return std::pair{g.left.size(), g.right.size()};
  };
  using P = std::pair<size_t, size_t>;
  // kbd sets the number of factory, user and local performance banks: 9 split 5 and 4. The LOCAL
  // note is still expected to read LOCAL01-11.PRF.
  const ModelLayout nine = detail::pa4x("PA4X", {.kbd = 9});
  EXPECT_EQ(fold_tab(tab_of(nine, "PRF", "Factory"), kShort), "BANK01\u201305 / BANK06\u201309");
  EXPECT_EQ(tab_of(nine, "PRF", "LOCAL").left[0].note, "LOCAL01-11.PRF assumed");
  // 10 banks split 5 and 5, and a single bank stays on the left.
  EXPECT_EQ(cols(detail::pa4x("PA4X", {.kbd = 10}), "PRF", "User"), (P{5, 5}));
  EXPECT_EQ(cols(detail::pa4x("PA4X", {.kbd = 1}), "PRF", "User"), (P{1, 0}));
  // pcg_users and dk size the two PCG columns independently; either may be zero, leaving its
  // column empty.
  EXPECT_EQ(fold_tab(tab_of(detail::pa4x("PA4X", {.pcg_users = 4, .dk = 2}), "PCG", ""), kShort),
            "USER01\u201304 / USERDK01\u201302");
  EXPECT_EQ(cols(detail::pa4x("PA4X", {.dk = 0}), "PCG", ""), (P{6, 0}));
  EXPECT_EQ(cols(detail::pa4x("PA4X", {.pcg_users = 0}), "PCG", ""), (P{0, 3}));
  const ModelLayout unlisted = detail::pa4x("PA9");
  EXPECT_TRUE(unlisted.memory_tiers.empty());
  EXPECT_EQ(unlisted.sample_cap, DEFAULT_SAMPLE_CAP);
  // Called without arguments, the builder equals an explicit PA4X build with default options.
  EXPECT_EQ(detail::pa4x(), detail::pa4x("PA4X", {}));
}

TEST(layouts_pa700, style_tabs_replace_the_base_ones) {
  for (auto id : {"PA700", "PA1000"}) {
    const ModelLayout& l = lay(id);
    SCOPED_TRACE(id);
    EXPECT_EQ(l.target_label, id);
    EXPECT_EQ(l.sections.keys(), (std::vector<std::string>{"STY", "PRF", "PAD", "PCG"}));
    // The layout is wrapped with only its STY section so that expect_tabs, which compares every
    // row, checks the style tabs alone.
    expect_tabs(ModelLayout{.key = id,
                            .target_label = id,
                            .models = {id},
                            .sections = {{"STY", *l.sections.find("STY")}},
                            .sample_cap = 1},
                kShort,
                {
                    {"STY", "Factory", "BANK01\u201306 / BANK07\u201312", true, ""},
                    {"STY", "User", "USER01\u201306 / USER07\u201312", true, ""},
                    {"STY", "LOCAL", "LOCAL01\u201306 / LOCAL07\u201312", true, ""},
                });
    // Performance and PCG tabs keep the PA4X builder output for 9 keyboard sets, 4 users and 2
    // drum kits.
    EXPECT_EQ(fold_tab(tab_of(l, "PRF", "Factory"), kShort), "BANK01\u201305 / BANK06\u201309");
    EXPECT_EQ(fold_tab(tab_of(l, "PCG", ""), kShort), "USER01\u201304 / USERDK01\u201302");
    const auto local = tab_of(l, "STY", "LOCAL").banks();
    // Every local style bank is unconfirmed and carries the same note.
    for (const auto& b : local) {
      EXPECT_FALSE(b.confirmed);
      EXPECT_EQ(b.note, "LOCAL01-12.STY assumed");
    }
    EXPECT_EQ(local.back().label, "Local 12");
    for (const auto& b : tab_of(l, "STY", "Factory").banks()) EXPECT_TRUE(b.factory);
    EXPECT_EQ(tab_of(l, "STY", "User").banks().back().label, "User 12");
  }
  // pa700 must equal this PA4X build in performances and sources and differ only in its style
  // section.
  const ModelLayout base = detail::pa4x("PA700", {.kbd = 9, .pcg_users = 4, .dk = 2, .target = "PA700"});
  const ModelLayout built = detail::pa700();
  EXPECT_EQ(built.key, "PA700");
  EXPECT_EQ(*built.sections.find("PRF"), *base.sections.find("PRF"));
  EXPECT_NE(*built.sections.find("STY"), *base.sections.find("STY"));
  EXPECT_EQ(built.sources, base.sources);
  // The twelve unconfirmed local style banks are the only STYLE lines; the style tabs themselves
  // are confirmed.
  const auto items = unconfirmed_items(built);
  EXPECT_EQ(std::count_if(items.begin(), items.end(), [](const std::string& s) { return s.starts_with("STYLE "); }),
            12);
}

// ---------------------------------------------------------------------------
// Named pads

TEST(layouts_named_pads, named_pad_table) {
  // Row n of the named pad table: file, label and counter for the nth HIT, SEQUENCE and LOCAL
  // bank.
  struct Row {
    int n;
    std::string hit_file, hit_label, hit_counter, seq_file, seq_label, seq_counter, local_file, local_label,
        local_counter;
  };
  const Row rows[] = {
      {1, "BANK01.PAD", "Drum", "Bank 1", "BANK11.PAD", "Drum", "Bank 11", "LOCAL01.PAD", "Bank 1", "Local 1"},
      {2, "BANK02.PAD", "Percussion", "Bank 2", "BANK12.PAD", "Percussion", "Bank 12", "LOCAL02.PAD", "Bank 2",
       "Local 2"},
      {3, "BANK03.PAD", "World 1", "Bank 3", "BANK13.PAD", "Groove", "Bank 13", "LOCAL03.PAD", "Bank 3", "Local 3"},
      {4, "BANK04.PAD", "World 2", "Bank 4", "BANK14.PAD", "Bass", "Bank 14", "LOCAL04.PAD", "Bank 4", "Local 4"},
      {5, "BANK05.PAD", "Orchestral", "Bank 5", "BANK15.PAD", "Piano", "Bank 15", "LOCAL05.PAD", "Bank 5", "Local 5"},
      {6, "BANK06.PAD", "Synth & Pad", "Bank 6", "BANK16.PAD", "Guitar", "Bank 16", "LOCAL06.PAD", "Bank 6", "Local 6"},
      {7, "BANK07.PAD", "Voice", "Bank 7", "BANK17.PAD", "Orchestral", "Bank 17", "LOCAL07.PAD", "Bank 7", "Local 7"},
      {8, "BANK08.PAD", "Blocks", "Bank 8", "BANK18.PAD", "Solo", "Bank 18", "LOCAL08.PAD", "Bank 8", "Local 8"},
      {9, "BANK09.PAD", "Misc & SFX 1", "Bank 9", "BANK19.PAD", "Synth & Pad", "Bank 19", "LOCAL09.PAD", "Bank 9",
       "Local 9"},
      {10, "BANK10.PAD", "Misc & SFX 2", "Bank 10", "BANK20.PAD", "Misc & SFX", "Bank 20", "LOCAL10.PAD", "Bank 10",
       "Local 10"},
  };
  // Named pads apply to the PA3X family and the PA4X-based models. Their HIT and SEQUENCE banks
  // get instrument names while the counter keeps "Bank n". LOCAL banks are labelled "Bank n" with
  // counter "Local n".
  for (auto id : {"PA3X", "PA600", "PA600QT", "PA300", "PA3XLE", "PA900", "PA4X", "PA700", "PA1000"}) {
    const ModelLayout& l = lay(id);
    const auto& hit = tab_of(l, "PAD", "HIT");
    const auto& seq = tab_of(l, "PAD", "SEQUENCE");
    const auto& local = tab_of(l, "PAD", "LOCAL");
    ASSERT_EQ(hit.left.size(), 5u) << id;
    ASSERT_EQ(seq.right.size(), 5u) << id;
    for (const auto& r : rows) {
      SCOPED_TRACE(fmt::format("{} row {}", id, r.n));
      const size_t i = static_cast<size_t>(r.n - 1);
      // Rows 1 to 5 are in the left column and 6 to 10 in the right.
      auto at = [&](const BankGroup& g) -> const BankDef& { return i < 5 ? g.left[i] : g.right[i - 5]; };
      EXPECT_EQ(at(hit).file, r.hit_file);
      EXPECT_EQ(at(hit).label, r.hit_label);
      EXPECT_EQ(at(hit).counter_name(), r.hit_counter);
      EXPECT_EQ(at(seq).file, r.seq_file);
      EXPECT_EQ(at(seq).label, r.seq_label);
      EXPECT_EQ(at(seq).counter_label, r.seq_counter);
      EXPECT_EQ(at(local).file, r.local_file);
      EXPECT_EQ(at(local).label, r.local_label);
      EXPECT_EQ(at(local).counter_label, r.local_counter);
    }
    EXPECT_FALSE(local.confirmed) << id;
    EXPECT_EQ(tab_of(l, "PAD", "USER").banks()[0].label, "User 1") << id;
  }
  // On these models only LOCAL pads may carry a counter label.
  for (auto id : {"PA500", "PA588", "PA5X", "PA2X"})
    for (const auto& b : lay(id).section("PAD").banks())
      EXPECT_TRUE(b.counter_label.empty() || b.file.starts_with("LOCAL")) << id;
}

TEST(layouts_named_pads, other_tabs_and_the_input_stay_as_they_were) {
  // Naming works on a copy of its argument: the input compares equal to its earlier copy
  // afterwards. Only the HIT, SEQUENCE and LOCAL tabs change.
  const ModelLayout raw = detail::pa3x("PA3X");
  const ModelLayout before = raw;
  const ModelLayout named = detail::pa3x_named_pads(raw);
  EXPECT_EQ(raw, before);
  EXPECT_EQ(named.sections.keys(), raw.sections.keys());
  EXPECT_EQ(tab_of(named, "PAD", "USER"), tab_of(raw, "PAD", "USER"));
  EXPECT_EQ(*named.sections.find("STY"), *raw.sections.find("STY"));
  EXPECT_EQ(*named.sections.find("PCG"), *raw.sections.find("PCG"));
  EXPECT_EQ(tab_of(raw, "PAD", "HIT").left[2].label, "Bank 3");
  EXPECT_EQ(tab_of(named, "PAD", "HIT").left[2].label, "World 1");

  // Other cases of tab labels are left alone; a short LOCAL tab fills the left column.
  ModelLayout odd = raw;
  // section returns a copy, so the edited pads are written back with put.
  SectionLayout pads = odd.section("PAD");
  // Tab names are matched exactly, so "Hit" and "local" are left unnamed.
  pads.groups[0].label = "Hit";
  pads.groups[2].label = "local";
  // A LOCAL tab cut to two banks per column is appended as group 4. Naming gathers its four banks
  // into the left column with counters Local 1 to Local 4.
  BankGroup four = tab_of(raw, "PAD", "LOCAL");
  four.left.resize(2);
  four.right.resize(2);
  pads.groups.push_back(four);
  odd.sections.put("PAD", pads);
  const ModelLayout odd_named = detail::pa3x_named_pads(odd);
  const auto& groups = odd_named.section("PAD").groups;
  EXPECT_EQ(groups[0], pads.groups[0]);
  EXPECT_EQ(groups[2], pads.groups[2]);
  EXPECT_EQ(groups[4].left.size(), 4u);
  EXPECT_TRUE(groups[4].right.empty());
  EXPECT_EQ(groups[4].left[3].counter_label, "Local 4");

  // A PAD section without groups gives a layout equal to its input.
  ModelLayout plain = raw;
  plain.sections.put("PAD", SectionLayout{.cat = "PAD", .title = "PAD"});
  EXPECT_EQ(detail::pa3x_named_pads(plain), plain);
}

// ---------------------------------------------------------------------------
// PA500 layout: the tab table, in its dash notation

TEST(layouts_pa500, tabs_as_the_table_gives_them) {
  for (auto id : {"PA500", "PA588"}) {
    const ModelLayout& l = lay(id);
    // The PA500 table in dash notation. The LOCAL columns hold two files each, below kDash's
    // min_run, so they are listed one by one.
    expect_tabs(l, kDash,
                {
                    {"STY", "Bank 1/8", "BANK01.STY\u2013BANK04.STY / BANK05.STY\u2013BANK08.STY", true, ""},
                    {"STY", "Bank 9/16", "BANK09.STY\u2013BANK12.STY / BANK13.STY\u2013BANK16.STY", true, ""},
                    {"PRF", "BANK 1/8", "BANK01.PRF\u2013BANK04.PRF / BANK05.PRF\u2013BANK08.PRF", true, ""},
                    {"PRF", "BANK 9/16", "BANK09.PRF\u2013BANK12.PRF / BANK13.PRF\u2013BANK16.PRF", true, ""},
                    {"PAD", "HIT", "BANK01.PAD\u2013BANK05.PAD / BANK06.PAD\u2013BANK10.PAD", true,
                     "factory hit pads (BANK01-10.PAD)"},
                    {"PAD", "SEQUENCE", "BANK11.PAD\u2013BANK15.PAD / BANK16.PAD\u2013BANK20.PAD", true,
                     "factory sequence pads (BANK11-20.PAD)"},
                    {"PAD", "LOCAL", "LOCAL01.PAD, LOCAL02.PAD / LOCAL03.PAD, LOCAL04.PAD", false, "*"},
                    {"PAD", "USER", "USER01.PAD\u2013USER05.PAD / USER06.PAD\u2013USER10.PAD", true, ""},
                    {"PCG", "User", "USER01.PCG / USERDK01.PCG", true, ""},
                });
    EXPECT_EQ(l.target_label, "PA500 / PA588");
    EXPECT_EQ(l.key, id);
    EXPECT_EQ(l.models, std::vector<std::string>{id});
    EXPECT_EQ(l.memory_tiers, (std::vector<int>{8, 16}));
    EXPECT_EQ(l.sample_cap, 12672);
    EXPECT_EQ(l.default_tier_mb, 8);
  }
  // PA500 and PA588 share their sections and differ in key and models.
  EXPECT_EQ(lay("PA500").sections, lay("PA588").sections);
}

TEST(layouts_pa500, banks) {
  const ModelLayout& l = lay("PA500");
  // Style BANK15 and BANK16 are the two user banks; no style bank is factory.
  const auto sty = l.section("STY").banks();
  EXPECT_EQ(sty[13].label, "Bank 14");
  EXPECT_EQ(sty[14].label, "User 1");
  EXPECT_EQ(sty[15].label, "User 2");
  EXPECT_EQ(sty[15].section, "User Banks");
  for (const auto& b : sty) EXPECT_FALSE(b.factory);
  const auto prf = l.section("PRF").banks();
  EXPECT_EQ(labels_of(prf), (std::vector<std::string>{"Piano", "E. Piano", "Accordion", "Organ", "Guitar",
                                                      "Strings & Vocal", "Trumpet & Trbn.", "Brass", "Sax", "Woodwind",
                                                      "Synth", "Bass", "Drum & Perc", "SFX", "User", "User DK"}));
  // The first 14 performance banks are factory; then come User and User DK.
  for (size_t i = 0; i < prf.size(); ++i) EXPECT_EQ(prf[i].factory, i < 14) << prf[i].file;
  EXPECT_EQ(prf[14].section, "User Banks");
  EXPECT_EQ(prf[15].section, "Drum Kits");
  const auto local = tab_of(l, "PAD", "LOCAL").banks();
  EXPECT_EQ(labels_of(local), (std::vector<std::string>{"Bank 1", "Bank 2", "Bank 3", "Bank 4"}));
  // Local pads are unconfirmed, labelled Bank n with counter Local n.
  for (size_t i = 0; i < local.size(); ++i) {
    EXPECT_FALSE(local[i].confirmed);
    EXPECT_EQ(local[i].counter_label, fmt::format("Local {}", i + 1));
  }
  EXPECT_EQ(tab_of(l, "PAD", "HIT").banks()[2].label, "Bank 3");
  // PA500 HIT pads keep their plain labels and have no counter label.
  EXPECT_TRUE(tab_of(l, "PAD", "HIT").banks()[2].counter_label.empty());
  // The drum-kit bank matches the plain USERDK.PCG name through its alias.
  EXPECT_TRUE(l.section("PCG").banks()[1].matches("USERDK.PCG"));
  EXPECT_EQ(l.sources.size(), 2u);
}

// ---------------------------------------------------------------------------
// Catalogue assembly and lookup

TEST(layouts_catalogue, key_order_of_the_assembly) {
  std::vector<std::string> expected;
  // Adds an id only once, so a model in several families keeps the position of its first family.
  auto add = [&](std::string_view id) {
    if (std::find(expected.begin(), expected.end(), id) == expected.end()) expected.emplace_back(id);
  };
  // Ids of one family in sorted order, matching how the catalogue assembly orders them.
  auto sorted = [](auto family) {
    std::vector<std::string> ids(family.begin(), family.end());
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  for (const auto& id : sorted(models::G1_BASIC)) add(id);
  for (const auto& id : sorted(models::PA1X_FAMILY)) add(id);
  for (const auto& id : sorted(models::G2_BANK_FAMILY)) add(id);
  for (auto id :
       {"PA500", "PA588", "PA3X", "PA600", "PA600QT", "PA900", "PA300", "PA3XLE", "PA4X", "PA700", "PA1000", "PA5X"})
    add(id);
  // Expected order: each family sorted and deduplicated, then the later models in their fixed
  // order.
  EXPECT_EQ(catalogue().keys(), expected);
}

TEST(layouts_catalogue, sweep_over_every_layout) {
  std::set<std::string> offered;
  // Every layout's target label must be one that target_rows offers.
  for (const auto& row : target_rows()) offered.insert(row.label);
  for (const auto& [key, lay_ptr] : catalogue().LAYOUTS) {
    SCOPED_TRACE(key);
    const ModelLayout& l = *lay_ptr;
    EXPECT_EQ(l.key, key);
    EXPECT_EQ(l.models, std::vector<std::string>{key});
    EXPECT_FALSE(l.generic);
    EXPECT_EQ(l.group, models::model_group(key));
    EXPECT_TRUE(offered.contains(l.target_label)) << l.target_label;
    EXPECT_EQ(l.sections.keys(), (std::vector<std::string>{"STY", "PRF", "PAD", "PCG"}));
    EXPECT_FALSE(l.sources.empty());
    const auto& t = memory_tables();
    EXPECT_EQ(l.sample_cap, t.SAMPLE_CAP.contains(key) ? t.SAMPLE_CAP.at(key) : DEFAULT_SAMPLE_CAP);
    EXPECT_EQ(l.default_tier_mb, t.DEFAULT_MEM_TIER.contains(key) ? t.DEFAULT_MEM_TIER.at(key) : 0);
    EXPECT_EQ(l.memory_tiers, t.ALLOWED_MEM_TIERS.contains(key) ? t.ALLOWED_MEM_TIERS.at(key) : std::vector<int>{});
    // PA5X pages by 10 slots and every other model by 8, in every section and bank.
    const int per_page = key == "PA5X" ? 10 : 8;
    for (const auto& [cat, s] : l.sections) {
      EXPECT_EQ(s.cat, cat);
      EXPECT_EQ(s.slots_per_page, per_page) << cat;
      std::set<std::string> names;
      for (const auto& b : s.banks()) {
        EXPECT_EQ(b.slots, models::slots_for_cat(cat, key)) << b.file;
        EXPECT_EQ(b.slots_per_page, per_page) << b.file;
        // Names are compared after models::norm_bank_filename, so two files that normalise alike
        // in one section count as duplicates.
        EXPECT_TRUE(names.insert(models::norm_bank_filename(b.file)).second) << "duplicate " << b.file;
        EXPECT_FALSE(b.label.empty()) << b.file;
      }
      // Each group is confirmed or explains itself with a note; PA5X is exempt.
      for (const auto& g : s.groups) EXPECT_TRUE(g.confirmed || !g.note.empty() || key == "PA5X") << g.label;
    }
  }
  // Every listed model id resolves to a real layout, not the generic fallback.
  for (auto id : models::MODEL_IDS) EXPECT_FALSE(layout_for_model(id)->generic) << id;
}

TEST(layouts_catalogue, pa5x_comes_from_the_automatic_builder) {
  // PA5X has no hand-built layout: it equals the automatic build. It has a fixed total of
  // 4294967296 in place of memory tiers.
  const ModelLayout& l = lay("PA5X");
  EXPECT_EQ(l, detail::build_auto("PA5X", "PA5X"));
  EXPECT_EQ(l.fixed_total, 4294967296);
  EXPECT_TRUE(l.memory_tiers.empty());
  EXPECT_EQ(l.sample_cap, 53130);
  EXPECT_EQ(l.group, 5);
  const SectionLayout pcg = l.section("PCG");
  EXPECT_FALSE(pcg.show_group_tabs);
  EXPECT_EQ(pcg.big_title, "USER SOUND");
  EXPECT_EQ(pcg.slots_per_page, 10);
  EXPECT_EQ(l.section("PRF").title, "KBD SET");
  EXPECT_EQ(l.section("PAD").banks().front().file, "USER01.PDC");
}

TEST(layouts_catalogue, lookup_of_listed_and_unlisted_models) {
  // Lookup normalises the name ("Pa 3X Le" finds PA3XLE) and returns the catalogue's own shared
  // pointer.
  const auto a = layout_for_model("Pa 3X Le");
  EXPECT_EQ(a, layout_for_model("PA3XLE"));
  EXPECT_EQ(a, catalogue().find("PA3XLE"));

  // Unknown, empty and bare "PA" names all give the generic layout keyed "PA", whose sections are
  // the automatic PA4X build.
  for (const auto& name : {std::string("XYZ"), std::string(""), std::string("PA")}) {
    const auto g = layout_for_model(name);
    SCOPED_TRACE(name);
    EXPECT_EQ(g->key, "PA");
    EXPECT_EQ(g->target_label, "PA");
    EXPECT_EQ(g->models, std::vector<std::string>{"PA"});
    EXPECT_TRUE(g->generic);
    EXPECT_EQ(g->sources, std::vector<std::string>{"fallback: PA4X rules"});
    EXPECT_TRUE(g->memory_tiers.empty());
    EXPECT_EQ(g->sample_cap, 15048);
    EXPECT_EQ(g->group, 0);
    EXPECT_EQ(g->default_tier_mb, 0);
    EXPECT_EQ(g->fixed_total, 0);
    EXPECT_FALSE(g->no_sample_ram);
    EXPECT_EQ(g->sections, detail::build_auto("PA4X", "x").sections);
  }
  // An absent name also gives the generic layout.
  EXPECT_EQ(layout_for_model(std::optional<std::string>{})->key, "PA");
  // Each unknown lookup builds a new object: the pointers differ and the contents compare equal.
  const auto g1 = layout_for_model("XYZ");
  const auto g2 = layout_for_model("XYZ");
  EXPECT_NE(g1, g2);
  EXPECT_EQ(*g1, *g2);
  // generic_layout upper-cases the key, marks the layout generic, and does not return the
  // catalogue's PA4X.
  EXPECT_NE(*generic_layout("pa4x"), lay("PA4X"));
  EXPECT_EQ(generic_layout("pa4x")->key, "PA4X");
  EXPECT_TRUE(generic_layout("pa4x")->generic);
  EXPECT_EQ(generic_layout("XYZ")->section("PRF").slots_per_page, 8);
}

TEST(layouts_catalogue, target_rows_and_labels) {
  // Thirteen rows with PA5X last. With false the list has one row fewer, and clearing one result
  // leaves later calls unchanged.
  const auto rows = target_rows();
  ASSERT_EQ(rows.size(), 13u);
  EXPECT_EQ(rows.back(), (TargetRow{"PA5X", "PA5X"}));
  EXPECT_EQ(rows[8], (TargetRow{"PA3X Le", "PA3XLE"}));
  auto changed = target_rows(false);
  EXPECT_EQ(changed.size(), 12u);
  changed.clear();
  EXPECT_EQ(target_rows(false).size(), 12u);
  // target_label_for gives each row's label. PA600QT maps to PA600 and unknown models to "PA".
  for (const auto& row : rows) EXPECT_EQ(target_label_for(row.model), row.label) << row.model;
  EXPECT_EQ(target_label_for("PA600QT"), "PA600");
  EXPECT_EQ(target_label_for("nothing"), "PA");
}

TEST(layouts_catalogue, broken_tables_give_a_clear_error_not_an_abort) {
  // The catalogue in use was built without error.
  EXPECT_EQ(catalogue_error(), std::nullopt);
  // A model missing from the memory tables throws CatalogueError with a message naming the model
  // and the missing table.
  try {
    detail::g1_basic("PA999");
    FAIL() << "no error";
  } catch (const CatalogueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "cannot build the layout of model 'PA999': the memory tables have no ALLOWED_MEM_TIERS entry for it");
  }
  EXPECT_THROW(detail::pa1x("PA1XPROX"), CatalogueError);
  // try_build reports success for an empty catalogue and catches the builder's error for a broken
  // one, keeping a message that names the model.
  EXPECT_TRUE(detail::try_build([] { return Catalogue{}; }).catalogue);
  const auto broken = detail::try_build([]() -> Catalogue {
    Catalogue c = detail::build_all();
    c.LAYOUTS.push_back({"PA999", std::make_shared<const ModelLayout>(detail::g1_basic("PA999"))});
    return c;
  });
  EXPECT_FALSE(broken.catalogue);
  EXPECT_NE(broken.error.find("'PA999'"), std::string::npos);
}

// ---------------------------------------------------------------------------
// SET banks against a layout, with the SET store's records

std::shared_ptr<set_store::BankFile> bank_file(std::string filename, std::string cat, bool on_disk, int entries,
                                               std::string model = "PA2X") {
  // filepath is set only for banks on disk, so tests can tell written files from in-memory ones.
  // Entries are E1 to En in slots 1 to n, in the bank's category.
  auto b = std::make_shared<set_store::BankFile>();
  b->filename = std::move(filename);
  b->cat = std::move(cat);
  b->model = std::move(model);
  if (on_disk) b->filepath = "/set/" + b->filename;
  for (int i = 1; i <= entries; ++i) {
    auto e = std::make_shared<set_store::Entry>();
    e->name = fmt::format("E{}", i);
    e->slot = i;
    e->cat = b->cat;
    b->entries.push_back(e);
  }
  return b;
}

TEST(layouts_set_banks, find_bank_by_file_then_alias) {
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "S";
  s->model = "PA2X";
  // Two SET banks are found only through aliases: USER01.STY for the layout's BANK18.STY, and
  // "userdk.pcg" for USERDK01.PCG, matched regardless of case.
  const auto user01 = bank_file("USER01.STY", "STY", true, 1);
  const auto dk = bank_file("userdk.pcg", "PCG", true, 1);
  s->banks = {user01, dk, bank_file("BANK18.PRF", "PRF", true, 1)};
  const ModelLayout& l = lay("PA2X");
  const auto bank18 = l.section("STY").bank_def("BANK18.STY");
  ASSERT_TRUE(bank18);
  EXPECT_EQ(find_bank(s, *bank18, "STY"), user01);
  EXPECT_EQ(find_bank(s, *l.section("PCG").bank_def("USERDK01.PCG"), "PCG"), dk);
  // The category must match as well, so BANK18 as PRF finds nothing. A null store or a null
  // definition gives null.
  EXPECT_EQ(find_bank(s, *bank18, "PRF"), nullptr);
  EXPECT_EQ(find_bank(std::shared_ptr<set_store::SetStore>{}, *bank18, "STY"), nullptr);
  EXPECT_EQ(find_bank(s, nullptr, "STY"), nullptr);

  // A bank with the exact file name wins over the alias match, even though it was added later.
  const auto direct = bank_file("BANK18.STY", "STY", true, 1);
  s->banks.push_back(direct);
  EXPECT_EQ(find_bank(s, *bank18, "STY"), direct);
  EXPECT_EQ(find_bank(s.get(), &*bank18, "STY"), direct);
}

TEST(layouts_set_banks, extra_banks_of_a_set) {
  auto s = std::make_shared<set_store::SetStore>();
  s->name = "S";
  s->banks = {
      bank_file("USER01.STY", "STY", true, 0),       // the layout's BANK18.STY under its alias
      bank_file("BANK05.STY", "STY", true, 3),       // listed
      bank_file("MyStyles.STY", "STY", true, 0),     // unknown name, on disk
      bank_file("BANK00.STY", "STY", false, 2),      // number 0, in memory with entries
      bank_file("FAVORITE11.STY", "STY", false, 0),  // in memory, empty: never extra
      bank_file("BANK21.PRF", "PRF", true, 1),       // another category
  };
  // Only unknown banks of the asked category that are on disk or hold entries are extra. They keep
  // the order of the SET.
  const auto extra = extra_banks(s, lay("PA2X"), "STY");
  ASSERT_EQ(files_of(extra), (std::vector<std::string>{"MyStyles.STY", "BANK00.STY"}));
  // An extra bank is labelled by its file stem, under section "Other", with a fixed note,
  // confirmed and not factory.
  EXPECT_EQ(extra[0].label, "MyStyles");
  EXPECT_EQ(extra[1].label, "BANK00");
  EXPECT_EQ(extra[0].section, "Other");
  EXPECT_EQ(extra[0].note, "in this SET, not in the model's standard layout");
  EXPECT_TRUE(extra[0].confirmed);
  EXPECT_FALSE(extra[0].factory);
  EXPECT_EQ(extra[0].slots, models::slots_for_cat("STY", "PA2X"));
  // A null store has no extra banks.
  EXPECT_TRUE(extra_banks(std::shared_ptr<set_store::SetStore>{}, lay("PA2X"), "STY").empty());

  // Labels and default slot counts follow PA4X on the generic layout; a bank
  // that counts more slots than the model keeps its own count.
  auto g = std::make_shared<set_store::SetStore>();
  g->name = "G";
  g->banks = {bank_file("BANK18.STY", "STY", true, 1, "PA2X"), bank_file("USERDK02.PCG", "PCG", true, 1, "PA4X")};
  const auto generic = layout_for_model("unknown keyboard");
  // On the generic layout, BANK18.STY is labelled by the PA4X rules as "User 1". Its slots are the
  // larger of the layout's count and the bank's own.
  const auto sty = extra_banks(g, *generic, "STY");
  ASSERT_EQ(sty.size(), 1u);
  EXPECT_EQ(sty[0].label, "User 1");
  EXPECT_EQ(sty[0].slots, std::max(models::slots_for_cat("STY", "PA4X"), models::slots_for_cat("STY", "PA2X")));
  EXPECT_TRUE(extra_banks(g, *generic, "PCG").empty());  // USERDK02 is in the PA4X rules
  // Against PA80 the PA4X drum-kit bank is extra, labelled by the PA80 rules as "UserDK 2", with
  // 128 slots.
  const auto on_pa80 = extra_banks(g, lay("PA80"), "PCG");
  ASSERT_EQ(on_pa80.size(), 1u);
  EXPECT_EQ(on_pa80[0].label, "UserDK 2");
  EXPECT_EQ(on_pa80[0].slots, 128);

  // The SET bank's own count wins when it is the larger: a PA4X bank (64
  // style slots) shown against the PA2X layout (16).
  auto wide = std::make_shared<set_store::SetStore>();
  wide->banks = {bank_file("MyStyles.STY", "STY", true, 1, "PA4X")};
  // The check first confirms that the SET bank really counts more slots than the layout does.
  ASSERT_LT(models::slots_for_cat("STY", "PA2X"), wide->banks[0]->slot_count());
  const auto wide_extra = extra_banks(wide, lay("PA2X"), "STY");
  ASSERT_EQ(wide_extra.size(), 1u);
  EXPECT_EQ(wide_extra[0].slots, 64);

  // A category the layout lacks makes every written or filled bank extra.
  const ModelLayout bare{.key = "PA4X", .target_label = "x", .models = {"PA4X"}, .sample_cap = 1};
  const auto all = extra_banks(s, bare, "STY");
  EXPECT_EQ(all.size(), 4u);
  // These extras page by the default SLOTS_PER_PAGE; against PA5X they page by 10.
  EXPECT_EQ(all[0].slots_per_page, SLOTS_PER_PAGE);
  EXPECT_EQ(extra_banks(g, lay("PA5X"), "STY")[0].slots_per_page, 10);
}

}  // namespace
}  // namespace vantor::layouts
