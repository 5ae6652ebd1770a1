/*
 * Tests LoadJob, which runs a SET loader for one folder on a thread of its own. It publishes
 * progress while the loader runs, and take() hands out the finished outcome once. A loader's
 * result, its exception, or LoadStopped after cancel() all become that outcome, kept as a set or
 * an exception_ptr. Without a loader function the job uses a default reader, which fails with
 * OperationError on a missing folder. Destroying a running job requests a stop and waits for the
 * thread.
 */
#include "vantor/set_loader.h"

#include <atomic>
#include <chrono>
#include <latch>
#include <thread>

#include <gtest/gtest.h>

#include "vantor/operations.h"

namespace vantor::set_loader {
namespace {

using formats::set_reader::LoadOptions;
using formats::set_reader::LoadStopped;
using set_store::SetStore;

// Spins with no time limit, so a job that never finishes hangs the test instead of failing it.
void wait_until(const std::function<bool()>& ready) {
  while (!ready()) std::this_thread::yield();
}

TEST(set_loader_test, the_result_and_progress_come_through_the_slot_once) {
  // reported lets the test read progress while the loader is blocked; go_on then lets the loader
  // finish.
  std::latch reported(1), go_on(1);
  LoadJob job("/x/GIG.SET", [&](const std::string& folder, const LoadOptions& o) {
    o.progress(40, "Pads");
    reported.count_down();
    go_on.wait();
    return std::make_shared<SetStore>(SetStore{.name = folder});
  });
  EXPECT_EQ(job.folder(), "/x/GIG.SET");
  reported.wait();
  EXPECT_EQ(job.progress(), (Progress{.pct = 40, .stage = "Pads"}));
  EXPECT_FALSE(job.done());
  // Before the loader returns, take() gives nothing and consumes nothing.
  EXPECT_FALSE(job.take());
  go_on.count_down();
  wait_until([&] { return job.done(); });
  auto outcome = job.take();
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->set);
  // The loader received the folder given to the job.
  EXPECT_EQ(outcome->set->name, "/x/GIG.SET");
  EXPECT_FALSE(outcome->error);
  EXPECT_FALSE(job.take());  // taken once
}

TEST(set_loader_test, failures_and_stops_are_kept_as_the_outcome) {
  // No loader is given, so the job runs its default reader on a folder that does not exist.
  LoadJob missing("/no/such/folder.SET");
  wait_until([&] { return missing.done(); });
  auto outcome = missing.take();
  ASSERT_TRUE(outcome && outcome->error);
  EXPECT_FALSE(outcome->set);
  EXPECT_THROW(std::rethrow_exception(outcome->error), operations::OperationError);

  std::latch started(1);
  // This loader ignores nothing but the stop token, and it returns a set once the stop arrives.
  LoadJob slow("/x/BIG.SET", [&](const std::string&, const LoadOptions& o) {
    started.count_down();
    wait_until([&] { return o.stop.stop_requested(); });
    return std::make_shared<SetStore>();  // a result after the stop is dropped
  });
  started.wait();
  // cancel() must request the stop on the token passed to the loader, or the wait above would
  // never end.
  slow.cancel();
  wait_until([&] { return slow.done(); });
  outcome = slow.take();
  ASSERT_TRUE(outcome && outcome->error);
  EXPECT_FALSE(outcome->set);
  // The stop wins over the returned set: the outcome holds LoadStopped and no set.
  EXPECT_THROW(std::rethrow_exception(outcome->error), LoadStopped);
}

TEST(set_loader_test, destroying_a_running_job_stops_and_joins_its_thread) {
  std::atomic<bool> finished = false;
  std::latch started(1);
  {
    // The loader only returns after a stop request, so leaving the scope ends without hanging only
    // if the destructor requests the stop before joining.
    LoadJob job("/x/BIG.SET", [&](const std::string&, const LoadOptions& o) -> std::shared_ptr<SetStore> {
      started.count_down();
      wait_until([&] { return o.stop.stop_requested(); });
      finished = true;
      throw LoadStopped("stopped");
    });
    started.wait();
  }
  // finished is set by the loader thread, so seeing it true shows that the thread ran to its end
  // before the job was gone.
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vantor::set_loader
