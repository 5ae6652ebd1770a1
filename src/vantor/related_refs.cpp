/*
 * Connects the format readers to the three seams that sample_info and bulk_copy expose: reading an
 * entry's stored sound references, re-pointing them, and totalling the pool sample bytes a sound
 * plays. read_refs and write_refs convert between SoundRef and the format's labelled references,
 * and write_refs turns both a thrown error and a count of zero rewritten places into
 * operations::OperationError. sample_bytes keeps a process-wide cache, guarded by a mutex and
 * keyed on the SET root, the pool file's size and modification time, and the sound record's
 * address. install wires all three into place.
 */
#include "vantor/related_refs.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "vantor/bulk_copy.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/sound_refs.h"
#include "vantor/log.h"
#include "vantor/operations.h"
#include "vantor/pad_samples.h"

namespace vantor::related_refs {
namespace {

namespace srf = formats::sound_refs;

std::shared_ptr<spdlog::logger> logger() { return log::get("vantor.related_refs"); }

// Copies the four fields into the form that repoint_entry matches stored references against.
srf::LabelledRef labelled(const SoundRef& r) { return {r.msb, r.lsb, r.program, r.label}; }

// Sizes told before, per sound and pool file: reading a pool is costly, and
// a bank's styles share many sounds. A pool file rewritten (other size or
// time) or a sound record that went gives a new look-up.
struct SizeKey {
  std::string root;
  int64_t pool_size = 0;
  int64_t pool_time = 0;
  // Only the record's address. The weak pointer in the cached value confirms that the key still
  // belongs to the same live record.
  const Entry* sound = nullptr;
  // The defaulted comparison orders keys member by member, which is what std::map needs.
  auto operator<=>(const SizeKey&) const = default;
};
struct SizeCache {
  std::mutex lock;
  // A nullopt size is cached too, so a sound without data is not looked up again while the pool
  // file stays unchanged.
  std::map<SizeKey, std::pair<std::weak_ptr<Entry>, std::optional<int64_t>>> sizes;
};
SizeCache& size_cache() {
  static SizeCache c;
  return c;
}
// When the map reaches this many keys, sample_bytes drops all of them at once; it does not evict
// keys one by one.
constexpr size_t MAX_CACHED_SIZES = 4096;

// Returns nullopt when the pool file cannot be stat'd. The modification time is kept as a raw tick
// count of the file clock and is only ever compared for equality.
std::optional<SizeKey> size_key(const std::string& root, const Entry* sound) {
  std::error_code ec;
  const auto path = formats::kmp_pool::pool_path(root);
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  const auto time = std::filesystem::last_write_time(path, ec);
  if (ec) return std::nullopt;
  return SizeKey{root, static_cast<int64_t>(size), static_cast<int64_t>(time.time_since_epoch().count()), sound};
}

// Reads the pool's sample lists and sums the length of each distinct sample index that any zone of
// the sound plays. Negative or out-of-range indices are skipped, and negative lengths count as 0.
// For example, zones {2, 5} and {5, 7} add up the lengths of samples 2, 5 and 7 once each.
std::optional<int64_t> pool_bytes(const SetStore& set, const std::shared_ptr<Entry>& entry) {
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
}

}  // namespace

std::vector<SoundRef> read_refs(const Entry& entry, const std::string& model) {
  // Reading a Pa5X leaf only fills the entry's own byte cache (thread-safe,
  // once); every entry is made as a mutable record.
  std::vector<SoundRef> out;
  for (auto& r : srf::entry_sound_refs(const_cast<Entry&>(entry), model))
    out.push_back({.msb = r.msb, .lsb = r.lsb, .program = r.program, .label = std::move(r.label)});
  return out;
}

// An empty map returns before the entry is touched, so it never throws.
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
  // Zero rewritten places is treated as a failure even though no exception was raised, so callers
  // never take an unchanged entry for a re-pointed one.
  if (changed == 0)
    throw operations::OperationError(fmt::format(
        "the sound references of \"{}\" could not be re-pointed: its data cannot be rewritten", entry.label()));
}

std::optional<int64_t> sample_bytes(const SetStore& set, const BankFile& bank, const Entry& sound) {
  const auto entry = bank.entry_at(sound.slot);
  // The sound must be the very record the bank holds at its slot. A copy or a stale record gives
  // nullopt, and so does a SET without a root.
  if (!entry || entry.get() != &sound || set.root.empty()) return std::nullopt;
  const auto key = size_key(set.root, entry.get());
  if (!key) return std::nullopt;  // no pool file
  auto& cache = size_cache();
  {
    std::lock_guard g(cache.lock);
    // A hit requires the weak pointer to lock to the same record. A freed record whose address was
    // reused fails this test and is looked up afresh.
    if (const auto it = cache.sizes.find(*key); it != cache.sizes.end() && it->second.first.lock() == entry)
      return it->second.second;
  }
  // The lock is released while the pool is read. Two threads that miss on the same key may both
  // compute the size, and the later write wins.
  std::optional<int64_t> bytes;
  try {
    bytes = pool_bytes(set, entry);
  } catch (const std::exception& e) {
    // A failed read is logged and then cached as an unknown size, the same as a sound without
    // data.
    logger()->warn("sample size of \"{}\" not known: {}", sound.label(), e.what());
  }
  std::lock_guard g(cache.lock);
  // Clearing everything keeps the map bounded without needing any eviction order.
  if (cache.sizes.size() >= MAX_CACHED_SIZES) cache.sizes.clear();
  cache.sizes[*key] = {entry, bytes};
  return bytes;
}

void install() {
  sample_info::set_ref_reader(read_refs);
  sample_info::set_sample_sizer(sample_bytes);
  bulk_copy::set_ref_writer(write_refs);
}

}  // namespace vantor::related_refs
