/*
 * Tests the pool writer and readers by building pool images in memory, writing them with
 * write_pool, and reading the bytes back. Most tests take small_pool or a hand-built PoolImage
 * through write_pool. The result is then either wrapped as a shared Body and split by layout, or
 * written to a temporary folder as MULTISMP/RAM.KMP and read by path. Damaged pools are made by
 * cutting, extending or overwriting bytes of a good file, and each must raise PoolError or give an
 * empty result. The pool_sound tests cover the chunk envelope, OC31 packing, and the scanners that
 * tell drum kits from instruments.
 */
#include "vantor/formats/kmp_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "support/testing.h"
#include "vantor/formats/pool_sound.h"

namespace vantor::formats::kmp_pool {
namespace {

namespace ps = pool_sound;

// Builds a pool that later tests count back: two samples, one group, one zone and one multisample
// record. The first sample is stereo with four big-endian 16-bit values. The second is mono with
// rate 0 and no PCM.
PoolImage small_pool(Layout layout = Layout::pa3x, int srec = 99) {
  PoolImage p{.layout = layout, .srec = srec};
  p.samples.push_back({.sample_rate = 22050, .channels = 2, .pcm = pcm16_be({1, -2, 3, -4})});
  p.samples.push_back({.sample_rate = 0, .channels = 1, .pcm = {}});
  p.groups.push_back(group_record(false, false, "GRP00001", 0, 1));
  p.zones.push_back(zone_row(false, 0, 127, 60));
  p.ms.push_back(ms_record(false, "MS000001", 0, 1));
  return p;
}

// Wraps a copy of the file in a shared const buffer for kmp_body to view.
Body body_of(const Bytes& file) { return kmp_body(std::make_shared<const Bytes>(file)); }

TEST(KmpPoolTest, written_pool_splits_by_its_layout_only) {
  const Bytes file = write_pool(small_pool());
  const Body body = body_of(file);
  ASSERT_FALSE(body.empty());
  const auto s = pa3x_kmp_split(body);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->srec, 99);
  EXPECT_EQ(s->samples.size(), 2u);
  EXPECT_EQ(s->groups.size(), 1u);
  EXPECT_EQ(s->zones.size(), 1u);
  EXPECT_EQ(s->ms.size(), 1u);
  // A pa3x pool is refused by the other layouts' splits, so the layout written into the file
  // decides which reader accepts it; the next line checks the same for a tessal pool.
  EXPECT_FALSE(g1_kmp_split(body));
  EXPECT_FALSE(tessal_split(body));
  EXPECT_TRUE(tessal_split(body_of(write_pool(small_pool(Layout::tessal, 111)))));
}

TEST(KmpPoolTest, not_a_pool_gives_an_empty_body_and_damage_throws) {
  // Bytes that do not begin as a pool, and no bytes at all, give an empty Body rather than an
  // error; only a pool that is recognised and then damaged throws.
  EXPECT_TRUE(body_of(Bytes{'R', 'I', 'F', 'F', 0, 1}).empty());
  EXPECT_TRUE(body_of(Bytes{}).empty());
  Bytes file = write_pool(small_pool());
  // Dropping three bytes and adding one trailing byte both break the exact length the records
  // declare, so both must throw.
  Bytes cut(file.begin(), file.end() - 3);
  EXPECT_THROW(pa3x_kmp_split(body_of(cut)), PoolError);
  Bytes extra = file;
  extra.push_back(0);
  EXPECT_THROW(pa3x_kmp_split(body_of(extra)), PoolError);
  // 6 + 3 is the same offset as `counts` below, and counts are written most significant byte first
  // (as put32 does), so 0xFF there makes the first count far too large for the file.
  Bytes huge = file;
  huge[6 + 3] = 0xFF;  // a sample count of about 4 billion
  EXPECT_THROW(pa3x_kmp_split(body_of(huge)), PoolError);
}

// A damaged header or record table is found from the lengths alone, before
// the file is read whole; the whole read then gives a reason, not a huge
// buffer.
TEST(KmpPoolTest, a_pool_file_is_checked_against_its_size_before_it_is_read) {
  const Bytes good = write_pool(small_pool());
  // Takes b by value, so each case patches its own copy and good stays unchanged; v is written
  // most significant byte first.
  const auto put32 = [](Bytes b, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
    return b;
  };
  constexpr size_t counts = 6 + 3;        // the four record counts
  constexpr size_t first_record = 6 + 19;  // the first sample's length
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;  // "" for a pool that passes
  };
  // Each reason only has to appear as a substring of the PoolError message, and both
  // check_pool_file and read_pool_file must throw it.
  const std::vector<Case> cases = {
      {"a sound pool", good, ""},
      {"a record count past the file", put32(good, counts, 0x00010000), "do not fit a file of"},
      {"a record count past the ceiling", put32(good, counts + 4, 0xFFFFFFFF), "more than a pool holds"},
      {"a record length past the file", put32(good, first_record, 0x7FFFFFF0), "runs past the end"},
      {"a header cut short", Bytes(good.begin(), good.begin() + 12), "header cut short"},
      {"records cut short", Bytes(good.begin(), good.end() - 30), "past the end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const auto path = dir / "RAM.KMP";
    testing::write_file(path, std::string(c.file.begin(), c.file.end()));
    // A pool that passes must pass the check and read back byte for byte.
    if (std::string_view(c.reason).empty()) {
      EXPECT_TRUE(check_pool_file(path));
      const Body whole = read_pool_file(path);
      EXPECT_EQ(Bytes(whole.data.begin(), whole.data.end()), c.file);
      continue;
    }
    // Both calls run under the same expectations; reaching ADD_FAILURE means the damaged file was
    // accepted.
    for (const auto& attempt : {std::function<void()>([&] { check_pool_file(path); }),
                                std::function<void()>([&] { read_pool_file(path); })}) {
      try {
        attempt();
        ADD_FAILURE() << "passed";
      } catch (const PoolError& e) {
        EXPECT_THAT(e.what(), ::testing::HasSubstr(c.reason));
      }
    }
  }
  // A file that is not a pool is not read at all.
  testing::TempDir dir;
  testing::write_file(dir / "RAM.KMP", "RIFF, not a pool");
  // A file that is not a pool gives false and an empty Body rather than a PoolError.
  EXPECT_FALSE(check_pool_file(dir / "RAM.KMP"));
  EXPECT_TRUE(read_pool_file(dir / "RAM.KMP").empty());
}

TEST(KmpPoolTest, sample_lists_and_pcm_of_a_pool_on_disk) {
  testing::TempDir dir;
  const Bytes file = write_pool(small_pool(Layout::pa3x, 94));
  testing::write_file(dir / "MULTISMP/RAM.KMP", std::string(file.begin(), file.end()));
  // The lists are read from the folder that holds MULTISMP/RAM.KMP, not from the file's path.
  const auto l = kmp5_sm_lists(dir.path().string());
  ASSERT_EQ(l.samples.size(), 2u);
  EXPECT_EQ(l.samples[0].channels, 2);
  EXPECT_EQ(l.samples[0].sample_rate, 22050);
  // The sample written with rate 0 reads back with no rate at all.
  EXPECT_EQ(l.samples[1].sample_rate, std::nullopt);
  EXPECT_EQ(sample_pcm16_be(l.samples[0]), pcm16_be({1, -2, 3, -4}));
  EXPECT_TRUE(sample_pcm16_be(l.samples[1]).empty());
  // The same pa3x pool is accepted by read_g2_kmp but refused by the g3 and g1 readers; a folder
  // without a pool throws too.
  EXPECT_NO_THROW(read_g2_kmp(dir.path().string()));
  EXPECT_THROW(read_g3_kmp(dir.path().string()), PoolError);
  EXPECT_THROW(read_g1_kmp(dir.path().string()), PoolError);
  EXPECT_ANY_THROW(kmp5_sm_lists((dir / "nothing").string()));
}

TEST(KmpPoolTest, first_generation_lists_carry_multisamples_and_drums) {
  testing::TempDir dir;
  // A g1 pool with three default samples and one multisample of two zones; the second zone is
  // given no sample_index.
  PoolImage p{.layout = Layout::g1, .srec = 0};
  p.samples.resize(3);
  p.ms.push_back(g1_ms_record("M1", {{.lo_key = 0, .hi_key = 59, .root_note = 48, .sample_index = 0},
                                      {.lo_key = 60, .hi_key = 127, .root_note = 72}}));
  p.groups.push_back(g1_group_record("G1", 1, 2, {2, 65535}));
  const Bytes file = write_pool(p);
  testing::write_file(dir / "MULTISMP/RAM.KMP", std::string(file.begin(), file.end()));
  const auto l = read_g1_kmp(dir.path().string());
  ASSERT_EQ(l.multisamples.size(), 1u);
  EXPECT_EQ(l.multisamples[0].zones[0], (ZoneDesc{0, 59, 48, 0}));
  // The zone written without sample_index reads back with none.
  EXPECT_EQ(l.multisamples[0].zones[1].sample_index, std::nullopt);
  ASSERT_EQ(l.drums.size(), 1u);
  // The group's drum sample values come back as they were written.
  EXPECT_EQ(l.drums[0].drum_samples, (std::vector<int64_t>{2, 65535}));
}

// The source chunk envelope, case by case.
TEST(PoolSoundTest, chunk_payload_table) {
  const Bytes payload{'a', 'b', 'c', 'd', 'e'};
  // The same payload is packed twice, once under the OC32 tag; both must unpack as OC31.
  const Bytes packed = ps::compressed_chunk(bytes::view(payload));
  const Bytes packed32 = ps::compressed_chunk(bytes::view(payload), "OC32");
  // Dropping the last byte of the packed stream makes the only case that gives no payload.
  Bytes broken = packed;
  broken.resize(broken.size() - 1);
  Bytes stored_short{0x07, 0x00, 0xAA, 0xBB, 0, 0, 0, 100};
  for (int i = 0; i < 20; ++i) stored_short.push_back(static_cast<std::uint8_t>(i));
  const Bytes stored_empty{0x10, 0x00, 0, 0, 0, 0, 0, 0, 9};
  const Bytes eight{0x10, 0x00, 0, 0, 0, 0, 0, 1};
  const Bytes oc3_short{0x07, 0x00, 0, 0, 0, 0, 0, 2, 'O', 'C', '3'};
  struct Case {
    const char* what;
    Bytes chunk;
    std::optional<Bytes> want;
  };
  // A stored length past the end yields the bytes that are there; the short OC3 chunk is read as
  // stored, not packed; and unrecognised bytes come back unchanged as plain data.
  const std::vector<Case> cases = {
      {"OC31", packed, payload},
      {"OC32 read as OC31", packed32, payload},
      {"damaged stream", broken, std::nullopt},
      {"stored, length past the end", stored_short, Bytes(stored_short.begin() + 8, stored_short.end())},
      {"stored, length 0", stored_empty, Bytes{}},
      {"8 bytes beginning 10 00: plain", eight, eight},
      {"11 bytes with OC3: stored", oc3_short, Bytes{'O', 'C'}},
      {"plain", payload, payload},
  };
  for (const auto& c : cases) EXPECT_EQ(ps::chunk_payload(bytes::view(c.chunk)), c.want) << c.what;
}

TEST(PoolSoundTest, oc31_round_trip_of_runs_and_literals) {
  Bytes data;
  // Zero bytes at every seventh position among rising values, then a run of 500 equal bytes, so
  // the round trip passes through both literal and run encoding.
  for (int i = 0; i < 300; ++i) data.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 0 : i));
  data.insert(data.end(), 500, 0x55);
  EXPECT_EQ(ps::oc31_unpack_at(bytes::view(ps::oc31_pack(bytes::view(data))), 0), data);
}

TEST(PoolSoundTest, scans_tell_kits_from_instruments) {
  const Bytes inst = ps::make_instrument({ps::hash_of("A"), ps::hash_of("B")}, {false, true});
  EXPECT_FALSE(ps::pa3x_entry_is_userdk(bytes::view(inst)));
  // An instrument is not a user drum kit and reports oscillator slots; the kit below is the
  // reverse.
  EXPECT_EQ(ps::pa3x_sound_osc_slots(bytes::view(inst), {}), (std::vector<int64_t>{16, 32}));
  ps::KitSpec spec{.keys = {{36, {0, 1}}}, .layers = {{.live = true, .group = 0}}};
  const Bytes kit = ps::make_kit(spec);
  EXPECT_TRUE(ps::pa3x_entry_is_userdk(bytes::view(kit)));
  EXPECT_TRUE(ps::pa3x_sound_osc_slots(bytes::view(kit), {}).empty());
  // The kit made from one live layer is found by the pa3x kit scan only.
  const auto layout = ps::pa3x_kit_scan(bytes::view(kit));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->lo, 16 + 128 * 20 + 2);
  EXPECT_FALSE(ps::pa2x_kit_scan(bytes::view(kit)));  // one layer, not 128
  EXPECT_FALSE(ps::tessal_kit_scan(bytes::view(kit), {}));
}

}  // namespace
}  // namespace vantor::formats::kmp_pool
