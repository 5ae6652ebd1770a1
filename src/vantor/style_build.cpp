/*
 * Builds raw style, settings and performance chunks as byte vectors from plain spec structs.
 * Stream collects events with their ticks, and finish sorts them and writes each event followed by
 * its delta, ending with an end-of-track. The finished streams go into PatternSpec and
 * SequenceSpec, which main_chunk lays out as a patterns block and one block per element.
 * main_chunk and settings_chunk patch their total length into bytes 4 to 7 once the body is known.
 */
#include "vantor/style_build.h"

#include <algorithm>
#include <stdexcept>

#include <fmt/format.h>

#include "vantor/bytes.h"

namespace vantor::style_build {

namespace {

using style_records::TPB;

// These are the range checks used by every writer below. byte_of takes 0 to 255 for raw bytes, and
// it names the field in the std::invalid_argument it throws otherwise.
std::uint8_t byte_of(int v, std::string_view what) {
  if (v < 0 || v > 255) throw std::invalid_argument(fmt::format("{} {} does not fit a byte", what, v));
  return static_cast<std::uint8_t>(v);
}
std::uint8_t data_of(int v, std::string_view what) {
  if (v < 0 || v > 127) throw std::invalid_argument(fmt::format("{} {} is not 0 to 127", what, v));
  return static_cast<std::uint8_t>(v);
}
std::uint32_t u32_of(int64_t v, std::string_view what) {
  if (v < 0 || v > 0xFFFFFFFFll) throw std::invalid_argument(fmt::format("{} {} does not fit 32 bits", what, v));
  return static_cast<std::uint32_t>(v);
}

// Converts UTF-8 to Latin-1. ASCII is copied, and a two-byte sequence becomes its code point when
// below 0x100 (C3 A9 gives 0xE9). Anything else, including a lead byte at the end of the text,
// becomes one '?' with its continuation bytes skipped.
std::string latin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      out.push_back(cp < 0x100 ? static_cast<char>(cp) : '?');
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < utf8.size() && (static_cast<unsigned char>(utf8[i]) & 0xC0) == 0x80) ++i;
    }
  }
  return out;
}

constexpr std::array<std::uint8_t, 11> TRK_HDR = {0x09, 0x01, 0x01, 0x08, 0x00, 0x00, 0x01, 0x7E, 0x00, 0x00, 0x00};

// Appends a 25-byte block: the header, track, a zero byte, block kind, element, the three sound
// values, six zero bytes and the volume. Each value must fit a byte.
void track_block(Bytes& out, int track, int kind, int element, const SoundRef& sound, int volume) {
  bytes::put_bytes(out, bytes::View(TRK_HDR));
  bytes::put_u8(out, byte_of(track, "track"));
  bytes::put_u8(out, 0x00);
  bytes::put_u8(out, byte_of(kind, "block kind"));
  bytes::put_u8(out, byte_of(element, "element"));
  for (int v : sound) bytes::put_u8(out, byte_of(v, "sound value"));
  out.insert(out.end(), 6, 0x00);
  bytes::put_u8(out, byte_of(volume, "volume"));
}

}  // namespace

// Splits ticks into 7-bit groups, most significant first, each with bit 7 set: 200 gives 0x81
// 0xC8, and 0 gives no bytes.
Bytes delta(int64_t ticks) {
  if (ticks < 0) throw std::invalid_argument("negative delta");
  Bytes groups;
  while (ticks > 0) {
    groups.push_back(static_cast<std::uint8_t>(0x80 | (ticks & 0x7F)));
    ticks >>= 7;
  }
  std::reverse(groups.begin(), groups.end());
  return groups;
}

Stream& Stream::event(int64_t tick, int kind, std::vector<std::uint8_t> args, int value) {
  // Kind 9 is refused because 0x09 opens a meta event. The event is the kind byte, then its
  // argument bytes (0 to 127), then the value with bit 7 set; a negative value adds none.
  if (kind < 0 || kind > 0x7F || kind == 9) throw std::invalid_argument(fmt::format("bad event kind {}", kind));
  Bytes b{static_cast<std::uint8_t>(kind)};
  for (auto a : args) b.push_back(data_of(a, "argument"));
  if (value >= 0) b.push_back(static_cast<std::uint8_t>(0x80 | data_of(value, "value")));
  events_.emplace_back(tick, std::move(b));
  return *this;
}
Stream& Stream::note_on(int64_t tick, int key, int velocity) {
  return event(tick, 1, {data_of(key, "key")}, velocity);
}
Stream& Stream::note_off(int64_t tick, int key) { return event(tick, 0, {data_of(key, "key")}, 64); }
Stream& Stream::control(int64_t tick, int controller, int value) {
  return event(tick, 3, {data_of(controller, "controller")}, value);
}
// A meta event is 0x09, the type, a big-endian 16-bit data length and the data, so data beyond
// 65535 bytes cannot be stored.
Stream& Stream::meta(int64_t tick, int type, const Bytes& data) {
  if (data.size() > 0xFFFF) throw std::invalid_argument("meta data too long");
  Bytes b{0x09, byte_of(type, "meta type")};
  bytes::put_u16be(b, static_cast<std::uint16_t>(data.size()));
  bytes::put_bytes(b, bytes::view(data));
  events_.emplace_back(tick, std::move(b));
  return *this;
}
Stream& Stream::item_start(int64_t tick, int item) {
  // Item markers are meta type 0x7E events: sub-code 3 with two zero bytes starts an item, and
  // sub-code 4 stops it.
  return meta(tick, 0x7E, {0x03, byte_of(item, "item"), 0x00, 0x00});
}
Stream& Stream::item_stop(int64_t tick, int item) { return meta(tick, 0x7E, {0x04, byte_of(item, "item")}); }

Bytes Stream::finish(int64_t end_tick) const {
  auto sorted = events_;
  // The sort is stable, so events at one tick keep the order they were added in, such as a note on
  // added before a note off at the same tick.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Bytes out;
  int64_t at = 0;
  for (size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 && sorted[i].first > 0) bytes::put_bytes(out, bytes::view(delta(sorted[i].first)));
    at = std::max(at, sorted[i].first);
    bytes::put_bytes(out, bytes::view(sorted[i].second));
    // After the last event, the delta runs to end_tick, or to the last event when end_tick is
    // earlier. Example: events at 0 and 96 with end_tick 192 give event, delta(96), event,
    // delta(96), end-of-track.
    const int64_t next = i + 1 < sorted.size() ? sorted[i + 1].first : std::max(end_tick, at);
    bytes::put_bytes(out, bytes::view(delta(next - at)));
  }
  if (sorted.empty() && end_tick > 0) bytes::put_bytes(out, bytes::view(delta(end_tick)));
  bytes::put_bytes(out, bytes::View(std::array<std::uint8_t, 4>{0x09, 0x2F, 0x00, 0x00}));
  return out;
}

// Lays out the header, the patterns block, then one block per element, in that order. The four
// length bytes are written as zero here and patched at the end.
Bytes main_chunk(const StyleSpec& spec) {
  const std::string name = latin1(spec.name);
  if (name.size() > 255) throw std::invalid_argument("style name too long");
  Bytes d{0x06, 0x00, 0x00, 0x10};
  bytes::put_u32be(d, 0);  // the length, filled in at the end
  d.insert(d.end(), 8, 0x00);
  bytes::put_u8(d, static_cast<std::uint8_t>(name.size()));
  bytes::put_text(d, name);
  bytes::put_u8(d, byte_of(spec.tempo, "tempo"));
  d.insert(d.end(), 6, 0x00);  // further header bytes
  std::uint16_t mask = spec.mask;
  // A zero mask is derived from the element count: three elements give 0b111, and at most 16 bits
  // are set.
  if (mask == 0)
    for (size_t i = 0; i < spec.elements.size() && i < 16; ++i) mask = static_cast<std::uint16_t>(mask | (1u << i));
  bytes::put_u16be(d, mask);

  // Patterns block: header, pattern table, pattern blocks.
  std::size_t ntab = 0;
  for (const auto& el : spec.elements)
    for (const auto& sq : el.seqs) ntab += sq.pattern_ids.size();
  if (spec.patterns.size() > 0xFFFF || ntab > 0xFFFF) throw std::invalid_argument("too many patterns or items");
  Bytes body;
  bytes::put_bytes(body, bytes::View(std::array<std::uint8_t, 4>{0x01, 0x00, 0x00, 0x08}));
  // The table size counts the two 16-bit counts plus two bytes per id: three ids give 4 + 6 = 10.
  bytes::put_u32be(body, u32_of(4 + 2 * static_cast<int64_t>(ntab), "table size"));
  bytes::put_u16be(body, static_cast<std::uint16_t>(spec.patterns.size()));
  bytes::put_u16be(body, static_cast<std::uint16_t>(ntab));
  for (const auto& el : spec.elements)
    for (const auto& sq : el.seqs)
      for (int id : sq.pattern_ids) bytes::put_u16be(body, static_cast<std::uint16_t>(std::clamp(id, 0, 0xFFFF)));
  for (const auto& pat : spec.patterns) {
    bytes::put_u8(body, byte_of(pat.kind + 2, "pattern kind"));
    bytes::put_bytes(body, bytes::View(std::array<std::uint8_t, 3>{0x00, 0x00, 0x08}));
    // The pattern size counts the 8 bytes of ticks and stream-size fields plus the stream, so the
    // stream-size field then holds s - 8.
    const int64_t s = 8 + static_cast<int64_t>(pat.stream.size());
    bytes::put_u32be(body, u32_of(s, "pattern size"));
    bytes::put_u32be(body, u32_of(pat.ticks, "pattern ticks"));
    bytes::put_u32be(body, u32_of(s - 8, "stream size"));
    bytes::put_bytes(body, bytes::view(pat.stream));
  }
  bytes::put_bytes(d, bytes::View(std::array<std::uint8_t, 4>{0x02, 0x00, 0x00, 0x00}));
  bytes::put_u32be(d, u32_of(static_cast<int64_t>(body.size()), "patterns block size"));
  bytes::put_bytes(d, bytes::view(body));

  for (const auto& el : spec.elements) {
    Bytes eb = {0x10, 0x10, 0x10, 0x10};  // element settings
    if (!el.tracks.empty()) {
      if (el.tracks.size() != 8) throw std::invalid_argument("a track record has eight rows");
      bytes::put_bytes(eb, bytes::View(std::array<std::uint8_t, 5>{0x08, 0x00, 0x00, 0x00, 0x60}));
      for (const auto& r : el.tracks) {
        for (int v : {r.volume, r.msb, r.lsb, r.program}) bytes::put_u8(eb, byte_of(v, "track row value"));
        bytes::put_bytes(eb, bytes::View(std::array<std::uint8_t, 2>{0x7F, 0x00}));
      }
    }
    for (const auto& sq : el.seqs) {
      if (sq.items.size() > 255) throw std::invalid_argument("more than 255 items in a sequence");
      // The sequence size covers the ticks and stream-size fields (8), the stream, the item count
      // byte and two bytes per item: a 20-byte stream with 8 items gives 8 + 20 + 1 + 16 = 45.
      const int64_t s = 8 + static_cast<int64_t>(sq.stream.size()) + 1 + 2 * static_cast<int64_t>(sq.items.size());
      bytes::put_bytes(eb, bytes::View(std::array<std::uint8_t, 4>{0x03, 0x00, 0x00, 0x08}));
      bytes::put_u32be(eb, u32_of(s, "sequence size"));
      bytes::put_u32be(eb, u32_of(sq.ticks, "sequence ticks"));
      bytes::put_u32be(eb, u32_of(s - 8, "sequence stream size"));
      bytes::put_bytes(eb, bytes::view(sq.stream));
      bytes::put_u8(eb, static_cast<std::uint8_t>(sq.items.size()));
      for (const auto& it : sq.items) {
        bytes::put_u8(eb, byte_of(it.kind, "item kind"));
        bytes::put_u8(eb, byte_of(it.track, "item track"));
      }
    }
    bytes::put_bytes(d, bytes::View(std::array<std::uint8_t, 4>{0x03, 0x00, 0x00, 0x00}));
    bytes::put_u32be(d, u32_of(static_cast<int64_t>(eb.size()), "element size"));
    bytes::put_bytes(d, bytes::view(eb));
  }
  while (d.size() < 64) d.push_back(0x00);
  const std::uint32_t len = u32_of(static_cast<int64_t>(d.size()), "chunk size");
  for (int k = 0; k < 4; ++k) d[static_cast<size_t>(4 + k)] = static_cast<std::uint8_t>(len >> (24 - 8 * k));
  return d;
}

// Starts from 40 zero bytes with fixed marker bytes. The layout decides where the tempo goes (byte
// 25 for G1, byte 31 otherwise) and whether G1 track entries follow.
Bytes settings_chunk(const SettingsSpec& spec) {
  Bytes d(40, 0x00);
  d[0] = 0x07;
  d[3] = 0x10;
  if (spec.layout == SettingsSpec::Layout::G1) {
    d[15] = 0x45;
    d[25] = byte_of(spec.tempo, "tempo");
    if (spec.g1_tracks.size() > 255) throw std::invalid_argument("too many tracks");
    bytes::put_u8(d, static_cast<std::uint8_t>(spec.g1_tracks.size()));
    for (const auto& t : spec.g1_tracks)
      for (int v : {t.msb, t.lsb, t.program, t.track}) bytes::put_u8(d, byte_of(v, "track sound value"));
  } else {
    d[23] = 0x4D;
    d[31] = byte_of(spec.tempo, "tempo");
  }
  if (spec.volumes)
    for (int t = 0; t < 8; ++t) track_block(d, t, 0x02, 0, {0, 0, 0}, (*spec.volumes)[static_cast<size_t>(t)]);
  for (size_t e = 0; e < spec.element_sounds.size(); ++e)
    for (int t = 0; t < 8; ++t)
      if (const auto& s = spec.element_sounds[e][static_cast<size_t>(t)]; s != SoundRef{0, 0, 0})
        track_block(d, t, 0x03, static_cast<int>(e), s, 100);
  const std::uint32_t len = static_cast<std::uint32_t>(d.size());
  for (int k = 0; k < 4; ++k) d[static_cast<size_t>(4 + k)] = static_cast<std::uint8_t>(len >> (24 - 8 * k));
  return d;
}

StyleSpec simple_style(std::string_view name, int tempo, int nelements, int npatterns, int notes_per_pattern,
                       int bars) {
  StyleSpec spec{.name = std::string(name), .tempo = tempo};
  const int64_t bar = 4 * TPB;
  for (int p = 0; p < npatterns; ++p) {
    Stream s;
    const int track = p % 8;
    // Notes are spread evenly across the bar: four notes give steps of bar / 4, and each note ends
    // half a step after it starts.
    const int step = std::max<int>(1, static_cast<int>(bar / std::max(notes_per_pattern, 1)));
    for (int n = 0; n < notes_per_pattern; ++n) {
      // Patterns whose index modulo 8 is 0 or 1 take keys from 36 to 59, the rest from 48 to 71.
      // Velocities run from 60 to 119.
      const int key = track < 2 ? 36 + (n * 5 + p) % 24 : 48 + (n * 7 + p) % 24;
      s.note_on(int64_t{n} * step, key, 60 + (n * 13) % 60);
      s.note_off(int64_t{n} * step + step / 2, key);
    }
    spec.patterns.push_back({.kind = 0, .ticks = bar, .stream = s.finish(bar)});
  }
  for (int e = 0; e < nelements; ++e) {
    ElementSpec el;
    for (int t = 0; t < 8; ++t)
      el.tracks.push_back({100, t < 2 ? 120 : 121, t < 2 ? 0 : (t == 2 ? 0 : 64), t < 2 ? 0 : 10 + t});
    SequenceSpec sq{.ticks = bar * bars};
    Stream s;
    const int items = std::min(8, npatterns);
    for (int i = 0; i < items; ++i) {
      s.item_start(0, i);
      s.item_stop(bar * bars, i);
      sq.items.push_back({0, i});
      // Pattern ids are 1-based and cycle through the patterns: with 10 patterns, item 3 of
      // element 1 gets 1 + (8 + 3) % 10 = 2.
      sq.pattern_ids.push_back(1 + (e * 8 + i) % std::max(npatterns, 1));
    }
    sq.stream = s.finish(bar * bars);
    el.seqs.push_back(std::move(sq));
    spec.elements.push_back(std::move(el));
  }
  return spec;
}

StyleSpec runaway_style(std::string_view name, bool notes, int sequences) {
  StyleSpec spec{.name = std::string(name), .tempo = 120};
  Stream pattern;
  if (notes)
    pattern.note_on(0, 60, 100).note_off(0, 60);
  else
    pattern.control(0, 10, 64);
  spec.patterns.push_back({.kind = 0, .ticks = 1, .stream = pattern.finish(1)});
  // 0xFFFFFFF0 still fits u32_of's 32-bit range, so the sequence ticks are accepted.
  constexpr int64_t endless = 0xFFFFFFF0;
  for (int e = 0; e < 4; ++e) {
    ElementSpec el;
    for (int t = 0; t < 8; ++t) el.tracks.push_back({100, t < 2 ? 120 : 121, 0, t});
    for (int q = 0; q < sequences; ++q) {
      SequenceSpec sq{.ticks = endless};
      Stream s;
      for (int i = 0; i < 8; ++i) {
        s.item_start(0, i);
        sq.items.push_back({0, i});
        sq.pattern_ids.push_back(1);
      }
      sq.stream = s.finish(endless);
      el.seqs.push_back(std::move(sq));
    }
    spec.elements.push_back(std::move(el));
  }
  return spec;
}

// Writes the header bytes 06 00 00 10, then the payload size (not the total size), then the
// payload. The payload is eight zero bytes and a 15-byte block per track: header, track and three
// sound bytes.
Bytes performance_chunk(const std::vector<std::pair<int, SoundRef>>& tracks) {
  static constexpr std::array<std::uint8_t, 11> block_header = {0x09, 0x01, 0x04, 0x08, 0x00, 0x00,
                                                                0x01, 0x7E, 0x00, 0x00, 0x00};
  Bytes payload(8, 0x00);
  for (const auto& [track, ref] : tracks) {
    bytes::put_bytes(payload, bytes::View(block_header));
    bytes::put_u8(payload, byte_of(track, "keyboard track"));
    for (const int v : ref) bytes::put_u8(payload, byte_of(v, "sound reference"));
  }
  Bytes d{0x06, 0x00, 0x00, 0x10};
  bytes::put_u32be(d, u32_of(static_cast<int64_t>(payload.size()), "performance size"));
  bytes::put_bytes(d, bytes::view(payload));
  return d;
}

}  // namespace vantor::style_build
