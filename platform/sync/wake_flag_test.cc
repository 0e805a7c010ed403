#include "platform/sync/wake_flag.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tessaly::platform {
namespace {

using namespace std::chrono_literals;

// A Set before the wait, during it, or as its time runs out is never lost: each is taken by
// the one wait it was meant for, and a wait that timed out leaves the flag clear.
TEST(WakeFlagTest, EachSetWakesOneWaitAndNoneIsLost) {
  WakeFlag flag;
  EXPECT_FALSE(flag.WaitFor(1ms));
  flag.Set();
  EXPECT_TRUE(flag.WaitFor(0ns));   // set before the wait
  EXPECT_FALSE(flag.WaitFor(1ms));  // taken: clear again

  std::string handed;
  for (int round = 0; round < 200; ++round) {
    std::thread setter([&] {
      if (round % 2 == 0) std::this_thread::sleep_for(50us);  // the waiter is asleep by now
      handed = std::to_string(round);
      flag.Set();
    });
    if (round % 3 == 0) {
      flag.Wait();
    } else {
      ASSERT_TRUE(flag.WaitFor(10s));
    }
    EXPECT_EQ(handed, std::to_string(round));  // written before the Set, seen after the wait
    setter.join();
  }

  // A Set that comes as a short wait times out is kept for the next wait.
  for (int round = 0; round < 200; ++round) {
    std::thread setter([&] { flag.Set(); });
    const bool woken = flag.WaitFor(std::chrono::microseconds(round % 20));
    setter.join();
    if (!woken) {
      EXPECT_TRUE(flag.WaitFor(0ns)) << round;
    }
    EXPECT_FALSE(flag.WaitFor(0ns)) << round;
  }
}

}  // namespace
}  // namespace tessaly::platform
