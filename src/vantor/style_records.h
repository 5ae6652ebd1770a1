#pragma once
// The records of a decoded style and of one rendered loop, shared by the
// style decoder and renderer (style_render), the Pa5X style reader
// (pa5x_style) and the players. Plain values: a record owns its lists, and
// a decoded style is only read once it has been handed out, so several
// threads may read the same record at once.
//
// Every tick value counts TPB ticks per quarter note. Every list of eight
// per-track values and every track index (0 to 7) follows TRACK_LABELS.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor::style_records {

using Bytes = std::vector<std::uint8_t>;

// Ticks per quarter note of every tick value here and of the playback engine.
inline constexpr int TPB = 384;

// The eight style tracks, index 0 to 7.
inline constexpr std::array<std::string_view, 8> TRACK_LABELS = {"DRUM", "PERC", "BASS", "ACC1",
                                                                 "ACC2", "ACC3", "ACC4", "ACC5"};

// The argument bytes of an event: short strings kept inline (most events
// have one to three), so that decoding a style does not allocate per event.
using EventBytes = std::basic_string<std::uint8_t>;

// One event of a stored event stream: a meta event has kind 9, its type byte
// followed by its data as `args`, and value -1; a channel event has its kind
// byte, 0 to 3 argument bytes and its value (0 to 127), or -1 without one.
struct StyleEvent {
  int64_t tick = 0;
  int kind = 0;
  EventBytes args;
  int value = -1;

  bool operator==(const StyleEvent&) const = default;
};

// One recorded pattern.
struct Pattern {
  int kind = 0;       // first byte of the pattern block minus 2 (may be negative)
  int64_t ticks = 0;  // length of one repetition
  std::vector<StyleEvent> events;

  bool operator==(const Pattern&) const = default;
};

// One item of a chord sequence: its kind as stored and its track byte (the
// low three bits are the track).
struct SequenceItem {
  int kind = 0;
  int track = 0;

  bool operator==(const SequenceItem&) const = default;
};

// One chord sequence of an element.
struct Sequence {
  int64_t ticks = 0;                // length of the loop
  std::vector<SequenceItem> items;  // in stored order
  std::vector<int> pattern_ids;     // indexed like items: 1-based into Style::patterns
  std::vector<StyleEvent> events;   // the meta events that start and stop the items

  bool operator==(const Sequence&) const = default;
};

// One row of an element's track table.
struct TrackRow {
  int volume = 0;
  int msb = 0;
  int lsb = 0;
  int program = 0;

  bool operator==(const TrackRow&) const = default;
};

// One stored element (variation, intro, fill, ending ...).
struct Element {
  std::vector<TrackRow> tracks;  // eight rows, or empty when none was found
  std::vector<Sequence> seqs;    // sequence 0 is the major chord

  bool operator==(const Element&) const = default;
};

// A channel-less short message: status 0x90 note-on, 0x80 note-off or 0xB0
// control change, then its two data bytes.
using Message = std::array<std::uint8_t, 3>;

struct RenderEvent {
  int64_t tick = 0;  // from the loop start
  int track = 0;     // 0 to 7
  Message msg{};

  bool operator==(const RenderEvent&) const = default;
};

// One rendered loop, ready to be played. Events are ordered by tick, and
// within one tick note-offs come before the other messages.
struct Render {
  int64_t ticks = 4 * TPB;
  std::vector<RenderEvent> events;
  std::vector<TrackRow> tracks;  // copy of the rendered element's track table
  int64_t notes = 0;             // note-on messages in events
  bool cut = false;              // the render stopped at its cap: the stored lengths are not plausible

  bool operator==(const Render&) const = default;
};

// One message of a loop to play: `len` (1 to 3) bytes of `msg`, the status
// without channel bits (0x90 note-on, 0x80 note-off, 0xB0 control change,
// 0xC0 program change with one data byte ...).
struct LoopEvent {
  int64_t tick = 0;
  int track = 0;  // 0 to 7
  std::array<std::uint8_t, 3> msg{};
  std::uint8_t len = 3;

  bool operator==(const LoopEvent&) const = default;
};

// One loop to play: events in ascending tick order, the loop length, and the
// length of one bar. A pass lasts the loop length; only a loop of length 0
// lasts one bar, so that it cannot flood the output.
struct Loop {
  int64_t ticks = 4 * TPB;
  std::vector<LoopEvent> events;
  int64_t bar_ticks = 4 * TPB;

  bool operator==(const Loop&) const = default;
};

// One decoded style. A G1 to G4 style has its patterns and elements (and,
// from the decoder, mask_ok and slots; from decode_entry, volumes). A Pa5X
// style from the Pa5X reader has `pa5x` true and its parts ready in
// `renders`, keyed by part slot; its patterns and elements stay empty.
struct Style {
  std::string name;
  int tempo = 0;
  std::vector<Pattern> patterns;
  std::vector<Element> elements;

  std::optional<bool> mask_ok;                // none: not set
  std::optional<std::vector<int>> slots;      // element slot number of each element
  std::optional<std::vector<int>> volumes;    // eight style-level track volumes

  bool pa5x = false;
  std::map<int, Render> renders;              // Pa5X parts by slot

  bool operator==(const Style&) const = default;
};

}  // namespace vantor::style_records
