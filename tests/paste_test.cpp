/*
 * Tests paste planning and applying for a set's bank. plan_paste decides which slots a clipboard
 * of entries takes and which existing entries it replaces, or throws OperationError and leaves the
 * bank as it was. apply_paste then carries out such a plan: it inserts new records into the bank,
 * marks the slots it wrote and flags the bank dirty. Each test builds a one-bank SetStore through
 * Fixture and plans against it before applying, so the apply tests rest on the planning rules
 * checked first.
 */
#include "vantor/paste.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/testing.h"
#include "vantor/operations.h"

namespace vantor::paste {
namespace {

using operations::OperationError;
using set_store::KorfStyle;

// Builds a bare clipboard or bank entry. The category defaults to the bank's STY, so only the
// category-mismatch case has to pass another one.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// Adds a KorfStyle item with the given bank byte and a zero-based slot, one below the entry's
// slot; the apply test checks that pasting rewrites both for the destination.
std::shared_ptr<Entry> korf_entry(std::string name, int slot, int bank_byte) {
  auto e = entry(name, slot);
  e->korf = KorfStyle{.name = name, .bank = bank_byte, .slot = slot - 1, .chunk_main = set_store::Bytes{1, 2, 3}};
  return e;
}

// Holds one PA4X SetStore with a single STY bank. The bank is pushed into the set's banks because
// plan_paste refuses a bank the set does not hold, as the stray-bank case shows.
struct Fixture {
  std::shared_ptr<SetStore> set = std::make_shared<SetStore>(SetStore{.name = "GIG", .model = "PA4X"});
  std::shared_ptr<BankFile> bank;

  explicit Fixture(std::vector<std::shared_ptr<Entry>> entries = {}) {
    bank = std::make_shared<BankFile>(BankFile{.filename = "USER01.STY", .cat = "STY", .model = "PA4X"});
    bank->entries = std::move(entries);
    set->banks.push_back(bank);
  }
  // Reduces placements to their slots in plan order, for comparison with the expected vectors.
  std::vector<int> slots_of(const std::vector<Placement>& placed) const {
    std::vector<int> out;
    for (const auto& p : placed) out.push_back(p.slot);
    return out;
  }
};

// Each case fills the busy slots with old entries, plans the clipboard, and compares the placed
// slots and the slots of replaced entries. Example: target 2 without overwrite skips busy 2 and 3
// and places 7, 8, 9 at 4, 5, 6; with overwrite they go to 2, 3, 4 and replace the entries at 2
// and 3.
TEST(PlanPaste, placement_table) {
  struct Case {
    const char* what;
    std::vector<int> busy;
    std::vector<int> clip;  // slots of the copied entries
    std::optional<int> target;
    bool overwrite;
    std::vector<int> want;
    std::vector<int> replaced;  // slots whose entries are replaced
  };
  // Without a target slot each entry keeps its own slot. A busy own slot either moves on to the
  // next free one (1, 2 become 1, 3) or is replaced when overwriting.
  const Case cases[] = {
      {"from a slot, free slots only", {2, 3}, {7, 8, 9}, 2, false, {4, 5, 6}, {}},
      {"from a slot, overwriting", {2, 3}, {7, 8, 9}, 2, true, {2, 3, 4}, {2, 3}},
      {"own slots, busy ones move to free slots", {2}, {1, 2}, std::nullopt, false, {1, 3}, {}},
      {"own slots, overwriting", {2}, {1, 2}, std::nullopt, true, {1, 2}, {2}},
      {"own slots of an empty bank", {}, {5, 9}, std::nullopt, false, {5, 9}, {}},
      {"free slots keep the clipboard order", {5}, {1, 2, 3}, 4, false, {4, 6, 7}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::shared_ptr<Entry>> existing, clip;
    for (int s : c.busy) existing.push_back(entry("old" + std::to_string(s), s));
    for (int s : c.clip) clip.push_back(entry("new" + std::to_string(s), s));
    Fixture f(existing);
    const auto plan = plan_paste(*f.set, *f.bank, clip, {.target_slot = c.target, .overwrite = c.overwrite});
    EXPECT_EQ(f.slots_of(plan.placed), c.want) << c.what;
    std::vector<int> replaced;
    for (const auto& p : plan.placed)
      if (p.replaced) replaced.push_back(p.replaced->slot);
    EXPECT_EQ(replaced, c.replaced) << c.what;
    // None of these cases runs out of room, so nothing may be skipped.
    EXPECT_TRUE(plan.skipped.empty()) << c.what;
  }
}

// Sizes come from slot_count rather than a fixed number, so the test holds for any bank with more
// than four slots.
TEST(PlanPaste, the_end_of_the_bank_wraps_or_skips) {
  Fixture f;
  const int n = f.bank->slot_count();
  ASSERT_GT(n, 4);
  // Overwriting from the second-last slot: two fit, the third is skipped.
  auto plan = plan_paste(*f.set, *f.bank, {entry("a", 1), entry("b", 2), entry("c", 3)},
                         {.target_slot = n - 1, .overwrite = true});
  EXPECT_EQ(f.slots_of(plan.placed), (std::vector<int>{n - 1, n}));
  ASSERT_EQ(plan.skipped.size(), 1u);
  // A skipped entry is reported by name and bank in plan.skipped; it does not make the whole paste
  // fail.
  EXPECT_EQ(plan.skipped[0], "\"c\": no free slot left in USER01.STY");

  // Without overwriting, a full end of the bank sends entries back to slot 1 on.
  f.bank->entries = {entry("x", n - 1), entry("y", n)};
  // Both end slots are now busy and overwrite is off, so the search passes slot n and starts again
  // at 1, giving 1 and 2.
  plan = plan_paste(*f.set, *f.bank, {entry("a", 1), entry("b", 2)}, {.target_slot = n - 1});
  EXPECT_EQ(f.slots_of(plan.placed), (std::vector<int>{1, 2}));
}

// A probe fixture only supplies slot_count; then slots 1 to n are all filled, so no paste can fit.
TEST(PlanPaste, refusals_change_nothing) {
  std::vector<std::shared_ptr<Entry>> full;
  Fixture probe;
  const int n = probe.bank->slot_count();
  for (int s = 1; s <= n; ++s) full.push_back(entry("e" + std::to_string(s), s));
  Fixture f(full);
  // Copies the bank by value, so each refusal below can be checked to leave it exactly equal.
  const BankFile before = *f.bank;
  struct Case {
    const char* what;
    std::vector<std::shared_ptr<Entry>> clip;
    PasteSpec spec;
    std::string message;
  };
  // The no-room text counts the clipboard ("the 2 entries", or "the entry" for one) and names the
  // range 1 to n.
  const std::string no_room = fmt::format("Nothing was pasted: USER01.STY has no room for the 2 entries (slots 1 to {}).", n);
  // Target n+1 fails even with overwrite and a single entry. A Sounds entry into a Styles bank
  // names both categories. A clipboard holding only a null entry counts as empty.
  const Case cases[] = {
      {"a full bank", {entry("a", 1), entry("b", 2)}, {.target_slot = 3}, no_room},
      {"a full bank, own slots", {entry("a", 1), entry("b", 2)}, {}, no_room},
      {"past the last slot", {entry("a", 1)}, {.target_slot = n + 1, .overwrite = true},
       fmt::format("Nothing was pasted: USER01.STY has no room for the entry (slots 1 to {}).", n)},
      {"another category", {entry("Piano", 1, "PCG")}, {.target_slot = 1, .overwrite = true},
       "Cannot paste \"Piano\" into USER01.STY: it is one of the Sounds and the bank holds Styles."},
      {"an empty clipboard", {nullptr}, {.target_slot = 1}, "The clipboard is empty: copy entries first."},
  };
  for (const auto& c : cases) {
    try {
      plan_paste(*f.set, *f.bank, c.clip, c.spec);
      // Reached only if plan_paste returned instead of throwing.
      ADD_FAILURE() << c.what << ": no error";
    } catch (const OperationError& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.what;
    }
    // Checked whether or not the case threw.
    EXPECT_EQ(*f.bank, before) << c.what;
  }

  // A bank that is not among the set's banks is refused even though it has room.
  BankFile stray{.filename = "USER02.STY", .cat = "STY", .model = "PA4X"};
  EXPECT_THROW(plan_paste(*f.set, stray, {entry("a", 1)}, {}), OperationError);
}

// The item kind must match the model. On PA4X a korf item is accepted and an entry with tree_raw
// is refused; on PA5X it is the other way round.
TEST(PlanPaste, item_kinds_must_suit_the_set) {
  Fixture g4;
  EXPECT_NO_THROW(plan_paste(*g4.set, *g4.bank, {korf_entry("K", 1, 0)}, {}));
  auto leaf = entry("Leaf", 1);
  leaf->tree_raw = set_store::Bytes{9};
  EXPECT_THROW(plan_paste(*g4.set, *g4.bank, {leaf}, {}), OperationError);

  Fixture g5;
  g5.set->model = "PA5X";
  EXPECT_THROW(plan_paste(*g5.set, *g5.bank, {korf_entry("K", 1, 0)}, {}), OperationError);
  EXPECT_NO_THROW(plan_paste(*g5.set, *g5.bank, {leaf}, {}));

  // A leaf whose file cannot be read is refused before anything changes.
  auto gone = entry("Gone", 2);
  gone->tree_path = "/nonexistent/002_Gone.STG";
  try {
    plan_paste(*g5.set, *g5.bank, {gone}, {});
    ADD_FAILURE() << "no error";
  } catch (const OperationError& e) {
    // Only the start of the message is matched with find, so any text after the path may vary.
    EXPECT_NE(std::string(e.what()).find("Cannot paste \"Gone\": cannot read '/nonexistent/002_Gone.STG'"),
              std::string::npos)
        << e.what();
  }
}

// Overwriting from slot 2: Copied takes 2 and replaces Old, Plain takes 3, and Keep at 1 stays.
// The bank then holds Keep plus two new records, three in all.
TEST(ApplyPaste, adds_clones_replaces_busy_slots_and_marks_them) {
  auto old2 = korf_entry("Old", 2, 7);
  Fixture f({old2, korf_entry("Keep", 1, 7)});
  auto src = korf_entry("Copied", 9, 3);
  src->display_name = "Shown";
  const std::vector<std::shared_ptr<Entry>> clip{src, entry("Plain", 10)};
  const auto plan = plan_paste(*f.set, *f.bank, clip, {.target_slot = 2, .overwrite = true});
  const auto added = apply_paste(*f.set, *f.bank, plan);

  ASSERT_EQ(added.size(), 2u);
  EXPECT_NE(added[0], src);  // a new record
  EXPECT_EQ(added[0]->slot, 2);
  // Entry slot 2 becomes korf slot 1, the zero-based form.
  EXPECT_EQ(added[0]->korf->slot, 1);
  EXPECT_EQ(added[0]->korf->bank, 7);  // the bank byte of the bank it now lives in
  // display_name is carried over to the clone, and label() shows it instead of the name.
  EXPECT_EQ(added[0]->label(), "Shown");
  EXPECT_EQ(added[1]->slot, 3);
  EXPECT_EQ(src->slot, 9);  // the clipboard's copy is unchanged
  EXPECT_EQ(src->korf->bank, 3);
  EXPECT_EQ(f.bank->entry_at(2), added[0]);
  // Old is gone from the bank's entries altogether, not just moved off slot 2.
  EXPECT_EQ(std::find(f.bank->entries.begin(), f.bank->entries.end(), old2), f.bank->entries.end());
  EXPECT_EQ(f.bank->entries.size(), 3u);
  EXPECT_TRUE(f.bank->dirty);
  // Only the slots this paste wrote are marked; Keep's slot 1 is not.
  EXPECT_TRUE(f.set->is_marked(f.bank, 2));
  EXPECT_TRUE(f.set->is_marked(f.bank, 3));
  EXPECT_FALSE(f.set->is_marked(f.bank, 1));

  // The same clipboard pastes again into free slots, as new records.
  const auto again = apply_paste(*f.set, *f.bank, plan_paste(*f.set, *f.bank, clip, {.target_slot = 1}));
  // Target 1 without overwrite finds slots 1 to 3 busy, so the entries land on the next free
  // slots, 4 and 5.
  EXPECT_EQ(again[0]->slot, 4);
  EXPECT_EQ(again[1]->slot, 5);
  EXPECT_NE(again[0], added[0]);
}

// On a PA5X set with a tree-format bank, a pasted leaf's file is read into tree_raw and the
// clone's tree_path is left empty. The replaced entry's path is recorded in removed_leaves.
TEST(ApplyPaste, a_pasted_leaf_keeps_its_data_but_not_the_original_file) {
  vantor::testing::TempDir dir;
  vantor::testing::write_file(dir / "001_Leaf.STG", "LEAFDATA");
  Fixture f;
  f.set->model = "PA5X";
  f.bank->fmt = "tree";
  auto leaf = entry("Leaf", 1);
  leaf->tree_path = (dir / "001_Leaf.STG").string();
  auto replaced = entry("Old", 4);
  // 004_Old.STG is never written; only its path string has to reach removed_leaves.
  replaced->tree_path = (dir / "004_Old.STG").string();
  f.bank->entries.push_back(replaced);
  const auto added = apply_paste(*f.set, *f.bank, plan_paste(*f.set, *f.bank, {leaf}, {.target_slot = 4, .overwrite = true}));
  ASSERT_EQ(added.size(), 1u);
  EXPECT_TRUE(added[0]->tree_path.empty());
  ASSERT_TRUE(added[0]->tree_raw.get());
  EXPECT_EQ(std::string(added[0]->tree_raw.get()->begin(), added[0]->tree_raw.get()->end()), "LEAFDATA");
  EXPECT_EQ(f.bank->removed_leaves, (std::vector<std::string>{replaced->tree_path}));
  // The clipboard's leaf keeps its own path.
  EXPECT_EQ(leaf->tree_path, (dir / "001_Leaf.STG").string());
}

}  // namespace
}  // namespace vantor::paste
