#pragma once
// The Pa5X style reader: the tree form in which our SET folders keep a Pa5X
// item (a style, pad or performance leaf file), its leaves, the Standard
// MIDI Files inside it, and the decoding of a style tree into a Style with
// its parts ready to play. The tree form is written up in docs/pa5x-tree.md.
//
// Pure functions; every read is checked against the data. Damaged input
// throws Pa5xError (a read past the end throws its subclass Pa5xRangeError),
// never reads outside the bytes.

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vantor/style_records.h"

namespace vantor::pa5x_style {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

class Pa5xError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~Pa5xError() override;
};

// A read at or past the end of the data.
class Pa5xRangeError : public Pa5xError {
 public:
  using Pa5xError::Pa5xError;
  ~Pa5xRangeError() override;
};

// A tree begins with these four bytes.
inline constexpr std::string_view TREE_MAGIC = "Root";

struct Leaf {
  std::string path;  // "Root/Style/VAR1.mid": names joined with "/"
  Bytes data;
  bool operator==(const Leaf&) const = default;
};

// The leaves of a tree in stored order (depth first). Throws Pa5xError when
// the bytes are not a tree or are damaged.
std::vector<Leaf> leaves(View raw);

// The bytes of a tree holding `leaves` (paths below "Root/"); leaves(tree(x))
// gives x back. Throws Pa5xError for a path that is not "Root/..." or an empty
// name.
Bytes tree(const std::vector<Leaf>& leaves);

// One variable-length quantity of a Standard MIDI File at `pos`: (value,
// position after it). At most four bytes; throws Pa5xRangeError when the data
// end first.
std::pair<std::uint32_t, int64_t> vlq(View data, int64_t pos);

// One event of a parsed SMF: tick in `tpb` resolution, the message bytes
// (status first; running status made explicit; meta and SysEx left out).
struct SmfEvent {
  int64_t tick = 0;
  Bytes msg;
  bool operator==(const SmfEvent&) const = default;
};
struct SmfEvents {
  std::vector<SmfEvent> events;  // in time order (stable over the tracks)
  int64_t length = 0;            // the end-of-track tick of the longest track
  bool cut = false;              // reading stopped at `max_events`: later events are left out
};
// No limit on the events parse_smf reads.
inline constexpr int64_t ALL_EVENTS = std::numeric_limits<int64_t>::max();
// All tracks of a Standard MIDI File, converted to `tpb` ticks per quarter
// note. Throws Pa5xError for a file that is not an SMF; a track cut short
// keeps the events read before the cut. Reading stops once `max_events`
// events are kept, in file order (track by track): the result keeps those,
// says so in `cut`, and its `length` covers only the tracks read up to there.
SmfEvents parse_smf(View smf, int tpb = style_records::TPB, int64_t max_events = ALL_EVENTS);

// The Style of a style tree: name and tempo from "Root/Style/Info", one
// render per "Root/Style/<PART>.mid" leaf (VAR1 to VAR4, INTRO1, INTRO2),
// MIDI channel c of the SMF playing style track c - 8 (channels 9 to 16,
// as a Pa keyboard sends its style tracks). Null when the tree holds no
// style. Throws Pa5xError for damaged bytes.
std::shared_ptr<style_records::Style> decode(View raw);

// The sound references of any tree: the rows of its "Sounds" leaves
// (label, MSB, LSB, program). Throws Pa5xError for damaged bytes.
struct TreeSound {
  std::string label;
  int msb = 0;
  int lsb = 0;
  int program = 0;
  bool operator==(const TreeSound&) const = default;
};
std::vector<TreeSound> tree_sound_refs(View raw);
// Whether a leaf path names a "Sounds" leaf, and the rows of one such leaf
// (throws Pa5xError for damaged bytes).
bool is_sounds_leaf(std::string_view path);
std::vector<TreeSound> sounds_rows(View leaf);

// Building blocks for the demo SET and the tests: the "Sounds" and "Info"
// leaves, and a one-track (format 0) Standard MIDI File of `events` (ticks
// at `division` per quarter note) whose end of track lies at `length`.
Bytes sounds_leaf(const std::vector<TreeSound>& sounds);
Bytes info_leaf(std::string_view name, int tempo);
Bytes smf(const std::vector<SmfEvent>& events, int division, int64_t length);

}  // namespace vantor::pa5x_style
