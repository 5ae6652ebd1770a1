#pragma once
// Style decoding and rendering: a stored style (a KORF style item of a G1 to
// G4 bank, or a Pa5X style tree) becomes a Style record, and one part of it
// renders to one loop of timed, channel-less MIDI messages. Also the track
// sounds of a part, the General MIDI / GS substitute for playing on other
// instruments, and the queries on recorded parts.
//
// Everything here is a pure function of its arguments and of constant
// tables: no state, no locks, no files (except that decode_entry may make a
// Pa5X entry read its leaf file once). A decoded Style is only read, so the
// Tk thread and other threads may render the same style at once.
//
// Failures: the decoders return none (a null pointer or an empty optional)
// for data they cannot decode and never throw for bad bytes; only
// parse_events throws (EventStreamError), and its callers here catch it.
// decode_entry passes on the errors of reading a Pa5X leaf file and of the
// Pa5X style reader.
//
// The byte layouts read here are written up in docs/style-data.md.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/set_store.h"
#include "vantor/style_records.h"

namespace vantor::style_render {

using style_records::Bytes;
using style_records::EventBytes;
using style_records::Element;
using style_records::Message;
using style_records::Pattern;
using style_records::Render;
using style_records::RenderEvent;
using style_records::Sequence;
using style_records::SequenceItem;
using style_records::Style;
using style_records::StyleEvent;
using style_records::TrackRow;
using style_records::TPB;
using style_records::TRACK_LABELS;
using View = std::span<const std::uint8_t>;

// --- Constants ------------------------------------------------------------

// Part slots the renderer and the player name: 0 to 3 VAR 1 to 4, 4 and 5
// INTRO 1 and 2.
inline constexpr std::array<std::string_view, 6> PART_NAMES = {"VAR 1", "VAR 2", "VAR 3", "VAR 4", "INTRO 1", "INTRO 2"};

// Chord sequence 0, which the renderer tries first.
inline constexpr int CHORD_SEQ_MAJ = 0;
inline constexpr std::string_view CHORD_SEQ_CAPTION = "Maj";

// Channel lists (0-based MIDI channels, one per track in TRACK_LABELS
// order), in the order the player offers them.
struct ChannelPreset {
  std::string_view caption;
  std::array<int, 8> channels;
};
inline constexpr std::array<ChannelPreset, 2> CHANNEL_PRESETS = {{
    {"GM / soft synth (Drum+Perc ch10)", {9, 9, 1, 2, 3, 4, 5, 6}},
    {"Pa keyboard (Style ch 9-16)", {8, 9, 10, 11, 12, 13, 14, 15}},
}};

// The most messages one render produces (a real loop holds a few thousand).
// A corrupt sequence can ask for billions of repetitions; the renderer stops
// here, or once it has done a bounded amount of work across the chord
// sequences it tries, marks the render `cut` (its loop then ends with the
// bar of its last message) and logs a warning.
inline constexpr int64_t MAX_RENDER_MESSAGES = int64_t{1} << 17;

// --- Event stream ---------------------------------------------------------

// A stream that cannot be read; what() is "no end-of-track" or "event
// stream stalled".
class EventStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~EventStreamError() override;
};

struct ParsedStream {
  std::vector<StyleEvent> events;
  int64_t ticks = 0;  // running tick at the end-of-track event
  int64_t end = 0;    // offset just past the end-of-track event (may lie past the stream)
};

// Parses one event stream (of at most `limit` bytes when given). Throws
// EventStreamError. Running ticks saturate at MAX_TICK.
inline constexpr int64_t MAX_TICK = int64_t{1} << 48;
ParsedStream parse_events(View blk, std::optional<int64_t> limit = std::nullopt);

// --- Chunks and decoding --------------------------------------------------

// True when a stored main chunk can be decoded: at least 13 bytes and either
// "OC31"/"OC32" at bytes 8 to 11 or byte 3 equal to 0x10.
bool chunk_playable(View ch);

// The Style of an unpacked main chunk, with mask_ok and slots; null when it
// cannot be decoded. Never throws for bad bytes.
std::shared_ptr<Style> decode_style(std::optional<View> data);

// Tempo (30 to 250) and the eight style-level track volumes of a stored
// settings chunk; none when the chunk does not hold them. Never throw.
std::optional<int> style_tempo(std::optional<View> chunk_alt);
std::optional<std::vector<int>> style_volumes(std::optional<View> chunk_alt);

// The complete style of a SET entry: for a KORF item the main chunk decoded
// plus tempo (0 when the settings give none) and volumes; for a Pa5X entry
// the record of the Pa5X style reader (pa5x true, renders). Null when the
// entry cannot be decoded. Throws what reading the Pa5X leaf file throws
// (std::filesystem::filesystem_error) and pa5x_style::Pa5xError.
std::shared_ptr<Style> decode_entry(set_store::Entry& entry);

// --- Track sounds -----------------------------------------------------------

// (bank MSB, bank LSB, program).
using SoundRef = std::array<int, 3>;
// One entry per track in TRACK_LABELS order; none for a track without a sound.
using TrackSounds = std::array<std::optional<SoundRef>, 8>;

// The sound of each track of part slot `var`: from the sound-reference
// reader's element table, else the element's own track table, else (G1) the
// settings chunk's track list; recorded tracks left without a sound get
// (0, 0, 0). `style` may be null (then `var` indexes the tables directly).
TrackSounds track_sounds(const set_store::Entry& entry, const Style* style, int var);
// The same with the recorded tracks taken from `played`, a render of the
// part already made (a player's), instead of rendering the element's chord
// sequences again.
TrackSounds track_sounds(const set_store::Entry& entry, const Style* style, int var, const Render& played);

// --- Rendering --------------------------------------------------------------

// Index of the element that holds part slot `var`, or none.
std::optional<int> element_for_var(const Style& style, int var);
// Always 4: a player offers VAR 1 to 4.
int variation_count(const Style& style);
// True when the style stores part slot `var`.
bool var_defined(const Style& style, int var);

// One loop of part slot `var`. With `seq` negative: chord sequence 0 when it
// has a note-on, else the first later sequence that has, else sequence 0.
// A part that is not stored gives an empty render (one 4/4 bar, no events).
// For a Pa5X style: its stored render of the slot, or an empty render.
Render render_variation(const Style& style, int var = 0, int seq = -1);

// The tracks that hold a note-on (status 0x90).
std::set<int> recorded_tracks(const Render& render);

struct Meter {
  int beats = 4;
  int unit = 4;
  bool operator==(const Meter&) const = default;
};
// (3, 4) for a non-zero multiple of 1152 that is not one of 1536; else (4, 4).
Meter meter_for(int64_t ticks);

// "bar.beat.tick" of a position, 1-based bar and beat, at least 3, 2 and 3
// digits: bbt(0) is "001.01.000", bbt(-1) "000.04.383". `beats_per_bar` and
// `tpb` must be positive.
std::string bbt(int64_t tick, int beats_per_bar = 4, int tpb = TPB);

// --- General MIDI / GS preview ---------------------------------------------

// What stands in for a track's Korg sound on a GM or GS instrument: a drum
// set on the drum channel (is_kit) or a General MIDI program (0-based).
struct PreviewChoice {
  bool is_kit = false;
  int program = 0;
  bool operator==(const PreviewChoice&) const = default;
};

inline constexpr int GM_DRUM_LO = 27;
inline constexpr int GM_DRUM_HI = 87;

// The choice for one track of a G1 to G4 style; none when `sound` is none.
// `user_name` is the name of the track's USER sound ("" when none).
std::optional<PreviewChoice> gm_preview(const std::optional<SoundRef>& sound, int track,
                                        std::string_view user_name = "");
// The choice for track 0 to 7 of a Pa5X style (its sounds are not read).
// Throws std::out_of_range for another track.
PreviewChoice gm_role(int track);
// The GS drum key for Korg kit key `n` (0 to 127).
int gm_drum_note(int n);
// A copy of `render` whose note keys on `kit_tracks` are folded by gm_drum_note.
Render gm_remap_render(const Render& render, const std::set<int>& kit_tracks);

// --- Recorded parts ----------------------------------------------------------

// "VAR 1" .. "INTRO 2" for slots 0 to 5, else "PART <slot + 1>".
std::string part_label(int slot);
// The slots the player offers: VAR 1 to 4, then the stored intros that have
// notes (for a Pa5X style the intros it has renders for).
std::vector<int> player_parts(const Style& style);
bool intro_recorded(const Style& style, int slot);
// `slot` when it has notes, else the first offered part that has, else -1.
int first_recorded_part(const Style& style, int slot = 0);
// `var` when it has notes, else the first VAR slot that has, else -1.
int first_recorded_var(const Style& style, int var = 0);

// What one track plays over all chord sequences of one part.
struct TrackSummary {
  int64_t notes = 0;
  std::vector<int> seqs;  // chord sequences with note-ons, in the order found
  int lo = 127;
  int hi = 0;
  bool operator==(const TrackSummary&) const = default;
};
// Track index -> summary, for the tracks with a note-on; empty when the slot
// is not stored. The chord sequences share one budget of work: a sequence
// cut at the renderer's cap is the last one looked at.
std::map<int, TrackSummary> element_recorded(const Style& style, int slot);

// The stored slots: the style's `slots` when present and not empty, else
// the element indexes.
std::vector<int> stored_slots(const Style& style);

// --- Recorded-instrument audit ----------------------------------------------

struct AuditTrack {
  int track = 0;
  std::string role;                      // TRACK_LABELS name, or the index in decimal
  std::optional<SoundRef> sound;         // from track_sounds
  std::optional<SoundRef> element_sound; // from the element's own track table
  int64_t notes = 0;
  std::vector<int> seqs;
  int lo = 127;
  int hi = 0;
  bool operator==(const AuditTrack&) const = default;
};

struct AuditPart {
  int slot = 0;
  std::string label;
  std::vector<AuditTrack> tracks;  // ascending by track; empty without notes
  bool operator==(const AuditPart&) const = default;
};

// One record per stored slot, in stored order.
std::vector<AuditPart> recorded_instruments(const set_store::Entry& entry, const Style& style);

// --- Building blocks ----------------------------------------------------------
namespace detail {

// The opening of a track block in the settings chunk.
inline constexpr std::array<std::uint8_t, 11> TRK_HDR = {0x09, 0x01, 0x01, 0x08, 0x00, 0x00,
                                                         0x01, 0x7E, 0x00, 0x00, 0x00};

// Big-endian u32 at p; the bytes present when the data end first (0 for none).
std::uint32_t u32(View d, int64_t p);
// (main chunk, settings chunk) of an entry's KORF item; empty when missing.
std::pair<Bytes, Bytes> chunks(const set_store::Entry& entry);
// The payload of a stored chunk through the sound-reference reader; none on
// any failure.
std::optional<Bytes> unpack(View ch, bool main);
// Offset of the patterns block, or -1.
int64_t find_patterns_block(View d);
// The accepted track record inside [a, b), or empty.
std::vector<TrackRow> track_record(View d, int64_t a, int64_t b);
// track_sounds without the completion of recorded tracks.
TrackSounds track_sounds_raw(const set_store::Entry& entry, const Style* style, int var);
// A value-table word match: the value of the first row one of whose words
// occurs in " " + lower(name) + " ".
struct WordRow {
  std::vector<std::string_view> words;
  int value = 0;
};
std::optional<int> word(std::string_view name, std::span<const WordRow> table);

}  // namespace detail

}  // namespace vantor::style_render
