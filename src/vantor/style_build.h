#pragma once
// Writing style data in the layouts that style_render reads (written up in
// docs/style-data.md): raw (uncompressed) main and settings chunks built
// from a plain description, and the event streams inside them. The demo SET
// generator, the tests, the benchmark and the fuzz seeds use it; the
// program itself never writes style data.
//
// Pure functions. Values that do not fit their field throw
// std::invalid_argument.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/style_records.h"

namespace vantor::style_build {

using style_records::Bytes;
using style_records::SequenceItem;
using style_records::TrackRow;
using SoundRef = std::array<int, 3>;

// An event stream: events added in tick order, each followed on output by
// the delta to the next; finish() closes it with the end-of-track event.
class Stream {
 public:
  Stream& note_on(int64_t tick, int key, int velocity);
  Stream& note_off(int64_t tick, int key);
  Stream& control(int64_t tick, int controller, int value);
  // A channel event of any kind with its argument bytes and value (-1: none).
  Stream& event(int64_t tick, int kind, std::vector<std::uint8_t> args, int value);
  Stream& item_start(int64_t tick, int item);
  Stream& item_stop(int64_t tick, int item);
  Stream& meta(int64_t tick, int type, const Bytes& data);
  // The stream bytes, the end-of-track at `end_tick`.
  Bytes finish(int64_t end_tick) const;

 private:
  std::vector<std::pair<int64_t, Bytes>> events_;
};

// The delta bytes of `ticks` (none for 0).
Bytes delta(int64_t ticks);

struct PatternSpec {
  int kind = 0;
  int64_t ticks = 0;
  Bytes stream;  // with its end-of-track
};

struct SequenceSpec {
  int64_t ticks = 0;
  Bytes stream;  // with its item markers and end-of-track
  std::vector<SequenceItem> items;
  std::vector<int> pattern_ids;  // one per item, 1-based
};

struct ElementSpec {
  std::vector<TrackRow> tracks;  // eight rows, or none for no track record
  std::vector<SequenceSpec> seqs;
};

struct StyleSpec {
  std::string name;  // UTF-8; stored as Latin-1 ("?" for other characters)
  int tempo = 120;
  std::uint16_t mask = 0;  // element mask; 0: one bit per element from bit 0
  std::vector<PatternSpec> patterns;
  std::vector<ElementSpec> elements;
};

// A raw main chunk (byte 3 = 0x10): its own payload.
Bytes main_chunk(const StyleSpec& spec);

struct SettingsSpec {
  enum class Layout { G1, PA3X } layout = Layout::PA3X;
  int tempo = 120;
  std::optional<std::array<int, 8>> volumes;           // style-level track volumes
  std::vector<std::array<SoundRef, 8>> element_sounds;  // per element, (0, 0, 0) for none
  struct G1Track {
    int msb = 0, lsb = 0, program = 0, track = 0;
  };
  std::vector<G1Track> g1_tracks;  // G1 layout only
};

// A raw settings chunk.
Bytes settings_chunk(const SettingsSpec& spec);

// A ready style: `bars` bars of 4/4 per element, `nelements` elements with
// one chord sequence each playing the patterns on the tracks given, and
// each pattern a one-bar phrase of `notes_per_pattern` notes.
StyleSpec simple_style(std::string_view name, int tempo, int nelements, int npatterns, int notes_per_pattern,
                       int bars);

// A style whose stored lengths are not plausible, as a damaged file holds:
// every element has `sequences` chord sequences whose eight items repeat a
// one-tick pattern for nearly 2^32 ticks, a render of billions of messages.
// With `notes` off the pattern plays a controller only, so a player finds
// no note in any sequence and tries them all.
StyleSpec runaway_style(std::string_view name, bool notes, int sequences);

// A raw performance main chunk (byte 3 = 0x10) holding one keyboard-track
// block per (keyboard track, sound), in the order given: track 0 UPPER1,
// 1 UPPER2, 2 UPPER3, 3 LOWER (see docs/sound-refs.md).
Bytes performance_chunk(const std::vector<std::pair<int, SoundRef>>& tracks);

}  // namespace vantor::style_build
