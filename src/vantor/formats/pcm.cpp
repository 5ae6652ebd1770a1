#include "vantor/formats/pcm.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "vantor/log.h"

namespace vantor::formats::pcm {
namespace {

namespace fs = std::filesystem;

// Where a background count leaves its answer.
struct Slot {
  std::mutex mutex;
  bool done = false;
  std::optional<Usage> usage;
  std::string error;  // why the count failed; empty when it did not
};

// One count: the SET it is for (by identity), the state of the sample list
// it counted, its slot and its thread.
struct Count {
  std::weak_ptr<const void> set;
  uint64_t fingerprint = 0;
  std::shared_ptr<Slot> slot;
  std::jthread thread;  // destroying it requests a stop and joins
  bool reported = false;  // a failure has been logged
};

struct Registry {
  std::mutex mutex;
  std::vector<Count> counts;
  UsageComputer computer;
  std::atomic<int64_t> started{0};

  // At exit: every thread still running is asked to stop and joined before
  // the slots and the computer go.
  ~Registry() { counts.clear(); }
};

Registry& registry() {
  static Registry r;
  return r;
}

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("vantor.formats.pcm");
  return l;
}

bool same_set(const std::weak_ptr<const void>& a, const std::weak_ptr<const void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

int64_t size_now(const SampleSource& s) {
  if (!s.path.empty()) {
    std::error_code ec;
    const fs::path p(s.path);
    if (fs::is_regular_file(p, ec)) {
      const auto n = fs::file_size(p, ec);
      if (!ec) return static_cast<int64_t>(n);
    }
  }
  return std::max<int64_t>(s.size, 0);
}

}  // namespace

Usage compute_usage(const std::vector<SampleSource>& samples, std::stop_token stop) {
  Usage u;
  for (const auto& s : samples) {
    if (stop.stop_requested()) break;
    const bool pcm = s.kind == "PCM";
    if (!pcm && s.kind != "KMP") continue;
    const int64_t size = size_now(s);
    u.used += size;
    if (pcm) {
      ++u.sample_count;
      u.preload += std::min(size, PRELOAD_BYTES_PER_SAMPLE);
    }
  }
  return u;
}

UsageComputer set_usage_computer(UsageComputer fn) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return std::exchange(r.computer, std::move(fn));
}

void reset_usage_cache() {
  auto& r = registry();
  std::vector<Count> gone;
  {
    std::lock_guard lock(r.mutex);
    gone.swap(r.counts);
  }
  gone.clear();  // stops and joins outside the lock
}

int64_t counts_started() { return registry().started.load(); }

namespace detail {

void Fingerprint::mix(uint64_t v) {
  for (int i = 0; i < 8; ++i) {
    h_ ^= (v >> (8 * i)) & 0xffu;
    h_ *= 1099511628211ull;
  }
}

void Fingerprint::add(const std::string& path, const std::string& kind, int64_t size) {
  mix(path.size());
  for (unsigned char c : path) mix(c);
  mix(kind.size());
  for (unsigned char c : kind) mix(c);
  mix(static_cast<uint64_t>(size));
}

void Fingerprint::add_version(uint64_t version, size_t count) {
  mix(0x5645525349ull);  // apart from any list hashed item by item
  mix(version);
  mix(static_cast<uint64_t>(count));
}

UsageStatus usage_for(const std::shared_ptr<const void>& set, uint64_t fingerprint,
                      const std::function<std::vector<SampleSource>()>& snapshot) {
  if (!set) return {};
  auto& r = registry();
  std::vector<Count> gone;  // joined after the lock is released
  UsageStatus answer;
  {
    std::lock_guard lock(r.mutex);
    const std::weak_ptr<const void> key = set;
    auto it = r.counts.begin();
    while (it != r.counts.end()) {
      if (it->set.expired()) {
        gone.push_back(std::move(*it));
        it = r.counts.erase(it);
      } else {
        ++it;
      }
    }
    auto found = std::find_if(r.counts.begin(), r.counts.end(), [&](const Count& c) { return same_set(c.set, key); });
    if (found != r.counts.end() && found->fingerprint == fingerprint) {
      bool done = false;
      {
        std::lock_guard slot_lock(found->slot->mutex);
        done = found->slot->done;
        answer.usage = found->slot->usage;
        if (done && !found->slot->error.empty() && !found->reported) {
          logger()->warn("sample usage could not be counted: {}", found->slot->error);
          found->reported = true;
        }
      }
      answer.computing = !done;
      if (done && found->thread.joinable()) found->thread.join();  // it has finished its work
      if (!done) answer.usage.reset();
      return answer;
    }
    if (found != r.counts.end()) {
      gone.push_back(std::move(*found));
      r.counts.erase(found);
    }

    Count c;
    c.set = key;
    c.fingerprint = fingerprint;
    c.slot = std::make_shared<Slot>();
    UsageComputer fn = r.computer ? r.computer : UsageComputer(compute_usage);
    try {
      c.thread = std::jthread([slot = c.slot, samples = snapshot(), fn = std::move(fn)](std::stop_token stop) {
        std::optional<Usage> usage;
        std::string error;
        try {
          usage = fn(samples, stop);
        } catch (const std::exception& e) {
          error = e.what();
          if (error.empty()) error = "unknown error";
        } catch (...) {
          error = "unknown error";
        }
        std::lock_guard slot_lock(slot->mutex);
        slot->usage = std::move(usage);
        slot->error = std::move(error);
        slot->done = true;
      });
      r.started.fetch_add(1);
      logger()->debug("counting the sample usage of a SET in the background");
      answer.computing = true;
    } catch (const std::system_error& e) {
      // No thread to be had: the figures come from the recorded sizes.
      logger()->warn("cannot start the sample usage count: {}", e.what());
      std::lock_guard slot_lock(c.slot->mutex);
      c.slot->done = true;
      c.reported = true;
      answer.computing = false;
    }
    r.counts.push_back(std::move(c));
  }
  return answer;
}

}  // namespace detail
}  // namespace vantor::formats::pcm
