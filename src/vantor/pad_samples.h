#pragma once
// Preview samples from the SET's own sample pool (MULTISMP/RAM.KMP): the
// pool's layout, the walks from a USER sound or drum kit to the key zones of
// its sample map, the pool samples decoded to float buffers at the mixer
// rate, and `AnySampler`, which plays such a map.
//
// Caches: each pool folder's pool file, read and split once (the latest one
// per folder), the sample lists made from it and the decoded samples live
// for the life of the process behind one lock, which is held only for a
// look-up or a store, never while a file is read or a sample decoded; a
// second lock lets one thread at a time read a pool, so that a pool asked for
// by several threads at once is read once. The caches are keyed by the pool
// file's size, modification time and file number as well as its folder, so
// a pool that is rewritten (by the PCM manager) is read afresh. A failed read
// or decode is cached like a result and not retried for that pool file. The
// caches are never destroyed, so threads still running at exit can use them.
//
// Nothing to play is answered by the map's `reason`; errors of the pool
// readers and walks reach the caller.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vantor/bytes.h"
#include "vantor/formats/kmp_pool.h"
#include "vantor/formats/korf.h"
#include "vantor/pad_sampler.h"
#include "vantor/set_store.h"

namespace vantor::pad_samples {

using bytes::Bytes;
using bytes::View;
using formats::kmp_pool::SampleLists;
using formats::kmp_pool::Split;
using pad_sampler::Buffer;
using pad_sampler::SampleMap;
using pad_sampler::SoundRef;
using pad_sampler::Zone;
using set_store::Entry;
using set_store::SetStore;

// The sound entry as the walks see it: the entry, the source chunk of the
// sound (may be empty), its KORF item and its name.
struct SoundEntry {
  std::shared_ptr<Entry> entry;
  std::string bank_filename;
  Bytes src_chunk;
  std::optional<formats::korf::KorfStyle> korf_style;
  std::string name;
  std::string source_file;
};

// A USER sound entry of bank `bank_filename`, wrapped for the walks.
SoundEntry adapt(const std::shared_ptr<Entry>& entry, const std::string& bank_filename);

// The extractor's sample lists of the pool under `root`, of pool kind `kind`
// ("g1", "pa3x", "tessal") and sample-record kind `srec`, through the cache;
// null when the extractor failed (cached too).
std::shared_ptr<const SampleLists> lists(const std::string& root, const std::string& kind, int srec = 0);

// The sample map of sound `ref` from the SET's own pool; with `entry` given,
// that sound entry is used (no look-up in `src`) and `root` names the pool's
// folder.
SampleMap sample_map(const SetStore* src, const std::optional<SoundRef>& ref, const std::string& root = "",
                     const std::shared_ptr<Entry>& entry = nullptr);

// Pool sample `si` of the map's SET as a mono float buffer at OUT_SR; null
// when it cannot be decoded (cached too). Never throws for a bad sample.
Buffer pcm(const SampleMap& m, int64_t si);

// Decodes every sample of every zone of `m` into the cache; returns how many
// of those look-ups gave a buffer.
int preload(const SampleMap& m);

// Whether the pool of the folder `root`, as the file is now, is read and
// split in the cache already (true too when the folder has no pool file),
// so that maps and sizes of its sounds need no read of it.
bool pool_ready(const std::string& root);

// Reads and splits the pool of one folder into the cache on a thread of its
// own, so that the Tk thread stays free while a large pool is read; the Tk
// thread polls it. Destroying the job waits for the read to end.
class PoolJob {
 public:
  explicit PoolJob(std::string root);
  ~PoolJob();
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;

  const std::string& root() const { return root_; }
  // How much of the pool is read, 0 to 100.
  int pct() const { return slot_->pct.load(); }
  // True once the pool is in the cache (or its read failed, cached too).
  bool done() const { return slot_->done.load(); }

 private:
  struct Slot {
    std::atomic<int> pct{0};
    std::atomic<bool> done{false};
  };
  std::string root_;
  std::shared_ptr<Slot> slot_;
  std::thread thread_;
};

// Plays a map built by sample_map: one voice per decoded sample of the key's
// zone.
class AnySampler : public pad_sampler::Sampler {
 public:
  using pad_sampler::Sampler::Sampler;
  void note_on(int key, int vel) override;
};

namespace detail {

// The big-endian u16 at `o` (throws bytes::RangeError when it does not fit).
int u16(View b, int64_t o);
// The pool key of a folder: its absolute, normalised path ("" is the current folder).
std::string key(const std::string& root);
// (pool kind, split) of the folder's pool, or (none, none), through the
// cache; a pool that cannot be read or is damaged throws (each time).
std::pair<std::optional<std::string>, std::optional<Split>> split(const std::string& root);
// The sound data inside a source chunk (see formats::pool_sound::chunk_payload).
std::optional<Bytes> chunk_data(View ch);

// Key-table layouts of drum kits: key record size, gap before the first
// layer, layer record size, first-layer field, layer-count field.
struct KeyLayout {
  int64_t rec, gap, stp, f_off, c_off;
};
inline constexpr std::array<KeyLayout, 3> PA3X_LAYOUTS{{{20, 2, 32, 0, 4}, {18, 3, 30, 1, 3}, {18, 3, 20, 1, 3}}};

using KeyMap = std::map<int, std::vector<int64_t>>;
std::optional<KeyMap> key_table(View d, int64_t lo, int64_t step, int64_t n, std::span<const KeyLayout> layouts);

void pa3x_walk(SampleMap& m, const Split& k, const std::string& kind, const SoundEntry& entry, View ch, View data);
void g1_walk(SampleMap& m, const Split& k, const SoundEntry& entry, View ch, View data);

// The extractor the list cache calls: reader name ("read_g1_kmp",
// "read_g2_kmp", "read_g3_kmp", "kmp5_sm_lists") and pool folder. Tests
// replace it; an empty function restores the pool readers. Returns the one
// in force before.
using Extractor = std::function<SampleLists(const std::string& reader, const std::string& root)>;
Extractor set_extractor(Extractor fn);
// Forgets both caches.
void reset_caches();
// Decodes done since the start (tests check that a sample decodes once).
int64_t decodes();
// Pool files read and split since the start (tests check that a pool is
// read once however many sounds ask).
int64_t pool_reads();

}  // namespace detail

}  // namespace vantor::pad_samples
