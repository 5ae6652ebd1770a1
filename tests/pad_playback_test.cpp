// Pad decoding: G1 to G4 pads built byte by byte with style_build, Pa5X pad
// trees with their Standard MIDI Files, and what the window reads of a
// decoded pad (tempo, key, counter, set-up messages, the engine's loop).
#include "vantor/pad_playback.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "vantor/bytes.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/pa5x_style.h"
#include "vantor/style_build.h"
#include "support/testing.h"

namespace {

namespace pp = vantor::pad_playback;
namespace sb = vantor::style_build;
namespace px = vantor::pa5x_style;
using pp::Bytes;
using pp::PadEvent;
using pp::PadRender;
using vantor::set_store::Entry;

constexpr int BAR = 4 * pp::TPB;

// --- G1 to G4 pads: byte-built one-track styles --------------------------

struct PadSpec {
  int64_t seq_ticks = BAR;            // the loop the element's sequence plays
  int64_t pattern_ticks = BAR;        // 0: no pattern at all
  int track = 3;                      // the track the phrase is recorded on
  std::uint16_t mask = 0;             // element mask (0: the first slot)
  std::vector<sb::TrackRow> tracks = {};  // empty: eight (100, 121, 64, k)
  std::string name = "Pad Style";
};

sb::StyleSpec pad_style(const PadSpec& p) {
  sb::StyleSpec spec{.name = p.name, .tempo = 120, .mask = p.mask};
  if (p.pattern_ticks > 0)
    spec.patterns.push_back({.kind = 0,
                             .ticks = p.pattern_ticks,
                             .stream = sb::Stream().note_on(0, 60, 100).note_off(192, 60).finish(p.pattern_ticks)});
  sb::ElementSpec el;
  el.tracks = p.tracks;
  if (el.tracks.empty())
    for (int t = 0; t < 8; ++t) el.tracks.push_back({100, 121, 64, t});
  sb::SequenceSpec sq{.ticks = p.seq_ticks,
                      .stream = sb::Stream().item_start(0, 0).item_stop(p.seq_ticks, 0).finish(p.seq_ticks)};
  if (p.pattern_ticks > 0) {
    sq.items = {{0, p.track}};
    sq.pattern_ids = {1};
  }
  el.seqs.push_back(std::move(sq));
  spec.elements.push_back(std::move(el));
  return spec;
}

Entry korf_pad(Bytes main, std::string name = "My Pad  ", std::string cat = "PAD") {
  Entry e;
  e.name = std::move(name);
  e.cat = std::move(cat);
  e.korf = vantor::formats::korf::KorfStyle{.name = e.name, .chunk_main = std::move(main)};
  return e;
}

Entry spec_pad(const PadSpec& p, std::string name = "My Pad  ") { return korf_pad(sb::main_chunk(pad_style(p)), name); }

Entry tree_pad_of_nothing() {
  Entry e;
  e.cat = "PAD";
  return e;
}

TEST(PadG1, can_play_asks_category_item_and_chunk) {
  const Bytes good = sb::main_chunk(pad_style({}));
  Bytes oc31(13, 0);
  std::memcpy(oc31.data() + 8, "OC31", 4);
  Entry no_item;
  no_item.cat = "PAD";
  Entry no_chunk = korf_pad(good);
  no_chunk.korf->chunk_main.reset();
  const std::vector<std::pair<Entry, bool>> cases = {
      {korf_pad(good), true},
      {korf_pad(good, "x", ""), true},      // no category: still a pad chunk
      {korf_pad(good, "x", "STY"), false},  // a style with the same chunk
      {korf_pad(Bytes(oc31.begin(), oc31.begin() + 12)), false},
      {korf_pad(oc31), true},  // only the chunk test: not decompressed
      {no_item, false},
      {no_chunk, false},
  };
  for (size_t k = 0; k < cases.size(); ++k) EXPECT_EQ(pp::can_play(cases[k].first), cases[k].second) << k;
}

TEST(PadG1, decode_forces_the_stored_element_and_puts_every_event_on_track_0) {
  // The single element is marked as slot 1: without the forced slot table
  // variation 0 would render nothing.
  Entry e = spec_pad({.track = 5, .mask = 0x0002});
  const auto pr = pp::decode_pad(e, "Pa3X");
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->name, "My Pad");
  EXPECT_EQ(pr->ticks, BAR);
  EXPECT_EQ(pr->notes, 1);
  const std::vector<PadEvent> want = {{0, 0, {0x90, 60, 100}, 3}, {192, 0, {0x80, 60, 0}, 3}};
  EXPECT_EQ(pr->events, want);
  EXPECT_EQ(pr->tempo, 0);
  EXPECT_EQ(pr->play_tempo(), pp::NO_TEMPO_FALLBACK);
  EXPECT_EQ(pr->tracks.size(), 8u);

  Entry unnamed = spec_pad({.name = "Style Name  "}, "   ");
  EXPECT_EQ(pp::decode_pad(unnamed)->name, "Style Name");
}

TEST(PadG1, undecodable_pads_give_none) {
  Bytes garbage(40, 0x00);
  garbage[3] = 0x10;  // passes the chunk test, decodes to nothing
  Entry bad = korf_pad(garbage);
  ASSERT_TRUE(pp::can_play(bad));
  EXPECT_FALSE(pp::decode_pad(bad));
  Entry style = korf_pad(sb::main_chunk(pad_style({})), "x", "STY");
  EXPECT_FALSE(pp::decode_pad(style));
}

// A pad's main chunk in the keyboards' own compression is offered for
// playing (the chunk test does not unpack it) but cannot be decoded here:
// the window must tell that apart from an empty pad.
TEST(PadG1, stored_compressed_only_for_chunks_that_cannot_be_unpacked) {
  Bytes oc31(13, 0);
  std::memcpy(oc31.data() + 8, "OC31", 4);
  Bytes oc32 = oc31;
  oc32[11] = '2';
  Bytes raw_empty(40, 0x00);
  raw_empty[3] = 0x10;  // a raw chunk that decodes to nothing
  const std::vector<std::pair<Entry, bool>> cases = {
      {korf_pad(oc31), true},
      {korf_pad(oc32), true},
      {korf_pad(oc31, "x", "STY"), false},  // not a pad
      {korf_pad(raw_empty), false},
      {korf_pad(sb::main_chunk(pad_style({}))), false},
      {tree_pad_of_nothing(), false},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    EXPECT_EQ(pp::stored_compressed(cases[k].first), cases[k].second) << k;
    Entry e = cases[k].first;
    if (cases[k].second) {
      EXPECT_FALSE(pp::decode_pad(e)) << k;
    }
  }
  // With a decompressor that unpacks it, the pad is no longer one that cannot be read.
  vantor::formats::sound_refs::set_decompressor([](pp::View, bool) { return sb::main_chunk(pad_style({})); });
  Entry packed = korf_pad(oc31);
  EXPECT_FALSE(pp::stored_compressed(packed));
  EXPECT_TRUE(pp::decode_pad(packed));
  vantor::formats::sound_refs::set_decompressor([](pp::View, bool) -> std::optional<Bytes> { return std::nullopt; });
  EXPECT_TRUE(pp::stored_compressed(packed));
  vantor::formats::sound_refs::set_decompressor({});
}

// A pad whose stored lengths ask for far more messages than a loop holds:
// the render stops at its ceiling and the pad says it was cut.
TEST(PadG1, a_runaway_pad_is_cut_at_the_ceiling) {
  Entry e = korf_pad(sb::main_chunk(sb::runaway_style("Runaway", true, 2)));
  const auto pr = pp::decode_pad(e);
  ASSERT_TRUE(pr);
  EXPECT_TRUE(pr->cut);
  EXPECT_GE(static_cast<int64_t>(pr->events.size()), pp::MAX_PAD_EVENTS);
  EXPECT_LE(static_cast<int64_t>(pr->events.size()), pp::MAX_PAD_EVENTS + 8 * 128);  // held notes end
  Entry plain = spec_pad({});
  EXPECT_FALSE(pp::decode_pad(plain)->cut);
}

TEST(PadG1, loop_length_meter_and_bars) {
  struct Case {
    int64_t seq_ticks, pattern_ticks, ticks;
    std::pair<int, int> meter;
    int bars;
  };
  const std::vector<Case> cases = {
      {1152, BAR, 1152, {3, 4}, 1}, {2304, BAR, 2304, {3, 4}, 2}, {4608, BAR, 4608, {4, 4}, 3},
      {6144, BAR, 6144, {4, 4}, 4}, {1000, BAR, 1000, {4, 4}, 1},
      {0, 3072, 3072, {4, 4}, 2},  // a render of 0 ticks: the first pattern's length
      {0, 0, BAR, {4, 4}, 1},      // and without a pattern one 4/4 bar
  };
  for (const auto& c : cases) {
    Entry e = spec_pad({.seq_ticks = c.seq_ticks, .pattern_ticks = c.pattern_ticks});
    const auto pr = pp::decode_pad(e);
    ASSERT_TRUE(pr) << c.seq_ticks;
    EXPECT_EQ(pr->ticks, c.ticks) << c.seq_ticks;
    EXPECT_EQ(pr->meter, c.meter) << c.seq_ticks;
    EXPECT_EQ(pr->bars, c.bars) << c.seq_ticks;
  }
}

TEST(PadG1, sound_skips_placeholders_and_makes_kits) {
  // Stored references in track order: the placeholder (121, 0, 0) is passed over.
  std::vector<sb::TrackRow> rows = {{90, 121, 0, 0}, {90, 121, 64, 5}};
  for (int t = 2; t < 8; ++t) rows.push_back({90, 121, 0, 0});
  Entry e = spec_pad({.tracks = rows});
  auto pr = pp::decode_pad(e);
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->sound, (pp::SoundRef{121, 64, 5}));
  EXPECT_EQ(pr->volume, 90);
  EXPECT_FALSE(pr->kit);
  EXPECT_EQ(pr->key(), "");

  rows[0] = {127, 120, 0, 10};
  Entry kit = spec_pad({.tracks = rows});
  pr = pp::decode_pad(kit);
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->sound, (pp::SoundRef{120, 0, 10}));
  EXPECT_EQ(pr->volume, 127);
  EXPECT_TRUE(pr->kit);
  EXPECT_EQ(pr->key(), "-");

  for (auto& r : rows) r = {100, 121, 0, 0};
  Entry fillers = spec_pad({.tracks = rows});
  pr = pp::decode_pad(fillers);
  ASSERT_TRUE(pr);
  EXPECT_FALSE(pr->sound);
  EXPECT_FALSE(pr->kit);
}

TEST(PadG1, element_fallback_and_volume_rules) {
  // No stored references to read (the entry has no item): the element's
  // first track decides, for drum kits and melodic sounds only.
  struct Case {
    vantor::style_records::TrackRow first;
    std::optional<pp::SoundRef> sound;
    int volume;
  };
  const std::vector<Case> cases = {
      {{0, 121, 64, 3}, pp::SoundRef{121, 64, 3}, 100},  // volume 0 counts as not set
      {{1, 120, 0, 10}, pp::SoundRef{120, 0, 10}, 1},
      {{127, 121, 0, 5}, pp::SoundRef{121, 0, 5}, 127},
      {{128, 121, 0, 5}, pp::SoundRef{121, 0, 5}, 100},
      {{100, 121, 0, 32}, std::nullopt, 100},  // a placeholder
      {{100, 0, 0, 5}, std::nullopt, 100},     // neither bank 120 nor 121
      {{100, 122, 0, 5}, std::nullopt, 100},
  };
  Entry none;
  for (const auto& c : cases) {
    vantor::style_records::Style style;
    style.elements.push_back({.tracks = {c.first, {100, 121, 64, 9}}});
    const auto [sound, volume] = pp::detail::sound(none, "", &style);
    EXPECT_EQ(sound, c.sound) << c.first.volume << " " << c.first.msb << " " << c.first.program;
    EXPECT_EQ(volume, c.volume) << c.first.volume;
  }
  vantor::style_records::Style no_tracks;
  no_tracks.elements.emplace_back();
  EXPECT_EQ(pp::detail::sound(none, "", &no_tracks), std::make_pair(std::optional<pp::SoundRef>{}, 100));
  EXPECT_EQ(pp::detail::sound(none, "", nullptr), std::make_pair(std::optional<pp::SoundRef>{}, 100));
}

// --- What the window reads -----------------------------------------------

TEST(PadRenderRead, play_tempo_bounds) {
  const std::vector<std::pair<int, int>> cases = {{0, 95}, {19, 95}, {20, 20}, {300, 300}, {301, 95}, {-5, 95}};
  for (const auto& [tempo, play] : cases) {
    PadRender pr;
    pr.tempo = tempo;
    EXPECT_EQ(pr.play_tempo(), play) << tempo;
  }
}

TEST(PadRenderRead, position_counter_and_length) {
  struct Case {
    std::pair<int, int> meter;
    int64_t ticks;
    int bars;
    double tick;
    std::string counter, length;
  };
  const std::vector<Case> cases = {
      {{4, 4}, 3072, 2, 0, "001.01.000", "1/2"},
      {{4, 4}, 3072, 2, 1925, "002.02.005", "2/2"},
      {{4, 4}, 3072, 2, 3072, "001.01.000", "1/2"},  // wraps
      {{3, 4}, 1152, 1, 1151, "001.03.383", "1/1"},
      {{6, 8}, 2304, 2, 1300, "002.01.148", "2/2"},
      {{4, 4}, 3072, 2, -40, "001.01.000", "1/2"},
      {{4, 4}, 3072, 2, 100.7, "001.01.100", "1/2"},
      {{4, 4}, 0, 1, 5000, "001.01.000", "1/1"},  // a loop of 0 ticks
      {{4, 0}, 3072, 2, 400, "001.01.400", "1/2"},  // denominator 0: a whole note per beat
      {{0, 4}, 3072, 2, 400, "002.01.016", "2/2"},  // numerator 0 counts as 1
  };
  for (const auto& c : cases) {
    PadRender pr;
    pr.meter = c.meter;
    pr.ticks = c.ticks;
    pr.bars = c.bars;
    EXPECT_EQ(pp::position(pr, c.tick), std::make_pair(c.counter, c.length)) << c.tick;
  }
}

TEST(PadRenderRead, setup_messages_select_the_sound_on_the_channel) {
  PadRender pr;
  EXPECT_EQ(pp::setup_messages(pr), (std::vector<std::vector<int>>{{185, 11, 120}}));
  pr.sound = pp::SoundRef{121, 0, 5};
  EXPECT_EQ(pp::setup_messages(pr),
            (std::vector<std::vector<int>>{{185, 11, 120}, {185, 0, 121}, {185, 32, 0}, {201, 5}}));
  EXPECT_EQ(pp::setup_messages(pr, 2),
            (std::vector<std::vector<int>>{{178, 11, 120}, {178, 0, 121}, {178, 32, 0}, {194, 5}}));
}

TEST(PadRenderRead, loop_carries_events_and_bar) {
  PadRender pr;
  pr.ticks = 2304;
  pr.meter = {6, 8};
  pr.events = {{0, 0, {0xC0, 7, 0}, 2}, {10, 0, {0x90, 36, 90}, 3}};
  const auto loop = pr.loop();
  EXPECT_EQ(loop.ticks, 2304);
  EXPECT_EQ(loop.bar_ticks, 1152);
  EXPECT_EQ(loop.events, pr.events);
  pr.meter = {3, 4};
  EXPECT_EQ(pr.loop().bar_ticks, 1152);
  pr.meter = {4, 4};
  EXPECT_EQ(pr.loop().bar_ticks, BAR);
}

// --- Pa5X pads -------------------------------------------------------------

// A Standard MIDI File of division 384 whose first track holds `track`
// (with its end of track when the caller writes one).
Bytes smf_with_track(const Bytes& track, std::string_view id = "MTrk") {
  Bytes out;
  vantor::bytes::put_text(out, "MThd");
  vantor::bytes::put_u32be(out, 6);
  vantor::bytes::put_u16be(out, 0);
  vantor::bytes::put_u16be(out, 1);
  vantor::bytes::put_u16be(out, 384);
  vantor::bytes::put_text(out, id);
  vantor::bytes::put_u32be(out, static_cast<std::uint32_t>(track.size()));
  out.insert(out.end(), track.begin(), track.end());
  return out;
}

Entry tree_pad(const std::vector<px::Leaf>& leaves, std::string name = "Tree Pad ") {
  Entry e;
  e.name = std::move(name);
  e.cat = "PAD";
  e.tree_raw = px::tree(leaves);
  return e;
}

Entry tree_pad(const Bytes& smf) { return tree_pad({{"Root/Pad/Main.mid", smf}}); }

px::SmfEvent ev(int64_t tick, Bytes msg) { return {tick, std::move(msg)}; }

TEST(PadPa5x, the_first_main_mid_that_is_a_midi_file) {
  const Bytes a = px::smf({ev(0, {0x90, 60, 100})}, 384, BAR);
  const Bytes b = px::smf({ev(0, {0x90, 62, 100}), ev(10, {0x90, 64, 100})}, 384, BAR);
  Entry e = tree_pad({{"Root/Pad/Info", {1, 2, 3}},
                      {"Root/Pad/main.mid", b},
                      {"Root/Pad/XMain.mid", b},
                      {"Root/Pad/Main.mid", {'R', 'I', 'F', 'F'}},
                      {"Root/Pad/Main.mid", a},
                      {"Root/Other/Main.mid", b}});
  EXPECT_EQ(pp::detail::pa5x_mid(e), a);
  EXPECT_TRUE(pp::can_play_pa5x(e));
  EXPECT_EQ(pp::decode_pad(e, "Pa5X")->notes, 1);

  Entry none = tree_pad({{"Root/Pad/main.mid", b}, {"Root/Pad/Main.midi", b}});
  EXPECT_FALSE(pp::can_play_pa5x(none));
  EXPECT_FALSE(pp::decode_pa5x_pad(none));

  Entry korf = tree_pad(a);
  korf.korf = vantor::formats::korf::KorfStyle{};
  EXPECT_FALSE(pp::can_play_pa5x(korf));  // a KORF item is never a tree pad

  Entry not_tree;
  not_tree.tree_raw = Bytes{'M', 'T', 'h', 'd', 0, 0};
  EXPECT_FALSE(pp::can_play_pa5x(not_tree));
  Entry empty;
  EXPECT_FALSE(pp::can_play_pa5x(empty));
  EXPECT_FALSE(pp::decode_pad(empty));
}

TEST(PadPa5x, raw_bytes_come_from_the_file_or_the_entry) {
  vantor::testing::TempDir dir;
  const Bytes tree = px::tree({{"Root/Pad/Main.mid", px::smf({}, 384, BAR)}});
  const auto path = dir.path() / "PAD001.pdc";
  vantor::testing::write_file(path, std::string(tree.begin(), tree.end()));
  Entry from_file;
  from_file.tree_path = path.string();
  EXPECT_EQ(pp::detail::pa5x_raw(from_file), tree);
  EXPECT_TRUE(pp::can_play_pa5x(from_file));

  Entry missing;
  missing.tree_path = (dir.path() / "gone.pdc").string();
  EXPECT_EQ(pp::detail::pa5x_raw(missing), Bytes{});  // the failed read is swallowed
  EXPECT_FALSE(pp::can_play_pa5x(missing));
  EXPECT_FALSE(pp::decode_pa5x_pad(missing));
}

TEST(PadPa5x, first_track_scan) {
  struct Case {
    std::string what;
    Bytes track;
    pp::SmfSetup want;
  };
  const Bytes eot = {0x00, 0xFF, 0x2F, 0x00};
  auto with_eot = [&](Bytes b) {
    b.insert(b.end(), eot.begin(), eot.end());
    return b;
  };
  const std::vector<Case> cases = {
      {"nothing", with_eot({}), {}},
      {"running status after a meta",
       with_eot({0x00, 0xB5, 0x00, 0x79, 0x00, 0xFF, 0x01, 0x01, 'x', 0x00, 0x20, 0x05, 0x00, 0xC5, 0x07}),
       {.bank = pp::SoundRef{121, 5, 7}}},
      {"first MSB, last LSB, first program",
       with_eot({0x00, 0xB0, 0x00, 0x79, 0x00, 0x00, 0x78, 0x00, 0x20, 0x05, 0x00, 0x20, 0x07, 0x00, 0xC0, 0x03,
                 0x00, 0xC0, 0x04}),
       {.bank = pp::SoundRef{121, 7, 3}}},
      {"bank select without program", with_eot({0x00, 0xB0, 0x00, 0x78}), {}},
      {"program without bank select", with_eot({0x00, 0xC0, 0x05}), {}},
      {"last tempo, a tempo of length 4 ignored",
       with_eot({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x51, 0x03, 0x0E, 0xA6, 0x00, 0x00, 0xFF,
                 0x51, 0x04, 0x00, 0x01, 0x00, 0x00}),
       {.tempo_us = 960000}},
      {"time signature 6/8", with_eot({0x00, 0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}), {.num = 6, .den_pow = 3}},
      {"numerator 0 and a huge power are clamped", with_eot({0x00, 0xFF, 0x58, 0x04, 0x00, 0x09, 0x18, 0x08}),
       {.num = 1, .den_pow = 6}},
      {"a one-byte time signature is passed over", with_eot({0x00, 0xFF, 0x58, 0x01, 0x06}), {}},
      {"sysex and channel pressure are stepped over",
       with_eot({0x00, 0xF0, 0x03, 0xB0, 0x00, 0x01, 0x00, 0xD0, 0x40, 0x00, 0xB0, 0x00, 0x78, 0x00, 0xC0, 0x01}),
       {.bank = pp::SoundRef{120, 0, 1}}},
      {"nothing after the end of track",
       {0x00, 0xFF, 0x2F, 0x00, 0x00, 0xB0, 0x00, 0x78, 0x00, 0xC0, 0x01, 0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20},
       {}},
      {"cut inside an event keeps what was read",
       {0x00, 0xB0, 0x00, 0x78, 0x00, 0xC0, 0x02, 0x00, 0xFF, 0x58, 0x04, 0x03}, {.bank = pp::SoundRef{120, 0, 2}}},
      {"a tempo cut by the end reads the bytes present", {0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1}, {.tempo_us = 0x07A1}},
      {"a cut delta", {0x00, 0xC0, 0x02, 0x81}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(pp::detail::smf_setup(smf_with_track(c.track)), c.want) << c.what;

  // Only the first track is read, and only when it comes first.
  const Bytes tempo_track = with_eot({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20});
  EXPECT_EQ(pp::detail::smf_setup(smf_with_track(tempo_track, "XTrk")), pp::SmfSetup{});
  Bytes two = smf_with_track(with_eot({}));
  const Bytes second = smf_with_track(tempo_track);
  two.insert(two.end(), second.begin() + 14, second.end());
  EXPECT_EQ(pp::detail::smf_setup(two), pp::SmfSetup{});
  EXPECT_EQ(pp::detail::smf_setup(Bytes{'M', 'T', 'h', 'd'}), pp::SmfSetup{});
  // A track length beyond the file is cut at its end.
  Bytes long_len = smf_with_track(with_eot({0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20}));
  long_len[18] = 0x7F;
  EXPECT_EQ(pp::detail::smf_setup(long_len).tempo_us, 500000);
}

Bytes tempo_meta(int us) {
  return {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(us >> 16), static_cast<std::uint8_t>(us >> 8),
          static_cast<std::uint8_t>(us)};
}

TEST(PadPa5x, tempo_from_the_file_rounds_half_to_even) {
  const std::vector<std::pair<int, int>> cases = {{500000, 120}, {960000, 62}, {320000, 188}, {0, 0}};
  for (const auto& [us, bpm] : cases) {
    std::vector<px::SmfEvent> events;
    if (us) events.push_back(ev(0, tempo_meta(us)));
    events.push_back(ev(0, {0x90, 60, 100}));
    Entry e = tree_pad(px::smf(events, 384, BAR));
    const auto pr = pp::decode_pad(e);
    ASSERT_TRUE(pr);
    EXPECT_EQ(pr->tempo, bpm) << us;
  }
}

TEST(PadPa5x, whole_bars_and_the_leading_bar_trim) {
  struct Case {
    std::string what;
    std::vector<px::SmfEvent> events;
    int64_t length;
    int64_t ticks;
    int bars;
    int64_t first_tick;
  };
  const std::vector<Case> cases = {
      {"last event at 1535", {ev(0, {0x90, 60, 100}), ev(1535, {0x80, 60, 0})}, 0, 1536, 1, 0},
      {"last event at 1536", {ev(0, {0x90, 60, 100}), ev(1536, {0x80, 60, 0})}, 0, 3072, 2, 0},
      {"file length rounds up", {ev(0, {0x90, 60, 100})}, 2000, 3072, 2, 0},
      {"no note-on: nothing moves", {ev(3100, {0xB0, 1, 2})}, 0, 4608, 3, 3100},
      {"leading bars trimmed",
       {ev(100, {0xB0, 7, 90}), ev(3100, {0x90, 60, 100}), ev(3300, {0x80, 60, 0})},
       6144,
       3072,
       2,
       0},
      {"a lone note in the third bar", {ev(3100, {0x90, 60, 100})}, 0, 1536, 1, 28},
  };
  for (const auto& c : cases) {
    Entry e = tree_pad(px::smf(c.events, 384, c.length));
    const auto pr = pp::decode_pad(e);
    ASSERT_TRUE(pr) << c.what;
    EXPECT_EQ(pr->ticks, c.ticks) << c.what;
    EXPECT_EQ(pr->bars, c.bars) << c.what;
    ASSERT_FALSE(pr->events.empty()) << c.what;
    EXPECT_EQ(pr->events.front().tick, c.first_tick) << c.what;
  }
  // The trimmed phrase: earlier events at 0, the note 3072 earlier.
  Entry e = tree_pad(px::smf({ev(100, {0xB0, 7, 90}), ev(3100, {0x90, 60, 100}), ev(3300, {0x80, 60, 0})}, 384, 6144));
  const std::vector<PadEvent> want = {{0, 0, {0xB0, 7, 90}, 3}, {28, 0, {0x90, 60, 100}, 3}, {228, 0, {0x80, 60, 0}, 3}};
  EXPECT_EQ(pp::decode_pad(e)->events, want);
}

TEST(PadPa5x, meter_sound_and_kit_from_the_first_track) {
  Entry e = tree_pad(px::smf({ev(0, {0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}), ev(0, {0xB9, 0x00, 0x78}),
                              ev(0, {0xC9, 0x05}), ev(0, {0x99, 36, 100}), ev(2000, {0x89, 36, 0})},
                             384, 0));
  const auto pr = pp::decode_pad(e);
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->name, "Tree Pad");
  EXPECT_EQ(pr->meter, std::make_pair(6, 8));
  EXPECT_EQ(pr->ticks, 2304);
  EXPECT_EQ(pr->bars, 2);
  EXPECT_EQ(pr->sound, (pp::SoundRef{120, 0, 5}));
  EXPECT_TRUE(pr->kit);
  EXPECT_EQ(pr->volume, 100);
  EXPECT_TRUE(pr->tracks.empty());
  EXPECT_EQ(pr->loop().bar_ticks, 1152);
  // The program change keeps its one data byte.
  EXPECT_EQ(pr->events[1], (PadEvent{0, 0, {0xC0, 0x05, 0}, 2}));

  Entry odd = tree_pad(px::smf({ev(0, {0xFF, 0x58, 0x04, 0x00, 0x09, 0x18, 0x08}), ev(0, {0x90, 60, 1}),
                                ev(100, {0x80, 60, 0})},
                               384, 0));
  const auto clamped = pp::decode_pad(odd);
  ASSERT_TRUE(clamped);
  EXPECT_EQ(clamped->meter, std::make_pair(1, 64));  // the clamp keeps bars sensible
  EXPECT_EQ(clamped->ticks, 120);                    // bars of 24 ticks
  EXPECT_EQ(clamped->bars, 5);
  EXPECT_EQ(pp::position(*clamped, 50).first, "003.01.002");
}

TEST(PadPa5x, messages_lose_their_channel_and_silent_note_ons_become_note_offs) {
  // A pad recorded on channel 10: its notes count and its leading bar goes.
  Entry drums = tree_pad(px::smf({ev(1600, {0x99, 36, 100}), ev(1700, {0x89, 36, 64}), ev(1700, {0x99, 38, 90}),
                                  ev(1800, {0x99, 38, 0}), ev(1800, {0x99, 40, 80})},
                                 384, 3072));
  auto pr = pp::decode_pad(drums);
  ASSERT_TRUE(pr);
  EXPECT_EQ(pr->notes, 3);
  EXPECT_EQ(pr->ticks, BAR);
  const std::vector<PadEvent> want = {{64, 0, {0x90, 36, 100}, 3}, {164, 0, {0x80, 36, 64}, 3},
                                      {164, 0, {0x90, 38, 90}, 3}, {264, 0, {0x80, 38, 0}, 3},
                                      {264, 0, {0x90, 40, 80}, 3}};
  EXPECT_EQ(pr->events, want);

  // Channel 4: nothing may carry a channel into the player's own.
  Entry ch4 = tree_pad(px::smf({ev(0, {0xB3, 7, 100}), ev(0, {0x93, 60, 100}), ev(10, {0xE3, 0, 64}),
                                ev(20, {0x93, 62, 100}), ev(20, {0x93, 60, 0})},
                               384, 0));
  pr = pp::decode_pad(ch4);
  ASSERT_TRUE(pr);
  for (const auto& e : pr->events) EXPECT_EQ(e.msg[0] & 0x0F, 0) << int{e.msg[0]};
  EXPECT_EQ(pr->notes, 2);
  // The silent note-on, read after a note-on of its tick, sorts with the note-offs before it.
  EXPECT_EQ(pr->events[3], (PadEvent{20, 0, {0x80, 60, 0}, 3}));
  EXPECT_EQ(pr->events[4], (PadEvent{20, 0, {0x90, 62, 100}, 3}));
}

// The track of a Main.mid with `n` note-ons on channel 10, 4 ticks apart
// (running status, three bytes each), and its end of track far later.
Bytes many_notes(int64_t n) {
  Bytes track = {0x00, 0x99, 36, 100};
  for (int64_t k = 1; k < n; ++k) track.insert(track.end(), {0x04, static_cast<std::uint8_t>(36 + k % 12), 100});
  track.insert(track.end(), {0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0x2F, 0x00});  // end of track 2^28 - 1 ticks on
  return smf_with_track(track);
}

// A pad file holding more events than the ceiling keeps exactly the first
// ones and is marked cut; its loop ends with the bar of the last one kept.
// One at the ceiling is whole.
TEST(PadPa5x, events_beyond_the_ceiling_are_cut) {
  for (const int64_t n : {pp::MAX_PAD_EVENTS, pp::MAX_PAD_EVENTS + 1, pp::MAX_PAD_EVENTS + 1000}) {
    SCOPED_TRACE(n);
    Entry e = tree_pad(many_notes(n));
    const auto pr = pp::decode_pad(e);
    ASSERT_TRUE(pr);
    const bool cut = n > pp::MAX_PAD_EVENTS;
    EXPECT_EQ(pr->cut, cut);
    ASSERT_EQ(static_cast<int64_t>(pr->events.size()), std::min(n, pp::MAX_PAD_EVENTS));
    EXPECT_EQ(pr->notes, static_cast<int64_t>(pr->events.size()));
    bool first_ones = true;
    for (size_t k = 0; k < pr->events.size() && first_ones; ++k)
      first_ones = pr->events[k] == PadEvent{static_cast<int64_t>(4 * k), 0, {0x90, static_cast<std::uint8_t>(36 + k % 12), 100}, 3};
    EXPECT_TRUE(first_ones);
    const int64_t last = pr->events.back().tick;
    if (cut) {
      EXPECT_EQ(pr->ticks, (last / BAR + 1) * BAR);
    } else {
      EXPECT_GT(pr->ticks, int64_t{1} << 27);  // the end the file states
    }
  }
}

TEST(PadPa5x, a_damaged_tree_passes_its_error_on) {
  Entry e;
  e.tree_raw = Bytes{'R', 'o', 'o', 't', 0x01, 0xFF};
  EXPECT_THROW(pp::can_play_pa5x(e), px::Pa5xError);
  EXPECT_THROW(pp::decode_pad(e), px::Pa5xError);
}

TEST(PadDamage, every_cut_of_a_pad_decodes_or_is_refused_cleanly) {
  // A G1 to G4 pad chunk cut anywhere: a pad or none, never an error.
  const Bytes chunk = sb::main_chunk(pad_style({.tracks = {{90, 121, 64, 5}, {90, 121, 0, 0}, {90, 121, 0, 0},
                                                           {90, 121, 0, 0}, {90, 121, 0, 0}, {90, 121, 0, 0},
                                                           {90, 121, 0, 0}, {90, 121, 0, 0}}}));
  for (size_t n = 0; n <= chunk.size(); ++n) {
    Entry e = korf_pad(Bytes(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n)));
    EXPECT_NO_THROW(pp::decode_pad(e)) << n;
  }
  // A pad's MIDI file cut anywhere: the scan never fails; the decode gives a
  // pad, none, or the SMF reader's own error.
  const Bytes smf = px::smf({ev(0, {0xFF, 0x58, 0x04, 0x03, 0x02, 0x18, 0x08}), ev(0, tempo_meta(500000)),
                             ev(0, {0xB9, 0x00, 0x78}), ev(0, {0xB9, 0x20, 0x01}), ev(0, {0xC9, 0x05}),
                             ev(0, {0xF0, 0x02, 0x7E, 0xF7}), ev(10, {0x99, 36, 100}), ev(200, {0x89, 36, 0})},
                            384, 1152);
  for (size_t n = 0; n <= smf.size(); ++n) {
    const Bytes cut(smf.begin(), smf.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_NO_THROW(pp::detail::smf_setup(cut)) << n;
    Entry e = tree_pad(cut);
    try {
      const auto pr = pp::decode_pad(e);
      if (pr) {
        EXPECT_GE(pr->bars, 1) << n;
      }
    } catch (const px::Pa5xError&) {
      // a file too short to be an SMF
    }
  }
}

}  // namespace
