// The related sounds of a Pa5X tree, resolved in the USER banks of a ".KST"
// folder written by the SET writer.
#include "vantor/pa5x_related.h"

#include <gtest/gtest.h>

#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/operations.h"
#include "vantor/pa5x_style.h"

namespace vantor::pa5x_related {
namespace {

namespace px = pa5x_style;
using set_store::SetStore;

// Builds an in-memory tree-format PCG bank; each entry's tree holds one Info leaf carrying the
// entry's name, and the slot is stored exactly as given.
std::shared_ptr<BankFile> tree_bank(const std::string& filename, const std::vector<std::pair<int, std::string>>& items) {
  auto bank = std::make_shared<BankFile>(BankFile{.filename = filename, .cat = "PCG", .model = "PA5X", .fmt = "tree"});
  for (const auto& [slot, name] : items) {
    auto e = std::make_shared<Entry>(Entry{.name = name, .slot = slot, .cat = "PCG"});
    e->tree_raw = set_store::SharedBytes(px::tree({{"Root/Sound/Info", px::info_leaf(name, 0)}}));
    bank->entries.push_back(e);
  }
  bank->dirty = true;
  return bank;
}

class Pa5xRelatedTest : public ::testing::Test {
 protected:
  // Writes a fresh LIVE.KST folder into the temporary directory with one USER01 and one USERDK01
  // bank, so every test resolves references against files on disk.
  void SetUp() override {
    SetStore set{.name = "LIVE.KST", .model = "PA5X"};
    set.banks = {tree_bank("USER01.PCG", {{1, "Str Pad"}, {2, "Warm Keys"}}), tree_bank("USERDK01.PCG", {{1, "Room Kit"}})};
    formats::set_reader::save_set(set, {.folder = root(), .backup = false});
  }
  std::string root() const { return (dir / "LIVE.KST").string(); }
  // A pad tree holding a Sounds leaf with the given references, next to an empty Main.mid of
  // division 384 and length 1536.
  static px::Bytes pad_tree(const std::vector<px::TreeSound>& sounds) {
    return px::tree({{"Root/Pad/Sounds", px::sounds_leaf(sounds)}, {"Root/Pad/Main.mid", px::smf({}, 384, 1536)}});
  }
  testing::TempDir dir;
};

// Traced from the cases: MSB 121 with LSB 64 finds USER01 and MSB 120 with LSB 64 finds USERDK01,
// while LSB 65 names a bank that is absent. Program 1 lands on slot 2, so the slot is the program
// plus one. The factory sound, the missing bank, the empty slot and the repeated entry are
// dropped, which leaves two rows in reference order.
TEST_F(Pa5xRelatedTest, user_references_resolve_in_order_each_entry_once) {
  const auto raw = pad_tree({{"PAD", 0, 0, 5},           // factory sound: not related
                             {"PAD", 121, 64, 1},        // USER01, program 1: slot 2
                             {"PAD", 121, 65, 0},        // USER02: no such bank
                             {"PAD", 120, 64, 0},        // USERDK01, program 0
                             {"PAD", 121, 64, 7},        // no entry at slot 8
                             {"PAD", 121, 64, 1}});      // the same entry again
  const auto rows = related_rows(root(), raw, "PAD");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].entry->name, "Warm Keys");
  EXPECT_EQ(rows[0].bank->filename, "USER01.PCG");
  EXPECT_EQ(rows[0].program, 1);
  EXPECT_EQ(rows[1].entry->name, "Room Kit");
  EXPECT_EQ(rows[1].bank->filename, "USERDK01.PCG");
  EXPECT_FALSE(rows[0].entry->tree_path.empty());  // read from the folder: its samples can be looked up
}

// No rows come from empty input, factory-only references or a tree without a Sounds leaf. A
// damaged tree raises the tree reader's error, and a missing folder raises OperationError.
TEST_F(Pa5xRelatedTest, nothing_related_and_failures) {
  EXPECT_TRUE(related_rows(root(), {}, "PAD").empty());
  EXPECT_TRUE(related_rows(root(), pad_tree({{"PAD", 0, 0, 5}}), "PAD").empty());
  EXPECT_TRUE(related_rows(root(), px::tree({{"Root/Pad/Main.mid", px::smf({}, 384, 1536)}}), "PAD").empty());
  // The same kind of pad tree, asked for with category PCG, yields nothing.
  EXPECT_TRUE(related_rows(root(), pad_tree({{"PAD", 121, 64, 0}}), "PCG").empty());
  const px::Bytes damaged = {'R', 'o', 'o', 't', 9};
  EXPECT_THROW(related_rows(root(), damaged, "PAD"), px::Pa5xError);
  EXPECT_THROW(related_rows((dir / "GONE.KST").string(), pad_tree({{"PAD", 121, 64, 0}}), "PAD"),
               operations::OperationError);
}

}  // namespace
}  // namespace vantor::pa5x_related
