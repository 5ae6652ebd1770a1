/*
 * Exercises the bank editing operations on in-memory SET stores. These cover slot swaps, entry
 * deletion with optional removal of sound entries no remaining style plays, the hidden-bank check,
 * style-bank classification, choosing copy sources, and mapping a program number to an entry.
 * Fixtures build SetStore and BankFile objects by hand and share entries by pointer, so membership
 * and deletion are checked by object identity, not by name. Where an operation refuses or has
 * nothing to do, the tests expect the bank to be unchanged and not dirty.
 */
#include "vantor/operations.h"

#include <map>

#include <gtest/gtest.h>

#include "vantor/models.h"
#include "vantor/style_build.h"

namespace vantor::operations {
namespace {

// The category defaults to STY so that most style-bank fixtures can omit it.
std::shared_ptr<Entry> entry(std::string name, int slot, std::string cat = "STY") {
  return std::make_shared<Entry>(Entry{.name = std::move(name), .slot = slot, .cat = std::move(cat)});
}

// A PA3X SET named GIG holding one STY bank; the bank is appended to set->banks so operations
// accept it as a member.
struct Fixture {
  std::shared_ptr<SetStore> set = std::make_shared<SetStore>(SetStore{.name = "GIG", .model = "PA3X"});
  std::shared_ptr<BankFile> bank;

  explicit Fixture(const std::map<int, std::string>& slots, std::string filename = "USER01.STY") {
    bank = std::make_shared<BankFile>(BankFile{.filename = std::move(filename), .cat = "STY", .model = "PA3X"});
    for (const auto& [slot, name] : slots) bank->entries.push_back(entry(name, slot));
    set->banks.push_back(bank);
  }

  // Slot -> name after the change.
  std::map<int, std::string> slots() const {
    // Rebuilding a slot-to-name map makes results independent of the entry order inside the
    // vector.
    std::map<int, std::string> out;
    for (const auto& e : bank->entries) out[e->slot] = e->name;
    return out;
  }
};

TEST(operations_test, swap_exchanges_moves_or_leaves_alone) {
  struct Case {
    const char* what;
    std::map<int, std::string> before;
    int a, b;
    std::map<int, std::string> after;
    bool dirty;
  };
  // Swapping with one empty slot moves the lone entry into it, from either side. dirty becomes
  // true only when some entry actually changed slot.
  const Case cases[] = {
      {"exchange", {{3, "Bossa"}, {7, "Swing"}}, 3, 7, {{3, "Swing"}, {7, "Bossa"}}, true},
      {"move into an empty slot", {{3, "Bossa"}}, 3, 7, {{7, "Bossa"}}, true},
      {"empty first slot pulls the other entry", {{7, "Swing"}}, 3, 7, {{3, "Swing"}}, true},
      {"same slot", {{3, "Bossa"}}, 3, 3, {{3, "Bossa"}}, false},
      {"two empty slots", {{1, "Pop"}}, 3, 7, {{1, "Pop"}}, false},
      {"others stay", {{1, "Pop"}, {3, "Bossa"}, {7, "Swing"}}, 7, 1, {{1, "Swing"}, {3, "Bossa"}, {7, "Pop"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.before);
    swap(*f.bank, c.a, c.b, *f.set);
    EXPECT_EQ(f.slots(), c.after);
    EXPECT_EQ(f.bank->dirty, c.dirty);
  }
}

TEST(operations_test, swap_keeps_the_korf_slot_in_step) {
  Fixture f({{3, "Bossa"}, {7, "Swing"}});
  // The korf slot is zero-based: the entry moving from slot 3 to slot 7 goes from 2 to 6. An entry
  // whose korf holds no slot keeps nullopt.
  f.bank->entries[0]->korf = formats::korf::KorfStyle{.name = "Bossa", .slot = 2};
  f.bank->entries[1]->korf = formats::korf::KorfStyle{.name = "Swing"};  // stores no slot
  swap(*f.bank, 3, 7, *f.set);
  EXPECT_EQ(f.bank->entries[0]->korf->slot, 6);
  EXPECT_EQ(f.bank->entries[1]->korf->slot, std::nullopt);
}

TEST(operations_test, swap_refuses_foreign_banks_and_slots_outside_the_bank) {
  Fixture f({{3, "Bossa"}});
  const int limit = f.bank->slot_count();
  ASSERT_GT(limit, 0);
  // Slots are 1-based and bounded by slot_count(), so 0, negative values and limit+1 are refused
  // while limit itself is accepted.
  const std::pair<int, int> bad[] = {{0, 3}, {3, 0}, {3, limit + 1}, {-1, 2}};
  for (auto [a, b] : bad) {
    SCOPED_TRACE(::testing::Message() << a << " <-> " << b);
    EXPECT_THROW(swap(*f.bank, a, b, *f.set), OperationError);
    EXPECT_EQ(f.slots(), (std::map<int, std::string>{{3, "Bossa"}}));
    EXPECT_FALSE(f.bank->dirty);
  }
  EXPECT_NO_THROW(swap(*f.bank, 3, limit, *f.set));

  // This bank has the same file name but is a different object. It is still refused, which shows
  // membership is by identity, and the message names the bank and the SET.
  Fixture other({{1, "Pop"}});
  try {
    swap(*other.bank, 1, 2, *f.set);
    FAIL() << "no error";
  } catch (const OperationError& e) {
    EXPECT_STREQ(e.what(), "The bank USER01.STY is not part of the SET GIG.");
  }
  EXPECT_FALSE(other.bank->dirty);
}

TEST(operations_test, delete_entries_removes_by_identity) {
  struct Case {
    const char* what;
    std::vector<int> remove;  // indexes into the bank's entries; -1: an equal copy of entry 0
    std::map<int, std::string> after;
    int removed;
    bool dirty;
  };
  const Case cases[] = {
      {"one", {1}, {{1, "Pop"}, {5, "Rock"}}, 1, true},
      {"all", {0, 1, 2}, {}, 3, true},
      {"an equal copy is not the entry", {-1}, {{1, "Pop"}, {3, "Bossa"}, {5, "Rock"}}, 0, false},
      {"nothing", {}, {{1, "Pop"}, {3, "Bossa"}, {5, "Rock"}}, 0, false},
      {"twice the same", {2, 2}, {{1, "Pop"}, {3, "Bossa"}}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f({{1, "Pop"}, {3, "Bossa"}, {5, "Rock"}});
    std::vector<std::shared_ptr<Entry>> list;
    // clone() yields an equal but distinct entry, which delete_entries must not match.
    for (int i : c.remove) list.push_back(i < 0 ? f.bank->entries[0]->clone() : f.bank->entries[size_t(i)]);
    // Turning off related-sound cleanup keeps this test to the style bank. The "twice the same"
    // case shows a repeated pointer is removed and counted once.
    EXPECT_EQ(delete_entries(*f.set, *f.bank, list, {.remove_unused_related = false}), c.removed);
    EXPECT_EQ(f.slots(), c.after);
    EXPECT_EQ(f.bank->dirty, c.dirty);
    // The bank is not in folder format, so no leaf files are recorded.
    EXPECT_TRUE(f.bank->removed_leaves.empty());
  }
}

// A style bank whose two styles play USER01.PCG programs 0 and 1 (style 1)
// and program 1 (style 2); the sound bank is a folder bank.
struct RelatedFixture : Fixture {
  // A folder-format sound bank whose entries, in slots 1 to 3, each carry a leaf path of the form
  // 00N_x.PCG under bank_dir.
  std::shared_ptr<BankFile> sounds = std::make_shared<BankFile>(
      BankFile{.filename = "USER01.PCG", .cat = "PCG", .model = "PA3X", .fmt = "tree", .bank_dir = "/s/SOUND/USER01.PCG"});

  RelatedFixture() : Fixture({{1, "Pop"}, {2, "Jazz"}}) {
    for (int slot : {1, 2, 3}) {
      auto e = entry("Sound " + std::to_string(slot), slot, "PCG");
      e->tree_path = "/s/SOUND/USER01.PCG/00" + std::to_string(slot) + "_x.PCG";
      sounds->entries.push_back(e);
    }
    set->banks.push_back(sounds);
    const std::vector<std::vector<int>> programs = {{0, 1}, {1}};
    for (size_t i = 0; i < 2; ++i) {
      style_build::SettingsSpec st;
      st.element_sounds.resize(1);
      // Element-sound triples are written from index 3 of the first element, with the program as
      // the last value. The built settings chunk becomes the style's korf chunk_alt, which is
      // where delete_entries reads the programs each style plays.
      for (size_t k = 0; k < programs[i].size(); ++k) st.element_sounds[0][3 + k] = {121, 64, programs[i][k]};
      bank->entries[i]->korf = formats::korf::KorfStyle{.name = bank->entries[i]->name, .chunk_alt = style_build::settings_chunk(st)};
    }
  }
};

TEST(operations_test, delete_entries_removes_the_related_sounds_left_unused) {
  RelatedFixture f;
  std::vector<set_store::BankEntry> related;
  EXPECT_EQ(delete_entries(*f.set, *f.bank, {f.bank->entries[0]}, {.removed_related = &related}), 1);
  // Deleting "Pop" frees program 0, which resolves to slot 1 ("Sound 1"). The removal is reported
  // as a (bank, entry) pair, dropped from the sound bank, and its leaf recorded in removed_leaves.
  ASSERT_EQ(related.size(), 1u);  // program 1 is still played by "Jazz"
  EXPECT_EQ(related[0].first, f.sounds);
  EXPECT_EQ(related[0].second->name, "Sound 1");
  EXPECT_EQ(f.sounds->entries.size(), 2u);
  EXPECT_TRUE(f.sounds->dirty);
  EXPECT_EQ(f.sounds->removed_leaves, std::vector<std::string>{"/s/SOUND/USER01.PCG/001_x.PCG"});

  RelatedFixture keep;
  // With cleanup off, deleting both styles leaves all three sounds and the sound bank clean. An
  // empty list returns 0 under the default options as well.
  EXPECT_EQ(delete_entries(*keep.set, *keep.bank, {keep.bank->entries[0], keep.bank->entries[1]},
                           {.remove_unused_related = false}),
            2);
  EXPECT_EQ(keep.sounds->entries.size(), 3u);
  EXPECT_FALSE(keep.sounds->dirty);
  EXPECT_EQ(delete_entries(*keep.set, *keep.bank, {}), 0);
  EXPECT_EQ(keep.sounds->entries.size(), 3u);
}

TEST(operations_test, delete_entries_of_a_folder_bank_records_the_leaf_files) {
  Fixture f({{1, "Pop"}, {2, "Jazz"}}, "STYLE/USER01");
  f.bank->fmt = "tree";
  f.bank->entries[0]->tree_path = "/sets/GIG.KST/STYLE/USER01/001.sty";
  EXPECT_EQ(delete_entries(*f.set, *f.bank, {f.bank->entries[0], f.bank->entries[1]}), 2);
  // Only entries with a tree_path add a leaf, so "Jazz" adds nothing.
  EXPECT_EQ(f.bank->removed_leaves, std::vector<std::string>{"/sets/GIG.KST/STYLE/USER01/001.sty"});

  Fixture other({{1, "Pop"}});
  // A bank outside the SET is refused before any of its entries is removed.
  EXPECT_THROW(delete_entries(*f.set, *other.bank, other.bank->entries), OperationError);
  EXPECT_EQ(other.bank->entries.size(), 1u);
}

TEST(operations_test, hidden_check_refuses_banks_removed_from_the_viewer) {
  SetStore set{.name = "GIG"};
  // Hidden names are matched after bank file-name normalization, so case and a folder prefix make
  // no difference.
  set.hidden_banks = {"USER02.STY"};
  EXPECT_NO_THROW(hidden_check(set, "USER01.STY"));
  EXPECT_THROW(hidden_check(set, "user02.sty"), OperationError);
  EXPECT_THROW(hidden_check(set, "STYLE/USER02.STY"), OperationError);
  try {
    hidden_check(set, "USER02.STY");
  } catch (const OperationError& e) {
    EXPECT_NE(std::string(e.what()).find("USER02.STY was removed from the viewer"), std::string::npos);
  }
}

TEST(operations_test, sty_bank_kind_classifies_style_bank_names) {
  struct Case {
    const char* filename;
    const char* model;
    const char* kind;
  };
  // FAVORITE with a number is "fav" and USER with a number and .STY is "user". Whether a BANK
  // number counts as "user" depends on the model: BANK18 does with no model and BANK15 does on
  // PA500, while BANK18 on PA80 and BANK01 on PA2X do not. Names without a number, with another
  // extension, or with another prefix give "".
  const Case cases[] = {
      {"FAVORITE01.STY", "", "fav"},  {"favorite12.sty", "PA3X", "fav"}, {"USER01.STY", "", "user"},
      {"user3.sty", "", "user"},      {"USERDK01.PCG", "", ""},          {"USER.STY", "", ""},
      {"BANK18.STY", "", "user"},     {"BANK20.STY", "PA2X", "user"},    {"BANK18.STY", "PA80", ""},
      {"BANK15.STY", "PA500", "user"}, {"BANK15.STY", "", ""},           {"BANK01.STY", "PA2X", ""},
      {"LOCAL01.STY", "PA4X", ""},    {"STYLE/FAVORITE01", "PA5X", "fav"}, {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filename);
    EXPECT_EQ(sty_bank_kind(c.filename, c.model), c.kind);
  }
}

TEST(operations_test, source_banks_gives_the_banks_a_copy_can_take) {
  SetStore set{.name = "SRC", .model = "PA3X"};
  auto add = [&](std::string filename, std::string cat, int entries) {
    auto b = std::make_shared<BankFile>(BankFile{.filename = std::move(filename), .cat = cat, .model = "PA3X"});
    for (int i = 1; i <= entries; ++i) b->entries.push_back(entry("E", i, cat));
    set.banks.push_back(b);
    return b;
  };
  auto user1 = add("USER01.STY", "STY", 2);
  add("USER02.STY", "STY", 0);
  auto fav = add("FAVORITE01.STY", "STY", 1);
  add("USER03.STY", "STY", 4);
  set.hidden_banks = {"USER03.STY"};
  auto pad = add("USER01.PAD", "PAD", 1);

  using List = std::vector<std::shared_ptr<BankFile>>;
  // Only banks of the requested category that have entries and are not hidden are returned, in SET
  // order; the empty USER02 and the hidden USER03 are left out. "all" is the default, and the kind
  // filter follows sty_bank_kind, which puts the PAD bank under no "user" kind.
  EXPECT_EQ(source_banks(set, "STY"), (List{user1, fav}));
  EXPECT_EQ(source_banks(set, "STY", "all"), (List{user1, fav}));
  EXPECT_EQ(source_banks(set, "STY", "fav"), (List{fav}));
  EXPECT_EQ(source_banks(set, "STY", "user"), (List{user1}));
  EXPECT_EQ(source_banks(set, "PAD"), (List{pad}));
  EXPECT_EQ(source_banks(set, "PAD", "user"), List{});
  EXPECT_EQ(source_banks(set, "PCG"), List{});
}

TEST(operations_test, resolve_program_reads_the_slot_after_the_program) {
  BankFile bank{.filename = "USER01.PCG", .cat = "PCG"};
  bank.entries = {entry("Piano", 1, "PCG"), entry("Strings", 128, "PCG")};
  // Programs are zero-based against one-based slots: program 0 gives slot 1 and program 127 gives
  // slot 128. An empty slot, a program out of range, or a null bank gives nullptr.
  EXPECT_EQ(resolve_program(&bank, 0), bank.entries[0]);
  EXPECT_EQ(resolve_program(&bank, 127), bank.entries[1]);
  EXPECT_EQ(resolve_program(&bank, 5), nullptr);
  EXPECT_EQ(resolve_program(&bank, -1), nullptr);
  EXPECT_EQ(resolve_program(&bank, 128), nullptr);
  EXPECT_EQ(resolve_program(nullptr, 0), nullptr);
}

}  // namespace
}  // namespace vantor::operations
