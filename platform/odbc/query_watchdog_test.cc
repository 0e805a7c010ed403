/*
 * Runs the watchdog on real threads with limits of a few milliseconds, and of an hour where no
 * cancel is due. The cancels signal through promises or counters that the test body reads. Each
 * test declares the watchdog first and its watches after what their cancels capture, so that
 * leaving early ends the watches before either goes.
 */
#include "platform/odbc/query_watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace tessaly::platform {
namespace {

using std::chrono::milliseconds;

// Waits for `done` with a generous bound; the watchdog's timing itself is not measured.
bool Arrives(std::future<void>& done) {
  return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST(QueryWatchdogTest, CancelsOnlyTheWatchesThatOutliveTheirLimit) {
  QueryWatchdog watchdog;
  std::promise<void> cancelled;
  std::future<void> done = cancelled.get_future();
  std::atomic<int> cancels_of_long{0};
  auto long_running = watchdog.Start(milliseconds(20), [&] { cancelled.set_value(); });
  auto ended_in_time = watchdog.Start(std::chrono::hours(1), [&] { ++cancels_of_long; });
  ended_in_time->End();
  ASSERT_TRUE(Arrives(done));
  EXPECT_TRUE(long_running->cancelled());
  EXPECT_FALSE(ended_in_time->cancelled());
  long_running->End();
  long_running->End();  // idempotent
  EXPECT_TRUE(long_running->cancelled());
  EXPECT_EQ(cancels_of_long, 0);
}

TEST(QueryWatchdogTest, EndWaitsForARunningCancelAndNoCancelFollowsIt) {
  QueryWatchdog watchdog;
  std::promise<void> entered;
  std::future<void> cancel_running = entered.get_future();
  std::atomic<bool> cancel_finished{false};
  // The sleep keeps the cancel running while End is called; an End that did not wait would return
  // before the flag is set.
  auto watch = watchdog.Start(milliseconds(1), [&] {
    entered.set_value();
    std::this_thread::sleep_for(milliseconds(50));
    cancel_finished = true;
  });
  ASSERT_TRUE(Arrives(cancel_running));
  watch->End();
  // The statement may be freed now: the cancel that used it has returned.
  EXPECT_TRUE(cancel_finished);
}

// A driver's cancel may wait on a database server that never answers.
TEST(QueryWatchdogTest, ACancelThatDoesNotReturnHoldsUpNoOtherCancel) {
  QueryWatchdog watchdog;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto stuck = watchdog.Start(milliseconds(1), [released] { released.wait(); });
  std::promise<void> cancelled;
  std::future<void> done = cancelled.get_future();
  auto next = watchdog.Start(milliseconds(20), [&] { cancelled.set_value(); });
  // Not an ASSERT: returning here would destroy `stuck` before the release, and its End would wait
  // forever for the cancel.
  EXPECT_TRUE(Arrives(done));
  next->End();
  release.set_value();
  stuck->End();
  EXPECT_TRUE(stuck->cancelled());
}

TEST(QueryWatchdogTest, AnEarlierDeadlineStartedLaterIsNotHeldUpByALaterOne) {
  QueryWatchdog watchdog;
  auto far = watchdog.Start(std::chrono::hours(1), [] {});
  std::promise<void> cancelled;
  std::future<void> done = cancelled.get_future();
  // Its deadline lies before the hour the thread may already be sleeping towards, so Start has to
  // wake it.
  auto near = watchdog.Start(milliseconds(10), [&] { cancelled.set_value(); });
  EXPECT_TRUE(Arrives(done));
  near->End();
  far->End();
  EXPECT_FALSE(far->cancelled());
}

TEST(QueryWatchdogTest, AfterEndACancelHasRunExactlyWhenTheWatchSaysSo) {
  QueryWatchdog watchdog;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // A plain int is enough: End takes the mutex the cancel ran under, so the read below comes
        // after the increment.
        int calls = 0;
        // Limits of 0, 1 and 2 ms (t = 7, i = 4 gives 11 % 3 = 2) let End race the cancel; 0 is
        // due at once.
        auto watch = watchdog.Start(milliseconds((i + t) % 3), [&calls] { ++calls; });
        if (i % 2 == 0) std::this_thread::yield();
        watch->End();
        if (calls != (watch->cancelled() ? 1 : 0)) ++mismatches;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace tessaly::platform
