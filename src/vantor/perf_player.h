#pragma once
// The sound of a performance preview, and the loading of any sound reference
// for a preview on the computer.
//
// A G1 to G4 performance (keyboard set) stores one sound per keyboard track;
// its preview plays one of them, the lead sound. `sounds` lists the tracks'
// sounds resolved against the SET, `pick` chooses the lead and `first_sound`
// does both. Pa5X performances are not handled here.
//
// `load` turns a sound reference into a ready sampler: the SET's own samples
// first (the sampler's sample map, else the pool reader's when the sampler
// does not read that pool), else the General MIDI substitute from the DLS
// sound bank, re-aimed by name for a melodic USER sound. When nothing can
// play, `Loaded::reason` says why in one sentence.
//
// Threads: nothing here keeps state between calls, except the compiled name
// table `GM_KEYS` (built once, read only) and each thread's matchers over it.
// The preview windows call `can_play` and `first_sound` on the Tk thread and
// `load` on their worker threads; `load` reads samples and waves into the
// caches of pad_samples and factory_kits on the calling thread and never
// opens the sampler it builds.
//
// Failures: a performance without playable sounds gives no tracks. Errors of
// the sample sources, the plan builder and the samplers reach the caller of
// `load`; only errors of the re-aiming by name are swallowed.

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantor/factory_kits.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/pad_sampler.h"
#include "vantor/set_store.h"

namespace vantor::perf_player {

using pad_sampler::SampleMap;
using pad_sampler::SoundRef;
using set_store::Entry;
using set_store::SetStore;

// ---- Lead sound of a performance ------------------------------------------

// One sound that a performance plays.
struct Track {
  std::string label;  // "UPPER1", "UPPER2", "UPPER3", "LOWER", or "SCAN" for a scanned reference
  SoundRef ref;       // as the performance stores it
  SoundRef key;       // as the SET resolves it (bank from SetStore::ref_key); `ref` without a SET
  std::string name = "";  // the USER sound's name without trailing white space; "" for a factory sound
  bool user = false;      // the reference lands on a sound of one of the SET's USER sound banks
  bool filler = false;    // `ref` is one of the placeholder references (pad_playback::FILLER)

  bool operator==(const Track&) const = default;
};

// The tracks after UPPER1 in lead order; "LOWER" follows them.
inline constexpr std::array<std::string_view, 2> UPPERS = {"UPPER2", "UPPER3"};

// The lead rank of a track that is not UPPER1: "UPPER2" 0, "UPPER3" 1,
// "LOWER" 2, any other label 9.
int lead_rank(std::string_view label);

// True when `model`, upper-cased with every blank removed, begins with
// "PA5X" ("Pa 5X" and "PA5X-76" count; none and "" do not).
bool is_pa5x(std::optional<std::string_view> model);

// True for a performance entry ("PRF") of a model that is not a Pa5X, with a
// KORF item whose main chunk is not empty. Never throws.
bool can_play(const Entry& entry, std::string_view model = "");

// The sounds of the performance in the reader's order, resolved against
// `src` (may be null): the named tracks, or the scanned references when the
// reader found no named one; each (label, resolved reference) once. Empty
// when can_play is false or the reader finds nothing. Errors of ref_key and
// resolve_program reach the caller.
std::vector<Track> sounds(const Entry& entry, std::string_view model = "", const SetStore* src = nullptr);

// The tracks of reference rows as `sounds` makes them from the reader's
// rows: named rows only when there is one, resolved against `src`, each
// (label, resolved reference) once.
std::vector<Track> tracks_of(const std::vector<formats::sound_refs::LabelledRef>& rows, const SetStore* src = nullptr);

// The lead track: the first real (not filler) UPPER1; else, among the real
// tracks in lead-rank order (a stable order), the first USER one, else the
// first one; else the first track of all; none for an empty list.
std::optional<Track> pick(const std::vector<Track>& tracks);

// The lead sound: its resolved reference and its label, or (none, "").
struct FirstSound {
  std::optional<SoundRef> ref;
  std::string label;

  bool operator==(const FirstSound&) const = default;
};
FirstSound first_sound(const Entry& entry, std::string_view model = "", const SetStore* src = nullptr);

// ---- Loading a sound for a preview ----------------------------------------

// What a preview window plays. Every field has a default, so a caller may
// build one with only a reason ("nothing loaded").
struct Loaded {
  std::string mode;  // "samples" (SET samples), "factory" (GM substitute) or "" (nothing)
  std::shared_ptr<pad_sampler::Sampler> sampler;  // ready, not opened; null when nothing loaded or deferred
  // Builds a new sampler of what loaded (its data already preloaded); set
  // whenever `mode` is. A caller that makes its samplers on its own thread
  // asks for `defer_sampler` and calls this there.
  std::function<std::shared_ptr<pad_sampler::Sampler>()> make_sampler;
  std::optional<SampleMap> smap;                  // the sample map consulted last
  std::shared_ptr<const factory_kits::Plan> plan; // set whenever the substitute was tried
  std::string reason;                             // why nothing was loaded; "" whenever `mode` is set
};

struct LoadOptions {
  // Applied to the sampler kind of a drum kit that plays SET samples (the
  // preview windows pass their standard-kit fill); melodic sounds are never
  // wrapped. Empty: no fill.
  pad_sampler::KitFillFn kit_fill = {};
  // The name of the previewed performance or sound entry: the second source
  // of the substitute's program for a melodic USER sound.
  std::string hint = "";
  // The sound's own sample map from the pool reader, asked in place of the
  // SET's maps (a Pa5X preview knows the sound entry itself); its samples
  // play through the pool sampler.
  std::function<SampleMap()> own_map = {};
  // Leaves `sampler` empty: the caller builds it with `make_sampler` (the
  // preview windows do so on the Tk thread).
  bool defer_sampler = false;
};

// The reason of a load without a reference.
inline constexpr std::string_view NO_SOUND = "No sound detected on this Performance.";
// The reason when neither the plan nor the sample map gives one.
inline constexpr std::string_view NOTHING_TO_PREVIEW = "Nothing to preview.";

// Loads sound `ref` of SET `src` (may be null; then no sample map is asked
// for) for a preview; see the top of this file.
Loaded load(const SetStore* src, const std::optional<SoundRef>& ref, const LoadOptions& options = {});

// ---- General MIDI program from a sound's name ------------------------------

// The program of a USER sound whose names hold no instrument word (GM 81, SawLead).
inline constexpr int SYNTH_DEFAULT = 81;

// One row of the name table: the expression as written (ICU syntax) and the
// program it gives.
struct GmKey {
  std::string_view pattern;
  int program;
};
// The 50 rows, in the order they are tried.
extern const std::array<GmKey, 50> GM_KEYS;

// The program of the first GM_KEYS row whose expression is found anywhere in
// `name` lower-cased by the full Unicode rules (word boundaries and "\w" of
// every script), or none.
std::optional<int> gm_from_name(std::optional<std::string_view> name);

namespace detail {

// Re-aims the substitute of a melodic USER sound: the program from the
// plan's name, else from `hint`, else SYNTH_DEFAULT; when that differs from
// the plan's program and the DLS bank has regions for it, sets gm_program,
// regions and label ("GM " and the GM name). Kits, plans without a name and
// a missing bank are left as they are; `reason` is never touched.
void refine_gm(factory_kits::Plan& plan, std::string_view hint = "");

// Tests: the sampler's own sample-map builder that `load` asks first; an
// empty function restores pad_sampler::sample_map. Returns the one before.
using MapFn = std::function<SampleMap(const SetStore*, const std::optional<SoundRef>&)>;
MapFn set_sampler_map(MapFn fn);

}  // namespace detail

}  // namespace vantor::perf_player
