#pragma once
// Pad decoding for the previews: a pad entry of a SET becomes one loop of
// timed, channel-less MIDI messages (`PadRender`) that the pad preview window
// and the playback engine play on one channel.
//
// A G1 to G4 pad is a one-track style in its KORF item's main chunk: it is
// decoded and rendered by style_render with its single stored element forced
// to play, and carries no tempo. A Pa5X pad is a tree file whose first
// "/Main.mid" leaf is a Standard MIDI File: its first track is scanned for
// meter, tempo and sound, and pa5x_style turns the whole file into events.
//
// Pure functions of their arguments: no state, no threads, no files except
// that a Pa5X entry may read its leaf file once (Entry::load_tree_raw, safe on
// several threads). A PadRender is never changed after it is returned, so the
// Tk thread, the engine thread and the sample loader may read it at once.
//
// Failures: the decoders give none for a pad they cannot decode. What
// pa5x_style throws for a damaged tree or SMF (pa5x_style::Pa5xError) passes
// on to the caller; a cut or damaged first track never fails the scan. A pad
// whose data ask for more than MAX_PAD_EVENTS events keeps the first ones and
// says so in `cut`: whatever a file holds, the decoding work stays bounded.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/set_store.h"
#include "vantor/style_records.h"
#include "vantor/style_render.h"

namespace vantor::pad_playback {

using set_store::Entry;
using style_records::Bytes;
using style_records::Loop;
using style_records::LoopEvent;
using style_records::TrackRow;
using View = std::span<const std::uint8_t>;

// (bank MSB, bank LSB, program).
using SoundRef = std::array<int, 3>;

// --- Constants ------------------------------------------------------------

// Ticks per quarter note of every pad loop.
inline constexpr int TPB = style_records::TPB;
// Tempo (BPM) when a pad has no usable stored tempo.
inline constexpr int NO_TEMPO_FALLBACK = 95;
inline constexpr int DEFAULT_TEMPO = NO_TEMPO_FALLBACK;
// The 0-based MIDI channel a pad plays on and its set-up messages go to.
inline constexpr int PAD_CHANNEL = 9;
// The Expression (controller 11) value of the set-up messages.
inline constexpr int EXPRESSION = 120;
// Placeholder sound references: never a pad's sound; a performance ranks
// them last among its sounds.
inline constexpr std::array<SoundRef, 3> FILLER = {{{120, 0, 64}, {121, 0, 32}, {121, 0, 0}}};
bool is_filler(const SoundRef& ref);

// The most events a decoded pad keeps: the ceiling of a style render. A pad
// that holds more keeps the first ones and is marked `cut`.
inline constexpr int64_t MAX_PAD_EVENTS = style_render::MAX_RENDER_MESSAGES;

// The playable tempo range of a stored tempo, bounds included.
inline constexpr int MIN_PLAY_TEMPO = 20;
inline constexpr int MAX_PLAY_TEMPO = 300;

// --- The decoded pad ------------------------------------------------------

// One event of a pad: tick from the loop start, track (always 0) and a
// channel-less short message of `len` bytes.
using PadEvent = LoopEvent;

struct PadRender {
  std::string name;             // trailing white space removed
  int64_t ticks = 4 * TPB;      // loop length
  std::vector<PadEvent> events; // ascending tick; note-offs first within a tick
  int64_t notes = 0;            // note-on events; 0: nothing to play
  std::optional<SoundRef> sound;
  int volume = 100;             // 0 to 127
  bool kit = false;             // the sound is a drum kit (bank MSB 120)
  std::pair<int, int> meter{4, 4};  // numerator, denominator (note value of a beat)
  int bars = 1;                 // at least 1
  std::vector<TrackRow> tracks; // G1 to G4: the rendered element's track table
  int tempo = 0;                // BPM stored in the pad; 0: none (G1 to G4 always)
  bool cut = false;             // decoding stopped at the ceiling: the stored data are not plausible

  // `tempo` when within MIN_PLAY_TEMPO to MAX_PLAY_TEMPO, else NO_TEMPO_FALLBACK.
  int play_tempo() const;
  // "-" for a drum kit, else "".
  std::string key() const;
  // Ticks of one bar: numerator x the beat length of position(), at least 1.
  int64_t bar_ticks() const;
  // The loop for the playback engine: the events as they are, the bar as
  // `bar_ticks`.
  Loop loop() const;

  bool operator==(const PadRender&) const = default;
};

// --- G1 to G4 pads --------------------------------------------------------

// Whether the entry is a G1 to G4 pad (category "PAD" or empty) whose KORF
// main chunk the style decoder can read. False for Pa5X pads.
bool can_play(const Entry& entry);

// The pad of an entry, or none. An entry without a KORF item is decoded as a
// Pa5X pad (decode_pa5x_pad, the model not passed on). `model` is the SET's
// model id, passed to the sound-reference reader.
std::optional<PadRender> decode_pad(Entry& entry, std::string_view model = "");

// Whether the entry is a G1 to G4 pad (can_play) whose main chunk is stored
// compressed in the keyboards' own format and cannot be unpacked here: it is
// offered for playing, but decode_pad gives none for it.
bool stored_compressed(const Entry& entry);

// The set-up messages of channel `ch` for a pad, channel in the status byte:
// Expression, then bank select MSB, LSB and program change of its sound.
std::vector<std::vector<int>> setup_messages(const PadRender& pr, int ch = PAD_CHANNEL);

// The counter "BBB.BB.TTT" and the length text "cur/total" of engine tick
// `tick` (wrapped into the loop; negative counts as 0, fractions cut off).
std::pair<std::string, std::string> position(const PadRender& pr, double tick);

// --- Pa5X pads ------------------------------------------------------------

// Always true: Pa5X pads are decoded here.
bool pa5x_supported();
// True when the entry has no KORF item and its tree holds a "/Main.mid"
// leaf that is a Standard MIDI File. Walks the tree on every call; throws
// what pa5x_style::leaves throws for a damaged tree.
bool can_play_pa5x(Entry& entry);
// The Pa5X pad of an entry, or none when its tree holds no SMF leaf. Throws
// what pa5x_style throws for a damaged tree or file.
std::optional<PadRender> decode_pa5x_pad(Entry& entry);

// What the first track of a pad's SMF sets up.
struct SmfSetup {
  int num = 4;      // time signature numerator, at least 1
  int den_pow = 2;  // denominator as a power of two, 0 to 6
  int64_t tempo_us = 0;  // microseconds per quarter note; 0: none stated
  std::optional<SoundRef> bank;  // MSB, LSB, program when MSB and program were seen

  bool operator==(const SmfSetup&) const = default;
};

// The largest denominator power a scanned time signature keeps (1/64 notes).
inline constexpr int MAX_DEN_POW = 6;

namespace detail {

// The tree bytes of an entry (a failed read counts as none), else empty.
Bytes pa5x_raw(Entry& entry);
// A copy of the first leaf whose path ends in "/Main.mid" and whose data
// begin with "MThd", or empty.
Bytes pa5x_mid(Entry& entry);
// The scan of the first track of SMF bytes. Never throws for bad bytes.
SmfSetup smf_setup(View smf);
// (sound, volume) of a G1 to G4 pad from its stored references, else its
// element's first track. `style` may be null.
std::pair<std::optional<SoundRef>, int> sound(const Entry& entry, std::string_view model,
                                              const style_records::Style* style);

}  // namespace detail

}  // namespace vantor::pad_playback
