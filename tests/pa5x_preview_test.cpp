// The Pa5X preview lookup: lead sounds of keyboard-set trees, the reference
// of sound entries, and loading on the demo Pa5X SET.
#include "vantor/pa5x_preview.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/testing.h"
#include "vantor/formats/set_reader.h"
#include "vantor/pa5x_style.h"

namespace vantor::pa5x_preview {
namespace {

namespace px = pa5x_style;
using set_store::BankFile;

// A Pa5X SET: USER01.PCG with sounds in slots 1 and 3, USERDK01.PCG with a
// kit in slot 2, and a keyboard-set bank.
struct Kst {
  // Every bank is in tree format on a PA5X SET, and the named entries are kept so that expected
  // picks can be compared by pointer.
  std::shared_ptr<SetStore> set = std::make_shared<SetStore>(SetStore{.name = "T.KST", .model = "PA5X"});
  std::shared_ptr<Entry> warm, brass, kit;
  std::shared_ptr<BankFile> ksc;
  Kst() {
    auto bank = [&](std::string f, std::string cat) {
      auto b = std::make_shared<BankFile>(BankFile{.filename = f, .cat = cat, .model = "PA5X", .fmt = "tree"});
      set->banks.push_back(b);
      return b;
    };
    warm = std::make_shared<Entry>(Entry{.name = "Warm  ", .slot = 1, .cat = "PCG"});
    brass = std::make_shared<Entry>(Entry{.name = "Brass", .slot = 3, .cat = "PCG"});
    kit = std::make_shared<Entry>(Entry{.name = "Kit", .slot = 2, .cat = "PCG"});
    bank("USER01.PCG", "PCG")->entries = {warm, brass};
    bank("USERDK01.PCG", "PCG")->entries = {kit};
    ksc = bank("USER01.KSC", "PRF");
  }
  // Each call appends a new keyboard set in the next free slot, whose tree holds only a
  // Root/Performance/Sounds leaf built from the given sounds.
  std::shared_ptr<Entry> keyboard_set(const std::vector<px::TreeSound>& sounds) {
    auto e = std::make_shared<Entry>(Entry{.name = "Set", .slot = static_cast<int>(ksc->entries.size()) + 1, .cat = "PRF"});
    e->tree_raw = set_store::SharedBytes(px::tree({{"Root/Performance/Sounds", px::sounds_leaf(sounds)}}));
    ksc->entries.push_back(e);
    return e;
  }
};

TEST(Pa5xPreview, keyboard_set_lead_follows_the_performance_rule) {
  Kst k;
  struct Case {
    std::vector<px::TreeSound> sounds;
    SoundRef key;
    std::string label;
    std::shared_ptr<Entry> sound;
  };
  // Per these cases, {121,64,0} resolves to warm in slot 1 and {121,64,2} to brass in slot 3,
  // while keys with 0 in the middle stay unresolved. When UPPER1 is a placeholder, a key on LOWER
  // that resolves to an entry wins over UPPER2. With only placeholders, the first sound listed is
  // picked with no entry.
  const std::vector<Case> cases = {
      // UPPER1 with a real sound wins, factory or USER.
      {{{"LOWER", 121, 64, 2}, {"UPPER1", 121, 0, 5}}, {121, 0, 5}, "UPPER1", nullptr},
      {{{"UPPER1", 121, 64, 0}, {"LOWER", 121, 0, 5}}, {121, 64, 0}, "UPPER1", k.warm},
      // UPPER1 a placeholder: a USER sound on LOWER beats a factory one on UPPER2.
      {{{"UPPER1", 121, 0, 0}, {"UPPER2", 121, 0, 7}, {"LOWER", 121, 64, 2}}, {121, 64, 2}, "LOWER", k.brass},
      // Only placeholders: the first one still plays.
      {{{"UPPER1", 120, 0, 64}, {"LOWER", 121, 0, 32}}, {120, 0, 64}, "UPPER1", nullptr},
  };
  for (const auto& c : cases) {
    const auto t = prf_pick(k.keyboard_set(c.sounds), k.set.get());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->key, c.key);
    EXPECT_EQ(t->label, c.label);
    EXPECT_EQ(t->sound, c.sound);
  }
}

TEST(Pa5xPreview, keyboard_sets_without_sounds_or_with_a_damaged_tree_have_no_target) {
  Kst k;
  auto no_leaf = std::make_shared<Entry>(Entry{.name = "A", .slot = 1, .cat = "PRF"});
  no_leaf->tree_raw = set_store::SharedBytes(px::tree({{"Root/Performance/Info", {1}}}));
  auto damaged = std::make_shared<Entry>(Entry{.name = "B", .slot = 2, .cat = "PRF"});
  damaged->tree_raw = set_store::SharedBytes(set_store::Bytes{'R', 'o', 'o', 't', 1, 0, 3, 2});
  auto missing = std::make_shared<Entry>(Entry{.name = "C", .slot = 3, .cat = "PRF", .tree_path = "/no/such/leaf"});
  auto sound = k.warm;  // not a keyboard set
  // A tree without a Sounds leaf, bytes that do not parse as a tree, a tree_path to no file, a PCG
  // entry or a null entry all give no target.
  for (const auto& e : {no_leaf, damaged, missing, sound}) EXPECT_FALSE(prf_pick(e, k.set.get())) << e->name;
  EXPECT_FALSE(prf_pick(nullptr, k.set.get()));
}

TEST(Pa5xPreview, sound_target_is_the_bank_key_and_slot_of_this_very_entry) {
  Kst k;
  // The last key value is the slot minus one, and the USERDK01 bank gives 120 as the first value
  // where USER01.PCG gives 121.
  EXPECT_EQ(pcg_target(k.warm, k.set.get()), (SoundTarget{{121, 64, 0}, k.warm}));
  EXPECT_EQ(pcg_target(k.brass, k.set.get()), (SoundTarget{{121, 64, 2}, k.brass}));
  EXPECT_EQ(pcg_target(k.kit, k.set.get()), (SoundTarget{{120, 64, 1}, k.kit}));
  EXPECT_FALSE(pcg_target(k.warm->clone(), k.set.get())) << "a copy lies in no bank";
  EXPECT_FALSE(pcg_target(k.warm, nullptr));
  // An entry in the GM.PCG bank yields no target, even though it lies in a bank of this SET.
  auto gm = std::make_shared<BankFile>(BankFile{.filename = "GM.PCG", .cat = "PCG", .model = "PA5X"});
  auto factory = std::make_shared<Entry>(Entry{.name = "Piano", .slot = 1, .cat = "PCG"});
  gm->entries.push_back(factory);
  k.set->banks.push_back(gm);
  EXPECT_FALSE(pcg_target(factory, k.set.get()));
}

TEST(Pa5xPreview, demo_keyboard_set_and_sounds_load_their_own_samples) {
  vantor::testing::TempDir demo;
  // Runs the demo-set generator named by VANTOR_MAKE_DEMO_SET into a temporary folder, with the
  // path single-quoted for the shell and output discarded; a non-zero exit stops the test.
  const std::string cmd = std::string(VANTOR_MAKE_DEMO_SET) + " '" + demo.path().string() + "' >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const auto set = formats::set_reader::load_set(demo.path() / "DEMO5X.KST");
  auto bank = [&](const std::string& name) {
    for (const auto& b : set->banks)
      if (b->filename == name) return b;
    return std::shared_ptr<BankFile>();
  };
  const auto ksc = bank("USER01.KSC");
  ASSERT_TRUE(ksc && !ksc->entries.empty());
  const auto target = prf_pick(ksc->sorted_entries().front(), set.get());
  ASSERT_TRUE(target);
  EXPECT_EQ(target->label, "UPPER1");
  EXPECT_EQ(target->key, (SoundRef{121, 64, 0}));
  ASSERT_TRUE(target->sound);
  // A resolved keyboard-set sound should load as "samples" with both a sampler and a sample map;
  // the reason is printed if it does not.
  const auto r = load(set.get(), &*target);
  EXPECT_EQ(r.mode, "samples") << r.reason;
  ASSERT_TRUE(r.sampler && r.smap);
  EXPECT_EQ(r.smap->kind, "instrument");

  const auto kits = bank("USERDK01.PCG");
  ASSERT_TRUE(kits && !kits->entries.empty());
  const auto kit = pcg_target(kits->sorted_entries().front(), set.get());
  ASSERT_TRUE(kit);
  EXPECT_EQ(kit->ref[0], 120);
  bool filled = false;
  // The kit_fill callback returns the base sampler unchanged. The flag only records that load
  // passed a drum kit through it.
  const auto k = load(set.get(), &*kit, {.kit_fill = [&](pad_sampler::SamplerKind base) {
                                           filled = true;
                                           return base;
                                         }});
  EXPECT_EQ(k.mode, "samples") << k.reason;
  ASSERT_TRUE(k.smap);
  EXPECT_EQ(k.smap->kind, "drum kit");
  EXPECT_TRUE(filled) << "a drum kit's sampler goes through the kit fill";

  // A null target loads nothing: the mode is empty and the reason explains that no sound was
  // found.
  const auto none = load(set.get(), static_cast<const SoundTarget*>(nullptr));
  EXPECT_EQ(none.mode, "");
  EXPECT_EQ(none.reason, "No sound detected on this Performance.");
}

}  // namespace
}  // namespace vantor::pa5x_preview
