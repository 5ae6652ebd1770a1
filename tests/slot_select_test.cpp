/*
 * Tests the slot selection helpers. clicked turns a selection and a click into the next selection;
 * in a selection vector the first element acts as the anchor. query normalises search-box text,
 * matches tests a label against it, and next_hit steps through search hits in order with
 * wrap-around.
 */
#include "vantor/slot_select.h"

#include <gtest/gtest.h>

namespace vantor::slot_select {
namespace {

using Slots = std::vector<int>;

TEST(Clicked, click_table) {
  struct Case {
    const char* what;
    Slots before;
    int slot;
    bool toggle, extend;
    Slots after;
  };
  // Slot 0 is ignored entirely. A Shift range keeps the anchor first, then lists the rest of the
  // range in ascending order and drops everything else, so anchor 5 clicked at 2 gives {5, 2, 3,
  // 4}. Shift wins over the toggle flag. Ctrl toggles one slot, and removing the anchor makes the
  // next element the anchor.
  const Case cases[] = {
      {"slot 0 changes nothing", {5, 9}, 0, false, false, {5, 9}},
      {"a plain click selects the slot alone", {5, 9}, 3, false, false, {3}},
      {"shift with nothing selected acts as a click", {}, 4, false, true, {4}},
      {"shift on the anchor leaves the anchor alone", {5, 9}, 5, false, true, {5}},
      {"shift range from the anchor downwards drops the rest", {5, 9}, 2, false, true, {5, 2, 3, 4}},
      {"shift upwards", {2, 3, 4}, 7, false, true, {2, 3, 4, 5, 6, 7}},
      {"shift ignores toggle", {5}, 7, true, true, {5, 6, 7}},
      {"ctrl on the anchor moves the anchor on", {5, 2, 3, 4}, 5, true, false, {2, 3, 4}},
      {"ctrl appends an unselected slot", {2, 3}, 8, true, false, {2, 3, 8}},
      {"ctrl removes a selected slot", {2, 3, 8}, 8, true, false, {2, 3}},
      {"ctrl on the only slot leaves nothing", {6}, 6, true, false, {}},
      {"ctrl with nothing selected", {}, 6, true, false, {6}},
  };
  for (const auto& c : cases) EXPECT_EQ(clicked(c.before, c.slot, c.toggle, c.extend), c.after) << c.what;
}

TEST(Clicked, the_anchor_chain_of_the_spec_example) {
  // clicked defaults to a plain click, so only toggle or extend need passing.
  Slots s = clicked({}, 5);
  s = clicked(s, 9, true);
  EXPECT_EQ(s, (Slots{5, 9}));
  s = clicked(s, 2, false, true);
  EXPECT_EQ(s, (Slots{5, 2, 3, 4}));
  s = clicked(s, 5, true);
  EXPECT_EQ(s, (Slots{2, 3, 4}));
  s = clicked(s, 7, false, true);
  EXPECT_EQ(s, (Slots{2, 3, 4, 5, 6, 7}));
}

TEST(Query, trims_lowers_and_refuses_empty_text_and_the_placeholder) {
  // The placeholder is compared after trimming and lowering, so any case of it is refused, while
  // text that only starts like it is kept; lowering also covers non-ASCII letters.
  EXPECT_EQ(query("  KiT ", "Search…"), "kit");
  EXPECT_EQ(query("ÉTÉ", "Search…"), "été");
  EXPECT_EQ(query("", "Search…"), std::nullopt);
  EXPECT_EQ(query("   ", "Search…"), std::nullopt);
  EXPECT_EQ(query("Search…", "Search…"), std::nullopt);
  EXPECT_EQ(query("  sEARCH… ", "Search…"), std::nullopt);
  EXPECT_EQ(query("Search", "Search…"), "search");
}

TEST(Matches, substring_of_the_label_in_lower_case) {
  EXPECT_TRUE(matches("Drum Kit 2", "kit"));
  EXPECT_TRUE(matches("MY KIT", "kit"));
  EXPECT_FALSE(matches("Drum Set", "kit"));
  // An empty query matches every label.
  EXPECT_TRUE(matches("anything", ""));
}

TEST(NextHit, cycles_through_the_hits_and_wraps) {
  const std::vector<Hit> hits = {{"P.STY", 3, "a"}, {"P.STY", 7, "b"}, {"Q.STY", 1, "c"}};
  // next_hit returns the index after the hit at (file, slot); a position that is no hit, or no
  // file at all, starts at index 0.
  EXPECT_EQ(next_hit(hits, "P.STY", 3), 1u);
  EXPECT_EQ(next_hit(hits, "Q.STY", 1), 0u);  // from the last hit back to the first
  EXPECT_EQ(next_hit(hits, "P.STY", 4), 0u);  // a position that is no hit
  EXPECT_EQ(next_hit(hits, std::nullopt, 3), 0u);
  EXPECT_EQ(next_hit(hits, "Q.STY", 3), 0u);

  // Repeated searches from a position that is no hit show every hit in turn.
  std::optional<std::string> file = "R.STY";
  int slot = 0;
  std::vector<std::size_t> seen;
  // Feeding each result back in as the current position walks every hit once and then wraps to 0.
  for (int i = 0; i < 4; ++i) {
    const auto k = next_hit(hits, file, slot);
    seen.push_back(k);
    file = hits[k].bank_file;
    slot = hits[k].slot;
  }
  EXPECT_EQ(seen, (std::vector<std::size_t>{0, 1, 2, 0}));
  // With a single hit, the next hit is that same one.
  EXPECT_EQ(next_hit({{"P.STY", 3, "a"}}, "P.STY", 3), 0u);
}

}  // namespace
}  // namespace vantor::slot_select
