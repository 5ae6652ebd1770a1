#pragma once
// The General MIDI substitute of a sound that has no samples in the SET: the
// reader of the Windows GM sound bank (gm.dls, DLS in a RIFF container), the
// choice of a GM program or GS drum kit for a sound reference (`Plan`), and
// `FactorySampler`, which plays a plan's regions.
//
// The bank is looked for at WINDIR/System32/drivers/gm.dls (WINDIR taken once,
// "C:\Windows" when it is not set; on Linux it is usually missing, and plans
// then say so). It is parsed once per process, under one lock, and its waves
// are decoded on demand into a cache that lives as long as the process; the
// cache's look-ups and stores each take its own short lock. A bank that fails
// to parse, and a wave that fails to decode, are not cached. The parsed bank
// is never destroyed, so a loader thread still running while the process
// exits finds it intact.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "vantor/bytes.h"
#include "vantor/pad_sampler.h"
#include "vantor/set_store.h"

namespace vantor::factory_kits {

using bytes::Bytes;
using bytes::View;
using pad_sampler::Buffer;
using pad_sampler::SampleMap;
using pad_sampler::SoundRef;

// The drum-kit bit of an instrument's bank field.
inline constexpr std::uint32_t F_DRUMS = 0x80000000u;

using Loop = std::pair<int64_t, int64_t>;  // start, end (excluded)

// One key region of an instrument.
struct Region {
  int lo = 0;
  int hi = 0;
  int root = 60;
  int fine = 0;        // cents
  double gain = 1.0;   // linear
  int64_t wave = 0;    // pool table index
  std::optional<Loop> loop;  // in frames of the stored wave

  bool operator==(const Region&) const = default;
};

// A decoded wave: mono floats at OUT_SR and its loop in those frames.
struct Wave {
  Buffer samples;
  std::optional<Loop> loop;
};

// A sound bank that cannot be read, or a wave that cannot be decoded.
class DlsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  ~DlsError() override;
};

// A parsed sound bank.
class Dls {
 public:
  // Reads and parses the bank at `path`; throws DlsError ("not a DLS file",
  // ...), bytes::RangeError or a filesystem error.
  explicit Dls(const std::string& path);
  // The same from bytes in memory.
  explicit Dls(Bytes content);

  // The regions of (drums, bank 0, prog): the bank's own list; an empty list
  // when there is no such instrument. Never throws.
  const std::vector<Region>& regions(int64_t prog, bool drums) const;
  // Wave `idx` decoded, its loop (`region_loop` when given, else the wave's
  // own) scaled to OUT_SR. Cached by index: a later call returns the first
  // pair whatever its loop. Throws DlsError for a bad index or wave. Safe to
  // call from several threads.
  std::shared_ptr<const Wave> wave(int64_t idx, const std::optional<Loop>& region_loop = std::nullopt) const;

 private:
  void parse();

  Bytes b_;
  std::map<std::tuple<bool, int64_t, int64_t>, std::vector<Region>> ins_;
  std::vector<std::uint32_t> pool_;
  int64_t wvpl_ = 0;
  mutable std::mutex waves_lock_;
  mutable std::map<int64_t, std::shared_ptr<const Wave>> waves_;
};

// The bank's path, fixed on first use.
const std::string& dls_path();
// The process's bank, parsed on the first call that finds the file; null
// while the file does not exist. Parse errors reach the caller.
std::shared_ptr<const Dls> dls();

// ---- The substitute plan --------------------------------------------------

struct Plan {
  std::optional<SoundRef> ref;
  bool kit = false;
  int gm_program = 0;
  std::string label;
  std::string name;
  std::vector<Region> regions;
  std::string reason;

  bool ok() const { return !regions.empty(); }
  bool operator==(const Plan&) const = default;
};

inline constexpr std::array<int, 9> GS_KITS{0, 8, 16, 24, 25, 32, 40, 48, 56};
// The name of a GS kit program ("" for a program that is not one).
std::string_view kit_name(int program);
extern const std::array<std::string_view, 128> GM_NAMES;

struct Choice {
  bool kit = false;
  int program = 0;
  std::string label;

  bool operator==(const Choice&) const = default;
};

// The substitute of one sound: a GS kit for a drum kit (bank MSB 120 or
// `kit`), a GM program guessed from the name of a USER sound, else the GM
// program of the same number.
Choice gm_for(const SoundRef& ref, bool kit, std::string_view name = "", bool user = false);

// The substitute plan of sound `ref` of SET `src` (may be null), whose SET
// sample map `smap` (may be null) gave no samples. Nothing to play is told
// by the plan's `reason`; a bank file that is not a DLS file throws.
Plan plan(const set_store::SetStore* src, const std::optional<SoundRef>& ref, const SampleMap* smap = nullptr);

// ---- Playing a plan -------------------------------------------------------

// Decodes every wave of the plan's regions into the bank's cache.
void preload(const Plan& p);

// The factory voice start on any sampler: the first region of `p` that
// covers `key` starts one voice in `s.voices` (under `s.lock`); a key that no
// region covers starts nothing. Wave errors reach the caller.
void factory_note_on(pad_sampler::Sampler& s, const Plan& p, int key, int vel);

class FactorySampler : public pad_sampler::Sampler {
 public:
  explicit FactorySampler(std::shared_ptr<const Plan> p, std::shared_ptr<pad_sampler::Output> out = nullptr);
  void note_on(int key, int vel) override;

  const std::shared_ptr<const Plan> p;
};

namespace detail {

struct Chunk {
  std::string id;
  int64_t data = 0;
  int64_t size = 0;

  bool operator==(const Chunk&) const = default;
};
// The chunks from `o` up to `e` (see the DLS reader).
std::vector<Chunk> chunks(View b, int64_t o, int64_t e);

struct Wsmp {
  int unity = 60;
  int fine = 0;
  double gain = 1.0;
  std::optional<Loop> loop;
};
Wsmp wsmp(View b, int64_t o);

// Tests: use `path` as the bank's path and forget the parsed bank.
void set_dls_path(const std::string& path);

}  // namespace detail

}  // namespace vantor::factory_kits
