#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tessaly::platform {

// A flag one thread sets to wake the one thread that waits for it. The waiter sleeps in the
// kernel at once, without spinning or yielding first (a thread parked for the next connection
// would otherwise take a processor from those that serve one), and setting the flag wakes it
// only when it sleeps. Everything written before Set is seen after the Wait that returns it.
// One waiter at a time; at most one Set for each wait.
class WakeFlag {
 public:
  // Sets the flag and wakes the waiter when it sleeps.
  void Set();
  // Waits until the flag is set and clears it: true, or false when `timeout` passed first
  // (the flag is then clear, and a Set from now on is kept for the next wait).
  bool WaitFor(std::chrono::nanoseconds timeout);
  // Waits without a time limit.
  void Wait();

 private:
  bool WaitUntil(const std::chrono::steady_clock::time_point* deadline);

  static constexpr std::uint32_t kClear = 0, kSet = 1, kSleeping = 2;
  std::atomic<std::uint32_t> state_{kClear};
};

}  // namespace tessaly::platform
