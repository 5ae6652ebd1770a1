#pragma once
// The preview of a sound or USER drum-kit entry of a G1 to G4 SET: the sound
// reference under which the SET's USER sound banks hold the entry, and its
// loading through perf_player::load (SET samples first, else the General
// MIDI substitute). Such an entry is itself the instrument: there is no
// track to choose. Pa5X entries are never previewed here.
//
// Plain functions without state, safe on any thread. `sound_ref`, `is_kit`
// and `can_play` never throw for entries or SETs that lack what they read;
// `load` passes on what perf_player::load gives or throws.

#include <memory>
#include <optional>
#include <utility>

#include "vantor/pad_sampler.h"
#include "vantor/perf_player.h"
#include "vantor/set_store.h"

namespace vantor::sound_audition {

using pad_sampler::SoundRef;
using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;
using set_store::SoundBankKey;

// The reference (bank MSB, bank LSB, program) of a sound ("PCG") entry of a
// SET that is not a Pa5X, with a KORF item whose main chunk is not empty: the
// key of the USER sound bank of `src` that holds this very entry (an equal
// copy is in no bank), and the item's own program slot when it is 0 or
// more, else the entry's slot minus 1 (slot 0 counts as 1). None otherwise,
// and always without a SET.
std::optional<SoundRef> sound_ref(const Entry& entry, const SetStore* src);

// True when sound_ref gives a drum kit (bank MSB 120).
bool is_kit(const Entry& entry, const SetStore* src);

// True when sound_ref gives a reference.
bool can_play(const Entry& entry, const SetStore* src);

// perf_player::load of `ref` with the drum-kit fill `kit_fill` and no name hint.
perf_player::Loaded load(const SetStore* src, const std::optional<SoundRef>& ref,
                         const pad_sampler::KitFillFn& kit_fill = {});

namespace detail {

// The key and the bank of the USER sound bank of `src` whose entries hold
// this very entry, or (none, null); a failure to list the banks counts as none.
std::pair<std::optional<SoundBankKey>, std::shared_ptr<BankFile>> bank_of(const Entry& entry, const SetStore* src);

}  // namespace detail

}  // namespace vantor::sound_audition
