#include "server/connection/connection_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/connection_test_support.h"

namespace tessaly::server {
namespace {

using namespace std::chrono_literals;
using testing::WaitFor;

// Runs a work that records its thread and waits until the test lets it go.
class Works {
 public:
  explicit Works(ConnectionThreads& threads) : threads_(threads) {}
  // Lets the works go and waits until each is done with this object.
  ~Works() {
    Release();
    EXPECT_TRUE(WaitFor([this] { return done_ == runs(); }));
  }

  void Run() {
    ASSERT_TRUE(threads_.Run([this] {
      {
        std::lock_guard lock(mutex_);
        ++runs_;
      }
      gate_.wait();
      ++done_;
    }));
  }
  void Release() {
    if (!std::exchange(released_, true)) gate_.count_down();
  }
  int runs() {
    std::lock_guard lock(mutex_);
    return runs_;
  }

 private:
  ConnectionThreads& threads_;
  std::latch gate_{1};
  bool released_ = false;
  std::mutex mutex_;
  int runs_ = 0;
  std::atomic<int> done_{0};
};

TEST(ConnectionThreadsTest, GrowsWithTheWorksRunAtOnceAndReusesParkedThreads) {
  ConnectionThreads threads;
  {
    Works works(threads);
    for (int i = 0; i < 4; ++i) works.Run();
    ASSERT_TRUE(WaitFor([&] { return works.runs() == 4; }));
    EXPECT_EQ(threads.threads(), 4u);
    EXPECT_EQ(threads.parked(), 0u);
    works.Release();
    ASSERT_TRUE(WaitFor([&] { return threads.parked() == 4; }));
  }
  // The same four threads take the next works, none is started.
  Works again(threads);
  for (int i = 0; i < 4; ++i) again.Run();
  ASSERT_TRUE(WaitFor([&] { return again.runs() == 4; }));
  EXPECT_EQ(threads.threads(), 4u);
  again.Release();
  EXPECT_TRUE(WaitFor([&] { return threads.parked() == 4; }));
}

TEST(ConnectionThreadsTest, OneWorkAfterAnotherRunsOnOneThread) {
  ConnectionThreads threads;
  std::set<std::thread::id> ids;
  for (int i = 0; i < 5; ++i) {
    std::promise<std::thread::id> ran;
    ASSERT_TRUE(threads.Run([&] { ran.set_value(std::this_thread::get_id()); }));
    ids.insert(ran.get_future().get());
    ASSERT_TRUE(WaitFor([&] { return threads.parked() == 1; }));
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_EQ(threads.threads(), 1u);
}

TEST(ConnectionThreadsTest, ParkedThreadsEndAfterTheIdleTime) {
  ConnectionThreads threads(50ms);
  {
    Works works(threads);
    for (int i = 0; i < 3; ++i) works.Run();
    ASSERT_TRUE(WaitFor([&] { return works.runs() == 3; }));
  }
  EXPECT_TRUE(WaitFor([&] { return threads.threads() == 0; }));
  EXPECT_EQ(threads.parked(), 0u);
  // A new work starts a thread again.
  std::promise<void> ran;
  ASSERT_TRUE(threads.Run([&] { ran.set_value(); }));
  ran.get_future().get();
}

TEST(ConnectionThreadsTest, AWorkThatThrowsEndsOnlyItself) {
  ConnectionThreads threads;
  std::promise<std::thread::id> threw;
  ASSERT_TRUE(threads.Run([&] {
    threw.set_value(std::this_thread::get_id());
    throw std::runtime_error("work failed");
  }));
  const std::thread::id first = threw.get_future().get();
  ASSERT_TRUE(WaitFor([&] { return threads.parked() == 1; }));
  std::promise<std::thread::id> next;
  ASSERT_TRUE(threads.Run([&] { next.set_value(std::this_thread::get_id()); }));
  EXPECT_EQ(next.get_future().get(), first);
}

}  // namespace
}  // namespace tessaly::server
