/*
 * Builds the previews' sample maps from a SET folder's sample pool file and decodes pool samples
 * into OUT_SR buffers for the samplers. One process-wide cache holds the pool's parsed split, each
 * reader's sample lists and the decoded buffers. All are keyed by normalised folder path and the
 * pool file's stat stamp, so a rewritten pool misses the cache without explicit clearing.
 * sample_map resolves a sound to its chunk, then uses the pool's layout to pick g1_walk or
 * pa3x_walk, which turn the sound data into key zones. Samples with refused rates are then
 * dropped. pcm decodes samples on demand for AnySampler::note_on, and PoolJob reads a pool in the
 * background so that pool_ready can report it as cached.
 */
#include "vantor/pad_samples.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <sys/stat.h>

#include <fmt/format.h>

#include "vantor/formats/pool_sound.h"
#include "vantor/log.h"
#include "vantor/operations.h"

namespace vantor::pad_samples {

namespace {

namespace fs = std::filesystem;
namespace kp = formats::kmp_pool;
namespace ps = formats::pool_sound;
using bytes::slice;
using bytes::u32be_at;
using bytes::u8_at;

// Index values the walks treat as an empty sample slot in 16-bit and 32-bit fields.
constexpr int64_t kNone16 = 0xFFFF;
constexpr int64_t kNone32 = 0xFFFFFFFF;

auto logger() { return log::get("vantor.pad_samples"); }

// Size, modification time and file number of a folder's pool file; (-1, 0,
// 0) without one. A pool rewritten through a temporary file gets a new file
// number even when size and time look the same.
struct Stamp {
  int64_t size = -1;
  int64_t mtime = 0;
  uint64_t inode = 0;
  // Compared field by field, so any change in size, nanosecond time or file number counts as a
  // different pool.
  auto operator<=>(const Stamp&) const = default;
};

// A missing path, a stat failure or a non-regular file all give the default stamp. The
// modification time becomes one nanosecond count: 5 s and 7 ns become 5,000,000,007.
Stamp stamp_of(const std::string& root) {
  const fs::path p = kp::pool_path(root);
  struct stat st{};
  Stamp s;
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return s;
  s.size = static_cast<int64_t>(st.st_size);
  s.mtime = static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  s.inode = static_cast<uint64_t>(st.st_ino);
  return s;
}

// A folder's pool as read and split once for one stamp: its kind and split
// (none without a pool of a known layout), or the error reading it gave.
struct PoolSplit {
  std::optional<std::string> kind;
  std::optional<Split> split;
  std::exception_ptr error;
};

using ListsKey = std::tuple<std::string, std::string, Stamp>;
using PcmKey = std::tuple<std::string, Stamp, int64_t>;

struct Caches {
  std::mutex lock;  // guards everything below; never held while reading or decoding
  // A failed read is stored as a null pointer too, so it is not retried until the stamp changes or
  // reset_caches runs.
  std::map<ListsKey, std::shared_ptr<const SampleLists>> lists;
  // Null buffers from failed or empty decodes are cached in the same way.
  std::map<PcmKey, Buffer> pcm;
  // The latest split of each pool folder (one per folder: a rewritten pool
  // replaces the one before).
  std::map<std::string, std::pair<Stamp, std::shared_ptr<const PoolSplit>>> pools;
  // When set, this replaces lists_from_split as the producer of sample lists.
  detail::Extractor extractor;
  // Counts pcm cache misses, including misses whose decode then failed.
  int64_t decodes = 0;
  // Counts the pool reads actually performed, not the lookups.
  int64_t pool_reads = 0;
  // Held while a pool is read and split, so that threads asking for the
  // same pool at once read it once; `lock` is not held meanwhile.
  std::mutex reading;
};

// Never destroyed: a loader thread may still look samples up while the
// process exits, after the destructors of function-local statics have run.
Caches& caches() {
  static Caches& c = *new Caches;
  return c;
}

using ReadProgress = std::function<void(int64_t, int64_t)>;

// Layouts are tried in a fixed order, pa3x, then g1, then tessal, and the first split that
// succeeds names the kind. No file, an empty body or no matching layout leave kind and split empty
// with no error. Exceptions are captured rather than thrown, so a failed read is cached like a
// good one.
std::shared_ptr<const PoolSplit> read_split(const std::string& root, const ReadProgress& progress) {
  auto out = std::make_shared<PoolSplit>();
  try {
    const fs::path path = kp::pool_path(root);
    if (fs::is_regular_file(path)) {
      const kp::Body body = kp::kmp_body(kp::read_pool_file(path, progress));
      if (!body.empty()) {
        if (auto s = kp::pa3x_kmp_split(body)) {
          out->kind = "pa3x", out->split = std::move(s);
        } else if (auto g = kp::g1_kmp_split(body)) {
          out->kind = "g1", out->split = std::move(g);
        } else if (auto t = kp::tessal_split(body)) {
          out->kind = "tessal", out->split = std::move(t);
        }
      }
    }
  } catch (...) {
    out->error = std::current_exception();
  }
  return out;
}

// The split of the folder's pool through the cache: read once per stamp of
// the pool file.
std::shared_ptr<const PoolSplit> pool_split(const std::string& root, const ReadProgress& progress = {}) {
  auto& c = caches();
  const std::string key = detail::key(root);
  // The stamp is taken before the read. If the file changes during the read, the result is stored
  // under the older stamp, and the next call reads again.
  const Stamp stamp = stamp_of(root);
  const auto cached = [&]() -> std::shared_ptr<const PoolSplit> {
    std::lock_guard g(c.lock);
    const auto it = c.pools.find(key);
    return it != c.pools.end() && it->second.first == stamp ? it->second.second : nullptr;
  };
  if (auto p = cached()) return p;
  // After waiting on `reading`, another thread may already have stored this stamp, so the cache is
  // checked again before reading. Reads of different folders also wait for each other on this one
  // mutex.
  std::lock_guard reading(c.reading);
  if (auto p = cached()) return p;
  auto p = read_split(root, progress);
  std::lock_guard g(c.lock);
  ++c.pool_reads;
  // Replaces the folder's previous entry, whatever its stamp was.
  c.pools[key] = {stamp, p};
  return p;
}

// The same, throwing the error that reading the pool gave.
std::shared_ptr<const PoolSplit> pool_split_or_throw(const std::string& root) {
  auto p = pool_split(root);
  // The error stays cached, so every call rethrows the same exception until the stamp changes.
  if (p->error) std::rethrow_exception(p->error);
  return p;
}

// The sample lists that reader `reader` gives for the pool under `root`,
// made from the pool's cached split.
SampleLists lists_from_split(const std::string& reader, const std::string& root) {
  // read_g1_kmp requires the g1 layout, read_g2_kmp and read_g3_kmp require record kinds 94 and
  // 99, and any other reader name accepts any split.
  const auto p = pool_split_or_throw(root);
  if (!p->split) throw kp::PoolError(fmt::format("'{}' is not a sample pool", kp::pool_path(root).string()));
  const Split& s = *p->split;
  if (reader == "read_g1_kmp" && s.layout != kp::Layout::g1) throw kp::PoolError("the sample pool is of another layout");
  const int want = reader == "read_g2_kmp" ? 94 : reader == "read_g3_kmp" ? 99 : 0;
  if (want != 0 && s.srec != want)
    throw kp::PoolError(fmt::format("sample pool of record kind {}, not {}", s.srec, want));
  return kp::sample_lists(s, kp::pool_path(root));
}

// Record hash -> first index, the hash at `off` of each record.
ps::HashIndex hash_index(const std::vector<View>& records, int64_t off) {
  ps::HashIndex out;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const View h = slice(records[i], off, 8);
    // emplace keeps the first index when a hash repeats, so a later record with the same hash is
    // never found.
    out.emplace(ps::Hash(h.begin(), h.end()), static_cast<int64_t>(i));
  }
  return out;
}

ps::Hash hash_at(View data, int64_t off) {
  const View h = slice(data, off, 8);
  return ps::Hash(h.begin(), h.end());
}

// Only trailing spaces and NUL bytes are stripped; leading ones stay.
std::string trim_name(std::string name) {
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  return name;
}

// si is zero-based and the label counts from 1, so index 0 reads as sample 1.
std::string sample_label(int64_t si) { return fmt::format("sample {} of the SET's pool (RAM.KMP)", si + 1); }

// Takes out of the map's zones the samples whose rate a preview refuses
// (their rate is the first field of their record); a map left without
// zones gets the first refusal as its reason.
void drop_refused_rates(SampleMap& m, const Split& k) {
  // Indices out of range, and records shorter than four bytes, are kept rather than refused. A
  // stored rate of 0 is taken as OUT_SR, the same rule decode applies. Only the first refusal text
  // is kept.
  std::string first;
  for (auto& z : m.zones)
    std::erase_if(z.samples, [&](int64_t si) {
      if (si < 0 || si >= static_cast<int64_t>(k.samples.size())) return false;
      const View rec = k.samples[static_cast<std::size_t>(si)];
      if (!bytes::fits(rec, 0, 4)) return false;
      const int64_t stored = u32be_at(rec, 0);
      const auto why = pad_sampler::rate_refusal(stored == 0 ? pad_sampler::OUT_SR : stored, sample_label(si));
      if (!why.empty() && first.empty()) first = why;
      return !why.empty();
    });
  // A map that keeps any zone keeps its existing reason even when samples were dropped.
  std::erase_if(m.zones, [](const Zone& z) { return z.samples.empty(); });
  if (m.zones.empty() && !first.empty()) m.reason = first + ".";
}

// A map without a pool tag asks lists() with an empty kind and srec 0, which selects the
// kmp5_sm_lists reader. A missing or zero rate means OUT_SR.
Buffer decode(const SampleMap& m, int64_t si) {
  const auto pool = m.pool.value_or(pad_sampler::PoolTag{});
  const auto l = lists(m.root_dir, pool.kind, pool.srec);
  if (!l || si < 0 || si >= static_cast<int64_t>(l->samples.size())) return nullptr;
  auto desc = l->samples[static_cast<std::size_t>(si)];
  const int64_t rate = desc.sample_rate.value_or(0) == 0 ? pad_sampler::OUT_SR : *desc.sample_rate;
  if (const auto why = pad_sampler::rate_refusal(rate, sample_label(si)); !why.empty()) throw kp::PoolError(why);
  // Only the stretch a preview holds is read.
  const int64_t frame_bytes = desc.channels == 2 ? 4 : 2;
  desc.length = std::min(desc.length, pad_sampler::frames_kept(desc.length / frame_bytes, rate) * frame_bytes);
  const Bytes raw = kp::sample_pcm16_be(desc);
  if (raw.empty()) return nullptr;
  // Each big-endian 16-bit value is divided by 32768, giving a range of [-1, 1). An odd trailing
  // byte is dropped by the halving.
  std::vector<float> v(raw.size() / 2);
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<float>(static_cast<std::int16_t>((raw[2 * i] << 8) | raw[2 * i + 1])) / 32768.0f;
  // For stereo, only the first channel of each frame (the even indices) is kept, so the buffer is
  // mono.
  if (desc.channels == 2) {
    std::vector<float> first((v.size() + 1) / 2);
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = v[2 * i];
    v = std::move(first);
  }
  return std::make_shared<const std::vector<float>>(pad_sampler::to_out_rate(std::move(v), rate));
}

}  // namespace

namespace detail {

int u16(View b, int64_t o) { return bytes::u16be_at(b, o); }

// Gives one cache key per folder. An empty root means the current directory, and relative paths
// are made absolute. Dot segments are folded lexically, without resolving links. Trailing slashes
// are removed, but a lone "/" stays.
std::string key(const std::string& root) {
  std::error_code ec;
  fs::path p = root.empty() ? fs::current_path(ec) : fs::absolute(fs::path(root), ec);
  std::string s = p.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::pair<std::optional<std::string>, std::optional<Split>> split(const std::string& root) {
  const auto p = pool_split_or_throw(root);
  return {p->kind, p->split};
}

std::optional<Bytes> chunk_data(View ch) { return ps::chunk_payload(ch); }

// Only layout rows whose stride equals step are tried. A row fits when the data length minus n
// steps equals lo; its 128 key records then start row.gap + n × step + 128 × row.rec bytes before
// the end. For example, length 1000, n 4 and step 32 need lo 872. A key is skipped when its count
// is 0 or runs past n. The first row that maps any key wins.
std::optional<KeyMap> key_table(View d, int64_t lo, int64_t step, int64_t n, std::span<const KeyLayout> layouts) {
  const auto len = static_cast<int64_t>(d.size());
  for (const auto& row : layouts) {
    if (row.stp != step) continue;
    const int64_t st = len - row.gap - n * step - 128 * row.rec;
    if (st < 0 || len - n * step != lo) continue;
    KeyMap km;
    for (int k = 0; k < 128; ++k) {
      const int64_t at = st + k * row.rec;
      const int64_t first = u16(d, at + row.f_off);
      const int64_t cnt = u8_at(d, at + row.c_off);
      if (cnt == 0 || first + cnt > n) continue;
      auto& layers = km[k];
      for (int64_t i = 0; i < cnt; ++i) layers.push_back(first + i);
    }
    if (!km.empty()) return km;
  }
  return std::nullopt;
}

// A user drum kit becomes one single-key zone per key, taken from the first layer whose group
// gives a sample. Any other sound becomes the key ranges of the first active oscillator whose
// multisample yields zones. When nothing resolves, m keeps no zones and the caller sets the
// reason.
void pa3x_walk(SampleMap& m, const Split& k, const std::string& kind, const SoundEntry&, View, View data) {
  const bool tessal = kind == "tessal";
  const bool pa2x = k.srec == ps::KORG_PA2X_SMP_REC;
  const auto nsmp = static_cast<int64_t>(k.samples.size());
  const auto msh = hash_index(k.ms, tessal ? 160 : 158);
  const auto grp = hash_index(k.groups, tessal ? 110 : pa2x ? 32 : 40);

  if (ps::pa3x_entry_is_userdk(data)) {
    m.kind = "drum kit";
    std::optional<ps::KitLayout> layout;
    std::optional<KeyMap> km;
    // When the pa2x kit scan succeeds, each key maps straight to the layer with the same number.
    if (pa2x && !(u8_at(data, 0) == 0 && u8_at(data, 1) < 32)) {
      if (const auto r = ps::pa2x_kit_scan(data)) {
        layout = ps::KitLayout{r->lo, 32, 128, std::nullopt, r->live};
        km.emplace();
        for (int key = 0; key < 128; ++key) (*km)[key] = {key};
      }
    }
    // Otherwise the tessal scan, given every group hash, runs before the pa3x scan; when no layout
    // is found, no zones are made.
    if (!layout) {
      std::set<ps::Hash> hashes;
      for (const auto& [h, i] : grp) hashes.insert(h);
      layout = ps::tessal_kit_scan(data, hashes);
      if (!layout) layout = ps::pa3x_kit_scan(data);
      if (!layout) return;
    }
    const auto [lo, step, n, back, live] = *layout;
    // Without a key table, keys 0 to min(n, 128) - 1 map to the layer with the same number.
    if (!km) km = key_table(data, lo, step, n, PA3X_LAYOUTS);
    if (!km) {
      km.emplace();
      for (int key = 0; key < std::min<int64_t>(n, 128); ++key) (*km)[key] = {key};
    }
    for (const auto& [key, layers] : *km) {
      for (const int64_t li : layers) {
        // For example, lo 100, step 32 and layer 3 read the byte at 196; only layers whose byte
        // there is 1 are used.
        const int64_t q = lo + li * step;
        if (q >= static_cast<int64_t>(data.size()) || u8_at(data, q) != 1) continue;
        std::optional<int64_t> gi;
        // The group is found by the hash `back` bytes past the layer when the layout gives that
        // offset. Otherwise it falls back to the 16-bit index at layer + 2, and an index past the
        // group list skips the layer.
        if (back)
          if (const auto it = grp.find(hash_at(data, q + *back)); it != grp.end()) gi = it->second;
        if (!gi) {
          const int64_t idx = u16(data, q + 2);
          if (idx >= static_cast<int64_t>(k.groups.size())) continue;
          gi = idx;
        }
        const View g = k.groups[static_cast<std::size_t>(*gi)];
        std::vector<int64_t> kept;
        // Each group has two sample slots; empty markers and indices beyond the pool's samples are
        // dropped.
        for (int f = 0; f < 2; ++f) {
          const int64_t v = tessal ? u32be_at(g, 24 + 4 * f) : u16(g, 2 * f);
          if (v != (tessal ? kNone32 : kNone16) && v < nsmp) kept.push_back(v);
        }
        if (kept.empty()) continue;
        m.zones.push_back(Zone{key, key, key, std::move(kept)});
        // Only the first usable layer of each key is taken.
        break;
      }
    }
    return;
  }

  m.kind = "instrument";
  // Slots are walked in order. A slot counts only when its byte at +10 is 1 and its hash finds a
  // multisample, whose zone rows run from st for cnt rows, capped at the zone table's size.
  const auto slots = pa2x ? ps::pa2x_sound_osc_slots(data, msh) : ps::pa3x_sound_osc_slots(data, msh);
  for (const int64_t o : slots) {
    if (u8_at(data, o + 10) != 1) continue;
    const auto it = msh.find(hash_at(data, o));
    if (it == msh.end()) continue;
    const View rec = k.ms[static_cast<std::size_t>(it->second)];
    const int64_t st = tessal ? u32be_at(rec, 24) : u16(rec, 26);
    const int64_t cnt = u8_at(rec, tessal ? 158 : 156);
    int low = 0;
    for (int64_t z = st; z < std::min<int64_t>(st + cnt, static_cast<int64_t>(k.zones.size())); ++z) {
      const View row = k.zones[static_cast<std::size_t>(z)];
      const int64_t si = tessal ? u32be_at(row, 0) : u16(row, 0);
      const int top = u8_at(row, tessal ? 10 : 3);
      const int root = u8_at(row, tessal ? 11 : 4);
      if (si != kNone16 && si != kNone32 && si < nsmp) m.zones.push_back(Zone{low, top, root, {si}});
      // Each row's top key closes its zone and the next zone starts above it; tops of 59 and 127
      // give 0–59 and 60–127. A row without a sample still moves low on.
      low = top + 1;
    }
    // The first oscillator that yields any zone ends the walk.
    if (!m.zones.empty()) return;
  }
}

// The entry is packed through g1_pack_items to get its body and references. A reference of kind
// "g" marks a drum kit; otherwise the kind "m" references name multisamples in the cached g1
// lists.
void g1_walk(SampleMap& m, const Split& k, const SoundEntry& entry, View ch, View) {
  const auto nsmp = static_cast<int64_t>(k.samples.size());
  const auto msh = hash_index(k.ms, 148);
  const auto grp = hash_index(k.groups, 22);
  const ps::G1Entry g1{.e = entry.entry,
                       .src_chunk = Bytes(ch.begin(), ch.end()),
                       .name = entry.name,
                       .source_file = entry.source_file};
  const auto items = ps::g1_pack_items({g1}, k.groups, k.ms, msh, grp).first;
  if (items.empty()) return;
  const View body = bytes::view(items.front().body);
  const auto& refs = items.front().refs;
  const auto l = lists(m.root_dir, "g1");
  if (!l || (l->samples.empty() && l->multisamples.empty() && l->drums.empty())) return;

  const bool kit = std::any_of(refs.begin(), refs.end(), [](const ps::PackRef& r) { return r.kind == "g"; });
  if (kit) {
    m.kind = "drum kit";
    const auto [lo, cnt] = ps::g1_kit_layers(body);
    int64_t best = -1;
    KeyMap best_map;
    // Every table start from lo - 2320 to lo - 2304, floored at 0, is tried; lo 3000 tries 680
    // through 696. A start fails when any key claims more than 8 layers or layers past cnt. The
    // valid start that maps the most keys wins, with ties going to the earlier start.
    for (int64_t st = std::max<int64_t>(lo - 2320, 0); st <= std::max<int64_t>(lo - 2304, 0); ++st) {
      KeyMap km;
      bool valid = true;
      for (int kn = 0; kn < 128 && valid; ++kn) {
        const int64_t at = st + 18 * kn;
        const int64_t first = u16(body, at + 1);
        const int64_t count = u8_at(body, at + 3);
        if (count > 8 || (count != 0 && first + count > cnt)) {
          valid = false;
          break;
        }
        if (count != 0)
          for (int64_t i = 0; i < count; ++i) km[kn].push_back(first + i);
      }
      if (valid && static_cast<int64_t>(km.size()) > best) {
        best = static_cast<int64_t>(km.size());
        best_map = std::move(km);
      }
    }
    // Layer li matches the group reference whose number equals lo + 20 × li.
    std::map<int64_t, int64_t> layer_group;
    for (const auto& r : refs)
      if (r.kind == "g") layer_group[r.number] = r.index;
    for (const auto& [key, layers] : best_map) {
      for (const int64_t li : layers) {
        const auto it = layer_group.find(lo + 20 * li);
        if (it == layer_group.end()) continue;
        const int64_t gi = it->second;
        std::vector<int64_t> cand;
        // Samples come from the lists' drum entry for the group when it has any, otherwise from
        // the group record's two 16-bit slots.
        if (gi < static_cast<int64_t>(l->drums.size()) && !l->drums[static_cast<std::size_t>(gi)].drum_samples.empty()) {
          cand = l->drums[static_cast<std::size_t>(gi)].drum_samples;
        } else {
          const View g = k.groups.at(static_cast<std::size_t>(gi));
          cand = {u16(g, 0), u16(g, 2)};
        }
        std::vector<int64_t> kept;
        for (const int64_t v : cand)
          if (v != kNone16 && v >= 0 && v < nsmp) kept.push_back(v);
        if (kept.empty()) continue;
        m.zones.push_back(Zone{key, key, key, std::move(kept)});
        break;
      }
    }
    return;
  }

  m.kind = "instrument";
  // Zones copy key range and root from the first multisample reference that yields any in-range
  // sample index.
  for (const auto& r : refs) {
    if (r.kind != "m" || r.index < 0 || r.index >= static_cast<int64_t>(l->multisamples.size())) continue;
    for (const auto& z : l->multisamples[static_cast<std::size_t>(r.index)].zones)
      if (z.sample_index && *z.sample_index >= 0 && *z.sample_index < nsmp)
        m.zones.push_back(Zone{z.lo_key, z.hi_key, z.root_note, {*z.sample_index}});
    if (!m.zones.empty()) return;
  }
}

// Returns the previous extractor so it can be restored. Lists already cached from the old
// extractor stay until reset_caches.
Extractor set_extractor(Extractor fn) {
  auto& c = caches();
  std::lock_guard g(c.lock);
  return std::exchange(c.extractor, std::move(fn));
}

// The counters and the extractor are left as they are.
void reset_caches() {
  auto& c = caches();
  std::lock_guard g(c.lock);
  c.lists.clear();
  c.pcm.clear();
  c.pools.clear();
}

int64_t decodes() {
  auto& c = caches();
  std::lock_guard g(c.lock);
  return c.decodes;
}

int64_t pool_reads() {
  auto& c = caches();
  std::lock_guard g(c.lock);
  return c.pool_reads;
}

}  // namespace detail

// A null entry gives a SoundEntry holding only the bank file name. Only non-korf entries load
// their raw tree chunk; sample_map falls back to chunk_main for korf entries.
SoundEntry adapt(const std::shared_ptr<Entry>& entry, const std::string& bank_filename) {
  SoundEntry s{.entry = entry, .bank_filename = bank_filename};
  if (!entry) return s;
  s.name = entry->name;
  s.korf_style = entry->korf;
  s.source_file = entry->tree_path;
  if (!entry->korf)
    if (const auto raw = entry->load_tree_raw()) s.src_chunk = *raw;
  return s;
}

// The extractor is copied under the lock and called outside it. A failed read is logged and cached
// as null, so for that stamp lists returns null without reading again.
std::shared_ptr<const SampleLists> lists(const std::string& root, const std::string& kind, int srec) {
  auto& c = caches();
  const ListsKey key{detail::key(root), kind, stamp_of(root)};
  detail::Extractor ex;
  {
    std::lock_guard g(c.lock);
    if (const auto it = c.lists.find(key); it != c.lists.end()) return it->second;
    ex = c.extractor;
  }
  const std::string reader = kind == "g1"                 ? "read_g1_kmp"
                             : kind == "pa3x" && srec == 94 ? "read_g2_kmp"
                             : kind == "pa3x" && srec == 99 ? "read_g3_kmp"
                                                            : "kmp5_sm_lists";
  std::shared_ptr<const SampleLists> result;
  try {
    result = std::make_shared<const SampleLists>(ex ? ex(reader, root) : lists_from_split(reader, root));
  } catch (const std::exception& e) {
    logger()->warn("cannot read the sample lists of '{}': {}", root, e.what());
  }
  std::lock_guard g(c.lock);
  c.lists[key] = result;
  return result;
}

// The root comes from the argument, else from the store, else stays empty; detail::key treats
// empty as the current directory. Without an entry, the sound is resolved from the user bank named
// by the first two ref values and from its program. Pool read errors propagate as exceptions;
// other failures return the map with a reason and no zones.
SampleMap sample_map(const SetStore* src, const std::optional<SoundRef>& ref, const std::string& root,
                     const std::shared_ptr<Entry>& entry) {
  SampleMap m;
  m.ref = ref;
  m.root_dir = !root.empty() ? root : (src && !src->root.empty()) ? src->root : "";
  if (!ref && !entry) {
    m.reason = "No sound detected on this pad.";
    return m;
  }
  SoundEntry sound;
  Bytes chunk;
  if (!entry) {
    std::shared_ptr<set_store::BankFile> bank;
    if (src) {
      const auto banks = src->user_sound_banks();
      // A bank that is not found, or a program that does not resolve, is reported as a factory
      // sound.
      if (const auto it = banks.find(src->ref_key((*ref)[0], (*ref)[1], "")); it != banks.end()) bank = it->second;
    }
    const auto e = bank ? operations::resolve_program(bank, (*ref)[2]) : nullptr;
    if (!e) {
      m.reason = "Factory sound (ROM) - no samples in this SET to preview.";
      return m;
    }
    sound = adapt(e, bank->filename);
    chunk = sound.src_chunk;
    if (chunk.empty() && sound.korf_style && sound.korf_style->chunk_main) chunk = *sound.korf_style->chunk_main;
  } else {
    sound = SoundEntry{.entry = entry, .name = entry->name, .source_file = entry->tree_path};
    sound.korf_style = entry->korf;
    chunk = ps::pa3x_entry_src_chunk(*entry);
    sound.src_chunk = chunk;
  }
  m.name = trim_name(sound.name);

  // Throws the cached read error rather than setting a reason.
  const auto pool = pool_split_or_throw(m.root_dir);
  const auto& kind = pool->kind;
  const auto& k = pool->split;
  if (!k) {
    m.reason = "No SET sample pool (RAM.KMP) for this sound.";
    return m;
  }
  const std::optional<Bytes> data = chunk.empty() ? std::nullopt : detail::chunk_data(bytes::view(chunk));
  if (!data || data->empty()) {
    m.reason = "Sound has no data.";
    return m;
  }
  // Tagged before the walk so that decode later asks lists() for the same kind and record kind.
  m.pool = pad_sampler::PoolTag{*kind, k->srec};
  if (*kind == "g1")
    detail::g1_walk(m, *k, sound, bytes::view(chunk), bytes::view(*data));
  else
    detail::pa3x_walk(m, *k, *kind, sound, bytes::view(chunk), bytes::view(*data));
  if (m.zones.empty()) {
    m.reason = "USER sound on factory (ROM) multisamples - no SET samples to preview.";
    return m;
  }
  // Rate filtering runs last and may replace the reason when no zone survives.
  drop_refused_rates(m, *k);
  return m;
}

// Cached per folder, stamp and sample index, so maps over the same folder share buffers. A decode
// that throws is logged and cached as null.
Buffer pcm(const SampleMap& m, int64_t si) {
  auto& c = caches();
  const PcmKey key{detail::key(m.root_dir), stamp_of(m.root_dir), si};
  {
    std::lock_guard g(c.lock);
    if (const auto it = c.pcm.find(key); it != c.pcm.end()) return it->second;
    ++c.decodes;
  }
  Buffer result;
  try {
    result = decode(m, si);
  } catch (const std::exception& e) {
    logger()->warn("cannot decode pool sample {} of '{}': {}", si, m.root_dir, e.what());
  }
  std::lock_guard g(c.lock);
  c.pcm[key] = result;
  return result;
}

// A sample that appears in several zones decodes once but is counted once per zone.
int preload(const SampleMap& m) {
  int n = 0;
  for (const auto& z : m.zones)
    for (const auto si : z.samples)
      if (pcm(m, si)) ++n;
  return n;
}

// A folder with no regular pool file counts as ready. Otherwise it is ready when a split for the
// current stamp is cached, including a failed read.
bool pool_ready(const std::string& root) {
  auto& c = caches();
  const Stamp stamp = stamp_of(root);
  if (stamp.size < 0) return true;
  std::lock_guard g(c.lock);
  const auto it = c.pools.find(detail::key(root));
  return it != c.pools.end() && it->second.first == stamp;
}

// The thread holds its own copies of the slot pointer and root, so the slot outlives the job if
// needed. Progress is stored as a percentage, for example 250 of 1000 gives 25. It is 100 when the
// total is 0. pct reaches 100 and done becomes true even when the read fails or the pool was
// already cached.
PoolJob::PoolJob(std::string root) : root_(std::move(root)), slot_(std::make_shared<Slot>()) {
  thread_ = std::thread([slot = slot_, root = root_] {
    try {
      pool_split(root, [&slot](int64_t done, int64_t total) {
        slot->pct.store(total > 0 ? static_cast<int>(done * 100 / total) : 100);
      });
    } catch (const std::exception& e) {
      logger()->warn("cannot read the sample pool of '{}': {}", root, e.what());
    }
    slot->pct.store(100);
    slot->done.store(true);
  });
}

// Joins the reader, so destroying a job blocks until its pool read finishes.
PoolJob::~PoolJob() {
  if (thread_.joinable()) thread_.join();
}

// Buffers are fetched and decoded before the voice lock is taken, so a slow decode does not stall
// render. step = 2^((key - root) / 12): key 72 on root 60 plays at 2.0. gain = (vel / 127)^1.6 ×
// 0.5, so velocity 127 gives 0.5. Exactly two buffers are panned hard left and right; any other
// count plays each buffer in both channels.
void AnySampler::note_on(int key, int vel) {
  const Zone* z = m.zone(key);
  if (!z) return;
  std::vector<Buffer> bufs;
  for (const auto si : z->samples)
    if (auto b = pcm(m, si)) bufs.push_back(std::move(b));
  if (bufs.empty()) return;
  const double step = std::pow(2.0, (key - z->root) / 12.0);
  const double gain = std::pow(vel / 127.0, 1.6) * 0.5;
  std::lock_guard g(lock);
  for (std::size_t i = 0; i < bufs.size(); ++i) {
    std::pair<double, double> pan{1.0, 1.0};
    if (bufs.size() == 2) pan = i == 0 ? std::pair{1.0, 0.0} : std::pair{0.0, 1.0};
    voices.push_back(pad_sampler::Voice{bufs[i], 0.0, step, gain, key, -1, pan});
  }
}

}  // namespace vantor::pad_samples
