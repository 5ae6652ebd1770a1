/*
 * Tests the performance player: which tracks of a performance entry sound, which one leads, how a
 * sound reference resolves against a SET's USER banks, how names map to GM programs, and how load
 * chooses between the SET's sample pool and a substitute from a DLS bank. Fixtures build a PA4X
 * SET in memory, a RAM.KMP pool on disk whose hashes match the instrument and kit items, and small
 * DLS files with chosen programs. PerfPlayerTest resets the pad_samples caches and points the DLS
 * path at a missing file around each test, so a bank exists only after use_dls and no cache
 * carries over.
 */
#include "vantor/perf_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <thread>

#include "support/dls_writer.h"
#include "support/testing.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/pool_sound.h"
#include "vantor/pad_samples.h"
#include "vantor/style_build.h"

namespace vantor::perf_player {
namespace {

namespace kp = formats::kmp_pool;
namespace ps = formats::pool_sound;
using bytes::Bytes;
using factory_kits::Plan;
using set_store::BankFile;

// ---- Fixtures --------------------------------------------------------------

std::shared_ptr<Entry> sound_entry(const std::string& name, int slot, const Bytes& data) {
  // Stores the item bytes as the korf main chunk, with the zero-based slot one below the entry's
  // slot.
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = slot, .cat = "PCG"});
  e->korf = formats::korf::KorfStyle{.name = name, .slot = slot - 1, .chunk_main = ps::stored_chunk(bytes::view(data))};
  return e;
}

// The instrument's multisample and the kit's layer group are found by these hashes; write_pool
// reuses them so the pool's records match.
const std::string kMultisample = ps::hash_of("MSA");
const std::string kGroup = ps::hash_of("KCK");

Bytes instrument() { return ps::make_instrument({kMultisample}); }
Bytes kit() {
  // A kit with an entry for key 36 and one live layer tied to kGroup.
  return ps::make_kit({.keys = {{36, {0, 1}}}, .layers = {{.live = true, .group = 0, .group_hash = kGroup}}});
}

// A PA4X SET rooted at `root`: USER01.PCG with "Clean Gtr 2  " (program 0,
// the pool's multisample), "Sound X" (program 1) and a sound without a name
// (program 2); USERDK01.PCG with a kit on key 36 (program 0); and a
// performance bank.
std::shared_ptr<SetStore> demo_set(const std::string& root) {
  // The first sound's trailing blanks are kept here; the sounds test checks that they are stripped
  // when the name is resolved.
  auto set = std::make_shared<SetStore>(SetStore{.name = "T.SET", .root = root, .model = "PA4X"});
  auto sounds = std::make_shared<BankFile>(BankFile{.filename = "USER01.PCG", .cat = "PCG"});
  sounds->entries = {sound_entry("Clean Gtr 2  ", 1, instrument()), sound_entry("Sound X", 2, instrument()),
                     sound_entry("", 3, instrument())};
  auto kits = std::make_shared<BankFile>(BankFile{.filename = "USERDK01.PCG", .cat = "PCG"});
  kits->entries = {sound_entry("Kit", 1, kit())};
  set->banks = {sounds, kits};
  return set;
}

void write_pool(const std::filesystem::path& root) {
  std::vector<std::int16_t> tone(4410);
  // 4410 samples at 44100 Hz give a 0.1 s mono tone, stored twice as big-endian 16-bit PCM.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>(20000 * std::sin(0.0627 * static_cast<double>(i)));
  kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = 99};
  p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = kp::pcm16_be(tone)});
  p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = kp::pcm16_be(tone)});
  p.zones = {kp::zone_row(false, 0, 127, 69)};
  p.ms = {kp::ms_record(false, kMultisample, 0, 1)};
  // The multisample record carries kMultisample and the group record kGroup, so both the
  // instrument and the kit in demo_set find their samples here.
  p.groups = {kp::group_record(false, false, kGroup, 1, 0xFFFF)};
  const Bytes file = kp::write_pool(p);
  // Written under the SET root's MULTISMP folder; tests that want no pool point the SET at another
  // root.
  testing::write_file(root / "MULTISMP/RAM.KMP", std::string(file.begin(), file.end()));
}

// A sound bank with one region per program given, on wave 0.
void write_dls(const std::filesystem::path& path, const std::vector<std::uint32_t>& programs) {
  std::vector<testing::DlsInstrument> ins;
  // Each listed program gets one instrument with one region over keys 0 to 127 on wave 0, so the
  // bank holds just those programs.
  for (const auto p : programs) ins.push_back({.insh = std::pair{0u, p}, .regions = {{.keys = std::pair{0, 127}, .wave = 0u}}});
  std::vector<std::int16_t> v(2000);
  // A ramp that repeats every 200 samples, enough to give nonzero audio.
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::int16_t>(i % 200 * 100);
  const auto b = testing::write_dls(ins, {testing::DlsWave{.data = testing::pcm16_le(v)}});
  testing::write_file(path, std::string(b.begin(), b.end()));
}

// Builds a PRF entry whose main chunk holds the given track-index and sound-reference blocks.
std::shared_ptr<Entry> performance(const std::vector<std::pair<int, SoundRef>>& blocks, const std::string& name = "Perf") {
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = 1, .cat = "PRF"});
  e->korf = formats::korf::KorfStyle{.name = name, .chunk_main = style_build::performance_chunk(blocks)};
  return e;
}

class PerfPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pad_samples::detail::reset_caches();
    // Points at a missing file, so no test finds a DLS bank unless it calls use_dls.
    factory_kits::detail::set_dls_path((dir / "no-such.dls").string());
  }
  void TearDown() override {
    // Clears any sampler-map override a test installed, so the next test starts without it.
    detail::set_sampler_map(nullptr);
    factory_kits::detail::set_dls_path((dir / "no-such.dls").string());
    pad_samples::detail::reset_caches();
  }
  void use_dls(const std::vector<std::uint32_t>& programs) {
    write_dls(dir / "gm.dls", programs);
    factory_kits::detail::set_dls_path((dir / "gm.dls").string());
  }
  testing::TempDir dir;
};

// ---- Lead sound ------------------------------------------------------------

TEST(PerfPlayerModel, is_pa5x_by_model_name) {
  // A model is PA5X when, ignoring case and spaces, it starts with PA5X. A suffix such as -76 or
  // 76 is allowed; a prefix, a shorter name or no model is not.
  const std::vector<std::pair<std::optional<std::string_view>, bool>> cases = {
      {"PA5X", true},  {"Pa 5X", true},   {"pa5x-76", true}, {"PA5X76", true}, {" p a 5 x", true},
      {"PA4X", false}, {"XPA5X", false},  {"PA5", false},    {"", false},      {std::nullopt, false},
  };
  for (const auto& [model, want] : cases) EXPECT_EQ(is_pa5x(model), want) << model.value_or("(none)");
}

// Playable only as a PRF entry with a korf item and a non-empty main chunk, on a model other than
// PA5X; no model counts as playable. On PA5X, sounds lists nothing.
TEST(PerfPlayerModel, can_play_needs_a_g1_to_g4_performance_with_a_main_chunk) {
  const auto good = performance({{0, {121, 0, 5}}});
  auto style = performance({{0, {121, 0, 5}}});
  style->cat = "STY";
  auto no_item = performance({});
  no_item->korf.reset();
  auto empty = performance({});
  empty->korf->chunk_main = Bytes{};
  auto missing = performance({});
  missing->korf->chunk_main.reset();
  EXPECT_TRUE(can_play(*good, "PA4X"));
  EXPECT_TRUE(can_play(*good));
  EXPECT_FALSE(can_play(*good, "Pa 5X"));
  for (const auto& e : {style, no_item, empty, missing}) EXPECT_FALSE(can_play(*e, "PA4X"));
  EXPECT_TRUE(sounds(*good, "PA5X").empty());
}

Track track(std::string label, SoundRef ref, bool user = false, bool filler = false) {
  // key equals ref; a USER track gets the name U.
  return Track{.label = std::move(label), .ref = ref, .key = ref, .name = user ? "U" : "", .user = user, .filler = filler};
}

// The cases fix the order. A non-filler UPPER1 wins outright; otherwise a non-filler USER track
// beats any factory one. Within each group named labels rank above SCAN and UPPER3 above LOWER,
// and ties keep list order. Fillers, USER or not, are picked only when nothing else is, and then
// the first one.
TEST(PerfPlayerModel, pick_the_lead_track) {
  const SoundRef f1{121, 0, 5}, f2{121, 1, 6}, u1{121, 64, 1}, u2{121, 64, 2}, pad{120, 0, 64};
  struct Case {
    const char* what;
    std::vector<Track> tracks;
    std::optional<std::size_t> want;  // index into `tracks`
  };
  const std::vector<Case> cases = {
      {"UPPER1 factory before a USER LOWER", {track("LOWER", u1, true), track("UPPER1", f1)}, 1},
      {"UPPER1 filler: USER LOWER beats factory UPPER2",
       {track("UPPER1", pad, false, true), track("UPPER2", f1), track("LOWER", u1, true)}, 2},
      {"rank: UPPER3 before LOWER", {track("LOWER", f1), track("UPPER3", f2)}, 1},
      {"rank among USER tracks", {track("LOWER", u1, true), track("UPPER3", u2, true)}, 1},
      {"equal ranks keep list order", {track("SCAN", f1), track("SCAN", f2)}, 0},
      {"a USER scanned reference wins", {track("SCAN", f1), track("SCAN", u1, true), track("SCAN", f2)}, 1},
      {"named ranks before other labels", {track("SCAN", u1, true), track("LOWER", f1)}, 0},
      {"factory on a named track before factory SCAN", {track("SCAN", f2), track("LOWER", f1)}, 1},
      {"only fillers: the first one", {track("UPPER2", pad, false, true), track("UPPER1", {121, 0, 0}, false, true)}, 0},
      {"a USER filler does not count", {track("LOWER", pad, true, true), track("UPPER3", f1)}, 1},
      {"no tracks", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = pick(c.tracks);
    if (!c.want) {
      EXPECT_EQ(got, std::nullopt) << c.what;
    } else {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(*got, c.tracks[*c.want]) << c.what;
    }
  }
}

// Labels follow the block's track index: 0 is UPPER1, 1 UPPER2, 2 UPPER3, 3 LOWER. A reference is
// USER only if the SET holds a sound at that program, so program 9, past the bank's three entries,
// is factory. Repeats on one track collapse into one track, and the placeholder refs of the fifth
// case get filler set while {121, 0, 1} does not.
TEST_F(PerfPlayerTest, sounds_resolve_against_the_set) {
  const auto set = demo_set(dir.path().string());
  struct Case {
    const char* what;
    std::vector<std::pair<int, SoundRef>> blocks;
    std::vector<Track> want;
  };
  const std::vector<Case> cases = {
      {"a USER sound: its name without trailing blanks",
       {{0, {121, 64, 0}}},
       {{.label = "UPPER1", .ref = {121, 64, 0}, .key = {121, 64, 0}, .name = "Clean Gtr 2", .user = true}}},
      {"a USER sound without a name is still USER",
       {{3, {121, 64, 2}}},
       {{.label = "LOWER", .ref = {121, 64, 2}, .key = {121, 64, 2}, .name = "", .user = true}}},
      {"an empty program of a USER bank counts as factory",
       {{1, {121, 64, 9}}},
       {{.label = "UPPER2", .ref = {121, 64, 9}, .key = {121, 64, 9}}}},
      {"twice on one track gives one track, on two tracks two",
       {{1, {121, 0, 5}}, {1, {121, 0, 5}}, {2, {121, 0, 5}}},
       {{.label = "UPPER2", .ref = {121, 0, 5}, .key = {121, 0, 5}}, {.label = "UPPER3", .ref = {121, 0, 5}, .key = {121, 0, 5}}}},
      {"placeholders are marked",
       {{0, {120, 0, 64}}, {1, {121, 0, 32}}, {2, {121, 0, 0}}, {3, {121, 0, 1}}},
       {{.label = "UPPER1", .ref = {120, 0, 64}, .key = {120, 0, 64}, .filler = true},
        {.label = "UPPER2", .ref = {121, 0, 32}, .key = {121, 0, 32}, .filler = true},
        {.label = "UPPER3", .ref = {121, 0, 0}, .key = {121, 0, 0}, .filler = true},
        {.label = "LOWER", .ref = {121, 0, 1}, .key = {121, 0, 1}}}},
      {"no blocks", {}, {}},
  };
  for (const auto& c : cases) {
    const auto e = performance(c.blocks);
    EXPECT_EQ(sounds(*e, "PA4X", set.get()), c.want) << c.what;
  }
  // Without a SET nothing is USER.
  const auto e = performance({{0, {121, 64, 0}}, {3, {121, 0, 5}}});
  // Even {121, 64, 0} is reported as factory and without a name, because nothing resolves it.
  EXPECT_EQ(sounds(*e, "PA4X"), (std::vector<Track>{{.label = "UPPER1", .ref = {121, 64, 0}, .key = {121, 64, 0}},
                                                    {.label = "LOWER", .ref = {121, 0, 5}, .key = {121, 0, 5}}}));
}

TEST_F(PerfPlayerTest, first_sound_gives_the_lead_reference_and_label) {
  const auto set = demo_set(dir.path().string());
  const auto e = performance({{0, {120, 0, 64}}, {1, {121, 0, 5}}, {3, {121, 64, 1}}});
  // UPPER1 is a filler, so with the SET the USER LOWER leads over the factory UPPER2. No blocks or
  // a PA5X model give an empty FirstSound.
  EXPECT_EQ(first_sound(*e, "PA4X", set.get()), (FirstSound{SoundRef{121, 64, 1}, "LOWER"}));
  EXPECT_EQ(first_sound(*e, "PA4X"), (FirstSound{SoundRef{121, 0, 5}, "UPPER2"}));  // no SET: no USER sound
  EXPECT_EQ(first_sound(*performance({}), "PA4X", set.get()), FirstSound{});
  EXPECT_EQ(first_sound(*e, "PA5X", set.get()), FirstSound{});
}

// ---- Names to programs -----------------------------------------------------

TEST(PerfPlayerNames, gm_from_name_takes_the_first_matching_row) {
  const std::vector<std::pair<std::optional<std::string_view>, std::optional<int>>> cases = {
      {"Clean Gtr 2", 27},   // row 13 before row 17
      {"Slap Bass", 36},     // row 8 before row 10
      {"Strings Pad", 48},   // row 24 before row 48
      {"Violas", 40},        // "viola\b" needs a boundary after "viola"
      {"Viola", 41},
      {"Viola 2", 41},
      {"Violaçe", 40},       // ç is a word character
      {"Tenor Sax", 66},     // row 32 before row 34
      {"E.Piano", 4},        // row 2 before row 40
      {"TRUMPET SOLO", 56},  // upper case
      {"Ud Oud", 25},        // "\boud"
      {"Loud", std::nullopt},
      {"Bas", 33},           // "\bbas$"
      {"Bas-1", 33},
      {"Basement", std::nullopt},
      {"\u212AOTO", 107},    // the Kelvin sign lower-cases to "k"
      {"Öbas", std::nullopt},  // ö is a word character: no boundary before "bas"
      {"Jazz Gtr", 26},
      {"Flute", 73},         // "lute" only at the start of a word
      {"Pan Flute", 75},     // row 28
      {"Alto Flute", 73},    // row 30 before row 34
      {"Lute", 25},
      {"Lute Solo", 25},     // row 17 before row 49
      {"Oud Lute", 25},
      {"Whistle Flute", 78},  // row 29 before row 30
      {"Kaval", 73},
      {"Moog Lead", 81},
      {"Juno", 81},
      {"M1 Piano", 0},       // row 40 before row 50
      {"Kronos", 81},
      {"M3", 81},
      {"M13", std::nullopt},
      {"Sound X", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(gm_from_name(name), want) << name.value_or("(none)");
}

TEST(PerfPlayerNames, every_row_compiles_and_matches_from_several_threads) {
  std::vector<std::thread> threads;
  std::vector<std::optional<int>> got(4);
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] {
      // Four threads call gm_from_name 200 times each at the same time and must all get 26.
      for (int k = 0; k < 200; ++k) got[i] = gm_from_name("Jazz Gtr");
    });
  for (auto& t : threads) t.join();
  for (const auto& g : got) EXPECT_EQ(g, 26);
  EXPECT_EQ(GM_KEYS.front().program, 30);
  // Pins both ends of GM_KEYS, so a change in row order shows up here.
  EXPECT_EQ(GM_KEYS.back().program, 81);
}

// ---- Re-aiming a plan ------------------------------------------------------

TEST_F(PerfPlayerTest, refine_gm_re_aims_melodic_user_sounds_only) {
  // refine_gm replaces the GM program of a plan with the one its name gives, or else the hint, and
  // updates label and regions but never reason. When neither matches, it falls to 81, as with
  // Sound X and My Entry. Kits, unnamed sounds and names whose program the bank lacks keep their
  // plan, and a name that gives the plan's own program keeps even a custom label.
  use_dls({0, 25, 27, 56, 81});
  // Expected regions are read from the same DLS, so a new program must bring its own regions too.
  const auto regions_of = [](int p) { return factory_kits::dls()->regions(p, false); };
  const Plan base{.ref = SoundRef{121, 64, 0}, .gm_program = 25, .label = "GM SteelGuitar", .name = "Clean Gtr 2",
                  .regions = regions_of(25), .reason = "kept"};
  struct Case {
    const char* what;
    Plan plan;
    std::string hint;
    int program;
    std::string label;
  };
  auto kit = base;
  kit.kit = true;
  auto unnamed = base;
  unnamed.name = "";
  auto same = base;
  same.name = "Steel Guit";  // gives 25 itself
  same.label = "custom";
  auto plain = base;
  plain.name = "Sound X";
  auto missing = base;
  missing.name = "Violas";  // 40: not in the bank
  const std::vector<Case> cases = {
      {"by name", base, "", 27, "GM CleanGuitar"},
      {"a kit stays", kit, "Trumpet", 25, "GM SteelGuitar"},
      {"no name stays", unnamed, "Trumpet", 25, "GM SteelGuitar"},
      {"same program: nothing changes", same, "", 25, "custom"},
      {"from the hint", plain, "Trumpet Solo", 56, "GM Trumpet"},
      {"no word anywhere", plain, "My Entry", 81, "GM SawLead"},
      {"no instrument for the program", missing, "", 25, "GM SteelGuitar"},
  };
  // Each case is copied, so refine_gm's in-place changes stay within one case.
  for (auto c : cases) {
    detail::refine_gm(c.plan, c.hint);
    EXPECT_EQ(c.plan.gm_program, c.program) << c.what;
    EXPECT_EQ(c.plan.label, c.label) << c.what;
    EXPECT_EQ(c.plan.regions, regions_of(c.program)) << c.what;
    EXPECT_EQ(c.plan.reason, "kept") << c.what;
  }

  // Without a bank nothing changes.
  factory_kits::detail::set_dls_path((dir / "no-such.dls").string());
  auto p = base;
  detail::refine_gm(p);
  // With no hint and no bank the plan comes back equal to base.
  EXPECT_EQ(p, base);
}

// ---- Loading ---------------------------------------------------------------

struct Filled : pad_sampler::Sampler {
  using pad_sampler::Sampler::Sampler;
};

TEST_F(PerfPlayerTest, load_plays_pool_samples_and_fills_kits_only) {
  write_pool(dir.path());
  const auto set = demo_set(dir.path().string());
  int fills = 0;
  // fill wraps the sampler constructor for kits; fills counts how often it is applied. The kind it
  // returns still runs base and then builds a Filled.
  const pad_sampler::KitFillFn fill = [&](pad_sampler::SamplerKind base) -> pad_sampler::SamplerKind {
    ++fills;
    return [base](const SampleMap& m) -> std::shared_ptr<pad_sampler::Sampler> {
      base(m);
      return std::make_shared<Filled>(m);
    };
  };

  // decodes() counts sample decodes; a rise shows load decoded the pool before returning, while
  // the sampler is not yet open.
  const auto decodes = pad_samples::detail::decodes();
  const auto melodic = load(set.get(), SoundRef{121, 64, 0}, {.kit_fill = fill});
  EXPECT_EQ(melodic.mode, "samples");
  EXPECT_EQ(melodic.reason, "");
  ASSERT_TRUE(melodic.smap);
  EXPECT_EQ(melodic.smap->name, "Clean Gtr 2");
  EXPECT_EQ(melodic.smap->kind, "instrument");
  EXPECT_EQ(melodic.plan, nullptr);
  EXPECT_NE(dynamic_cast<pad_samples::AnySampler*>(melodic.sampler.get()), nullptr);
  // The melodic instrument never goes through kit_fill.
  EXPECT_EQ(fills, 0);
  EXPECT_GT(pad_samples::detail::decodes(), decodes);  // pre-loaded
  EXPECT_FALSE(melodic.sampler->is_open());

  // The kit in USERDK01.PCG resolves to a drum-kit map and, with kit_fill, to a Filled sampler.
  const auto filled = load(set.get(), SoundRef{120, 64, 0}, {.kit_fill = fill});
  EXPECT_EQ(filled.mode, "samples");
  ASSERT_TRUE(filled.smap);
  EXPECT_EQ(filled.smap->kind, "drum kit");
  EXPECT_NE(dynamic_cast<Filled*>(filled.sampler.get()), nullptr);
  EXPECT_EQ(fills, 1);

  // Without kit_fill the kit plays on the plain AnySampler.
  const auto plain = load(set.get(), SoundRef{120, 64, 0});
  EXPECT_NE(dynamic_cast<pad_samples::AnySampler*>(plain.sampler.get()), nullptr);
  EXPECT_EQ(dynamic_cast<Filled*>(plain.sampler.get()), nullptr);

  // Deferred, the same kind of sampler is built by the caller, afresh each time.
  const auto deferred = load(set.get(), SoundRef{120, 64, 0}, {.kit_fill = fill, .defer_sampler = true});
  EXPECT_EQ(deferred.mode, "samples");
  EXPECT_EQ(deferred.sampler, nullptr);
  ASSERT_TRUE(deferred.make_sampler);
  const auto made = deferred.make_sampler();
  EXPECT_NE(dynamic_cast<Filled*>(made.get()), nullptr);
  EXPECT_NE(deferred.make_sampler(), made);

  // The loaded sampler sounds.
  plain.sampler->send({0x90, 36, 100});
  std::vector<float> out(2 * 256);
  // The buffer holds 256 frames of two floats; after the message for key 36, the kit's only key,
  // some sample must be nonzero.
  EXPECT_EQ(plain.sampler->render(out.data(), 256), 1u);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
}

TEST_F(PerfPlayerTest, load_asks_the_pool_only_when_the_sampler_does_not_read_it) {
  write_pool(dir.path());
  const auto set = demo_set(dir.path().string());
  SampleMap other{.ref = SoundRef{121, 64, 0}, .name = "Clean Gtr 2", .reason = "Samples are busy."};
  // set_sampler_map replaces the map lookup. A map with a reason and no zones yields no sampler:
  // load returns that map itself and tries a factory plan, which fails with no DLS set.
  detail::set_sampler_map([&](const SetStore*, const std::optional<SoundRef>&) { return other; });
  const auto busy = load(set.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(busy.mode, "");
  ASSERT_TRUE(busy.smap);
  EXPECT_EQ(*busy.smap, other);  // the pool's map was not asked for
  ASSERT_TRUE(busy.plan);
  EXPECT_EQ(busy.reason, "No factory preview engine (gm.dls not found).");
  EXPECT_EQ(busy.sampler, nullptr);

  // A map that the sampler reads itself plays on the plain sampler.
  SampleMap own{.ref = SoundRef{121, 64, 0}, .zones = {pad_sampler::Zone{0, 127, 60, {0}}}};
  detail::set_sampler_map([&](const SetStore*, const std::optional<SoundRef>&) { return own; });
  const auto direct = load(set.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(direct.mode, "samples");
  ASSERT_TRUE(direct.sampler);
  const auto& sampler = *direct.sampler;
  // typeid checks the exact class: the map plays on the base Sampler, not a subclass.
  EXPECT_EQ(typeid(sampler), typeid(pad_sampler::Sampler));
}

TEST_F(PerfPlayerTest, load_reasons) {
  const auto set = demo_set((dir / "elsewhere").string());  // no pool there

  // With no reference only the reason is set; mode, sampler, map and plan all stay empty.
  const auto none = load(set.get(), std::nullopt);
  EXPECT_EQ(none.reason, "No sound detected on this Performance.");
  EXPECT_EQ((std::tuple{none.mode, none.sampler, none.smap, none.plan}),
            (std::tuple{std::string(), std::shared_ptr<pad_sampler::Sampler>(), std::optional<SampleMap>(),
                        std::shared_ptr<const Plan>()}));

  const auto no_bank = load(set.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(no_bank.mode, "");
  // With a USER ref but no pool and no DLS, the map keeps the pool's reason while the load reports
  // the DLS one.
  EXPECT_EQ(no_bank.reason, "No factory preview engine (gm.dls not found).");
  ASSERT_TRUE(no_bank.smap);
  EXPECT_EQ(no_bank.smap->reason, "No SET sample pool (RAM.KMP) for this sound.");
  ASSERT_TRUE(no_bank.plan);
  EXPECT_FALSE(no_bank.plan->ok());

  use_dls({7});  // neither the program nor program 0
  // The DLS lacks program 3 and program 0, so no instrument is found; without a SET, no sample map
  // is built.
  const auto no_instrument = load(nullptr, SoundRef{121, 0, 3});
  EXPECT_EQ(no_instrument.reason, "No factory preview instrument found.");
  EXPECT_EQ(no_instrument.smap, std::nullopt);

  // A Loaded with only a reason reads as nothing loaded.
  const Loaded failed{.reason = "Sound load failed."};
  // A Loaded's defaults give an empty mode and no sampler.
  EXPECT_EQ(failed.mode, "");
  EXPECT_EQ(failed.sampler, nullptr);
}

TEST_F(PerfPlayerTest, load_falls_back_to_the_substitute_re_aimed_by_name) {
  use_dls({0, 25, 27, 56, 81});
  const auto set = demo_set((dir / "elsewhere").string());  // no pool there
  struct Case {
    SoundRef ref;
    std::string hint;
    int program;
    std::string label;
  };
  // With no pool, each ref falls back to a factory plan re-aimed as refine_gm does. Clean Gtr 2
  // gives 27. Sound X at {121, 64, 1} matches nothing, so the hint gives 56, or else 81. A factory
  // ref keeps 25 whatever the hint.
  const std::vector<Case> cases = {
      {{121, 64, 0}, "", 27, "GM CleanGuitar"},          // the sound's own name
      {{121, 64, 1}, "Trumpet Solo", 56, "GM Trumpet"},  // the hint
      {{121, 64, 1}, "", 81, "GM SawLead"},              // neither
      {{121, 0, 25}, "Trumpet Solo", 25, "GM SteelGuitar"},  // a factory sound keeps its program
  };
  for (const auto& c : cases) {
    const auto l = load(set.get(), c.ref, {.hint = c.hint});
    EXPECT_EQ(l.mode, "factory") << c.label;
    EXPECT_EQ(l.reason, "") << c.label;
    ASSERT_TRUE(l.plan) << c.label;
    EXPECT_EQ(l.plan->gm_program, c.program) << c.label;
    EXPECT_EQ(l.plan->label, c.label) << c.label;
    ASSERT_TRUE(l.sampler);
    const auto* f = dynamic_cast<factory_kits::FactorySampler*>(l.sampler.get());
    ASSERT_NE(f, nullptr) << c.label;
    // The sampler is the FactorySampler holding the very plan returned in l.plan.
    EXPECT_EQ(f->p, l.plan);
  }

  // A plan without an instrument of its own plays the one its name gives;
  // its reason stays in the plan, and the load reports none.
  use_dls({27});
  // Only 27 is in the bank, the program the name Clean Gtr 2 gives.
  const auto rescued = load(set.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(rescued.mode, "factory");
  EXPECT_EQ(rescued.reason, "");
  ASSERT_TRUE(rescued.plan);
  EXPECT_EQ(rescued.plan->gm_program, 27);
  EXPECT_EQ(rescued.plan->reason, "No factory preview instrument found.");
  // The full bank is restored for the last check.
  use_dls({0, 25, 27, 56, 81});

  // No SET: no sample map, the plan from the reference alone.
  const auto bare = load(nullptr, SoundRef{121, 0, 0});
  EXPECT_EQ(bare.mode, "factory");
  EXPECT_EQ(bare.smap, std::nullopt);
  // A factory ref to program 0 is labelled GM AcousticGrandPiano.
  EXPECT_EQ(bare.plan->label, "GM AcousticGrandPiano");
}

}  // namespace
}  // namespace vantor::perf_player
