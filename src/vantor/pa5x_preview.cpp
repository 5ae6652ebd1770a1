/*
 * Works out what a Pa5X keyboard set or sound entry plays and passes it to perf_player::load.
 * prf_pick turns the tree's Sounds rows into labelled references, lets perf_player pick the lead
 * and resolves a USER lead to its entry. pcg_target finds the USER bank holding a sound entry.
 * load then adds a sampler map built from the SET folder and that entry.
 */
#include "vantor/pa5x_preview.h"

#include <exception>
#include <vector>

#include "vantor/bytes.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/log.h"
#include "vantor/operations.h"
#include "vantor/pa5x_style.h"
#include "vantor/pad_samples.h"

namespace vantor::pa5x_preview {
namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.pa5x_preview"); }

// The entry's tree, read from its leaf file when needed; null when there is
// none or it cannot be read.
std::shared_ptr<const bytes::Bytes> tree_of(Entry& entry) {
  try {
    // A tree read from the leaf file wins. When that read gives nothing or throws, the tree
    // already held in memory is used, and that may also be null.
    if (auto raw = entry.load_tree_raw()) return raw;
  } catch (const std::exception& e) {
    logger()->debug("tree of \"{}\" not read: {}", entry.label(), e.what());
  }
  return entry.tree_raw.get();
}

std::shared_ptr<Entry> user_sound(const SetStore& src, const SoundRef& key) {
  const auto banks = src.user_sound_banks();
  // The first two parts of the reference pick the bank and the third is the program.
  const auto it = banks.find({key[0], key[1]});
  return it == banks.end() ? nullptr : operations::resolve_program(it->second, key[2]);
}

// The sound entry's own pool map: the SET folder's pool, the entry's data.
std::function<pad_sampler::SampleMap()> own_map(const SetStore* src, const SoundRef& ref, std::shared_ptr<Entry> e) {
  if (!e) return {};
  // The closure keeps its own copies of the root, the reference and the entry pointer, so it still
  // works on the worker after the caller's objects are gone. A null src gives an empty root, and
  // no entry gives no map at all.
  return [root = src ? src->root : std::string(), ref, e] { return pad_samples::sample_map(nullptr, ref, root, e); };
}

}  // namespace

std::optional<PrfTarget> prf_pick(const std::shared_ptr<Entry>& entry, const SetStore* src) {
  if (!entry || entry->cat != "PRF" || entry->korf) return std::nullopt;
  const auto raw = tree_of(*entry);
  if (!raw || raw->empty()) return std::nullopt;
  std::vector<formats::sound_refs::LabelledRef> rows;
  try {
    for (const auto& s : pa5x_style::tree_sound_refs(bytes::view(*raw)))
      rows.push_back({.msb = s.msb, .lsb = s.lsb, .program = s.program, .label = s.label});
  } catch (const std::exception& e) {
    logger()->debug("sounds of \"{}\" not read: {}", entry->label(), e.what());
    return std::nullopt;
  }
  const auto lead = perf_player::pick(perf_player::tracks_of(rows, src));
  if (!lead) return std::nullopt;
  PrfTarget t{.key = lead->key, .label = lead->label};
  // Only a USER lead with a known SET gets an entry; a factory sound keeps a null `sound`.
  if (lead->user && src) t.sound = user_sound(*src, lead->key);
  return t;
}

std::optional<SoundTarget> pcg_target(const std::shared_ptr<Entry>& entry, const SetStore* src) {
  if (!entry || !src || entry->cat != "PCG") return std::nullopt;
  for (const auto& [key, bank] : src->user_sound_banks())
    for (const auto& e : bank->entries)
      if (e == entry) return SoundTarget{.ref = {key.first, key.second, std::max(entry->slot, 1) - 1}, .entry = entry};
  return std::nullopt;
}

Loaded load(const SetStore* src, const PrfTarget* target, perf_player::LoadOptions options) {
  if (!target) return perf_player::load(src, std::nullopt, options);
  // Any own_map the caller passed in is replaced.
  options.own_map = own_map(src, target->key, target->sound);
  return perf_player::load(src, target->key, options);
}

Loaded load(const SetStore* src, const SoundTarget* target, perf_player::LoadOptions options) {
  if (!target) return perf_player::load(src, std::nullopt, options);
  options.own_map = own_map(src, target->ref, target->entry);
  return perf_player::load(src, target->ref, options);
}

}  // namespace vantor::pa5x_preview
