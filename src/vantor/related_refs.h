#pragma once
// The sound-reference reader and writer and the sample sizer that the copy
// engine (bulk_copy) and the sample information (sample_info) take through
// their seams, made from the format readers: the references an entry
// stores (formats::sound_refs), their re-pointing, and the bytes of SET
// samples a USER sound plays (pad_samples, from the SET's own pool).
//
// install() puts all three in place; the program calls it once at start,
// on the Tk thread, before a SET is opened.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vantor/sample_info.h"
#include "vantor/set_store.h"

namespace vantor::related_refs {

using sample_info::SoundRef;
using set_store::BankFile;
using set_store::Entry;
using set_store::SetStore;

// The stored sound references of `entry` (a style, pad or performance; a
// Pa5X leaf is read when needed), in the reader's order.
std::vector<SoundRef> read_refs(const Entry& entry, const std::string& model);

// Re-points the references of `entry`: each pair is (as stored, to store
// instead). Throws operations::OperationError when none of the stored
// places could be rewritten (compressed data, a damaged leaf), leaving the
// entry as it was.
void write_refs(Entry& entry, const std::string& model, const std::vector<std::pair<SoundRef, SoundRef>>& map);

// The bytes of the SET's own pool samples that `sound` (of `bank` of `set`)
// plays, each sample once: 0 for a sound on factory samples only; none when
// the SET has no readable pool or the sound no data.
std::optional<int64_t> sample_bytes(const SetStore& set, const BankFile& bank, const Entry& sound);

// Installs read_refs and sample_bytes into sample_info and write_refs into
// bulk_copy.
void install();

}  // namespace vantor::related_refs
