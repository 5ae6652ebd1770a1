#pragma once
// PCM sample usage of a SET: how much of a keyboard's sample memory and
// pre-load buffer the SET's samples take, as the format readers measure it.
// The memory figures read the `Usage` record; this module computes it.
//
// usage_for_set answers at once. The first call for a SET starts the count on
// a background thread and answers "still computing"; later calls answer the
// same until the thread is done, then give the record. The count runs once per
// SET and per state of its sample list: a call that sees a different sample
// list (a sample added, removed or resized) starts a new count. Threads never
// touch Tk or the SET itself: each works on a copy of the sample list taken on
// the calling thread and leaves its result in a slot guarded by a mutex.
//
// Lifetime: a count whose SET is gone is stopped and joined at the next call;
// at process exit every count still running is stopped and joined, so no
// thread outlives the module's data. Counts look at the stop request between
// files.
//
// The SET store is not linked: usage_for_set is a template over a shared_ptr
// to any SET type with a `samples` list whose items (or their pointees) have
// `path`, `kind` and `size`.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace vantor::formats::pcm {

// Exact sample usage of one SET. `used` is greater than 0 once the figures
// are ready; a record whose `used` is 0 or less counts as not ready.
struct Usage {
  int64_t used = 0;          // bytes of sample memory the SET takes on the keyboard
  int64_t sample_count = 0;  // samples counted
  int64_t noref = 0;         // samples that no sound refers to
  int64_t preload = 0;       // bytes of the pre-load buffer the SET takes

  bool operator==(const Usage&) const = default;
};

// One sample file as the count sees it (a copy of the SET's record).
struct SampleSource {
  std::string path;  // the file on disk; may be empty or missing
  std::string kind;  // "PCM" (a sample) or "KMP" (a multisample map); others do not count
  int64_t size = 0;  // the size the SET reader recorded

  bool operator==(const SampleSource&) const = default;
};

// What usage_for_set answers: the record once it is ready (none while the
// count runs, and when it failed or the SET is none), and whether the count
// is still running.
struct UsageStatus {
  std::optional<Usage> usage;
  bool computing = false;

  bool operator==(const UsageStatus&) const = default;
};

// Bytes of each PCM sample that the keyboard keeps in its pre-load buffer
// (the start of the sample, played while the rest streams in). The pre-load
// figure is an estimate built from it.
inline constexpr int64_t PRELOAD_BYTES_PER_SAMPLE = 4096;

// The count itself, as the background thread runs it:
//   - used: the sizes of the "PCM" and "KMP" files added up; each file's size
//     is its current size on disk when `path` names a regular file, else the
//     recorded size; negative sizes count as 0;
//   - sample_count: the number of "PCM" files;
//   - noref: 0 (sound references are not resolved here);
//   - preload: min(size, PRELOAD_BYTES_PER_SAMPLE) added up over the "PCM" files.
// Stops early, with what it has, once `stop` is requested. Never throws for a
// missing or unreadable file.
Usage compute_usage(const std::vector<SampleSource>& samples, std::stop_token stop = {});

// The function the background threads run. Replaceable so that tests can
// hold a count back or make it fail; an empty function restores
// compute_usage. Returns the function in force before. A count that throws
// leaves no record (usage none, computing false).
using UsageComputer = std::function<Usage(const std::vector<SampleSource>&, std::stop_token)>;
UsageComputer set_usage_computer(UsageComputer fn);

// Stops and joins every running count and forgets every result.
void reset_usage_cache();

// Counts started since the start of the process (tests check that a SET is
// counted once).
int64_t counts_started();

namespace detail {
// A cheap fingerprint of a sample list (paths, kinds, sizes, count; or the
// list's version and count where the SET keeps one).
class Fingerprint {
 public:
  void add(const std::string& path, const std::string& kind, int64_t size);
  // In place of every item: the list's version and length.
  void add_version(uint64_t version, size_t count);
  uint64_t value() const { return h_; }

 private:
  void mix(uint64_t v);
  uint64_t h_ = 1469598103934665603ull;
};

template <class T>
const auto& deref(const T& x) {
  if constexpr (requires { *x; })
    return *x;
  else
    return x;
}

UsageStatus usage_for(const std::shared_ptr<const void>& set, uint64_t fingerprint,
                      const std::function<std::vector<SampleSource>()>& snapshot);
}  // namespace detail

// The sample usage of `s` (null: none and not computing). Returns at once;
// see the top of this file. Call it from one thread at a time per SET (the
// Tk thread); the module's own state is locked.
template <class Set>
UsageStatus usage_for_set(const std::shared_ptr<Set>& s) {
  if (!s) return {};
  detail::Fingerprint fp;
  if constexpr (requires { s->samples_version; }) {
    // The list's version changes with the list: a poll hashes no paths.
    fp.add_version(s->samples_version, s->samples.size());
  } else {
    for (const auto& item : s->samples) {
      const auto& f = detail::deref(item);
      fp.add(f.path, f.kind, static_cast<int64_t>(f.size));
    }
  }
  return detail::usage_for(std::static_pointer_cast<const void>(s), fp.value(), [&s] {
    std::vector<SampleSource> out;
    out.reserve(s->samples.size());
    for (const auto& item : s->samples) {
      const auto& f = detail::deref(item);
      out.push_back(SampleSource{.path = f.path, .kind = f.kind, .size = static_cast<int64_t>(f.size)});
    }
    return out;
  });
}

}  // namespace vantor::formats::pcm
