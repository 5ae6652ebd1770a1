// Style decoding and rendering: the event stream, chunk decoding, settings,
// entry decoding, track sounds, rendering, the General MIDI preview and the
// recorded-part queries.
#include "vantor/style_render.h"

#include <chrono>
#include <cstring>

#include <gtest/gtest.h>

#include "vantor/bytes.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/pa5x_style.h"
#include "vantor/style_build.h"
#include "support/testing.h"

namespace {

namespace sr = vantor::style_render;
namespace sb = vantor::style_build;
using sr::Bytes;
using sr::Render;
using sr::RenderEvent;
using sr::Style;
using sr::StyleEvent;

// Wraps a byte vector as the View the decoder takes; the vector must outlive the view.
sr::View v(const Bytes& b) { return sr::View(b.data(), b.size()); }

// --- Event stream -----------------------------------------------------------

struct StreamCase {
  Bytes in;
  std::vector<StyleEvent> events;
  // Total ticks of the stream, and the byte offset just past its end-of-track meta.
  int64_t ticks;
  int64_t end;
};

TEST(StyleEventStream, examples) {
  // A meta is 0x09, an id byte, a two-byte big-endian length and that many payload bytes; the
  // event's data is the id plus payload, and 0x2F ends the track, as the last case shows with a
  // two-byte payload ending at offset 6. In the second case the note-on's 0xE4 gives velocity 100
  // from its low seven bits, and the bytes 0x83 0x80 give a delta of 3·128 = 384 before the
  // note-off.
  const std::vector<StreamCase> cases = {
      {{0x09, 0x2F, 0x00, 0x00}, {}, 0, 4},
      {{0x01, 0x3C, 0xE4, 0x83, 0x80, 0x00, 0x3C, 0xC0, 0x09, 0x2F, 0x00, 0x00},
       {{0, 1, {0x3C}, 100}, {384, 0, {0x3C}, 64}},
       384,
       12},
      {{0x81, 0x00, 0x80, 0x09, 0x2F, 0x00, 0x00}, {{1, 0, {}, 0}}, 1, 7},
      {{0x05, 0x01, 0x02, 0x03, 0x04, 0x85, 0x09, 0x2F, 0x00, 0x00},
       {{0, 5, {0x01, 0x02, 0x03}, -1}, {0, 4, {}, 5}},
       0,
       10},
      {{0x09, 0x7E, 0x00, 0x02, 0x04, 0x05, 0x83, 0x09, 0x2F, 0x00, 0x00}, {{0, 9, {0x7E, 0x04, 0x05}, -1}}, 3, 11},
      {{0x09, 0x2F, 0x00, 0x02, 0xAA, 0xBB}, {}, 0, 6},
  };
  for (const auto& c : cases) {
    const auto r = sr::parse_events(v(c.in));
    EXPECT_EQ(r.events, c.events);
    EXPECT_EQ(r.ticks, c.ticks);
    EXPECT_EQ(r.end, c.end);
  }
}

TEST(StyleEventStream, failures_name_their_reason) {
  // Every case fails with the same message: empty input, a cut end-of-track header, a leading
  // type-0 byte, an end-of-track beyond the byte limit, and a meta whose length runs past the
  // data.
  const std::vector<std::pair<Bytes, std::optional<int64_t>>> cases = {
      {{}, std::nullopt},
      {{0x09, 0x2F, 0x00}, std::nullopt},
      {{0x00, 0x09, 0x2F, 0x00, 0x00}, std::nullopt},
      {{0x01, 0x3C, 0xE4, 0x09, 0x2F, 0x00, 0x00}, 3},  // the limit cuts off the end-of-track
      {{0x09, 0x10, 0xFF, 0xFF, 0x09, 0x2F, 0x00, 0x00}, std::nullopt},  // a meta that claims more than there is
  };
  for (const auto& [in, limit] : cases) {
    try {
      sr::parse_events(v(in), limit);
      // Reached only if parse_events returns instead of throwing.
      ADD_FAILURE() << "no failure";
    } catch (const sr::EventStreamError& e) {
      EXPECT_STREQ(e.what(), "no end-of-track");
    }
  }
}

TEST(StyleEventStream, huge_deltas_saturate) {
  // Forty 0xFF bytes form one delta far beyond any tick count; it must clamp to MAX_TICK instead
  // of overflowing.
  Bytes in(40, 0xFF);
  for (auto b : {0x09, 0x2F, 0x00, 0x00}) in.push_back(static_cast<std::uint8_t>(b));
  EXPECT_EQ(sr::parse_events(v(in)).ticks, sr::MAX_TICK);
}

TEST(StyleEventStream, u32_reads_the_bytes_present) {
  const Bytes d = {0x00, 0x00, 0x01, 0x80};
  // u32 reads up to four bytes big-endian and only those present: at offset 2 the two bytes 01 80
  // give 0x0180, and offsets at or past the end give 0.
  EXPECT_EQ(sr::detail::u32(v(d), 0), 384u);
  EXPECT_EQ(sr::detail::u32(v(d), 2), 0x0180u);
  EXPECT_EQ(sr::detail::u32(v(d), 4), 0u);
  EXPECT_EQ(sr::detail::u32(v(d), 1000), 0u);
}

// --- A byte-built fixture style ---------------------------------------------

// "Fix": tempo byte 99, one pattern (key 60 for half a beat, one beat long),
// one element whose sequence plays it for two beats on BASS.
sb::StyleSpec fixture_spec() {
  sb::StyleSpec spec{.name = "Fix", .tempo = 99};
  spec.patterns.push_back(
      {.kind = 0, .ticks = 384, .stream = sb::Stream().note_on(0, 60, 100).note_off(192, 60).finish(384)});
  sb::ElementSpec el;
  for (int t = 0; t < 8; ++t) el.tracks.push_back({100, 121, 0, t});
  // Each item pairs a value with a track (here track 2, BASS), and pattern_ids names the pattern
  // for each item, counting from 1.
  el.seqs.push_back({.ticks = 768,
                     .stream = sb::Stream().item_start(0, 0).item_stop(768, 0).finish(768),
                     .items = {{0, 2}},
                     .pattern_ids = {1}});
  spec.elements.push_back(std::move(el));
  return spec;
}

TEST(StyleDecode, fixture_decodes_and_renders_exactly) {
  const Bytes chunk = sb::main_chunk(fixture_spec());
  ASSERT_TRUE(sr::chunk_playable(v(chunk)));
  const auto style = sr::decode_style(v(chunk));
  ASSERT_TRUE(style);
  EXPECT_EQ(style->name, "Fix");
  EXPECT_EQ(style->tempo, 99);
  ASSERT_EQ(style->patterns.size(), 1u);
  EXPECT_EQ(style->patterns[0].ticks, 384);
  ASSERT_EQ(style->elements.size(), 1u);
  EXPECT_EQ(style->elements[0].tracks.size(), 8u);
  EXPECT_EQ(style->elements[0].tracks[3], (sr::TrackRow{100, 121, 0, 3}));
  EXPECT_EQ(style->mask_ok, true);
  EXPECT_EQ(style->slots, std::vector<int>{0});
  EXPECT_FALSE(style->volumes);

  // The 768-tick span plays the 384-tick pattern twice, giving two notes on track 2.
  const Render r = sr::render_variation(*style);
  EXPECT_EQ(r.ticks, 768);
  EXPECT_EQ(r.notes, 2);
  const std::vector<RenderEvent> want = {
      {0, 2, {0x90, 60, 100}}, {192, 2, {0x80, 60, 0}}, {384, 2, {0x90, 60, 100}}, {576, 2, {0x80, 60, 0}}};
  EXPECT_EQ(r.events, want);
  EXPECT_EQ(r.tracks, style->elements[0].tracks);
}

TEST(StyleDecode, name_bytes_are_latin1) {
  auto spec = fixture_spec();
  // The builder stores name bytes as Latin-1; decoding must turn é back into the same UTF-8
  // string.
  spec.name = "Café";
  const auto style = sr::decode_style(v(sb::main_chunk(spec)));
  ASSERT_TRUE(style);
  EXPECT_EQ(style->name, "Café");
  Bytes chunk = sb::main_chunk(fixture_spec());
  // The name starts at byte 17, so byte 18 is its second character; a zero inside the name is
  // kept, not taken as its end.
  chunk[18] = 0x00;  // "F\0x"
  EXPECT_EQ(sr::decode_style(v(chunk))->name, std::string("F\0x", 3));
}

// Offsets inside the fixture: the patterns block follows the name and 6 header
// bytes and the 2-byte mask.
int64_t fixture_pb(const Bytes& chunk) { return sr::detail::find_patterns_block(v(chunk)); }

// Cuts the payload at its first element block (padded to 64 bytes).
void drop_elements(Bytes& d) {
  // An element block starts with the bytes 03 00 00 00; the search starts at offset 30, past the
  // header and the start of the patterns block.
  static constexpr std::array<std::uint8_t, 4> mark = {0x03, 0x00, 0x00, 0x00};
  d.erase(std::search(d.begin() + 30, d.end(), mark.begin(), mark.end()), d.end());
  // Padding back to 64 bytes keeps the payload above the 63-byte size that fails on its own, so
  // only the missing element is tested.
  d.resize(std::max<size_t>(d.size(), 64), 0);
}

TEST(StyleDecode, mutations_give_none) {
  const Bytes good = sb::main_chunk(fixture_spec());
  const int64_t pb = fixture_pb(good);
  // 17 + 3 covers the name "Fix"; the rest is the header and the 2-byte mask before the patterns
  // block.
  ASSERT_EQ(pb, 17 + 3 + 1 + 6 + 2);
  struct Mutation {
    const char* what;
    std::function<void(Bytes&)> apply;
  };
  // Offsets are relative to the patterns block at pb. Each case breaks one field, and any of them
  // must make decode_style return nothing rather than a partial style.
  const std::vector<Mutation> cases = {
      {"63-byte payload", [](Bytes& d) { d.resize(63); }},
      {"no patterns block", [pb](Bytes& d) { d[static_cast<size_t>(pb)] = 0x05; }},
      {"broken pattern table mark", [pb](Bytes& d) { d[static_cast<size_t>(pb + 11)] = 0x09; }},
      {"too many patterns", [pb](Bytes& d) { d[static_cast<size_t>(pb + 17)] = 2; }},
      {"pattern block without 0x08", [pb](Bytes& d) { d[static_cast<size_t>(pb + 16 + 6 + 3)] = 0x07; }},  // after a table of one entry
      {"cut payload", [](Bytes& d) { d.resize(d.size() - 20); }},
      {"no element", drop_elements},
  };
  for (const auto& m : cases) {
    Bytes d = good;
    m.apply(d);
    EXPECT_FALSE(sr::decode_style(v(d))) << m.what;
  }
  // A missing chunk also decodes to nothing.
  EXPECT_FALSE(sr::decode_style(std::nullopt));
  EXPECT_TRUE(sr::decode_style(v(good)));
}

TEST(StyleDecode, patterns_block_search_window) {
  // The block found at 17 + n + 399 but not at 17 + n + 400.
  for (const auto& [gap, found] : std::vector<std::pair<int, bool>>{{399, true}, {400, false}}) {
    // Name length 3 at byte 16 and a three-byte name, then gap zero bytes before a minimal
    // patterns block, then 40 trailing zeros so the buffer is long enough.
    Bytes d(17 + 3, 0);
    d[16] = 3;
    d.resize(static_cast<size_t>(17 + 3 + gap), 0x00);
    const std::vector<std::uint8_t> block = {0x02, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x00, 0x00, 0x08};
    d.insert(d.end(), block.begin(), block.end());
    d.resize(d.size() + 40, 0);
    EXPECT_EQ(sr::detail::find_patterns_block(v(d)) >= 0, found) << gap;
  }
}

TEST(StyleDecode, pattern_kind_may_be_negative) {
  auto spec = fixture_spec();
  spec.patterns[0].kind = -1;
  // A stored -1 reads back as -1, so the kind field is decoded as signed.
  EXPECT_EQ(sr::decode_style(v(sb::main_chunk(spec)))->patterns[0].kind, -1);
}

TEST(StyleDecode, track_record_needs_six_plausible_rows) {
  // Builds a 53-byte record: a five-byte head, then eight six-byte rows. Rows with an index below
  // plausible carry 121 in their second byte; the rest carry 0.
  auto rows = [](int plausible) {
    Bytes d = {0x08, 0x00, 0x00, 0x00, 0x60};
    for (int k = 0; k < 8; ++k)
      for (int b : {100, k < plausible ? 121 : 0, 0, k, 0x7F, 0}) d.push_back(static_cast<std::uint8_t>(b));
    return d;
  };
  Bytes d = rows(5);
  const Bytes good = rows(6);
  d.insert(d.end(), good.begin(), good.end());
  // The first record has only five plausible rows, so the scan moves on and accepts the second,
  // which has six.
  const auto rec = sr::detail::track_record(v(d), 0, static_cast<int64_t>(d.size()));
  ASSERT_EQ(rec.size(), 8u);
  EXPECT_EQ(rec[7], (sr::TrackRow{100, 0, 0, 7}));  // the second record, accepted with its two other rows
  // A limit of 53 bytes holds exactly one record: the five-row one is refused, the six-row one
  // accepted, and 52 bytes cut its last row.
  EXPECT_TRUE(sr::detail::track_record(v(d), 0, 53).empty());
  EXPECT_EQ(sr::detail::track_record(v(good), 0, 53).size(), 8u);
  EXPECT_TRUE(sr::detail::track_record(v(good), 0, 52).empty());
}

// A style of three elements (one chord sequence each) with a given mask,
// the second element's sequence optionally without an end-of-track.
Bytes three_elements(std::uint16_t mask, bool break_second) {
  auto spec = fixture_spec();
  spec.mask = mask;
  spec.elements.push_back(spec.elements[0]);
  spec.elements.push_back(spec.elements[0]);
  if (break_second) {
    auto& st = spec.elements[1].seqs[0].stream;
    // Swaps the final four bytes of that stream for 0x10 filler, so the sequence has no
    // end-of-track.
    st.resize(st.size() - 4);
    st.insert(st.end(), {0x10, 0x10, 0x10, 0x10});
  }
  return sb::main_chunk(spec);
}

TEST(StyleDecode, slots_from_the_element_mask) {
  struct Case {
    std::uint16_t mask;
    bool broken;
    size_t elements;
    bool mask_ok;
    std::vector<int> slots;
  };
  // Each set bit of the mask names one slot, lowest first, so 0b10011 gives 0, 1 and 4. When the
  // set bits outnumber the decoded elements, mask_ok is false and the lowest bits still give the
  // slots: 0b100111 gives 0, 1, 2. A broken second element stops decoding after the first, and a
  // zero mask falls back to slot 0.
  const std::vector<Case> cases = {
      {0b0111, false, 3, true, {0, 1, 2}},
      {0b10011, false, 3, true, {0, 1, 4}},
      {0b100111, false, 3, false, {0, 1, 2}},
      {0b101100, true, 1, false, {2}},
      {0, true, 1, false, {0}},
  };
  for (const auto& c : cases) {
    const auto style = sr::decode_style(v(three_elements(c.mask, c.broken)));
    ASSERT_TRUE(style) << c.mask;
    EXPECT_EQ(style->elements.size(), c.elements) << c.mask;
    EXPECT_EQ(style->mask_ok, c.mask_ok) << c.mask;
    EXPECT_EQ(style->slots, c.slots) << c.mask;
  }
}

TEST(StyleDecode, pattern_ids_are_taken_across_sequences) {
  auto spec = fixture_spec();
  auto& seqs = spec.elements[0].seqs;
  // The pattern id table is shared across the element's sequences: the first takes three entries
  // and the second the one left, though it has two items.
  seqs[0].items = {{0, 0}, {0, 1}, {0, 2}};
  seqs[0].pattern_ids = {1, 1, 1};
  seqs.push_back(seqs[0]);
  seqs[1].items = {{0, 3}, {0, 4}};
  seqs[1].pattern_ids = {1};  // the table holds 4 entries in all
  const auto style = sr::decode_style(v(sb::main_chunk(spec)));
  ASSERT_TRUE(style);
  ASSERT_EQ(style->elements[0].seqs.size(), 2u);
  EXPECT_EQ(style->elements[0].seqs[0].pattern_ids, (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(style->elements[0].seqs[1].pattern_ids, (std::vector<int>{1}));
  EXPECT_EQ(style->elements[0].seqs[1].items.size(), 2u);
}

TEST(StyleDecode, chunk_playable_cases) {
  // A chunk tagged OC32 at offset 8 is playable only when the view is longer than 12 bytes. An
  // untagged chunk starting 06 00 00 10 is playable, but not with 0x11 as its fourth byte.
  Bytes oc(13, 0);
  std::memcpy(oc.data() + 8, "OC32", 4);
  Bytes raw = {0x06, 0x00, 0x00, 0x10};
  raw.resize(13, 0);
  Bytes other = raw;
  other[3] = 0x11;
  EXPECT_FALSE(sr::chunk_playable(sr::View(oc.data(), 12)));
  EXPECT_TRUE(sr::chunk_playable(v(oc)));
  EXPECT_TRUE(sr::chunk_playable(v(raw)));
  EXPECT_FALSE(sr::chunk_playable(v(other)));
}

// --- Settings -------------------------------------------------------------------

Bytes settings_of(size_t size, std::initializer_list<std::pair<size_t, int>> bytes) {
  // Byte 3 is always 0x10, as in the raw chunk accepted above; each pair then sets one more byte.
  Bytes d(size, 0);
  d[3] = 0x10;
  for (auto [at, b] : bytes) d[at] = static_cast<std::uint8_t>(b);
  return d;
}

TEST(StyleSettings, tempo_layouts) {
  struct Case {
    const char* what;
    Bytes d;
    std::optional<int> tempo;
  };
  Bytes pa4x = settings_of(60, {{20, 111}});
  for (int k = 0; k < 8; ++k) pa4x[37 + k] = 1;  // run at 37: tempo at 20, track bytes 29..36 zero
  Bytes pa4x_bad = pa4x;
  pa4x_bad[30] = 0x10;
  // A run of eight 1 bytes at 16, then 0x4C at 48 and 0x0F at 52, puts the tempo at 55.
  Bytes at16 = settings_of(60, {{48, 0x4C}, {52, 0x0F}, {55, 140}});
  for (int k = 0; k < 8; ++k) at16[16 + k] = 1;
  // Tempos count only from 30 to 250. A 0x45 byte at 15 puts the tempo at 25, and a 0x4D byte at
  // 23 puts it at 31. The 0x45 layout is checked first, so its out-of-range 20 gives nothing even
  // though the other place holds 120. Inputs under 40 bytes, or a 0x4C marker with too few bytes
  // after it, give nothing.
  const std::vector<Case> cases = {
      {"G1", settings_of(40, {{15, 0x45}, {25, 120}}), 120},
      {"39 bytes", settings_of(39, {{15, 0x45}, {25, 120}}), std::nullopt},
      {"G1 out of range wins", settings_of(40, {{15, 0x45}, {25, 20}, {23, 0x4D}, {31, 120}}), std::nullopt},
      {"Pa3X", settings_of(40, {{23, 0x4D}, {31, 30}}), 30},
      {"250", settings_of(40, {{23, 0x4D}, {31, 250}}), 250},
      {"29", settings_of(40, {{23, 0x4D}, {31, 29}}), std::nullopt},
      {"251", settings_of(40, {{23, 0x4D}, {31, 251}}), std::nullopt},
      {"Pa4X", pa4x, 111},
      {"Pa4X with a track byte of 16", pa4x_bad, std::nullopt},
      {"run at 16 then marker", at16, 140},
      {"marker with seven bytes after it", settings_of(47, {{40, 0x4C}, {44, 0x0F}}), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sr::style_tempo(v(c.d)), c.tempo) << c.what;
  EXPECT_EQ(sr::style_tempo(std::nullopt), std::nullopt);
}

Bytes volume_block(int track, int kind, int volume) {
  // The 11-byte TRK_HDR, then track, a zero and kind, padded to 24 bytes, with the volume at
  // offset 24.
  Bytes b(sr::detail::TRK_HDR.begin(), sr::detail::TRK_HDR.end());
  for (int x : {track, 0, kind}) b.push_back(static_cast<std::uint8_t>(x));
  b.resize(24, 0);
  b.push_back(static_cast<std::uint8_t>(volume));
  return b;
}

TEST(StyleSettings, volumes_from_track_blocks) {
  auto with = [](std::vector<Bytes> blocks) {
    Bytes d = settings_of(40, {});
    for (const auto& b : blocks) d.insert(d.end(), b.begin(), b.end());
    return d;
  };
  std::vector<Bytes> all;
  for (int t = 0; t < 8; ++t) all.push_back(volume_block(t, 2, 10 + t));
  // Eight kind-2 blocks give one volume per track in track order; with only seven, the result is
  // nothing.
  EXPECT_EQ(sr::style_volumes(v(with(all))), (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}));
  EXPECT_EQ(sr::style_volumes(v(with({all.begin(), all.end() - 1}))), std::nullopt);

  auto blocks = all;
  // A kind-3 block for track 3 wins over a later kind-2 one, while a volume of 0x80 is passed over
  // for the next block. A track number of 8 or a kind of 0 makes the whole result nothing.
  blocks[3] = volume_block(3, 3, 100);
  blocks.push_back(volume_block(3, 2, 90));
  EXPECT_EQ((*sr::style_volumes(v(with(blocks))))[3], 100);
  blocks = all;
  blocks[3] = volume_block(3, 2, 0x80);
  blocks.push_back(volume_block(3, 2, 90));
  EXPECT_EQ((*sr::style_volumes(v(with(blocks))))[3], 90);
  blocks = all;
  blocks[3] = volume_block(8, 2, 50);
  EXPECT_EQ(sr::style_volumes(v(with(blocks))), std::nullopt);
  blocks[3] = volume_block(3, 0, 50);
  EXPECT_EQ(sr::style_volumes(v(with(blocks))), std::nullopt);
  Bytes cut = with(all);
  cut.resize(cut.size() - 1);  // the last block starts within the last 24 bytes
  EXPECT_EQ(sr::style_volumes(v(cut)), std::nullopt);
  EXPECT_EQ(sr::style_volumes(Bytes{}), std::nullopt);
}

// --- Entries -----------------------------------------------------------------------

std::shared_ptr<vantor::set_store::Entry> korf_entry(Bytes main, std::optional<Bytes> alt) {
  // Builds a style entry whose KORF item holds the given main chunk, plus the optional settings
  // chunk as chunk_alt.
  auto e = std::make_shared<vantor::set_store::Entry>();
  e->name = "Fix";
  e->cat = "STY";
  e->korf = vantor::formats::korf::KorfStyle{.name = "Fix", .chunk_main = std::move(main), .chunk_alt = std::move(alt)};
  return e;
}

TEST(StyleEntry, decode_entry_adds_tempo_and_volumes) {
  sb::SettingsSpec settings{.tempo = 128, .volumes = std::array<int, 8>{1, 2, 3, 4, 5, 6, 7, 8}};
  auto e = korf_entry(sb::main_chunk(fixture_spec()), sb::settings_chunk(settings));
  auto style = sr::decode_entry(*e);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->tempo, 128);
  EXPECT_EQ(style->volumes, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));

  e = korf_entry(sb::main_chunk(fixture_spec()), std::nullopt);
  style = sr::decode_entry(*e);
  ASSERT_TRUE(style);
  EXPECT_EQ(style->tempo, 0);  // not the main chunk's tempo byte
  EXPECT_FALSE(style->volumes);

  Bytes compressed = sb::main_chunk(fixture_spec());
  std::memcpy(compressed.data() + 8, "OC31", 4);
  EXPECT_FALSE(sr::decode_entry(*korf_entry(compressed, std::nullopt)));  // no decompressor: none
  // The hook receives the chunk bytes; here it returns the plain fixture whatever it is given, and
  // it is cleared again after the check.
  vantor::formats::sound_refs::set_decompressor([](sr::View, bool) { return sb::main_chunk(fixture_spec()); });
  EXPECT_TRUE(sr::decode_entry(*korf_entry(compressed, std::nullopt)));
  vantor::formats::sound_refs::set_decompressor({});
}

TEST(StyleEntry, pa5x_entries_go_to_the_tree_reader) {
  namespace px = vantor::pa5x_style;
  // An empty tree_raw, and an entry with neither a tree nor a KORF item, both decode to nothing.
  vantor::set_store::Entry empty{.name = "x", .cat = "STY", .tree_raw = vantor::set_store::SharedBytes(Bytes{})};
  EXPECT_FALSE(sr::decode_entry(empty));
  vantor::set_store::Entry none{.name = "x", .cat = "STY"};
  EXPECT_FALSE(sr::decode_entry(none));

  // The source file counts 96 ticks per beat, and the render scales times by four, so the note-off
  // at 96 appears at 384.
  const Bytes var1 = px::smf({{0, {0x9A, 36, 100}}, {96, {0x8A, 36, 0}}}, 96, 384);
  const Bytes tree = px::tree({{"Root/Style/Info", px::info_leaf("Tree", 97)}, {"Root/Style/VAR1.mid", var1}});
  vantor::set_store::Entry leaf{.name = "Tree", .cat = "STY", .tree_raw = vantor::set_store::SharedBytes(tree)};
  const auto style = sr::decode_entry(leaf);
  ASSERT_TRUE(style);
  EXPECT_TRUE(style->pa5x);
  EXPECT_EQ(style->name, "Tree");
  EXPECT_EQ(style->tempo, 97);
  const Render r = sr::render_variation(*style, 0);
  EXPECT_EQ(r.ticks, 1536);
  EXPECT_EQ(r.events, (std::vector<RenderEvent>{{0, 2, {0x90, 36, 100}}, {384, 2, {0x80, 36, 0}}}));
  // Only VAR1.mid is present, so variation 1 renders empty.
  EXPECT_EQ(sr::render_variation(*style, 1), Render{});
  EXPECT_EQ(sr::player_parts(*style), (std::vector<int>{0, 1, 2, 3}));

  vantor::set_store::Entry bad{.name = "x", .cat = "STY", .tree_raw = vantor::set_store::SharedBytes(Bytes{'R', 'o'})};
  // A tree that cannot be parsed throws rather than giving nothing, as does a tree_path that
  // cannot be read.
  EXPECT_THROW(sr::decode_entry(bad), px::Pa5xError);
  vantor::set_store::Entry missing{.name = "x", .cat = "STY", .tree_path = "/nonexistent/vantor/leaf.STG"};
  EXPECT_THROW(sr::decode_entry(missing), std::filesystem::filesystem_error);
}

// --- Rendering -----------------------------------------------------------------------

// A style from a list of patterns and one element whose sequence 0 is given.
Style style_of(std::vector<sr::Pattern> patterns, sr::Sequence seq, std::vector<int> slots = {0}) {
  Style s{.name = "t", .tempo = 120, .patterns = std::move(patterns)};
  s.elements.push_back({.tracks = {}, .seqs = {std::move(seq)}});
  while (s.elements.size() < slots.size()) s.elements.push_back(s.elements.front());
  s.slots = slots;
  return s;
}
// Type 1 is a note-on, 0 a note-off and 3 a controller; start and stop are 0x7E metas with subtype
// 3 or 4 followed by the item number.
StyleEvent note(int64_t t, int key, int vel) { return {t, 1, {static_cast<std::uint8_t>(key)}, vel}; }
StyleEvent off(int64_t t, int key) { return {t, 0, {static_cast<std::uint8_t>(key)}, 0}; }
StyleEvent cc(int64_t t, int c, int val) { return {t, 3, {static_cast<std::uint8_t>(c)}, val}; }
StyleEvent start(int64_t t, int item) { return {t, 9, {0x7E, 3, static_cast<std::uint8_t>(item), 0, 0}, -1}; }
StyleEvent stop(int64_t t, int item) { return {t, 9, {0x7E, 4, static_cast<std::uint8_t>(item)}, -1}; }

TEST(StyleRender, spans_repeat_and_end_held_notes) {
  // A span 0..2000 over a 1536-tick pattern: the second repetition is cut at 2000.
  const sr::Pattern pat{0, 1536, {note(0, 64, 90), note(100, 60, 80), off(600, 60), note(1000, 50, 70)}};
  // Item 0 plays pattern 1 on track 9, which renders as track 1; started at 0 and never stopped,
  // its span runs to the sequence end at 2000.
  const Style s = style_of({pat}, {.ticks = 2000, .items = {{0, 9}}, .pattern_ids = {1}, .events = {start(0, 0)}});
  const Render r = sr::render_variation(s);
  // At 2000 the notes still held (50, 60 and 64) are released in key order. The second pass adds
  // only the notes at 1536 and 1636, so five note-ons play in all.
  const std::vector<RenderEvent> want = {
      {0, 1, {0x90, 64, 90}},   {100, 1, {0x90, 60, 80}}, {600, 1, {0x80, 60, 0}}, {1000, 1, {0x90, 50, 70}},
      {1536, 1, {0x90, 64, 90}}, {1636, 1, {0x90, 60, 80}}, {2000, 1, {0x80, 50, 0}}, {2000, 1, {0x80, 60, 0}},
      {2000, 1, {0x80, 64, 0}},
  };
  EXPECT_EQ(r.events, want);
  EXPECT_EQ(r.notes, 5);
  EXPECT_EQ(r.ticks, 2000);
}

TEST(StyleRender, event_rules) {
  const sr::Pattern pat{0,
                        384,
                        {note(0, 60, 0), {0, 1, {61}, -1}, cc(0, 1, 5), cc(0, 10, 5), cc(0, 11, 5), cc(0, 64, 5),
                         cc(0, 91, 5), cc(0, 119, 5), cc(0, 0, 5), cc(0, 7, 5), cc(0, 32, 5), cc(0, 120, 5),
                         cc(0, 127, 5), {0, 3, {1, 2}, 5}, note(10, 62, 50), off(10, 62)}};
  const Style s = style_of({pat}, {.ticks = 384, .items = {{0, 0}}, .pattern_ids = {1}, .events = {start(0, 0)}});
  const Render r = sr::render_variation(s);
  // Velocity 0 turns a note-on into a note-off, and a note-on with value -1 is dropped. Only
  // controllers 1, 10, 11, 64, 91 and 119 pass, and a controller event with two data bytes is
  // dropped.
  std::vector<RenderEvent> want = {{0, 0, {0x80, 60, 0}}};
  for (int c : {1, 10, 11, 64, 91, 119}) want.push_back({0, 0, {0xB0, static_cast<std::uint8_t>(c), 5}});
  want.push_back({10, 0, {0x80, 62, 0}});  // note-offs first within a tick
  want.push_back({10, 0, {0x90, 62, 50}});
  EXPECT_EQ(r.events, want);
  EXPECT_EQ(r.notes, 1);
}

// A style whose stored lengths ask for billions of messages: the render
// stops at the cap and says so, and when no sequence has notes the cap on
// the work holds across all the chord sequences tried, so the first cut
// one ends the render.
TEST(StyleRender, a_runaway_style_is_cut_once_and_says_so) {
  for (const bool notes : {true, false}) {
    SCOPED_TRACE(notes ? "notes" : "controllers only");
    const auto e = korf_entry(sb::main_chunk(sb::runaway_style("Runaway", notes, 12)), std::nullopt);
    const auto style = sr::decode_entry(*e);
    ASSERT_TRUE(style);
    const Render r = sr::render_variation(*style, 0);
    EXPECT_TRUE(r.cut);
    EXPECT_LE(static_cast<int64_t>(r.events.size()), sr::MAX_RENDER_MESSAGES + 8 * 128);
    EXPECT_GT(r.events.size(), 0u);
    EXPECT_EQ(r.notes > 0, notes);
    // Asking for sequence 0 explicitly gives the same render, so nothing else is tried after the
    // cut.
    EXPECT_EQ(r, sr::render_variation(*style, 0, 0));
    // The cut loop ends with the bar of its last message.
    EXPECT_GT(r.ticks, r.events.back().tick);
    EXPECT_LE(r.ticks, r.events.back().tick + 4 * sr::TPB);
  }
  const auto plain = korf_entry(sb::main_chunk(sb::simple_style("Plain", 100, 1, 2, 8, 2)), std::nullopt);
  // An ordinary style stays under the cap.
  EXPECT_FALSE(sr::render_variation(*sr::decode_entry(*plain), 0).cut);
}

TEST(StyleRender, items_and_unusable_spans) {
  const sr::Pattern pat{0, 1536, {note(0, 60, 100)}};
  const sr::Pattern empty_len{0, 0, {note(0, 60, 100)}};
  // Item 0 started twice: one span from the later start; item 1 stopped without a start.
  Style s = style_of({pat, empty_len},
                     {.ticks = 3072,
                      .items = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}},
                      .pattern_ids = {1, 1, 0, 3, 2},
                      .events = {start(0, 0), start(1536, 0), stop(100, 1), start(0, 2), start(0, 3), start(0, 4)}});
  const Render r = sr::render_variation(s);
  // Only the later start of item 0 plays, for one 1536-tick pass. Item 1 never starts, pattern ids
  // 0 and 3 name no pattern, and item 4's pattern has length 0, so none of those render.
  EXPECT_EQ(r.events, (std::vector<RenderEvent>{{1536, 0, {0x90, 60, 100}}, {3072, 0, {0x80, 60, 0}}}));
  EXPECT_EQ(r.ticks, 3072);
}

TEST(StyleRender, two_bars_of_a_one_bar_pattern) {
  const sr::Pattern pat{0, 1536, {note(0, 60, 100), off(384, 60), note(384, 62, 100), off(768, 62)}};
  const Style s =
      style_of({pat}, {.ticks = 3072, .items = {{0, 2}}, .pattern_ids = {1}, .events = {start(0, 0), stop(3072, 0)}});
  const Render r = sr::render_variation(s);
  // The 3072 span plays the 1536-tick pattern twice, so the second pass begins at event 4.
  EXPECT_EQ(r.notes, 4);
  EXPECT_EQ(r.events.size(), 8u);
  EXPECT_EQ(r.events[4], (RenderEvent{1536, 2, {0x90, 60, 100}}));
}

TEST(StyleRender, corrupt_lengths_are_capped) {
  // A one-tick pattern repeated over a span of nearly 2^32 ticks.
  const sr::Pattern pat{0, 1, {note(0, 60, 100)}};
  // The one-tick pattern would repeat about four billion times; the cap must stop it well before,
  // and the 20-second bound checks that no repetition loop runs to the end.
  const Style s = style_of({pat}, {.ticks = 0xFFFFFFF0, .items = {{0, 0}}, .pattern_ids = {1}, .events = {start(0, 0)}});
  const auto t0 = std::chrono::steady_clock::now();
  const Render r = sr::render_variation(s, 0, 0);
  EXPECT_LE(static_cast<int64_t>(r.events.size()), sr::MAX_RENDER_MESSAGES + 128);
  EXPECT_GT(r.notes, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  // A pattern whose events play nothing is not repeated at all.
  const sr::Pattern silent{0, 1, {{0, 9, {0x01}, -1}}};
  const Style q = style_of({silent}, {.ticks = 0xFFFFFFF0, .items = {{0, 0}}, .pattern_ids = {1}, .events = {start(0, 0)}});
  EXPECT_TRUE(sr::render_variation(q, 0, 0).events.empty());
}

TEST(StyleRender, parts_elements_and_sequences) {
  const sr::Pattern pat{0, 384, {note(0, 60, 100)}};
  const sr::Pattern ctl{0, 384, {cc(0, 1, 3)}};
  sr::Sequence notes{.ticks = 384, .items = {{0, 1}}, .pattern_ids = {1}, .events = {start(0, 0)}};
  sr::Sequence controls{.ticks = 768, .items = {{0, 1}}, .pattern_ids = {2}, .events = {start(0, 0)}};
  // Slots 0, 1, 3 and 4 map to elements 0 to 3. Element 0 has two controller-only sequences before
  // a note sequence; element 1 gets tracks but no sequences.
  Style s = style_of({pat, ctl}, controls, {0, 1, 3, 4});
  s.elements[0].seqs = {controls, controls, notes};
  s.elements[1].tracks = {{1, 121, 0, 1}};
  s.elements[1].seqs.clear();

  // element_for_var gives the index of the element whose slot equals the variation; slot 2 has
  // none, so it is undefined and renders empty.
  EXPECT_EQ(sr::element_for_var(s, 3), 2);
  EXPECT_EQ(sr::element_for_var(s, 4), 3);
  EXPECT_FALSE(sr::element_for_var(s, 2));
  EXPECT_FALSE(sr::var_defined(s, 2));
  EXPECT_EQ(sr::render_variation(s, 2), Render{});
  EXPECT_EQ(sr::variation_count(s), 4);

  EXPECT_EQ(sr::render_variation(s, 0).ticks, 384);      // falls through to sequence 2
  EXPECT_EQ(sr::render_variation(s, 0, 0).ticks, 768);   // sequence 0 only
  EXPECT_EQ(sr::render_variation(s, 0, 9).ticks, 768);   // beyond the sequences: sequence 0
  // An element without sequences renders the first one that has; its own
  // (missing) sequences give no fall-through.
  const Render from_first = sr::render_variation(s, 1);
  EXPECT_EQ(from_first.ticks, 768);
  EXPECT_EQ(from_first.tracks, s.elements[0].tracks);

  Style ctl_only = s;
  ctl_only.elements[0].seqs = {controls, controls};
  const Render r = sr::render_variation(ctl_only, 0);
  EXPECT_EQ(r.ticks, 768);
  EXPECT_EQ(r.notes, 0);
  EXPECT_EQ(r.events.size(), 2u);
  // recorded_tracks lists tracks that have notes; a controller-only render gives none.
  EXPECT_TRUE(sr::recorded_tracks(r).empty());
  EXPECT_EQ(sr::recorded_tracks(sr::render_variation(s, 0)), std::set<int>{1});

  Style no_slots = s;
  no_slots.slots.reset();
  // Without slots, the variation is taken as the element index itself.
  EXPECT_EQ(sr::element_for_var(no_slots, 2), 2);
}

TEST(StyleRender, meter_and_bbt) {
  // In the values tested, a tick divisible by 1152 but not by 1536 gives 3/4; the others give 4/4.
  const std::vector<std::pair<int64_t, sr::Meter>> meters = {{0, {4, 4}},    {1152, {3, 4}}, {1536, {4, 4}},
                                                             {2304, {3, 4}}, {3456, {3, 4}}, {4608, {4, 4}},
                                                             {1000, {4, 4}}};
  for (auto [t, m] : meters) EXPECT_EQ(sr::meter_for(t), m) << t;
  struct Case {
    int64_t tick;
    int beats;
    int tpb;
    const char* text;
  };
  // Bars and beats count from 1 and ticks within a beat from 0. With 96 ticks per beat, tick 100
  // is one beat plus 4, giving 001.02.004. Tick -1 falls in bar 000, and bars past 999 take four
  // digits.
  const std::vector<Case> cases = {{0, 4, 384, "001.01.000"},   {384, 4, 384, "001.02.000"},
                                   {1535, 4, 384, "001.04.383"}, {1536, 4, 384, "002.01.000"},
                                   {1152, 3, 384, "002.01.000"}, {100, 4, 96, "001.02.004"},
                                   {-1, 4, 384, "000.04.383"},   {999 * 1536, 4, 384, "1000.01.000"}};
  for (const auto& c : cases) EXPECT_EQ(sr::bbt(c.tick, c.beats, c.tpb), c.text) << c.tick;
}

// --- General MIDI preview -------------------------------------------------------------

TEST(StyleGmPreview, choices) {
  struct Case {
    std::optional<sr::SoundRef> sound;
    int track;
    const char* name;
    std::optional<sr::PreviewChoice> want;
  };
  using P = sr::PreviewChoice;
  // A missing sound gives no choice; otherwise the result pairs a drum flag with a program. For
  // MSB 120 with LSB 0 the stored program stays when it is 25 or 40, while 41 becomes 0. With LSB
  // 64 the name decides: Brush gives 40, 808 gives 25 and an unknown name gives 0. The track index
  // also changes the result, as the Tabla Loop rows show.
  const std::vector<Case> cases = {
      {std::nullopt, 0, "", std::nullopt},
      {sr::SoundRef{0, 0, 0}, 0, "", P{true, 0}},
      {sr::SoundRef{120, 0, 40}, 1, "", P{true, 40}},
      {sr::SoundRef{120, 0, 41}, 0, "", P{true, 0}},
      {sr::SoundRef{120, 0, 25}, 5, "", P{true, 25}},
      {sr::SoundRef{120, 64, 25}, 0, "Brush Kit", P{true, 40}},
      {sr::SoundRef{120, 64, 25}, 0, "My Kit", P{true, 0}},
      {sr::SoundRef{120, 64, 0}, 0, "Jazz Brush Set", P{true, 40}},
      {sr::SoundRef{120, 64, 0}, 0, "Rock 808", P{true, 25}},
      {sr::SoundRef{121, 64, 5}, 3, "Tabla Loop", P{true, 0}},
      {sr::SoundRef{121, 64, 5}, 2, "Tabla Loop", P{false, 33}},
      {sr::SoundRef{121, 64, 5}, 3, "Ud", P{false, 105}},
      {sr::SoundRef{121, 64, 5}, 3, "Crude", P{false, 25}},
      {sr::SoundRef{121, 64, 5}, 3, "Cloud", P{false, 105}},
      {sr::SoundRef{121, 0, 33}, 2, "", P{false, 33}},
      {sr::SoundRef{121, 0, 40}, 2, "", P{false, 33}},
      {sr::SoundRef{121, 64, 1}, 2, "Slap Bass", P{false, 36}},
      {sr::SoundRef{121, 64, 1}, 2, "Fretless Slap", P{false, 35}},
      {sr::SoundRef{121, 0, 48}, 4, "Piano", P{false, 48}},
      {sr::SoundRef{121, 64, 3}, 4, "", P{false, 21}},
      {sr::SoundRef{121, 64, 3}, 7, "", P{false, 48}},
      {sr::SoundRef{121, 64, 3}, 3, "Baglama", P{false, 105}},
      {sr::SoundRef{121, 64, 3}, 3, "Jazz Guitar", P{false, 25}},
      {sr::SoundRef{121, 64, 3}, 3, "String Piano", P{false, 48}},
  };
  for (const auto& c : cases) EXPECT_EQ(sr::gm_preview(c.sound, c.track, c.name), c.want) << c.name << " " << c.track;
  // gm_role gives a fallback per track index and throws std::out_of_range for index 8.
  EXPECT_EQ(sr::gm_role(0), (P{true, 0}));
  EXPECT_EQ(sr::gm_role(1), (P{true, 0}));
  EXPECT_EQ(sr::gm_role(2), (P{false, 33}));
  EXPECT_EQ(sr::gm_role(7), (P{false, 89}));
  EXPECT_THROW(sr::gm_role(8), std::out_of_range);
}

TEST(StyleGmPreview, drum_notes_and_remap) {
  // Keys 27 to 87 pass through. Keys 21 to 26 become 37, 13 to 20 become 38, and 12 and below
  // become 36. Keys above 87 map to 62, 58 or 60 depending on their band.
  const std::vector<std::pair<int, int>> keys = {{27, 27}, {87, 87}, {26, 37}, {21, 37}, {20, 38}, {13, 38},
                                                 {12, 36}, {0, 36},  {88, 62}, {105, 58}, {106, 62}, {127, 60}};
  for (auto [in, out] : keys) EXPECT_EQ(sr::gm_drum_note(in), out) << in;
  const Render r{.ticks = 384,
                 .events = {{0, 0, {0x90, 100, 90}}, {0, 0, {0xB0, 100, 1}}, {10, 0, {0x80, 100, 0}},
                            {10, 3, {0x90, 100, 90}}},
                 .notes = 2};
  // An empty track list leaves the render unchanged. With track 0 listed (twice, which is
  // harmless), only note messages on track 0 are remapped; controllers and other tracks stay, and
  // the note count is kept.
  EXPECT_EQ(sr::gm_remap_render(r, {}), r);
  const Render m = sr::gm_remap_render(r, {0, 0});
  EXPECT_EQ(m.events[0].msg, (sr::Message{0x90, static_cast<std::uint8_t>(sr::gm_drum_note(100)), 90}));
  EXPECT_EQ(m.events[1], r.events[1]);
  EXPECT_EQ(m.events[2].msg, (sr::Message{0x80, static_cast<std::uint8_t>(sr::gm_drum_note(100)), 0}));
  EXPECT_EQ(m.events[3], r.events[3]);
  EXPECT_EQ(m.notes, 2);
}

// --- Recorded parts --------------------------------------------------------------------

TEST(StyleParts, labels_offered_parts_and_fallbacks) {
  // Slots 0 to 3 are variations and 4 and 5 intros; higher slots get a PART label counting from 1.
  EXPECT_EQ(sr::part_label(0), "VAR 1");
  EXPECT_EQ(sr::part_label(4), "INTRO 1");
  EXPECT_EQ(sr::part_label(5), "INTRO 2");
  EXPECT_EQ(sr::part_label(6), "PART 7");

  const sr::Pattern pat{0, 384, {note(0, 60, 100)}};
  const sr::Sequence rec{.ticks = 384, .items = {{0, 2}}, .pattern_ids = {1}, .events = {start(0, 0)}};
  const sr::Sequence silent{.ticks = 384};
  // Six elements for slots 0 to 5; elements 0, 2 and 5 are silent, so variation 1 (slot 0) has
  // nothing recorded.
  Style s = style_of({pat}, rec, {0, 1, 2, 3, 4, 5});
  s.elements[0].seqs = {silent};
  s.elements[2].seqs = {silent};
  s.elements[5].seqs = {silent};
  // Variation slots 0 to 3 are offered even when silent or, for Pa5X, absent; intro slots only
  // when present and recorded, so the silent slot 5 and a missing slot 4 are left out.
  EXPECT_EQ(sr::player_parts(s), (std::vector<int>{0, 1, 2, 3, 4}));
  // A recorded part comes back as is; for a silent one the first recorded part is given, here slot
  // 1.
  EXPECT_EQ(sr::first_recorded_part(s, 2), 1);
  EXPECT_EQ(sr::first_recorded_part(s, 4), 4);
  EXPECT_EQ(sr::first_recorded_var(s, 0), 1);

  Style intro2 = style_of({pat}, rec, {0, 1, 2, 3, 5});
  EXPECT_EQ(sr::player_parts(intro2), (std::vector<int>{0, 1, 2, 3, 5}));

  Style nothing = style_of({pat}, silent, {0, 1});
  // -1 when no part has notes.
  EXPECT_EQ(sr::first_recorded_part(nothing), -1);
  EXPECT_EQ(sr::first_recorded_var(nothing), -1);

  Style pa5x{.name = "p", .pa5x = true};
  // For Pa5X styles a slot counts as defined when it has a stored render.
  for (int slot : {0, 1, 5}) pa5x.renders[slot] = Render{};
  EXPECT_EQ(sr::player_parts(pa5x), (std::vector<int>{0, 1, 2, 3, 5}));
  EXPECT_TRUE(sr::var_defined(pa5x, 5));
  EXPECT_FALSE(sr::var_defined(pa5x, 4));
  EXPECT_EQ(sr::variation_count(pa5x), 4);
}

TEST(StyleParts, element_summary) {
  const sr::Pattern pat{0, 384, {note(0, 60, 100), note(10, 72, 100)}};
  const sr::Sequence rec{.ticks = 384, .items = {{0, 4}}, .pattern_ids = {1}, .events = {start(0, 0)}};
  const sr::Sequence silent{.ticks = 384};
  Style s = style_of({pat}, silent, {0});
  s.elements[0].seqs = {silent, silent, rec};
  // Keyed by track: track 4 holds two notes, found in sequence 2 only, spanning keys 60 to 72. An
  // element index with no element gives an empty map.
  const auto sum = sr::element_recorded(s, 0);
  ASSERT_EQ(sum.size(), 1u);
  EXPECT_EQ(sum.at(4), (sr::TrackSummary{2, {2}, 60, 72}));
  EXPECT_TRUE(sr::element_recorded(s, 3).empty());
}

// --- Track sounds and the audit ------------------------------------------------------------

TEST(StyleTrackSounds, sources_in_order) {
  auto spec = fixture_spec();
  spec.elements.push_back(spec.elements[0]);
  spec.elements[1].tracks[3] = {100, 121, 64, 5};
  const Bytes main = sb::main_chunk(spec);
  const auto style = sr::decode_style(v(main));
  ASSERT_TRUE(style);
  ASSERT_EQ(style->elements.size(), 2u);

  // An element table with a sound only on PERC for element 1.
  sb::SettingsSpec settings;
  settings.element_sounds.resize(2);
  settings.element_sounds[1][1] = {120, 64, 3};
  auto e = korf_entry(main, sb::settings_chunk(settings));
  // track_sounds_raw reads only stored tables, so only PERC (index 1) is set. track_sounds also
  // covers recorded tracks, giving BASS the zero ref when nothing is stored for it.
  auto raw = sr::detail::track_sounds_raw(*e, style.get(), 1);
  EXPECT_EQ(raw[1], (sr::SoundRef{120, 64, 3}));
  EXPECT_FALSE(raw[3]);
  EXPECT_EQ(std::count_if(raw.begin(), raw.end(), [](const auto& x) { return x.has_value(); }), 1);
  const auto full = sr::track_sounds(*e, style.get(), 1);
  EXPECT_EQ(full[2], (sr::SoundRef{0, 0, 0}));  // BASS is recorded

  // A row of zeros only: the element's own table gives ACC1.
  settings.element_sounds[1][1] = {0, 0, 0};
  settings.element_sounds.resize(3);
  settings.element_sounds[2][0] = {120, 0, 1};  // so that the table has a zero row for element 1
  e = korf_entry(main, sb::settings_chunk(settings));
  raw = sr::detail::track_sounds_raw(*e, style.get(), 1);
  EXPECT_EQ(raw[3], (sr::SoundRef{121, 64, 5}));
  // Not stored: nothing, even with table rows.
  EXPECT_EQ(sr::track_sounds(*e, style.get(), 2), sr::TrackSounds{});

  // An element index beyond the table uses the first row; no style indexes directly.
  sb::SettingsSpec one;
  one.element_sounds.resize(1);
  one.element_sounds[0][7] = {121, 2, 3};
  e = korf_entry(main, sb::settings_chunk(one));
  EXPECT_EQ(sr::detail::track_sounds_raw(*e, style.get(), 1)[7], (sr::SoundRef{121, 2, 3}));
  EXPECT_EQ(sr::track_sounds(*e, nullptr, 5)[7], (sr::SoundRef{121, 2, 3}));

  // No element table: the first-generation list, up to a label it does not know.
  sb::SettingsSpec g1{.layout = sb::SettingsSpec::Layout::G1, .g1_tracks = {{0, 0, 25, 2}, {121, 0, 3, 5}, {1, 1, 1, 9}}};
  auto plain = spec;
  for (auto& el : plain.elements) el.tracks.clear();
  const Bytes plain_main = sb::main_chunk(plain);
  const auto plain_style = sr::decode_style(v(plain_main));
  e = korf_entry(plain_main, sb::settings_chunk(g1));
  // The track rows were cleared, so the sounds come from the G1 list, whose last field names the
  // track each entry belongs to.
  raw = sr::detail::track_sounds_raw(*e, plain_style.get(), 0);
  EXPECT_EQ(raw[2], (sr::SoundRef{0, 0, 25}));
  EXPECT_EQ(raw[5], (sr::SoundRef{121, 0, 3}));

  Style pa5x{.pa5x = true};
  // Pa5X styles carry no track sounds.
  EXPECT_EQ(sr::track_sounds(*e, &pa5x, 0), sr::TrackSounds{});
}

TEST(StyleAudit, recorded_instruments) {
  auto spec = fixture_spec();
  spec.elements.push_back(spec.elements[0]);
  spec.elements[1].seqs[0].items = {{0, 9}};  // track 9 & 7 = 1
  spec.elements[1].seqs[0].pattern_ids = {5};   // no such pattern: nothing recorded
  const Bytes main = sb::main_chunk(spec);
  const auto style = sr::decode_style(v(main));
  ASSERT_TRUE(style);
  const auto e = korf_entry(main, std::nullopt);
  // One part per element; element 1 plays a pattern that does not exist, so its part lists no
  // tracks.
  const auto parts = sr::recorded_instruments(*e, *style);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].label, "VAR 1");
  ASSERT_EQ(parts[0].tracks.size(), 1u);
  const auto& t = parts[0].tracks[0];
  EXPECT_EQ(t.track, 2);
  EXPECT_EQ(t.role, "BASS");
  // The BASS sound is the last three fields of the element's track row {100, 121, 0, 2}.
  EXPECT_EQ(t.sound, (sr::SoundRef{121, 0, 2}));
  EXPECT_EQ(t.element_sound, (sr::SoundRef{121, 0, 2}));
  EXPECT_EQ(t.notes, 2);
  EXPECT_EQ(t.seqs, std::vector<int>{0});
  EXPECT_EQ(t.lo, 60);
  EXPECT_EQ(t.hi, 60);
  EXPECT_EQ(parts[1].label, "VAR 2");
  EXPECT_TRUE(parts[1].tracks.empty());
}

TEST(StyleRecords, constants) {
  // Preset 0 sends both the drum and percussion tracks to channel index 9, MIDI channel 10.
  EXPECT_EQ(sr::CHANNEL_PRESETS[0].caption, "GM / soft synth (Drum+Perc ch10)");
  EXPECT_EQ(sr::CHANNEL_PRESETS[0].channels[0], 9);
  EXPECT_EQ(sr::CHANNEL_PRESETS[0].channels[1], 9);
  EXPECT_EQ(sr::detail::TRK_HDR.size(), 11u);
  EXPECT_EQ(sr::detail::TRK_HDR[0], 0x09);
  // Each Element starts with its own empty seqs, so adding to one leaves another untouched.
  sr::Element a;
  sr::Element b;
  a.seqs.push_back({});
  EXPECT_TRUE(b.seqs.empty());
}

}  // namespace
