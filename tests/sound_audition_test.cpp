/*
 * Tests how a set entry is turned into a SoundRef for auditioning. sound_ref finds the bank of the
 * set holding the entry by pointer identity, and the bank pair depends on that bank and on the
 * set's model. The program comes from the KORF item's slot or the entry's slot. can_play and
 * is_kit are checked to follow that result. The fixture builds one set with a factory bank and two
 * USER banks. The last test installs a sampler map through perf_player's hook and clears it before
 * finishing.
 */
#include "vantor/sound_audition.h"

#include <gtest/gtest.h>

#include "vantor/formats/pool_sound.h"

namespace vantor::sound_audition {
namespace {

namespace ps = formats::pool_sound;
using bytes::Bytes;

// own_slot goes into the KORF item's slot; the main chunk holds an instrument built from one
// hashed name, so it counts as non-empty.
std::shared_ptr<Entry> sound(int slot, std::optional<int> own_slot, std::string cat = "PCG") {
  auto e = std::make_shared<Entry>(Entry{.name = "S", .slot = slot, .cat = std::move(cat)});
  const Bytes data = ps::make_instrument({ps::hash_of("MSA")});
  e->korf = formats::korf::KorfStyle{.name = "S", .slot = own_slot, .chunk_main = ps::stored_chunk(bytes::view(data))};
  return e;
}

struct Fixture {
  std::shared_ptr<SetStore> set = std::make_shared<SetStore>(SetStore{.name = "T.SET", .model = "PA4X"});
  std::shared_ptr<BankFile> sounds = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG"});
  std::shared_ptr<BankFile> kits = std::make_shared<BankFile>(BankFile{.filename = "USERDK01.PCG", .cat = "PCG"});
  std::shared_ptr<BankFile> factory = std::make_shared<BankFile>(BankFile{.filename = "BANK01.PCG", .cat = "PCG"});
  // Bank order in the set: factory, USER sounds, USER drum kits.
  Fixture() { set->banks = {factory, sounds, kits}; }
  // Appends the shared pointer itself, so lookups by identity find this exact entry.
  std::shared_ptr<Entry> add(const std::shared_ptr<BankFile>& bank, std::shared_ptr<Entry> e) {
    bank->entries.push_back(e);
    return e;
  }
};

TEST(SoundAudition, sound_ref_slot_rules) {
  Fixture f;
  const auto first = f.add(f.sounds, sound(1, std::nullopt));
  const auto own = f.add(f.sounds, sound(2, 5));
  const auto negative = f.add(f.sounds, sound(4, -1));
  const auto zero = f.add(f.sounds, sound(0, std::nullopt));
  const auto kit = f.add(f.kits, sound(1, std::nullopt));
  const auto in_factory = f.add(f.factory, sound(1, std::nullopt));
  const auto style = f.add(f.sounds, sound(7, std::nullopt, "STY"));
  const auto no_item = f.add(f.sounds, sound(8, std::nullopt));
  no_item->korf.reset();
  const auto empty = f.add(f.sounds, sound(9, std::nullopt));
  empty->korf->chunk_main = Bytes{};
  const auto no_chunk = f.add(f.sounds, sound(10, std::nullopt));
  no_chunk->korf->chunk_main.reset();
  const auto clone = first->clone();  // equal, but held by no bank

  struct Case {
    const char* what;
    std::shared_ptr<Entry> entry;
    std::optional<SoundRef> want;
  };
  // The program is the entry slot minus one unless the item gives a slot of 0 or more. Entry slot
  // 1 gives 0, item slot 5 is used as is, item slot -1 falls back to entry slot 4 giving 3, and
  // entry slot 0 is treated as 1 giving 0.
  const std::vector<Case> cases = {
      {"slot 1 of USER01 without an item slot", first, SoundRef{121, 64, 0}},
      {"the item's own slot wins", own, SoundRef{121, 64, 5}},
      {"a negative item slot falls back to the entry slot", negative, SoundRef{121, 64, 3}},
      {"entry slot 0 counts as 1", zero, SoundRef{121, 64, 0}},
      {"a USER drum kit", kit, SoundRef{120, 64, 0}},
      {"a factory bank", in_factory, std::nullopt},
      {"not a sound", style, std::nullopt},
      {"no KORF item", no_item, std::nullopt},
      {"an empty main chunk", empty, std::nullopt},
      {"no main chunk", no_chunk, std::nullopt},
      {"a clone is in no bank", clone, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sound_ref(*c.entry, f.set.get()), c.want) << c.what;
    EXPECT_EQ(can_play(*c.entry, f.set.get()), c.want.has_value()) << c.what;
    // is_kit is expected true exactly when a ref exists and its first value is 120.
    EXPECT_EQ(is_kit(*c.entry, f.set.get()), c.want && (*c.want)[0] == 120) << c.what;
  }

  EXPECT_EQ(sound_ref(*first, nullptr), std::nullopt);
  EXPECT_FALSE(can_play(*kit, nullptr));
  EXPECT_FALSE(is_kit(*kit, nullptr));
  // Changing only the model name drops every ref, including the kit's.
  f.set->model = "Pa 5X";
  EXPECT_EQ(sound_ref(*first, f.set.get()), std::nullopt);
  EXPECT_EQ(sound_ref(*kit, f.set.get()), std::nullopt);
}

TEST(SoundAudition, bank_of_finds_the_bank_by_identity) {
  Fixture f;
  const auto e = f.add(f.kits, sound(3, std::nullopt));
  // bank_of returns both the bank key and the owning bank; a clone matches no bank and gets
  // neither.
  const auto [key, bank] = detail::bank_of(*e, f.set.get());
  EXPECT_EQ(key, (SoundBankKey{120, 64}));
  EXPECT_EQ(bank, f.kits);
  const auto [no_key, no_bank] = detail::bank_of(*e->clone(), f.set.get());
  EXPECT_EQ(no_key, std::nullopt);
  EXPECT_EQ(no_bank, nullptr);
}

TEST(SoundAudition, load_passes_the_drum_kit_fill) {
  // Without a set or a ref, load reports a reason text.
  const auto none = load(nullptr, std::nullopt);
  EXPECT_EQ(none.reason, "No sound detected on this Performance.");

  // The sampler's own map as the pool would give it: a named drum kit.
  int fills = 0;
  perf_player::detail::set_sampler_map([](const SetStore*, const std::optional<SoundRef>& ref) {
    return pad_sampler::SampleMap{.ref = ref, .name = "Kit", .kind = "drum kit", .zones = {pad_sampler::Zone{36, 36, 36, {0}}}};
  });
  Fixture f;
  // The fill callback is expected to run once for the drum kit map, and here it returns the base
  // kind unchanged.
  const auto l = load(f.set.get(), SoundRef{120, 64, 0}, [&](pad_sampler::SamplerKind base) {
    ++fills;
    return base;
  });
  // Cleared again so no later test sees this override.
  perf_player::detail::set_sampler_map(nullptr);
  EXPECT_EQ(l.mode, "samples");
  EXPECT_EQ(fills, 1);
}

}  // namespace
}  // namespace vantor::sound_audition
