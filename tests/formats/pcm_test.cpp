/*
 * Tests compute_usage, which sums sample sizes from a list of SampleSource records. It also tests
 * usage_for_set, which runs that count in the background for a SetStore and keeps the result. Gate
 * is installed as the count through set_usage_computer, so a test decides when a count may finish
 * and can see whether it was asked to stop. UsageForSet's TearDown clears the cache and restores
 * the default count, so no count or computer carries into the next test. counts_started shows how
 * many background counts have begun, which proves repeated calls share one count.
 */
#include "vantor/formats/pcm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/testing.h"
#include "vantor/set_store.h"

namespace vantor::formats::pcm {
namespace {

using set_store::SampleFile;
using set_store::SetStore;
using namespace std::chrono_literals;

// A count that waits until the test opens the gate (or a stop is requested).
class Gate {
 public:
  // Setting open_ under m_ means a count between its check and its wait still sees the change when
  // woken.
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  // The computer: waits, then counts for real.
  UsageComputer computer() {
    // The lambda captures this, so the Gate must outlive every count that runs it.
    return [this](const std::vector<SampleSource>& samples, std::stop_token stop) {
      // Registered before the lock is taken: it runs at once when the stop
      // came first.
      std::stop_callback wake(stop, [this] {
        std::lock_guard l(m_);
        cv_.notify_all();
      });
      std::unique_lock lock(m_);
      // The predicate is checked again on every wake, so only an open gate or a stop ends the
      // wait.
      cv_.wait(lock, [&] { return open_ || stop.stop_requested(); });
      if (stop.stop_requested()) stopped_.store(true);
      ++runs_;
      // Still counts after a stop; per stops_early_when_asked, a stopped token yields an empty
      // Usage.
      return compute_usage(samples, stop);
    };
  }
  bool stopped() const { return stopped_.load(); }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
  std::atomic<bool> stopped_{false};
  int runs_ = 0;
};

class UsageForSet : public ::testing::Test {
 protected:
  void TearDown() override {
    // Clearing the cache first stops counts that may still be running this test's computer.
    reset_usage_cache();
    set_usage_computer({});
  }
  // Asks until the count is done (at most two seconds).
  static UsageStatus settle(const std::shared_ptr<SetStore>& s) {
    // Polls up to 400 times at 5 ms, then returns whatever status it has, still computing or not.
    UsageStatus st = usage_for_set(s);
    for (int i = 0; i < 400 && st.computing; ++i) {
      std::this_thread::sleep_for(5ms);
      st = usage_for_set(s);
    }
    return st;
  }
  static std::shared_ptr<SetStore> set_with(std::vector<SampleFile> samples) {
    auto s = std::make_shared<SetStore>();
    s->samples = std::move(samples);
    return s;
  }
};

TEST(ComputeUsage, adds_pcm_and_kmp_sizes_counts_pcm_and_estimates_preload) {
  const std::vector<SampleSource> samples = {
      {.path = "", .kind = "PCM", .size = 1000},
      {.path = "", .kind = "PCM", .size = 9000},
      {.path = "", .kind = "KMP", .size = 500},
      {.path = "", .kind = "WAV", .size = 7777},   // other kinds do not count
      {.path = "", .kind = "PCM", .size = -20},    // a broken record counts as 0 bytes
  };
  // 1000 + 9000 + 500 = 10500 used; the three PCM records are counted, the broken one included,
  // while WAV adds nothing.
  EXPECT_EQ(compute_usage(samples),
            (Usage{.used = 10500, .sample_count = 3, .noref = 0, .preload = 1000 + PRELOAD_BYTES_PER_SAMPLE}));
  EXPECT_EQ(compute_usage({}), Usage{});
}

TEST(ComputeUsage, size_on_disk_wins_over_the_recorded_one_and_missing_files_keep_theirs) {
  vantor::testing::TempDir dir;
  vantor::testing::write_file(dir / "A.PCM", std::string(300, 'x'));
  const std::vector<SampleSource> samples = {
      {.path = (dir / "A.PCM").string(), .kind = "PCM", .size = 99999},
      {.path = (dir / "GONE.PCM").string(), .kind = "PCM", .size = 40},
      {.path = dir.path().string(), .kind = "KMP", .size = 60},  // a folder is no file
  };
  // A.PCM counts its 300 bytes on disk, GONE.PCM keeps its recorded 40, and the folder keeps its
  // 60: 400 used, two PCM samples.
  EXPECT_EQ(compute_usage(samples), (Usage{.used = 400, .sample_count = 2, .preload = 340}));
}

TEST(ComputeUsage, stops_early_when_asked) {
  std::stop_source src;
  src.request_stop();
  // A stop requested before the call gives an empty Usage.
  EXPECT_EQ(compute_usage({{.kind = "PCM", .size = 10}}, src.get_token()), Usage{});
}

TEST_F(UsageForSet, no_set_gives_nothing_and_is_not_computing) {
  EXPECT_EQ(usage_for_set(std::shared_ptr<SetStore>{}), UsageStatus{});
}

TEST_F(UsageForSet, answers_at_once_while_counting_then_gives_the_record_and_counts_once) {
  Gate gate;
  set_usage_computer(gate.computer());
  auto s = set_with({{.kind = "PCM", .size = 2000}, {.kind = "KMP", .size = 100}});
  const int64_t before = counts_started();

  // While the gate is shut, every call returns at once as computing with no usage, and all three
  // share one count.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(usage_for_set(s), (UsageStatus{.usage = std::nullopt, .computing = true}));
  EXPECT_EQ(counts_started(), before + 1);

  gate.open();
  const auto done = settle(s);
  EXPECT_FALSE(done.computing);
  EXPECT_EQ(done.usage, (Usage{.used = 2100, .sample_count = 1, .preload = 2000}));
  // The finished record is then served from the cache without a new count.
  EXPECT_EQ(usage_for_set(s), done);
  EXPECT_EQ(counts_started(), before + 1);
}

TEST_F(UsageForSet, a_changed_sample_list_is_counted_again_and_sets_are_told_apart_by_identity) {
  auto s = set_with({{.kind = "PCM", .size = 10}});
  // twin has equal records but is a different SET, so it gets its own count.
  auto twin = set_with({{.kind = "PCM", .size = 10}});  // equal records, another SET
  const int64_t before = counts_started();
  EXPECT_EQ(settle(s).usage->used, 10);
  EXPECT_EQ(settle(twin).usage->used, 10);
  EXPECT_EQ(counts_started(), before + 2);

  s->samples.push_back({.kind = "PCM", .size = 5});
  const auto again = usage_for_set(s);
  EXPECT_TRUE(again.computing);
  EXPECT_FALSE(again.usage.has_value());  // the old record no longer fits the SET
  EXPECT_EQ(settle(s).usage, (Usage{.used = 15, .sample_count = 2, .preload = 15}));
  EXPECT_EQ(counts_started(), before + 3);

  // A change in place is told by the list's version.
  s->samples[1].size = 7;
  s->samples_changed();
  EXPECT_TRUE(usage_for_set(s).computing);
  // The edited size is picked up by a fresh count, and settling again reuses it.
  EXPECT_EQ(settle(s).usage->used, 17);
  EXPECT_EQ(counts_started(), before + 4);
  EXPECT_EQ(settle(s).usage->used, 17);
  EXPECT_EQ(counts_started(), before + 4);
}

TEST_F(UsageForSet, a_failing_count_ends_without_a_record) {
  set_usage_computer([](const std::vector<SampleSource>&, std::stop_token) -> Usage {
    throw std::runtime_error("cannot read RAM.KMP");
  });
  auto s = set_with({{.kind = "PCM", .size = 10}});
  // A throwing count ends as not computing with no usage, and a later call gives the same status.
  EXPECT_EQ(settle(s), (UsageStatus{.usage = std::nullopt, .computing = false}));
  EXPECT_EQ(usage_for_set(s), (UsageStatus{.usage = std::nullopt, .computing = false}));
}

TEST_F(UsageForSet, the_count_of_a_set_that_is_gone_is_stopped_and_joined) {
  Gate gate;
  set_usage_computer(gate.computer());
  auto s = set_with({{.kind = "PCM", .size = 10}});
  EXPECT_TRUE(usage_for_set(s).computing);
  // Dropping the last pointer to the SET leaves its count running behind a shut gate.
  s.reset();
  // The next call, for any SET, stops and joins the orphaned count.
  auto other = set_with({});
  usage_for_set(other);
  EXPECT_TRUE(gate.stopped());
  gate.open();
  reset_usage_cache();  // the other count ends before the gate goes
}

TEST_F(UsageForSet, reset_stops_running_counts) {
  Gate gate;
  set_usage_computer(gate.computer());
  auto s = set_with({{.kind = "PCM", .size = 10}});
  EXPECT_TRUE(usage_for_set(s).computing);
  // The count can only end through the stop here, and the check right after shows the stop had
  // reached it when reset returned.
  reset_usage_cache();
  EXPECT_TRUE(gate.stopped());
}

}  // namespace
}  // namespace vantor::formats::pcm
