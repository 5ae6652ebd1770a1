#include "vantor/related_refs.h"

#include <set>

#include <fmt/format.h>

#include "vantor/bulk_copy.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/log.h"
#include "vantor/operations.h"
#include "vantor/pad_samples.h"

namespace vantor::related_refs {
namespace {

namespace srf = formats::sound_refs;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.related_refs"); }

srf::LabelledRef labelled(const SoundRef& r) { return {r.msb, r.lsb, r.program, r.label}; }

}  // namespace

std::vector<SoundRef> read_refs(const Entry& entry, const std::string& model) {
  // Reading a Pa5X leaf only fills the entry's own byte cache (thread-safe,
  // once); every entry is made as a mutable record.
  std::vector<SoundRef> out;
  for (auto& r : srf::entry_sound_refs(const_cast<Entry&>(entry), model))
    out.push_back({.msb = r.msb, .lsb = r.lsb, .program = r.program, .label = std::move(r.label)});
  return out;
}

void write_refs(Entry& entry, const std::string&, const std::vector<std::pair<SoundRef, SoundRef>>& map) {
  if (map.empty()) return;
  std::vector<srf::Repoint> repoints;
  for (const auto& [from, to] : map) repoints.push_back({labelled(from), labelled(to)});
  int changed = 0;
  try {
    changed = srf::repoint_entry(entry, repoints);
  } catch (const std::exception& e) {
    throw operations::OperationError(
        fmt::format("the sound references of \"{}\" could not be re-pointed: {}", entry.label(), e.what()));
  }
  if (changed == 0)
    throw operations::OperationError(fmt::format(
        "the sound references of \"{}\" could not be re-pointed: its data cannot be rewritten", entry.label()));
}

std::optional<int64_t> sample_bytes(const SetStore& set, const BankFile& bank, const Entry& sound) {
  const auto entry = bank.entry_at(sound.slot);
  if (!entry || entry.get() != &sound || set.root.empty()) return std::nullopt;
  try {
    const auto map = pad_samples::sample_map(&set, std::nullopt, set.root, entry);
    if (!map.pool) return std::nullopt;  // no pool, or a sound without data
    if (map.zones.empty()) return 0;     // factory samples only
    const auto lists = pad_samples::lists(map.root_dir, map.pool->kind, map.pool->srec);
    if (!lists) return std::nullopt;
    std::set<int64_t> seen;
    int64_t total = 0;
    for (const auto& zone : map.zones)
      for (const auto si : zone.samples)
        if (si >= 0 && si < static_cast<int64_t>(lists->samples.size()) && seen.insert(si).second)
          total += std::max<int64_t>(0, lists->samples[static_cast<size_t>(si)].length);
    return total;
  } catch (const std::exception& e) {
    logger()->warn("sample size of \"{}\" not known: {}", sound.label(), e.what());
    return std::nullopt;
  }
}

void install() {
  sample_info::set_ref_reader(read_refs);
  sample_info::set_sample_sizer(sample_bytes);
  bulk_copy::set_ref_writer(write_refs);
}

}  // namespace vantor::related_refs
