/*
 * Checks the DLS sound bank reader, the substitute table of gm_for, preview plans and the factory
 * sampler built on them. Banks are built in memory by the dls_writer helpers and parsed by Dls;
 * for plan and FactorySampler they are written to a temporary gm.dls that detail::set_dls_path
 * selects. The fixture points that path back at a missing file after each test, so no bank leaks
 * into later ones.
 */
#include "vantor/factory_kits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "support/dls_writer.h"
#include "support/testing.h"
#include "vantor/numeric.h"

namespace vantor::factory_kits {
namespace {

using namespace vantor::testing;
using pad_sampler::OUT_SR;

// Copies the writer's bytes into the Bytes type the parser takes.
Bytes as_bytes(const DlsBytes& b) { return Bytes(b.begin(), b.end()); }

DlsWave wave16(std::vector<std::int16_t> v, int rate = OUT_SR) { return DlsWave{.rate = rate, .data = pcm16_le(v)}; }

// Each chunk gives id, data offset and stated size. The 3-byte chunk is padded to 4, so the next
// header starts at 8 + 4 = 12 and its data at 20; the trailing 3 bytes, shorter than an 8-byte
// header, are ignored without error.
TEST(DlsTest, chunk_walk_pads_odd_sizes_and_stops_short) {
  DlsBytes b = riff_chunk("abcd", {1, 2, 3});
  const DlsBytes second = riff_chunk("efgh", {});
  b.insert(b.end(), second.begin(), second.end());
  b.insert(b.end(), {'x', 'y', 'z'});  // fewer than 8 bytes left
  const auto c = detail::chunks(bytes::view(as_bytes(b)), 0, static_cast<int64_t>(b.size()));
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0], (detail::Chunk{"abcd", 8, 3}));
  EXPECT_EQ(c[1], (detail::Chunk{"efgh", 20, 0}));
}

// Only the first instrument per bank and program is kept, so a later duplicate is dropped even
// when the first has no regions, and other banks are never searched. An empty region reads as key
// 0, root 60, wave 0, gain 1 and no loop; drum and melodic lookups are separate, and the stated
// attenuation gives a gain of 0.1.
TEST(DlsTest, regions_defaults_first_instrument_and_banks) {
  const std::vector<DlsInstrument> ins = {
      {.insh = std::pair{0u, 5u}, .regions = {{}}},  // a region with nothing: key 0, root 60, wave 0
      {.insh = std::pair{0u, 5u}, .regions = {{.keys = std::pair{10, 20}}}},  // same key: dropped
      {.insh = std::pair{0u, 6u}},  // no regions, kept
      {.insh = std::pair{0u, 6u}, .regions = {{.keys = std::pair{1, 2}}}},  // same key: the first, empty one stays
      {.insh = std::pair{6u, 9u}, .regions = {{.keys = std::pair{1, 2}}}},  // bank LSB 6: never looked up
      {.insh = std::pair{(8u << 8), 4u}, .regions = {{.keys = std::pair{0, 127}}}},  // bank 1024
      {.insh = std::pair{F_DRUMS, 25u},
       .regions = {{.keys = std::pair{35, 81}, .wsmp = DlsWsmp{.unity = 36, .fine = -12, .attenuation = -20 * 655360},
                    .wave = 1u, .rgn2 = true}}},
      {.regions = {{.keys = std::pair{0, 127}}}},  // no insh: melodic program 0
  };
  const Dls d(as_bytes(write_dls(ins, {wave16({0}), wave16({0})})));
  EXPECT_EQ(d.regions(5, false), (std::vector<Region>{Region{0, 0, 60, 0, 1.0, 0, std::nullopt}}));
  EXPECT_TRUE(d.regions(6, false).empty());
  EXPECT_TRUE(d.regions(4, false).empty());  // only in bank 1024
  EXPECT_TRUE(d.regions(9, false).empty());
  ASSERT_EQ(d.regions(25, true).size(), 1u);
  const Region& r = d.regions(25, true)[0];
  EXPECT_EQ((std::tuple{r.lo, r.hi, r.root, r.fine, r.wave}), (std::tuple{35, 81, 36, -12, int64_t{1}}));
  EXPECT_NEAR(r.gain, 0.1, 1e-12);
  EXPECT_TRUE(d.regions(25, false).empty());
  EXPECT_EQ(d.regions(0, false).size(), 1u);
}

// A loop of 8 frames counts as no loop, while 9 frames gives start 100 and end 100 + 9 = 109.
TEST(DlsTest, loops_of_eight_frames_are_none) {
  const auto loop_of = [](std::uint32_t len) {
    const Dls d(as_bytes(write_dls({{.insh = std::pair{0u, 0u}, .regions = {{.wsmp = DlsWsmp{.loop = DlsLoop{100, len}}}}}}, {})));
    return d.regions(0, false)[0].loop;
  };
  EXPECT_EQ(loop_of(8), std::nullopt);
  EXPECT_EQ(loop_of(9), (Loop{100, 109}));
}

// 8-bit data is unsigned: 0, 128 and 255 give -1, 0 and 127/128. Stereo keeps the first channel:
// 16384/32768 = 0.5. The half-rate ramp is resampled to 6000 frames, its loop doubled from
// 1000..2000 to 2000..4000.
TEST(DlsTest, wave_decoding) {
  std::vector<std::int16_t> ramp(3000);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::int16_t>(i);
  DlsWave odd = wave16({-32768, 16384});
  odd.data.push_back(0x7F);  // odd size: the last byte is dropped
  const std::vector<DlsWave> waves = {
      DlsWave{.bits = 8, .data = {0, 128, 255}},
      DlsWave{.channels = 2, .data = pcm16_le({16384, 1, -16384, 1})},
      odd,
      wave16(ramp, OUT_SR / 2),
      DlsWave{.rate = 0, .data = pcm16_le({1})},
      DlsWave{.rate = OUT_SR, .data = {}},
      DlsWave{.rate = 22050, .data = {}},
      DlsWave{.data = pcm16_le({1, 2, 3}), .wsmp = DlsWsmp{.loop = DlsLoop{0, 50}}},
  };
  const Dls d(as_bytes(write_dls({{.insh = std::pair{0u, 0u}}}, waves)));
  EXPECT_EQ(*d.wave(0)->samples, (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
  EXPECT_EQ(*d.wave(1)->samples, (std::vector<float>{0.5f, -0.5f}));
  EXPECT_EQ(*d.wave(2)->samples, (std::vector<float>{-1.0f, 0.5f}));
  const auto half = d.wave(3, Loop{1000, 2000});
  ASSERT_EQ(half->samples->size(), 6000u);
  EXPECT_FLOAT_EQ(half->samples->back(), 2999.0f / 32768.0f);
  EXPECT_EQ(half->loop, (Loop{2000, 4000}));
  // Waves are cached by index, so a second call with another loop still returns the first result.
  EXPECT_EQ(d.wave(3, Loop{1, 2})->loop, (Loop{2000, 4000}));  // cached by index
  EXPECT_THROW(d.wave(4), DlsError);  // rate 0
  EXPECT_TRUE(d.wave(5)->samples->empty());
  EXPECT_THROW(d.wave(6), DlsError);  // empty at another rate
  EXPECT_EQ(d.wave(7)->loop, (Loop{0, 3}));  // the wave's own loop, end limited to the length
  EXPECT_THROW(d.wave(99), DlsError);
}

// The rate and the sizes a wave states are checked before they size
// anything: a rate outside what samplers record is refused naming the wave,
// a long wave is cut at the preview's ceiling, and a chunk that claims more
// bytes than hold it ends with them.
TEST(DlsTest, wave_rates_and_lengths_are_bounded) {
  // Rates from 1,000 to 192,000 Hz inclusive decode; the edges on either side are refused with a
  // message naming the wave index and the rate.
  const std::vector<std::pair<int, bool>> rates = {{1, false}, {999, false}, {1000, true}, {192000, true}, {192001, false}};
  std::vector<DlsWave> waves;
  for (const auto& [rate, plays] : rates) waves.push_back(wave16({1, 2, 3, 4}, rate));
  waves.push_back(DlsWave{.rate = 1000, .data = pcm16_le(std::vector<std::int16_t>(130000, 7))});
  const Dls d(as_bytes(write_dls({{.insh = std::pair{0u, 0u}}}, waves)));
  for (size_t i = 0; i < rates.size(); ++i) {
    SCOPED_TRACE(rates[i].first);
    if (rates[i].second) {
      EXPECT_GE(d.wave(static_cast<int64_t>(i))->samples->size(), 2u);
      continue;
    }
    try {
      d.wave(static_cast<int64_t>(i));
      ADD_FAILURE() << "decoded";
    } catch (const DlsError& e) {
      EXPECT_EQ(std::string(e.what()), fmt::format("wave {} of the sound bank has a sample rate of {} Hz; a preview "
                                                   "plays 1,000 to 192,000 Hz",
                                                   i, numeric::thousands(rates[i].first)));
    }
  }
  // The 130000-frame wave is cut to exactly MAX_PREVIEW_FRAMES.
  EXPECT_EQ(static_cast<int64_t>(d.wave(static_cast<int64_t>(rates.size()))->samples->size()),
            pad_sampler::MAX_PREVIEW_FRAMES);

  DlsBytes b = riff_chunk("abcd", {1, 2, 3, 4});
  // These set the low and high bytes of the little-endian size field, so the stated size exceeds
  // even the 1 << 20 limit given below; the chunk is clipped to the 4 data bytes there are.
  b[4] = 0xF0;  // claims 240 bytes of the 4 there are
  b[7] = 0x7F;
  const auto c = detail::chunks(bytes::view(as_bytes(b)), 0, 1 << 20);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0], (detail::Chunk{"abcd", 8, 4}));
}

// A wrong RIFF id, a DLS form without an instrument list and a file cut short are all refused.
TEST(DlsTest, bad_files) {
  EXPECT_THROW(Dls(Bytes{'R', 'I', 'F', 'X', 0, 0, 0, 0, 'D', 'L', 'S', ' '}), DlsError);
  DlsBytes no_lins{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'D', 'L', 'S', ' '};
  EXPECT_THROW(Dls(as_bytes(no_lins)), DlsError);
  DlsBytes cut = write_dls({{.insh = std::pair{0u, 0u}, .regions = {{.keys = std::pair{0, 1}}}}}, {});
  cut.resize(cut.size() - 40);
  EXPECT_ANY_THROW(Dls(as_bytes(cut)));
}

// Bank 120 picks the nearest GS kit at or below the program: 26 gives 25, 7 gives 0, 127 gives 56.
// The kit flag forces a kit from bank 121. User sounds are matched by name words,
// case-insensitively: Str Ensemble and STRINGS give Violin but Str alone does not, Flute gives
// Clarinet, Lute gives SteelGuitar and Bass Lute gives FingerBass. Without the user flag the name
// is ignored.
TEST(GmForTest, substitute_table) {
  struct Case {
    SoundRef ref;
    bool kit;
    const char* name;
    bool user;
    Choice want;
  };
  const std::vector<Case> cases = {
      {{121, 0, 21}, false, "", false, {false, 21, "GM Accordion"}},
      {{0, 0, 0}, false, "", false, {false, 0, "GM AcousticGrandPiano"}},
      {{120, 0, 26}, false, "", false, {true, 25, "GS TR-808 Kit"}},
      {{120, 0, 7}, false, "", false, {true, 0, "GS Standard Kit"}},
      {{120, 0, 127}, false, "", false, {true, 56, "GS SFX Kit"}},
      {{120, 64, 3}, false, "", true, {true, 0, "GS Standard Kit"}},
      {{121, 0, 33}, true, "", false, {true, 32, "GS Jazz Kit"}},
      {{121, 0, 130}, false, "", false, {false, 2, "GM E.GrandPiano"}},
      {{121, 64, 0}, false, "Synth Bass", true, {false, 33, "GM FingerBass"}},
      {{121, 64, 0}, false, "Str Ensemble", true, {false, 40, "GM Violin"}},
      {{121, 64, 0}, false, "Str", true, {false, 0, "GM AcousticGrandPiano"}},
      {{121, 64, 0}, false, "Harpsichord", true, {false, 46, "GM Harp"}},
      {{121, 64, 0}, false, "Pizz Strings", true, {false, 45, "GM PizzicatoStrings"}},
      {{121, 64, 0}, false, "STRINGS", true, {false, 40, "GM Violin"}},
      {{121, 64, 0}, false, "", true, {false, 0, "GM AcousticGrandPiano"}},
      {{121, 64, 0}, false, "Flute", true, {false, 71, "GM Clarinet"}},  // "lute" only begins a word
      {{121, 64, 0}, false, "Pan Flute", true, {false, 71, "GM Clarinet"}},
      {{121, 64, 0}, false, "Lute", true, {false, 25, "GM SteelGuitar"}},
      {{121, 64, 0}, false, "Bass Lute", true, {false, 33, "GM FingerBass"}},
      {{121, 64, 5}, false, "Synth Bass", false, {false, 5, "GM E.Piano2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(gm_for(c.ref, c.kit, c.name, c.user), c.want) << c.name << " " << c.ref[2];
}

// use_bank writes the bytes to gm.dls and selects it; TearDown selects a missing file again.
class FactoryTest : public ::testing::Test {
 protected:
  void TearDown() override { detail::set_dls_path(dls_file_.string()); }
  void use_bank(const DlsBytes& b) {
    write_file(dir_ / "gm.dls", std::string(b.begin(), b.end()));
    detail::set_dls_path((dir_ / "gm.dls").string());
  }
  TempDir dir_;
  std::filesystem::path dls_file_ = dir_ / "missing.dls";
};

// The label is resolved even without a bank. A bank lacking the program falls back to its piano
// while keeping the requested label and gm_program; a user sound named Warm Pad gives program 81
// and keeps its name. A bank without program 0 gives no instrument, and a file that is no bank
// makes plan throw.
TEST_F(FactoryTest, plan_table) {
  detail::set_dls_path((dir_ / "missing.dls").string());
  EXPECT_EQ(plan(nullptr, std::nullopt).reason, "No sound detected on this pad.");
  const Plan no_bank = plan(nullptr, SoundRef{121, 0, 21});
  EXPECT_EQ(no_bank.reason, "No factory preview engine (gm.dls not found).");
  EXPECT_EQ(no_bank.label, "GM Accordion");
  EXPECT_FALSE(no_bank.ok());

  use_bank(write_dls({{.insh = std::pair{0u, 0u}, .regions = {{.keys = std::pair{0, 127}, .wave = 0u}}},
                      {.insh = std::pair{F_DRUMS, 0u}, .regions = {{.keys = std::pair{35, 81}, .wave = 0u}}}},
                     {wave16({0, 100, 200})}));
  const Plan fallback = plan(nullptr, SoundRef{121, 0, 21});
  EXPECT_TRUE(fallback.ok());  // no accordion in the bank: the piano plays
  EXPECT_EQ(fallback.label, "GM Accordion");
  EXPECT_EQ(fallback.gm_program, 21);
  const Plan kit = plan(nullptr, SoundRef{120, 0, 0});
  EXPECT_TRUE(kit.ok());
  EXPECT_EQ(kit.label, "GS Standard Kit");
  SampleMap user{.name = "Warm Pad", .kind = "instrument"};
  const Plan named = plan(nullptr, SoundRef{121, 64, 3}, &user);
  EXPECT_EQ((std::tuple{named.kit, named.gm_program, named.name}), (std::tuple{false, 81, std::string("Warm Pad")}));

  use_bank(write_dls({{.insh = std::pair{0u, 7u}, .regions = {{}}}}, {}));
  EXPECT_EQ(plan(nullptr, SoundRef{121, 0, 21}).reason, "No factory preview instrument found.");
  write_file(dir_ / "gm.dls", "not a bank at all");
  detail::set_dls_path((dir_ / "gm.dls").string());
  EXPECT_THROW(plan(nullptr, SoundRef{121, 0, 21}), DlsError);
}

// Key 60 lies in the first two regions and the first wins. Gain is region gain times
// (velocity/127)^1.6 times 0.5, so 1.0 at velocity 127 gives 0.5. Key 72 against root 60 is an
// octave up, step 2; a fine tune of 100 cents at the root is one semitone, step 2^(1/12).
TEST_F(FactoryTest, note_on_regions_pitch_tiling_and_gain) {
  std::vector<std::int16_t> long_wave(3000, 1000);
  const auto short_wave = wave16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  use_bank(write_dls({}, {wave16(long_wave), short_wave, short_wave}));
  auto p = std::make_shared<Plan>();
  p->regions = {Region{50, 70, 60, 0, 1.0, 0, Loop{1000, 2000}}, Region{60, 80, 60, 0, 0.5, 1, Loop{0, 8}},
                Region{81, 90, 81, 100, 1.0, 2, Loop{0, 9}}};
  ASSERT_NE(dls(), nullptr);
  FactorySampler s(p, std::make_shared<pad_sampler::NullOutput>());
  EXPECT_EQ(s.m.kind, "instrument");
  s.note_on(60, 127);  // first region wins over the second
  ASSERT_EQ(s.voices.size(), 1u);
  const auto& v = s.voices[0];
  EXPECT_DOUBLE_EQ(v.step, 1.0);
  EXPECT_DOUBLE_EQ(v.gain, 0.5);
  // The loop is tiled: one copy per loop length that fits six seconds at the output rate, plus
  // one, after the 2000 frames up to the loop end.
  const int64_t repeats = static_cast<int64_t>(6.0 * OUT_SR / 1000) + 1;
  EXPECT_EQ(static_cast<int64_t>(v.buffer->size()), 2000 + repeats * 1000);
  EXPECT_EQ((std::tuple{v.position, v.key, v.state, v.pan}), (std::tuple{0.0, 60, -1, std::pair{1.0, 1.0}}));
  s.note_on(72, 64);  // a loop of 8 frames: the wave as it is
  EXPECT_EQ(s.voices[1].buffer->size(), 12u);
  EXPECT_DOUBLE_EQ(s.voices[1].step, 2.0);
  EXPECT_NEAR(s.voices[1].gain, 0.5 * std::pow(64 / 127.0, 1.6) * 0.5, 1e-12);
  s.note_on(81, 0);  // 9 frames: tiled; fine tune 100 at the root
  EXPECT_GT(s.voices[2].buffer->size(), 12u);
  EXPECT_NEAR(s.voices[2].step, std::pow(2.0, 1.0 / 12.0), 1e-12);
  EXPECT_DOUBLE_EQ(s.voices[2].gain, 0.0);
  s.note_on(20, 100);  // no region
  EXPECT_EQ(s.voices.size(), 3u);

  auto kit = std::make_shared<Plan>(*p);
  kit->kit = true;  // a drum kit plays the looped wave once
  FactorySampler k(kit, std::make_shared<pad_sampler::NullOutput>());
  EXPECT_EQ(k.m.kind, "drum kit");
  k.note_on(60, 127);
  // A kit ignores the loop: the whole 3000-frame wave is played, through the same shared buffer
  // the bank caches.
  EXPECT_EQ(k.voices[0].buffer->size(), 3000u);
  EXPECT_EQ(k.voices[0].buffer, dls()->wave(0)->samples);  // shared, not copied
  EXPECT_NO_THROW(preload(*p));
}

// A loader thread may still build a plan while the process exits. Code
// registered with atexit before the bank exists runs after the destructors of
// function-local statics made later, just as such a thread would.
void plan_after_exit() {
  // Code 3 marks a late failure, distinct from the 2 of the first plan, so the death test sees
  // which one broke.
  if (!dls() || !plan(nullptr, SoundRef{0, 0, 0}, nullptr).ok()) std::_Exit(3);
}

// The threadsafe style re-runs the test binary, so the child parses the bank itself. atexit is
// registered before the first plan, so the handler runs after statics made during planning are
// destroyed; only exit code 0 passes.
TEST(FactoryExitTest, the_parsed_bank_outlives_the_exit_of_the_process) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the bank is not parsed yet
  TempDir dir;
  const DlsBytes b = write_dls({{.insh = std::pair{0u, 0u}, .regions = {{.keys = std::pair{0, 127}, .wave = 0u}}}},
                               {wave16({0, 100, 200, 300})});
  write_file(dir / "gm.dls", std::string(b.begin(), b.end()));
  const std::string path = (dir / "gm.dls").string();
  EXPECT_EXIT(
      {
        std::atexit(plan_after_exit);
        detail::set_dls_path(path);
        if (!plan(nullptr, SoundRef{0, 0, 0}, nullptr).ok()) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// Without WINDIR the built-in path is returned as it stands, with mixed separators.
TEST(FactoryPathTest, default_bank_path) {
  // WINDIR is unset on Linux test machines: the Windows default stands.
  if (std::getenv("WINDIR") == nullptr) {
    EXPECT_EQ(dls_path(), "C:\\Windows/System32/drivers/gm.dls");
  }
}

}  // namespace
}  // namespace vantor::factory_kits
