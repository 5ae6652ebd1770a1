#pragma once
// Sound references stored in SET items: which sounds (bank MSB, bank LSB,
// program) a style, a pad or a performance plays, and the unpacking of the
// items' stored chunks. The byte layouts are written up in
// docs/sound-refs.md.
//
// Compressed chunks ("OC31"/"OC32" at bytes 8 to 11) go to an injectable
// decompressor. The keyboards' compression is not published: the built-in
// decompressor gives none, and such chunks then count as not unpackable.
// Any other chunk is its own payload and is returned unchanged.
//
// Everything here is a pure function of its arguments (and of the installed
// decompressor), safe to call from several threads; bad bytes give empty
// results, never a read outside the data.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/set_store.h"

namespace vantor::formats::sound_refs {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;
using SoundRef = std::array<int, 3>;  // bank MSB, bank LSB, program

// Track labels of a style, in track order.
inline constexpr std::array<std::string_view, 8> STY_TRACK_LABELS = {"DRUM", "PERC", "BASS", "ACC1",
                                                                     "ACC2", "ACC3", "ACC4", "ACC5"};
// Keyboard tracks of a performance, in stored order.
inline constexpr std::array<std::string_view, 4> PRF_TRACK_LABELS = {"UPPER1", "UPPER2", "UPPER3", "LOWER"};

// --- Chunks -----------------------------------------------------------------

// Unpacks a compressed chunk (header included) into its payload; none when
// it cannot.
using Decompressor = std::function<std::optional<Bytes>(View chunk, bool main)>;

// Installs the decompressor for compressed chunks; an empty function puts
// back the built-in one, which gives none. Thread-safe.
void set_decompressor(Decompressor decompressor);

// True when bytes 8 to 11 of the chunk are "OC31" or "OC32".
bool is_compressed(View chunk);

// The payload of a stored chunk: a compressed chunk through the decompressor
// (none when it cannot unpack), any other chunk unchanged. `main` tells a
// main chunk from a settings chunk. Never throws: a throwing decompressor
// gives none.
std::optional<Bytes> g1_decoded(View chunk, bool main);

// --- Style tables -------------------------------------------------------------

// The element track-sound table of a style's settings chunk: one row per
// stored element in element order, eight triples per row, (0, 0, 0) for a
// track without a sound. Empty when the chunk holds no such table. The main
// chunk is accepted for symmetry with item_sound_refs and not read.
std::vector<std::vector<SoundRef>> sty_vtr_elements(View chunk_main, View chunk_alt);

struct LabelledRef {
  int msb = 0;
  int lsb = 0;
  int program = 0;
  std::string label;  // a track label; "SCAN" for a reference found by scanning
  bool operator==(const LabelledRef&) const = default;
};

// The track-sound list of a first-generation settings chunk, in stored
// order; empty when the chunk is not of that generation or holds none.
std::vector<LabelledRef> g1_sty_track_sounds(View chunk_alt);

// --- Track records -------------------------------------------------------------

// An element track record of a main-chunk payload: the first 08 00 00 00
// inside [a, b) that is followed by eight 6-byte rows (volume, bank MSB,
// bank LSB, program, two more bytes) of which at least six are plausible
// (MSB 120 or 121, LSB and program below 128). Gives the offset of the
// accepted record and its rows, or none. A candidate whose rows lie past the
// end of the payload ends the search, or, with `strict`, throws
// bytes::RangeError.
struct TrackRecord {
  int64_t offset = 0;
  std::array<std::array<int, 4>, 8> rows{};
};
std::optional<TrackRecord> find_track_record(View payload, int64_t a, int64_t b, bool strict = false);

// --- Items ----------------------------------------------------------------------

// Every sound an item of category `cat` ("STY", "PAD", "PRF"; others have
// none) refers to, in a stable order, each (reference, label) once.
// `model` is the SET's model id ("" when open). Never throws.
std::vector<LabelledRef> item_sound_refs(std::string_view cat, View chunk_main, View chunk_alt,
                                         std::string_view model = "");

// The references of a SET entry: of its KORF item (item_sound_refs) or of
// its Pa5X leaf (pa5x_style::tree_sound_refs; the leaf is read when needed).
// A leaf that cannot be read gives none (the reason is logged).
std::vector<LabelledRef> entry_sound_refs(set_store::Entry& entry, std::string_view model = "");

// --- Re-pointing ------------------------------------------------------------------

// One re-pointed reference: every stored place that holds `from` (bank MSB,
// LSB, program and the label item_sound_refs gives it) is to hold `to`'s
// bank MSB, LSB and program instead. `to`'s label is not read.
struct Repoint {
  LabelledRef from;
  LabelledRef to;
};

// Rewrites, in place, the references that item_sound_refs reads from the
// chunks of an item of category `cat`: each stored place is matched once
// against the map, so a chain (a to b, b to c) never moves a place twice.
// Gives the number of places changed. Compressed chunks are left as they
// are (their references cannot be read either). Never touches bytes outside
// the chunks.
int repoint_item(std::string_view cat, Bytes& chunk_main, Bytes& chunk_alt, const std::vector<Repoint>& map);

// The same for a SET entry: its KORF item's chunks, or the "Sounds" leaves
// of its Pa5X leaf (the leaf bytes are replaced by a new tree; the old bytes,
// which clones may share, stay as they were). Throws pa5x_style::Pa5xError
// or std::filesystem::filesystem_error when the leaf cannot be read.
int repoint_entry(set_store::Entry& entry, const std::vector<Repoint>& map);

// --- Related user sounds ----------------------------------------------------------

// A USER sound or USER drum-kit reference: MSB 121 or 120 and LSB 64 or more.
bool is_user_ref(int msb, int lsb);

// The sound entry that reference `ref` (with its label) names in `set`: the
// entry at program + 1 of the USER bank that `set.ref_key` gives; null when
// the reference is not a USER one or the slot is empty.
std::shared_ptr<set_store::Entry> resolve_ref(const set_store::SetStore& set, const LabelledRef& ref);

// Where a sound is used: one entry of the SET that refers to it.
struct Use {
  std::shared_ptr<set_store::BankFile> bank;
  std::shared_ptr<set_store::Entry> entry;
  std::string label;  // the track that plays it
};

// The entries of `set` (other than sounds and drum kits) whose references
// resolve to `sound` (compared by identity), bank by bank in slot order.
std::vector<Use> where_used(const set_store::SetStore& set, const std::shared_ptr<set_store::Entry>& sound);

// The USER sounds that `removed` (entries no longer in `set`) referred to and
// that no entry left in `set` refers to any more, each once, as (bank,
// entry) pairs in the order first met.
std::vector<set_store::BankEntry> unused_related(const set_store::SetStore& set,
                                                 const std::vector<std::shared_ptr<set_store::Entry>>& removed);

}  // namespace vantor::formats::sound_refs
