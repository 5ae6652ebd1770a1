#pragma once
// The preview sound of Pa5X entries: which sound a keyboard set or a sound
// entry of a Pa5X SET plays, and its loading for the preview windows.
//
// A Pa5X keyboard set keeps its sounds in the "Sounds" leaf of its tree
// (docs/pa5x-tree.md); `prf_pick` applies the performance lead rule of
// perf_player to those rows, resolved against the SET. A Pa5X sound or drum
// kit is itself the instrument: `pcg_target` gives the key of the USER sound
// bank that holds this very entry and its program (slot minus 1). `load`
// keeps the preview order of perf_player::load: the sound entry's own
// samples from the SET's pool, else the General MIDI substitute, else a
// reason.
//
// `prf_pick` and `pcg_target` run on the Tk thread and read the entry's tree
// (from disk the first time); damaged or unreadable trees count as nothing to
// play. `load` runs on a preview window's worker: it touches no Tk.

#include <memory>
#include <optional>
#include <string>

#include "vantor/pad_sampler.h"
#include "vantor/perf_player.h"
#include "vantor/set_store.h"

namespace vantor::pa5x_preview {

using pad_sampler::SoundRef;
using perf_player::Loaded;
using set_store::Entry;
using set_store::SetStore;

// The sound of a keyboard set: its lead track's resolved reference and label,
// and the USER sound entry that reference lands on (null for a factory sound).
struct PrfTarget {
  SoundRef key;
  std::string label;
  std::shared_ptr<Entry> sound;

  bool operator==(const PrfTarget&) const = default;
};

// A sound or drum-kit entry (bank MSB 120) and its reference.
struct SoundTarget {
  SoundRef ref;
  std::shared_ptr<Entry> entry;

  bool operator==(const SoundTarget&) const = default;
};

// The target of a keyboard-set ("PRF") entry of Pa5X SET `src`, or none when
// its tree names no sound (or cannot be read).
std::optional<PrfTarget> prf_pick(const std::shared_ptr<Entry>& entry, const SetStore* src);
// The target of a sound ("PCG") entry that one of the USER sound banks of
// Pa5X SET `src` holds, or none.
std::optional<SoundTarget> pcg_target(const std::shared_ptr<Entry>& entry, const SetStore* src);

// The preview sound of a target of SET `src` (null target: nothing detected).
// `options.own_map` is set here; the rest of `options` passes to
// perf_player::load.
Loaded load(const SetStore* src, const PrfTarget* target, perf_player::LoadOptions options = {});
Loaded load(const SetStore* src, const SoundTarget* target, perf_player::LoadOptions options = {});

}  // namespace vantor::pa5x_preview
