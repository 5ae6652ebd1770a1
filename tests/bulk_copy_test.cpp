/*
 * Tests copy_banks, copy_entire_set and paste_across by copying from an in-memory SET B into a SET
 * A. They check the following: the slot each entry lands in, overwrite, related sounds and how
 * references are re-pointed, that a failure leaves A unchanged, that B never changes, and the RAM
 * and summary reports. Sound references are stored as plain text in each item's chunk_alt. A Codec
 * object installs the matching reader and writer, together with default copy options, for the
 * duration of a test. Tests that build no Codec run with whatever reader, writer and preferences
 * are installed at that moment.
 */
#include "vantor/bulk_copy.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vantor/copy_prefs.h"
#include "vantor/operations.h"

namespace vantor::bulk_copy {
namespace {

using operations::OperationError;
using sample_info::SoundRef;
using set_store::Bytes;
using set_store::KorfStyle;

// The test form of stored sound references: lines "msb lsb program label" in
// the item's settings chunk.
Bytes refs_chunk(const std::vector<SoundRef>& refs) {
  std::string text;
  // {121, 64, 4, "ACC1"} becomes "121 64 4 ACC1\n". A label must therefore be one word, since
  // read_chunk splits on whitespace.
  for (const auto& r : refs) text += fmt::format("{} {} {} {}\n", r.msb, r.lsb, r.program, r.label);
  return Bytes(text.begin(), text.end());
}

// Returns nothing for an item without korf data or without chunk_alt. Reading stops at the first
// line that does not parse. The name argument is ignored.
std::vector<SoundRef> read_chunk(const Entry& e, const std::string&) {
  std::vector<SoundRef> out;
  if (!e.korf || !e.korf->chunk_alt) return out;
  std::istringstream in(std::string(e.korf->chunk_alt->begin(), e.korf->chunk_alt->end()));
  SoundRef r;
  while (in >> r.msb >> r.lsb >> r.program >> r.label) out.push_back(r);
  return out;
}

// Each reference equal to a `from` becomes its `to`. Later pairs compare against the updated
// value, so the mappings can chain. The item must have korf data, and its chunk is rewritten even
// when it holds no references.
void write_chunk(Entry& e, const std::string&, const std::vector<std::pair<SoundRef, SoundRef>>& map) {
  auto refs = read_chunk(e, "");
  for (auto& r : refs)
    for (const auto& [from, to] : map)
      if (r == from) r = to;
  e.korf->chunk_alt = refs_chunk(refs);
}

// Installs the test reader and writer, and the default copy options, for one test.
struct Codec {
  // The old reader and writer are saved and restored, and the preferences are reset on both ends.
  // A test that switches off a track therefore cannot affect the next test.
  Codec() {
    old_reader = sample_info::set_ref_reader(read_chunk);
    old_writer = set_ref_writer(write_chunk);
    operations::set_copy_prefs(copy_prefs::DEFAULTS());
  }
  ~Codec() {
    sample_info::set_ref_reader(old_reader);
    set_ref_writer(old_writer);
    operations::set_copy_prefs(copy_prefs::DEFAULTS());
  }
  sample_info::RefReader old_reader;
  RefWriter old_writer;
};

// USER sound bank 1 (USER01.PCG).
constexpr int MSB = 121, LSB = 64;

// The korf slot is zero-based (slot 5 is stored as 4). chunk_main holds the name's bytes, so items
// with different names never compare equal.
std::shared_ptr<Entry> item(std::string name, int slot, std::string cat, std::vector<SoundRef> refs = {}) {
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = slot, .cat = cat});
  e->korf = KorfStyle{.name = name, .bank = 0, .slot = slot - 1, .chunk_main = Bytes(name.begin(), name.end())};
  if (!refs.empty()) e->korf->chunk_alt = refs_chunk(refs);
  return e;
}

std::shared_ptr<BankFile> bank(std::string filename, std::string cat, std::vector<std::shared_ptr<Entry>> entries) {
  auto b = std::make_shared<BankFile>(
      BankFile{.filename = std::move(filename), .cat = std::move(cat), .filepath = "/x", .model = "PA4X"});
  b->entries = std::move(entries);
  return b;
}

// SET B: two styles (the first plays "Piano B" of USER01.PCG slot 5) and that sound.
std::shared_ptr<SetStore> make_b() {
  // The 4096-byte sample file is the one the RAM test measures against its limit of 1000.
  auto s = std::make_shared<SetStore>(SetStore{.name = "SRC.SET", .root = "/sets/SRC.SET", .model = "PA4X"});
  s->banks.push_back(bank("USER01.STY", "STY",
                          {item("Pop B", 1, "STY", {{MSB, LSB, 4, "ACC1"}}), item("Rock B", 2, "STY")}));
  s->banks.push_back(bank("USER01.PCG", "PCG", {item("Piano B", 5, "PCG")}));
  s->samples.push_back({.path = "/sets/SRC.SET/MULTISMP/RAM.KMP", .relpath = "MULTISMP/RAM.KMP", .kind = "KMP", .size = 4096});
  return s;
}

// SET A: a busy style slot 2, and "Strings A" in USER01.PCG slot 5, played by
// the style in slot 3 when `keeper` is set.
std::shared_ptr<SetStore> make_a(bool keeper = true) {
  auto s = std::make_shared<SetStore>(SetStore{.name = "GIG.SET", .root = "/sets/GIG.SET", .model = "PA4X"});
  std::vector<std::shared_ptr<Entry>> styles = {item("Old A", 2, "STY")};
  if (keeper) styles.push_back(item("Keeper A", 3, "STY", {{MSB, LSB, 4, "ACC1"}}));
  s->banks.push_back(bank("USER01.STY", "STY", styles));
  s->banks.push_back(bank("USER01.PCG", "PCG", {item("Strings A", 5, "PCG")}));
  return s;
}

// Returns "" both for a missing bank and for an empty slot, so the expectations use "" to mean
// nothing is there.
std::string name_at(const SetStore& s, std::string_view file, int slot) {
  auto b = s.find_bank(file);
  auto e = b ? b->entry_at(slot) : nullptr;
  return e ? e->name : "";
}

TEST(CopyBanks, overwrite_and_related_table) {
  Codec codec;
  struct Case {
    const char* what;
    bool overwrite, related, keeper;
    std::string slot2;      // style in A's slot 2 afterwards
    int rock_slot;          // where "Rock B" (slot 2 in SET B) lands
    std::string sound5;     // sound in A's USER01.PCG slot 5
    std::string sound1;     // sound in A's USER01.PCG slot 1 (a re-pointed copy)
    int program;            // the program the copied "Pop B" plays
  };
  // The program number is zero-based, so slot 5 is program 4. In the third case, Keeper A plays
  // Strings A (slot 5), so Piano B goes to free slot 1 and Pop B is re-pointed to program 0. In
  // the fifth case no style plays Strings A, so overwrite lets Piano B replace it and the program
  // stays 4. Without a keeper, slot 3 is free and Rock B lands there.
  const Case cases[] = {
      {"busy slot kept, the entry goes to the next free one", false, false, true, "Old A", 4, "Strings A", "", 4},
      {"busy slot replaced, no sounds", true, false, true, "Rock B", 2, "Strings A", "", 4},
      {"sound slot taken by a used sound: re-pointed", false, true, true, "Old A", 4, "Strings A", "Piano B", 0},
      {"overwrite still keeps a used sound", true, true, true, "Rock B", 2, "Strings A", "Piano B", 0},
      {"overwrite replaces an unused sound", true, true, false, "Rock B", 2, "Piano B", "", 4},
      {"an unused sound is kept without overwrite", false, true, false, "Old A", 3, "Strings A", "Piano B", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = make_a(c.keeper);
    auto b = make_b();
    // Only the style bank is copied. Whether related sounds follow is switched per case for the
    // "STY" category.
    const auto res = copy_banks(*a, *b, {b->banks[0]},
                                {.overwrite = c.overwrite, .related = {{"STY", c.related}}});
    EXPECT_EQ(name_at(*a, "USER01.STY", 1), "Pop B");
    EXPECT_EQ(name_at(*a, "USER01.STY", 2), c.slot2);
    EXPECT_TRUE(res.skipped.empty());
    EXPECT_EQ(name_at(*a, "USER01.STY", c.rock_slot), "Rock B");
    EXPECT_EQ(res.pasted.size(), 2u);
    if (c.rock_slot == 2) {
      EXPECT_TRUE(res.moved.empty());
    } else {
      EXPECT_EQ(res.moved, (std::vector<std::string>{fmt::format(
                               "\"Rock B\" (USER01.STY slot 2): the slot is busy in SET A, copied to slot {}",
                               c.rock_slot)}));
    }
    EXPECT_EQ(name_at(*a, "USER01.PCG", 5), c.sound5);
    EXPECT_EQ(name_at(*a, "USER01.PCG", 1), c.sound1);
    const auto refs = read_chunk(*a->find_bank("USER01.STY")->entry_at(1), "");
    ASSERT_EQ(refs.size(), 1u);
    EXPECT_EQ(refs[0].program, c.program);
    // An entry is marked re-pointed exactly when its reference moved away from program 4.
    EXPECT_EQ(a->find_bank("USER01.STY")->entry_at(1)->repointed, c.program != 4);
    EXPECT_EQ(res.replaced, c.overwrite ? 1 : 0);
    if (c.overwrite) {
      EXPECT_NE(res.warnings.front().find("replaced \"Old A\""), std::string::npos);
    }
    EXPECT_TRUE(a->find_bank("USER01.STY")->dirty);
    EXPECT_EQ(a->find_bank("USER01.PCG")->dirty, c.related);
    if (c.keeper) {
      EXPECT_EQ(name_at(*a, "USER01.STY", 3), "Keeper A");
    }
    EXPECT_EQ(*b, *make_b()) << "SET B must never change";
  }
}

TEST(CopyBanks, copies_are_new_records_with_their_source) {
  Codec codec;
  auto a = make_a();
  auto b = make_b();
  // Copying both banks places Piano B as part of its bank in slot 6, so Pop B plays program 5.
  // related_sounds stays empty because no extra sound copy was made.
  const auto res = copy_banks(*a, *b, {b->banks[0], b->banks[1]}, {.related = {{"STY", true}, {"PCG", true}}});
  // Rock B and Piano B find their slots busy and go to the next free ones.
  ASSERT_EQ(res.pasted.size(), 3u);
  EXPECT_TRUE(res.skipped.empty());
  EXPECT_EQ(res.moved.size(), 2u);
  EXPECT_EQ(name_at(*a, "USER01.STY", 4), "Rock B");
  for (const auto& e : res.pasted) {
    for (const auto& [owner, src] : b->iter_entries()) {
      EXPECT_NE(e, src);
    }
    EXPECT_EQ(e->source_set, "/sets/SRC.SET");
    EXPECT_EQ(e->source_model, "PA4X");
  }
  EXPECT_EQ(res.pasted[0]->source_bank, "USER01.STY");
  res.pasted[0]->korf->name = "changed";
  res.pasted[0]->name = "changed";
  EXPECT_EQ(*b, *make_b());
  // Piano B came with its bank, to slot 6 (its slot 5 is taken), and Pop B
  // plays that copy instead of a second one.
  EXPECT_EQ(name_at(*a, "USER01.PCG", 6), "Piano B");
  EXPECT_EQ(a->find_bank("USER01.PCG")->entries.size(), 2u);
  EXPECT_TRUE(res.related_sounds.empty());
  const auto refs = read_chunk(*a->find_bank("USER01.STY")->entry_at(1), "");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(refs[0].program, 5);

  // Copied without its bank, the sound goes to the first free slot instead.
  a = make_a();
  // Only the style bank is copied here, so Piano B travels as a related sound and takes free slot
  // 1.
  const auto alone = copy_banks(*a, *b, {b->banks[0]}, {.related = {{"STY", true}}});
  EXPECT_EQ(name_at(*a, "USER01.PCG", 1), "Piano B");
  ASSERT_EQ(alone.related_sounds.size(), 1u);
  EXPECT_EQ(alone.related_sounds[0]->source_bank, "USER01.PCG");
}

TEST(CopyBanks, a_full_bank_skips_the_entries_whose_slot_is_busy) {
  auto a = make_a(false);
  auto target = a->find_bank("USER01.STY");
  const int n = target->slot_count();
  ASSERT_GT(n, 2);
  target->entries.clear();
  // Slots 2 to n are filled, leaving slot 1 as the only free slot.
  for (int slot = 2; slot <= n; ++slot) target->entries.push_back(item(fmt::format("A{}", slot), slot, "STY"));
  auto b = make_b();
  const auto res = copy_banks(*a, *b, {b->banks[0]}, {});
  // Slot 1 was the one free slot: Pop B keeps it, Rock B finds no room.
  EXPECT_EQ(name_at(*a, "USER01.STY", 1), "Pop B");
  EXPECT_EQ(name_at(*a, "USER01.STY", 2), "A2");
  ASSERT_EQ(res.pasted.size(), 1u);
  EXPECT_TRUE(res.moved.empty());
  EXPECT_EQ(res.skipped, (std::vector<std::string>{"\"Rock B\": no free slot left in USER01.STY"}));
  // Full from the start: nothing goes in, and each entry is named.
  const auto again = copy_banks(*a, *b, {b->banks[0]}, {});
  EXPECT_TRUE(again.pasted.empty());
  ASSERT_EQ(again.skipped.size(), 2u);
  EXPECT_EQ(again.skipped[0], "\"Pop B\" (USER01.STY slot 1): the slot is busy in SET A and USER01.STY has no free slot");
}

TEST(CopyBanks, a_failure_part_way_changes_nothing) {
  Codec codec;
  auto b = make_b();
  b->banks.push_back(bank("USER02.STY", "STY", {item("Jazz B", 1, "STY")}));
  const std::vector<std::shared_ptr<BankFile>> banks = {b->banks[0], b->banks[2], b->banks[1]};
  // The progress callback throws on its (k+1)th call. Wherever the copy stops, A must still equal
  // a fresh SET A.
  for (int k = 0; k <= 3; ++k) {
    SCOPED_TRACE(k);
    auto a = make_a();
    int calls = 0;
    const auto fail = [&](const std::string&) {
      if (calls++ == k) throw std::runtime_error("stop");
    };
    EXPECT_THROW(copy_banks(*a, *b, banks, {.related = {{"STY", true}}, .progress_callback = fail}),
                 std::runtime_error);
    EXPECT_EQ(*a, *make_a());
  }
  // An entry that A cannot hold refuses the whole copy.
  auto a = make_a();
  auto tree = bank("USER03.STY", "STY", {});
  tree->entries.push_back(std::make_shared<Entry>(Entry{.name = "Leaf", .slot = 1, .cat = "STY", .tree_raw = Bytes{1}}));
  b->banks.push_back(tree);
  // The bank that can be copied is listed first, so A being unchanged afterwards shows none of its
  // entries were left behind.
  EXPECT_THROW(copy_banks(*a, *b, {b->banks[0], tree}, {}), OperationError);
  EXPECT_EQ(*a, *make_a());
}

TEST(CopyBanks, banks_removed_from_the_viewer_and_track_switches) {
  Codec codec;
  auto a = make_a();
  // USER01.STY is removed from A and hidden. The copy must skip its entries rather than create the
  // bank again.
  a->banks.erase(a->banks.begin());
  a->hidden_banks.insert("USER01.STY");
  auto b = make_b();
  auto res = copy_banks(*a, *b, {b->banks[0]}, {});
  EXPECT_TRUE(res.pasted.empty());
  ASSERT_EQ(res.skipped.size(), 1u);
  EXPECT_NE(res.skipped[0].find("removed from the viewer"), std::string::npos);
  EXPECT_EQ(a->find_bank("USER01.STY"), nullptr);

  // With the ACC1 track switched off its sound stays behind.
  auto st = copy_prefs::DEFAULTS();
  // The reference is labelled ACC1, so with that track off no sound follows and PCG slot 1 stays
  // empty.
  st["style_tracks"]["ACC1"] = false;
  operations::set_copy_prefs(st);
  a = make_a();
  res = copy_banks(*a, *b, {b->banks[0]}, {.related = {{"STY", true}}});
  EXPECT_TRUE(res.related_sounds.empty());
  EXPECT_EQ(name_at(*a, "USER01.PCG", 1), "");
}

TEST(CopyBanks, without_a_reference_reader_says_so) {
  auto old = sample_info::set_ref_reader({});
  auto a = make_a();
  auto b = make_b();
  const auto res = copy_banks(*a, *b, {b->banks[0]}, {.related = {{"STY", true}}});
  // The reader is restored before any ASSERT can return early, so the empty reader never outlives
  // this test.
  sample_info::set_ref_reader(old);
  ASSERT_EQ(res.warnings.size(), 1u);
  EXPECT_NE(res.warnings[0].find("cannot read sound references"), std::string::npos);
  EXPECT_EQ(res.pasted.size(), 2u);  // Rock B to a free slot
}

TEST(CopyEntireSet, pool_ram_and_summary) {
  Codec codec;
  auto b = make_b();
  auto a = make_a();
  // The limit of 1000 is below the sample's 4096 bytes, so ram_short reports 4096 as needed.
  auto res = copy_entire_set(*a, *b, {b->banks[0], b->banks[1]}, {.overwrite = true, .ram_limit = 1000});
  ASSERT_EQ(a->samples.size(), 1u);
  EXPECT_EQ(res.samples.size(), 1u);
  ASSERT_TRUE(res.ram_short);
  EXPECT_EQ(res.ram_short->needed, 4096);
  EXPECT_NE(operations::ram_short_text(*res.ram_short).find("MB"), std::string::npos);
  EXPECT_NE(res.summary().find("3 entries copied into 2 banks, 1 sample file; 2 warnings"), std::string::npos)
      << res.summary();

  // A second copy never merges two pools.
  res = copy_entire_set(*a, *b, {b->banks[0]}, {});
  EXPECT_EQ(a->samples.size(), 1u);
  EXPECT_TRUE(res.samples.empty());
  EXPECT_NE(res.warnings.back().find("sample pool was not copied"), std::string::npos);
  EXPECT_FALSE(operations::pool_copy_refusal(*b, *a).empty());
  EXPECT_EQ(operations::pool_copy_refusal(*b, *make_a()), "");
  EXPECT_FALSE(operations::pool_copy_refusal(*make_a(), *make_a()).empty());
}

TEST(PasteAcross, copies_related_sounds_with_a_paste) {
  Codec codec;
  auto a = make_a();
  auto b = make_b();
  auto target = a->find_bank("USER01.STY");
  // Pop B is pasted into slot 7. The related Piano B takes PCG slot 1, so the pasted item's
  // reference is program 0.
  const auto res = paste_across(*a, *target, {b->banks[0]->entry_at(1)}, {.target_slot = 7}, b.get(),
                                {.set_root = b->root, .bank_filename = "USER01.STY", .model = "PA4X"}, true);
  ASSERT_EQ(res.pasted.size(), 1u);
  EXPECT_EQ(res.pasted[0]->slot, 7);
  EXPECT_EQ(res.related_sounds.size(), 1u);
  EXPECT_EQ(name_at(*a, "USER01.PCG", 1), "Piano B");
  EXPECT_EQ(read_chunk(*res.pasted[0], "")[0].program, 0);
  EXPECT_EQ(*b, *make_b());

  // The source gone: the entries come, the sounds do not, and a warning says why.
  a = make_a();
  // A null source set: Pop B is still pasted, but its sound cannot be fetched.
  const auto gone = paste_across(*a, *a->find_bank("USER01.STY"), {b->banks[0]->entry_at(1)}, {.target_slot = 7},
                                 nullptr, {}, true);
  EXPECT_EQ(gone.pasted.size(), 1u);
  EXPECT_NE(gone.warnings.at(0).find("no longer open"), std::string::npos);
}

}  // namespace
}  // namespace vantor::bulk_copy
