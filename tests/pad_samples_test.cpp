/*
 * Tests how pad sounds in a SET are turned into playable sample maps and PCM buffers. The helpers
 * build pool images in memory with the kmp_pool writer, either writing them to MULTISMP/RAM.KMP in
 * a temporary folder or splitting them directly. They also build a one-entry SetStore whose chunk
 * holds the sound data. The walks are checked against hand-traced zone tables, and sample_map,
 * lists and pcm are checked through their cache counters. The fixture clears the caches and the
 * extractor hook around each test, so pool_reads, decodes and cached failures never carry over
 * from one test to the next.
 */
#include "vantor/pad_samples.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "support/testing.h"
#include "vantor/numeric.h"
#include "vantor/formats/pool_sound.h"

namespace vantor::pad_samples {
namespace {

namespace kp = formats::kmp_pool;
namespace ps = formats::pool_sound;
using detail::key_table;
using detail::PA3X_LAYOUTS;

// Serializes the pool and puts it at the fixed relative path MULTISMP/RAM.KMP, the place where
// split, sample_map and pcm look for a pool under a root folder.
void write_pool(const testing::TempDir& dir, const kp::PoolImage& p) {
  const Bytes file = kp::write_pool(p);
  testing::write_file(dir / "MULTISMP/RAM.KMP", std::string(file.begin(), file.end()));
}

// Runs only the pa3x splitter on the serialized body and dereferences its result, so it is used
// only for pools built with the pa3x layout, such as kit_pool.
kp::Split split_of(const kp::PoolImage& p) {
  return *kp::pa3x_kmp_split(kp::kmp_body(std::make_shared<const Bytes>(kp::write_pool(p))));
}
// Tries the pa3x splitter, then the g1 splitter, then the tessal splitter, and returns the first
// split found. This lets one helper serve pools of any of the three layouts.
kp::Split any_split(const kp::PoolImage& p) {
  const auto body = kp::kmp_body(std::make_shared<const Bytes>(kp::write_pool(p)));
  if (auto s = kp::pa3x_kmp_split(body)) return *s;
  if (auto s = kp::g1_kmp_split(body)) return *s;
  return *kp::tessal_split(body);
}

// A SET in memory with USER01.PCG holding `data` (stored) at program 0.
std::shared_ptr<SetStore> set_with_sound(const std::string& root, const Bytes& data, const std::string& name = "Str Pad  ") {
  // One bank (USER01.PCG) with one entry in slot 1. The entry's main chunk is `data` wrapped by
  // stored_chunk, and the default name ends in two spaces so that the trimming of names can be
  // seen in sample_map_reasons.
  auto set = std::make_shared<SetStore>(SetStore{.name = "T.SET", .root = root, .model = "PA4X"});
  auto bank = std::make_shared<set_store::BankFile>(set_store::BankFile{.filename = "USER01.PCG", .cat = "PCG", .filepath = root + "/SOUND/USER01.PCG"});
  auto e = std::make_shared<Entry>(Entry{.name = name, .slot = 1, .cat = "PCG"});
  e->korf = formats::korf::KorfStyle{.name = name, .chunk_main = ps::stored_chunk(bytes::view(data))};
  bank->entries.push_back(e);
  set->banks.push_back(bank);
  return set;
}

class PadSamplesTest : public ::testing::Test {
 protected:
  // Clearing before each test means counters such as pool_reads and decodes start from state that
  // no earlier test left behind.
  void SetUp() override { detail::reset_caches(); }
  void TearDown() override {
    // A replaced extractor stays installed until this resets it, so later tests read pools with
    // the real readers again.
    detail::set_extractor(nullptr);
    detail::reset_caches();
  }
};

// An instrument pool: three zone rows with top keys 40, 70, 127.
kp::PoolImage instrument_pool(bool tessal = false, int64_t middle = 1) {
  // The tessal layout is paired with record kind 111, and the pa3x layout with 99. Each zone row
  // gives a sample index, a top key and a root key. `middle` sets the second row's sample index,
  // so 0xFFFF yields a row without a sample. The first MSA record covers rows 0 to 2.
  kp::PoolImage p{.layout = tessal ? kp::Layout::tessal : kp::Layout::pa3x, .srec = tessal ? 111 : 99};
  p.samples.resize(3);
  p.zones = {kp::zone_row(tessal, 0, 40, 36), kp::zone_row(tessal, middle, 70, 60), kp::zone_row(tessal, 2, 127, 84)};
  p.ms = {kp::ms_record(tessal, "MSA", 0, 3), kp::ms_record(tessal, "MSA", 1, 1)};
  return p;
}

// Flattens zones into comparable tuples of lo, hi, root and samples, so that whole maps can be
// compared with EXPECT_EQ and printed when they differ.
std::vector<std::tuple<int, int, int, std::vector<int64_t>>> zones_of(const SampleMap& m) {
  std::vector<std::tuple<int, int, int, std::vector<int64_t>>> out;
  for (const auto& z : m.zones) out.emplace_back(z.lo, z.hi, z.root, z.samples);
  return out;
}

using Zones = std::vector<std::tuple<int, int, int, std::vector<int64_t>>>;

TEST_F(PadSamplesTest, instrument_walk_table) {
  struct Case {
    const char* what;
    kp::PoolImage pool;
    Bytes data;
    Zones want;
  };
  const Bytes one = ps::make_instrument({ps::hash_of("MSA")});
  auto short_rows = instrument_pool();
  short_rows.ms = {kp::ms_record(false, "MSA", 1, 9)};  // runs past the last row
  // Each row's low key is one above the previous row's top key: 0-40, 41-70, 71-127. When the
  // middle row has no sample, the third row still starts at 71. Its low key comes from the row
  // before it, not from the last zone that was kept.
  const std::vector<Case> cases = {
      {"three rows", instrument_pool(), one, {{0, 40, 36, {0}}, {41, 70, 60, {1}}, {71, 127, 84, {2}}}},
      {"middle row without sample", instrument_pool(false, 0xFFFF), one, {{0, 40, 36, {0}}, {71, 127, 84, {2}}}},
      {"tessal rows", instrument_pool(true), one, {{0, 40, 36, {0}}, {41, 70, 60, {1}}, {71, 127, 84, {2}}}},
      {"tessal 65535 is no sample", instrument_pool(true, 0xFFFF), one, {{0, 40, 36, {0}}, {71, 127, 84, {2}}}},
      {"rows up to the last", short_rows, one, {{0, 70, 60, {1}}, {71, 127, 84, {2}}}},
      {"inactive first slot, then the second", instrument_pool(),
       ps::make_instrument({ps::hash_of("MSA"), ps::hash_of("MSA")}, {false, true}), {{0, 40, 36, {0}}, {41, 70, 60, {1}}, {71, 127, 84, {2}}}},
      {"unknown hash, then the second slot", instrument_pool(), ps::make_instrument({ps::hash_of("NOPE"), ps::hash_of("MSA")}),
       {{0, 40, 36, {0}}, {41, 70, 60, {1}}, {71, 127, 84, {2}}}},
      {"no slot matches", instrument_pool(), ps::make_instrument({ps::hash_of("NOPE")}), {}},
  };
  // The kind is "instrument" even in the "no slot matches" case, where the walk adds no zones.
  for (const auto& c : cases) {
    SampleMap m;
    const auto k = any_split(c.pool);
    // The layout name passed in must agree with the layout the split came from. The two empty
    // arguments stand for the data that this walk does not use here.
    detail::pa3x_walk(m, k, c.pool.layout == kp::Layout::tessal ? "tessal" : "pa3x", {}, {}, bytes::view(c.data));
    EXPECT_EQ(m.kind, "instrument") << c.what;
    EXPECT_EQ(zones_of(m), c.want) << c.what;
  }
}

// srec 94 makes the group records use the pa2x form. Among the six samples, G0 holds sample 3, G1
// holds no sample (both 0xFFFF), and G2 holds sample 5 twice.
kp::PoolImage kit_pool(int srec = 99) {
  const bool pa2x = srec == 94;
  kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = srec};
  p.samples.resize(6);
  p.groups = {kp::group_record(false, pa2x, "G0", 3, 0xFFFF), kp::group_record(false, pa2x, "G1", 0xFFFF, 0xFFFF),
              kp::group_record(false, pa2x, "G2", 5, 5)};
  return p;
}

TEST_F(PadSamplesTest, drum_kit_walk_plays_the_first_usable_layer_of_each_key) {
  ps::KitSpec spec{.back = 8,
                   .keys = {{36, {0, 3}}, {38, {3, 1}}, {40, {4, 1}}},
                   .layers = {{.group = 9, .group_hash = "NOPE"},    // index past the groups: skipped
                              {.group = 0, .group_hash = "G1"},      // group without samples: next layer
                              {.group = 0, .group_hash = "NOPE"},    // hash unknown: index 0
                              {.group = 0, .group_hash = "G2"},
                              {.live = false, .group = 0}}};
  // Tracing key 36 through layers 0 to 2: group 9 does not exist among three groups, G1 is empty,
  // and the unknown hash falls back to group 0, giving {3}. Key 38 uses layer 3, which is G2,
  // giving {5, 5}. Key 40's only layer is dead, so key 40 gets no zone.
  SampleMap m;
  const Bytes data = ps::make_kit(spec);
  detail::pa3x_walk(m, split_of(kit_pool()), "pa3x", {}, {}, bytes::view(data));
  EXPECT_EQ(m.kind, "drum kit");
  EXPECT_EQ(zones_of(m), (Zones{{36, 36, 36, {3}}, {38, 38, 38, {5, 5}}}));

  spec.key_table = false;  // no key table: key k plays layer k
  SampleMap plain;
  const Bytes data2 = ps::make_kit(spec);
  detail::pa3x_walk(plain, split_of(kit_pool()), "pa3x", {}, {}, bytes::view(data2));
  // Layer 0 points past the groups and layer 1 is empty, so layer 2 (G0) sounds on key 2 and layer
  // 3 (G2) on key 3. Each zone spans exactly its own key.
  EXPECT_EQ(zones_of(plain), (Zones{{2, 2, 2, {3}}, {3, 3, 3, {5, 5}}}));  // layer 1 has no sample
}

TEST_F(PadSamplesTest, pa2x_kit_plays_layer_of_the_same_number_by_group_index) {
  // The layers are spaced 32 bytes apart with no key table. Only layer 60 is live, and it names
  // its group by index (2), not by hash.
  ps::KitSpec spec{.step = 32, .key_table = false};
  spec.layers.resize(128, ps::KitLayer{.live = false});
  spec.layers[60] = {.live = true, .group = 2};
  SampleMap m;
  const Bytes data = ps::make_kit(spec);
  detail::pa3x_walk(m, split_of(kit_pool(94)), "pa3x", {}, {}, bytes::view(data));
  EXPECT_EQ(zones_of(m), (Zones{{60, 60, 60, {5, 5}}}));
}

TEST_F(PadSamplesTest, key_table_rows) {
  Bytes d(10000, 0);
  // For 32-byte layers the table has 128 rows of 20 bytes, and a 2-byte gap separates it from the
  // 64 layers that end the data. The table therefore starts at 10000 - 2 - 2048 - 2560 = 5390, and
  // the layers start at 7952.
  const int64_t st = 10000 - 2 - 64 * 32 - 128 * 20;
  ASSERT_EQ(st, 5390);
  d[static_cast<std::size_t>(st + 36 * 20 + 1)] = 1;  // key 36: first layer 1 ...
  d[static_cast<std::size_t>(st + 36 * 20 + 4)] = 2;  // ... two layers
  d[static_cast<std::size_t>(st + 37 * 20 + 1)] = 63;  // key 37: 63 + 2 runs past the 64 layers
  d[static_cast<std::size_t>(st + 37 * 20 + 4)] = 2;
  // Within a row, byte 1 gives the first layer and byte 4 gives the count. Key 37 is dropped
  // because 63 + 2 layers would overrun the 64 layers, and keys whose count is zero are left out.
  EXPECT_EQ(key_table(bytes::view(d), 7952, 32, 64, PA3X_LAYOUTS), (detail::KeyMap{{36, {1, 2}}}));
  EXPECT_EQ(key_table(bytes::view(d), 7951, 32, 64, PA3X_LAYOUTS), std::nullopt);  // layers must end the data
  EXPECT_EQ(key_table(bytes::view(d), 10000 - 64 * 24, 24, 64, PA3X_LAYOUTS), std::nullopt);  // no row for 24
  // 30-byte layers: only the second row; all keys left out gives none.
  EXPECT_EQ(key_table(bytes::view(d), 10000 - 64 * 30, 30, 64, PA3X_LAYOUTS), std::nullopt);
  Bytes e(10000, 0);
  // The row for 30-byte layers uses 18-byte rows and a 3-byte gap, so its table starts at 10000 -
  // 3 - 1920 - 2304. In this row, byte 2 gives the first layer and byte 3 gives the count.
  const int64_t st30 = 10000 - 3 - 64 * 30 - 128 * 18;
  e[static_cast<std::size_t>(st30 + 5 * 18 + 2)] = 7;
  e[static_cast<std::size_t>(st30 + 5 * 18 + 3)] = 1;
  EXPECT_EQ(key_table(bytes::view(e), 10000 - 64 * 30, 30, 64, PA3X_LAYOUTS), (detail::KeyMap{{5, {7}}}));
}

TEST_F(PadSamplesTest, first_generation_walks) {
  testing::TempDir dir;
  kp::PoolImage p{.layout = kp::Layout::g1, .srec = 0};
  p.samples.resize(5);
  // G0 lists 3, 0xFFFF and 7 as drum samples, but with five samples only 3 is usable. G1 lists
  // none, so the walk falls back to its record sample, 4.
  p.groups = {kp::g1_group_record("G0", 1, 2, {3, 0xFFFF, 7}), kp::g1_group_record("G1", 4, 0xFFFF)};
  // M0's rows: 0-59 plays sample 0, 60-99 has no sample, and 100-127 names sample 9, which does
  // not exist among five. Only the first row becomes a zone.
  p.ms = {kp::g1_ms_record("M0", {{0, 59, 48, 0}, {60, 99, 72, std::nullopt}, {100, 127, 110, 9}})};
  // The pool also goes on disk because each map below points at this folder through root_dir.
  write_pool(dir, p);
  const auto k = any_split(p);
  const SoundEntry sound{.name = "Kit"};

  // This kit layout matches the 30-byte layout row in key_table_rows (18-byte table rows, a 3-byte
  // gap, and offsets 1 and 3). Its layers are 20 bytes apart.
  const Bytes kit = ps::make_kit({.rec = 18, .gap = 3, .f_off = 1, .c_off = 3, .step = 20, .back = 8,
                                  .keys = {{36, {0, 1}}, {38, {1, 1}}},
                                  .layers = {{.group_hash = "G0"}, {.group_hash = "G1"}}});
  SampleMap m{.root_dir = dir.path().string()};
  const Bytes ch = ps::stored_chunk(bytes::view(kit));
  detail::g1_walk(m, k, sound, bytes::view(ch), {});
  EXPECT_EQ(m.kind, "drum kit");
  // Group 0's drum samples (3, 65535, 7 of 5 samples) give 3; group 1 has none and plays its record.
  EXPECT_EQ(zones_of(m), (Zones{{36, 36, 36, {3}}, {38, 38, 38, {4}}}));

  SampleMap inst{.root_dir = dir.path().string()};
  const Bytes ich = ps::stored_chunk(bytes::view(ps::make_instrument({ps::hash_of("NOPE"), ps::hash_of("M0")})));
  // The first slot's hash is unknown, so the walk takes the second slot, M0.
  detail::g1_walk(inst, k, sound, bytes::view(ich), {});
  EXPECT_EQ(inst.kind, "instrument");
  EXPECT_EQ(zones_of(inst), (Zones{{0, 59, 48, {0}}}));

  SampleMap nothing{.root_dir = dir.path().string()};
  const Bytes junk{1, 2, 3};  // no pack item: the map stays as it was
  detail::g1_walk(nothing, k, sound, bytes::view(junk), {});
  EXPECT_EQ(nothing, (SampleMap{.root_dir = dir.path().string()}));
}

TEST_F(PadSamplesTest, split_finds_the_pool_and_its_kind) {
  testing::TempDir dir;
  // Neither a missing file, nor a folder where the file should be, nor a file that is not a pool
  // gives a layout kind.
  EXPECT_EQ(detail::split(dir.path().string()).first, std::nullopt);
  std::filesystem::create_directories(dir / "MULTISMP/RAM.KMP");  // a folder, not a file
  EXPECT_EQ(detail::split(dir.path().string()).first, std::nullopt);
  testing::TempDir other;
  testing::write_file(other / "MULTISMP/RAM.KMP", "not a pool");
  EXPECT_EQ(detail::split(other.path().string()).first, std::nullopt);
  write_pool(other, instrument_pool(true));
  EXPECT_EQ(detail::split(other.path().string()).first, "tessal");
  // u16 reads big-endian: the bytes 0x12 0x34 give 0x1234, which is 4660.
  EXPECT_EQ(detail::u16(bytes::view(Bytes{0x12, 0x34}), 0), 4660);
}

TEST_F(PadSamplesTest, sample_map_reasons) {
  testing::TempDir dir, empty;
  write_pool(dir, instrument_pool());
  const std::string root = dir.path().string();
  const Bytes good = ps::make_instrument({ps::hash_of("MSA")});
  const auto set = set_with_sound(root, good);
  const auto on_rom = set_with_sound(root, ps::make_instrument({ps::hash_of("ROM")}));
  const auto no_pool = set_with_sound(empty.path().string(), good);
  auto no_data = set_with_sound(root, good);
  no_data->banks[0]->entries[0]->korf->chunk_main = Bytes{};

  // Even with no sound reference, the result records the SET's root and leaves the name empty.
  const auto none = sample_map(set.get(), std::nullopt);
  EXPECT_EQ(none.reason, "No sound detected on this pad.");
  EXPECT_EQ(none.root_dir, root);
  EXPECT_EQ(none.name, "");
  const std::string rom = "Factory sound (ROM) - no samples in this SET to preview.";
  // Here only the reference 121/64/0, looked up in a SET, reaches the bank. A null SET, a second
  // value of 0, or a third value of 5 all give the factory reason.
  EXPECT_EQ(sample_map(nullptr, SoundRef{121, 64, 0}).reason, rom);
  EXPECT_EQ(sample_map(set.get(), SoundRef{121, 0, 0}).reason, rom);
  EXPECT_EQ(sample_map(set.get(), SoundRef{121, 64, 5}).reason, rom);

  const auto np = sample_map(no_pool.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(np.reason, "No SET sample pool (RAM.KMP) for this sound.");
  // The two trailing spaces of the entry name are trimmed.
  EXPECT_EQ(np.name, "Str Pad");
  EXPECT_EQ(np.pool, std::nullopt);
  const auto nd = sample_map(no_data.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(nd.reason, "Sound has no data.");
  EXPECT_EQ(nd.pool, std::nullopt);
  const auto fr = sample_map(on_rom.get(), SoundRef{121, 64, 0});
  EXPECT_EQ(fr.reason, "USER sound on factory (ROM) multisamples - no SET samples to preview.");
  // A sound whose hashes miss the pool still reports the pool it checked against, pa3x with record
  // kind 99.
  EXPECT_EQ(fr.pool, (pad_sampler::PoolTag{"pa3x", 99}));

  const auto ok = sample_map(set.get(), SoundRef{121, 64, 0});
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.reason, "");
  EXPECT_EQ(ok.ref, (SoundRef{121, 64, 0}));
  EXPECT_EQ(ok.zones.size(), 3u);

  // An entry given: no look-up, `root` names the pool.
  const auto direct = sample_map(nullptr, std::nullopt, root, set->banks[0]->entries[0]);
  EXPECT_TRUE(direct.ok());
  EXPECT_EQ(direct.ref, std::nullopt);
}

TEST_F(PadSamplesTest, lists_cache_and_reader_choice) {
  std::vector<std::string> calls;
  // A stub in place of the real pool readers records which reader each call picks. It makes the g1
  // reader throw, so that caching of failures can be checked.
  detail::set_extractor([&](const std::string& reader, const std::string&) {
    calls.push_back(reader);
    if (reader == "read_g1_kmp") throw std::runtime_error("broken");
    return SampleLists{.samples = {{}}};
  });
  const auto a = lists("/nowhere/a", "pa3x", 94);
  EXPECT_EQ(lists("/nowhere/a/", "pa3x", 99), a);  // record kind not in the key; same folder
  EXPECT_EQ(lists("/nowhere/b", "g1"), nullptr);
  EXPECT_EQ(lists("/nowhere/b", "g1"), nullptr);  // cached failure, not retried
  lists("/nowhere/c", "tessal");
  lists("/nowhere/d", "pa3x", 111);
  lists("/nowhere/e", "pa3x", 99);
  // Reader choice, traced from the calls: pa3x with 94 uses read_g2_kmp, g1 uses read_g1_kmp,
  // tessal and pa3x with 111 both use kmp5_sm_lists, and pa3x with 99 uses read_g3_kmp. The
  // "/nowhere/a/" and second "/nowhere/b" calls add nothing.
  EXPECT_EQ(calls, (std::vector<std::string>{"read_g2_kmp", "read_g1_kmp", "kmp5_sm_lists", "kmp5_sm_lists", "read_g3_kmp"}));
}

// A loader thread may still look samples up while the process exits. Code
// registered with atexit before the caches exist runs after the destructors
// of function-local statics made later, just as such a thread would.
void look_up_after_exit() {
  // Exit code 3 distinguishes a failed lookup after exit from exit code 2, which marks a failed
  // lookup before exit. The test expects 0, so it sees either failure.
  if (!lists("/nowhere/exit", "pa3x", 99)) std::_Exit(3);
  detail::decodes();
}

TEST(PadSamplesExitTest, the_caches_outlive_the_exit_of_the_process) {
  // Threadsafe death tests run the statement in a new process, so the atexit handler is registered
  // before any cache has been created.
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: the caches do not exist yet
  EXPECT_EXIT(
      {
        std::atexit(look_up_after_exit);
        detail::set_extractor([](const std::string&, const std::string&) { return SampleLists{.samples = {{}}}; });
        if (!lists("/nowhere/exit", "pa3x", 99)) std::_Exit(2);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

kp::PoolImage pcm_pool() {
  kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = 99};
  // In stereo, only the first channel is kept: 16384 / 32768 = 0.5 and -16384 / 32768 = -0.5, and
  // the -1 values belong to the second channel.
  p.samples.push_back({.sample_rate = 44100, .channels = 2, .pcm = kp::pcm16_be({16384, -1, -16384, -1})});
  // At half the 44100 rate, the five values become ten frames. The endpoints stay exactly -1 and
  // 32767 / 32768, as resample_linear keeps endpoints.
  p.samples.push_back({.sample_rate = 22050, .channels = 1, .pcm = kp::pcm16_be({-32768, 0, 8192, 16384, 32767})});
  p.samples.push_back({.sample_rate = 0, .channels = 1, .pcm = {0x40, 0x00, 0x12}});  // odd: last byte dropped
  p.samples.push_back({.sample_rate = 44100, .channels = 1, .pcm = {}});
  // A single value is not stretched by resampling, so the buffer stays one frame long.
  p.samples.push_back({.sample_rate = 11025, .channels = 1, .pcm = kp::pcm16_be({1000})});  // one value: kept
  return p;
}

TEST_F(PadSamplesTest, pcm_decodes_channels_rates_and_caches_once) {
  testing::TempDir dir;
  write_pool(dir, pcm_pool());
  const SampleMap m{.root_dir = dir.path().string(), .pool = pad_sampler::PoolTag{"pa3x", 99}};
  EXPECT_EQ(*pcm(m, 0), (std::vector<float>{0.5f, -0.5f}));  // the first channel
  const auto half = pcm(m, 1);
  // Decoding 22050 Hz doubles the frame count to 10.
  ASSERT_EQ(half->size(), 10u);
  EXPECT_FLOAT_EQ(half->front(), -1.0f);
  EXPECT_FLOAT_EQ(half->back(), 32767.0f / 32768.0f);
  // Sample 2's rate of 0 does not refuse it: the two whole bytes decode to 0.5 and the odd byte is
  // dropped.
  EXPECT_EQ(*pcm(m, 2), std::vector<float>{0.5f});
  EXPECT_EQ(pcm(m, 3), nullptr);
  EXPECT_EQ(pcm(m, 4)->size(), 1u);
  EXPECT_EQ(pcm(m, 99), nullptr);

  // decodes counts real decodes, so an unchanged count below shows that every call was served from
  // the cache.
  const int64_t before = detail::decodes();
  const SampleMap same{.root_dir = (dir.path() / "." / "").string(), .pool = m.pool};
  EXPECT_EQ(pcm(same, 0), pcm(m, 0));  // one folder, two spellings: the cached buffer
  EXPECT_EQ(pcm(m, 99), nullptr);      // a failure is not retried
  EXPECT_EQ(detail::decodes(), before);
  // The zone repeats sample 0 and includes sample 3, which yields no buffer. The preload returns
  // 2.
  EXPECT_EQ(pad_samples::preload(SampleMap{.root_dir = m.root_dir, .zones = {Zone{0, 127, 60, {0, 3, 0}}}, .pool = m.pool}), 2);
  EXPECT_EQ(pad_samples::preload(SampleMap{}), 0);
}

TEST_F(PadSamplesTest, a_rewritten_pool_is_read_afresh) {
  testing::TempDir dir;
  auto p = pcm_pool();
  write_pool(dir, p);
  const SampleMap m{.root_dir = dir.path().string(), .pool = pad_sampler::PoolTag{"pa3x", 99}};
  EXPECT_EQ(*pcm(m, 0), (std::vector<float>{0.5f, -0.5f}));
  // Three values of 8192 decode to 8192 / 32768 = 0.25 each.
  p.samples[0] = {.sample_rate = 44100, .channels = 1, .pcm = kp::pcm16_be({8192, 8192, 8192})};
  write_pool(dir, p);  // another size: the PCM manager rewrote the pool
  EXPECT_EQ(*pcm(m, 0), (std::vector<float>{0.25f, 0.25f, 0.25f}));
}

TEST_F(PadSamplesTest, a_pool_is_read_once_for_every_sound_and_thread) {
  testing::TempDir dir;
  write_pool(dir, instrument_pool());
  const std::string root = dir.path().string();
  const auto set = set_with_sound(root, ps::make_instrument({ps::hash_of("MSA")}));
  // pool_reads counts reads of RAM.KMP. Four threads making eight sample_map and lists calls each
  // must share a single read.
  const int64_t before = detail::pool_reads();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 8; ++i) {
        const auto m = sample_map(set.get(), SoundRef{121, 64, 0});
        EXPECT_EQ(m.zones.size(), 3u);
        EXPECT_NE(lists(m.root_dir, m.pool->kind, m.pool->srec), nullptr);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(detail::pool_reads(), before + 1);
  // The lists made from the shared read are those the pool reader gives.
  EXPECT_EQ(lists(root, "pa3x", 99)->samples, kp::kmp5_sm_lists(root).samples);
  // A pa3x pool read through the g1 kind yields no lists.
  EXPECT_EQ(lists(root, "g1"), nullptr);  // not of that layout

  // A damaged pool fails every sound that asks, and is still read once.
  testing::write_file(dir / "MULTISMP/RAM.KMP", std::string("VKMP\x00\x01\x01", 7));
  const int64_t damaged = detail::pool_reads();
  for (int i = 0; i < 3; ++i) EXPECT_THROW(sample_map(set.get(), SoundRef{121, 64, 0}), std::exception);
  EXPECT_EQ(detail::pool_reads(), damaged + 1);
}

TEST_F(PadSamplesTest, any_sampler_starts_one_voice_per_decoded_sample) {
  testing::TempDir dir;
  write_pool(dir, pcm_pool());
  SampleMap m{.root_dir = dir.path().string(),
              .zones = {Zone{60, 60, 60, {0, 3}}, Zone{61, 61, 49, {0, 1}}, Zone{62, 62, 62, {0, 1, 2}}, Zone{63, 63, 60, {3}}},
              .pool = pad_sampler::PoolTag{"pa3x", 99}};
  AnySampler s(m, std::make_shared<pad_sampler::NullOutput>());
  // Zone 60 lists samples 0 and 3, but sample 3 is empty. One buffer plays centred, at gain 0.5 at
  // full velocity and step 1 because the key equals the root.
  s.note_on(60, 127);  // one of two decodes: centred
  ASSERT_EQ(s.voices.size(), 1u);
  EXPECT_DOUBLE_EQ(s.voices[0].step, 1.0);
  EXPECT_DOUBLE_EQ(s.voices[0].gain, 0.5);
  EXPECT_EQ(s.voices[0].pan, (std::pair{1.0, 1.0}));
  EXPECT_EQ(s.voices[0].state, -1);
  s.note_on(61, 64);  // two buffers: hard left and right, an octave above the root
  ASSERT_EQ(s.voices.size(), 3u);
  EXPECT_EQ(s.voices[1].pan, (std::pair{1.0, 0.0}));
  EXPECT_EQ(s.voices[2].pan, (std::pair{0.0, 1.0}));
  // Key 61 is 12 semitones above root 49, so the step doubles.
  EXPECT_DOUBLE_EQ(s.voices[1].step, 2.0);
  // Gain follows 0.5 * (velocity / 127)^1.6. At velocity 64 this is about 0.167.
  EXPECT_NEAR(s.voices[1].gain, 0.5 * std::pow(64 / 127.0, 1.6), 1e-12);
  s.note_on(62, 0);  // three: centred; velocity 0 still starts them
  EXPECT_EQ(s.voices.size(), 6u);
  EXPECT_EQ(s.voices[5].pan, (std::pair{1.0, 1.0}));
  // At velocity 0 the formula gives gain 0, but the voices are still added.
  EXPECT_DOUBLE_EQ(s.voices[5].gain, 0.0);
  s.note_on(63, 100);  // nothing decodes
  s.note_on(10, 100);  // no zone
  EXPECT_EQ(s.voices.size(), 6u);
}

// A rate read from the pool decides how much a preview resamples: one
// outside what any sampler records is refused, naming the sample, before
// anything is allocated for it; a long sample is cut at the preview's
// ceiling rather than resampled whole.
TEST_F(PadSamplesTest, sample_rates_outside_the_preview_range_are_refused_and_lengths_bounded) {
  struct Case {
    int64_t rate;
    bool plays;
  };
  // The bounds 1000 and 192000 are inclusive. 0xFFFFFFFF passes through uint32 to int and arrives
  // as -1.
  const std::vector<Case> cases = {{1, false},    {999, false},   {1000, true},
                                   {192000, true}, {192001, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    detail::reset_caches();
    testing::TempDir dir;
    auto p = instrument_pool();
    for (auto& sample : p.samples)
      sample = {.sample_rate = 44100, .channels = 1, .pcm = kp::pcm16_be({100, 200, 300, 400})};
    // Only sample 1 gets the rate under test, so samples 0 and 2 must keep playing in every case.
    p.samples[1].sample_rate = static_cast<int>(static_cast<std::uint32_t>(c.rate));
    write_pool(dir, p);
    const auto set = set_with_sound(dir.path().string(), ps::make_instrument({ps::hash_of("MSA")}));
    const auto m = sample_map(set.get(), SoundRef{121, 64, 0});
    std::set<int64_t> samples;
    for (const auto& z : m.zones) samples.insert(z.samples.begin(), z.samples.end());
    EXPECT_EQ(samples.contains(1), c.plays);
    EXPECT_TRUE(samples.contains(0) && samples.contains(2));
    EXPECT_EQ(pcm(m, 1) != nullptr, c.plays);  // refused when decoded straight away too

    // The same rate on the only sample of a sound: nothing to play, and why.
    p.zones = {kp::zone_row(false, 1, 127, 60)};
    p.ms = {kp::ms_record(false, "MSA", 0, 1)};
    write_pool(dir, p);
    // The pool was rewritten, so the caches are cleared so that this sample_map reads the new
    // rows.
    detail::reset_caches();
    const auto only = sample_map(set.get(), SoundRef{121, 64, 0});
    EXPECT_EQ(only.ok(), c.plays);
    if (!c.plays) {
      // The message counts samples from one, so index 1 appears as "sample 2", and
      // numeric::thousands formats the rate in the same way as the range.
      EXPECT_EQ(only.reason, fmt::format("sample 2 of the SET's pool (RAM.KMP) has a sample rate of {} Hz; a preview "
                                         "plays 1,000 to 192,000 Hz.",
                                         numeric::thousands(c.rate)));
    }
  }

  // 130 s at 1,000 Hz would be 5.7 million frames at the mixer rate: the
  // preview holds its ceiling, read from no more of the file than that needs.
  detail::reset_caches();
  testing::TempDir dir;
  kp::PoolImage p{.layout = kp::Layout::pa3x, .srec = 99};
  // 130,000 values at 1000 Hz last 130 s, which at 44100 Hz would be about 5.7 million frames.
  p.samples.push_back({.sample_rate = 1000, .channels = 1, .pcm = kp::pcm16_be(std::vector<std::int16_t>(130000, 64))});
  write_pool(dir, p);
  const auto long_one = pcm(SampleMap{.root_dir = dir.path().string(), .pool = pad_sampler::PoolTag{"pa3x", 99}}, 0);
  ASSERT_TRUE(long_one);
  // The decoded buffer is cut to exactly MAX_PREVIEW_FRAMES.
  EXPECT_EQ(static_cast<int64_t>(long_one->size()), pad_sampler::MAX_PREVIEW_FRAMES);
}

}  // namespace
}  // namespace vantor::pad_samples
