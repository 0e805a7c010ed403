#include "platform/sync/wake_flag.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace tessaly::platform {
namespace {

// Sleeps while `word` holds `expected`, for `timeout` at most (none: no limit). Returns on a
// wake, a signal or a value that already differs, as the caller checks the word again.
void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* timeout) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
}

}  // namespace

void WakeFlag::Set() {
  if (state_.exchange(kSet, std::memory_order_acq_rel) == kSleeping) FutexWakeOne(state_);
}

bool WakeFlag::WaitFor(std::chrono::nanoseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  return WaitUntil(&deadline);
}

void WakeFlag::Wait() { WaitUntil(nullptr); }

bool WakeFlag::WaitUntil(const std::chrono::steady_clock::time_point* deadline) {
  std::uint32_t state = state_.load(std::memory_order_acquire);
  for (;;) {
    if (state == kSet) {
      // Only the waiter writes after a Set, and no second Set comes before the next wait.
      state_.store(kClear, std::memory_order_relaxed);
      return true;
    }
    if (state == kClear &&
        !state_.compare_exchange_weak(state, kSleeping, std::memory_order_acq_rel)) {
      continue;  // `state` now holds what the flag held
    }
    timespec left{};
    if (deadline != nullptr) {
      const auto remaining = *deadline - std::chrono::steady_clock::now();
      if (remaining <= std::chrono::nanoseconds::zero()) {
        state = kSleeping;
        if (state_.compare_exchange_strong(state, kClear, std::memory_order_acq_rel)) {
          return false;
        }
        continue;  // set as the time ran out
      }
      const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining);
      left.tv_sec = static_cast<std::time_t>(nanoseconds.count() / 1000000000);
      left.tv_nsec = static_cast<long>(nanoseconds.count() % 1000000000);
    }
    FutexWait(state_, kSleeping, deadline != nullptr ? &left : nullptr);
    state = state_.load(std::memory_order_acquire);
  }
}

}  // namespace tessaly::platform
