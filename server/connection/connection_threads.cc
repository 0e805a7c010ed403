#include "server/connection/connection_threads.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"

namespace tessaly::server {

namespace {

// A parked thread's place: the work handed to it, and its own wake-up, so that handing a
// work wakes only the thread that takes it.
struct Slot {
  std::function<void()> work;
  std::condition_variable_any handed;
};

}  // namespace

// Shared by the set and its threads, so that a thread still running when the set is gone
// finds it.
struct ConnectionThreads::State {
  explicit State(std::chrono::milliseconds idle) : idle_time(idle) {}

  mutable platform::Mutex mutex;
  std::chrono::milliseconds idle_time GUARDED_BY(mutex);
  std::vector<Slot*> parked GUARDED_BY(mutex);  // last parked last
  std::size_t threads GUARDED_BY(mutex) = 0;
  bool closing GUARDED_BY(mutex) = false;
};

namespace {

using State = ConnectionThreads::State;

void RunWork(std::function<void()>& work) noexcept {
  try {
    work();
  } catch (...) {
  }
  work = nullptr;  // what the work holds goes before the thread parks
}

// Parks until a work is handed over (true, the work in `slot`), or the idle time passes or
// the set closes (false).
bool Park(State& state, Slot& slot) REQUIRES(state.mutex) {
  if (state.closing) return false;
  state.parked.push_back(&slot);
  const auto deadline = std::chrono::steady_clock::now() + state.idle_time;
  while (!slot.work && !state.closing) {
    if (slot.handed.wait_until(state.mutex, deadline) == std::cv_status::timeout) break;
  }
  if (slot.work) return true;  // a work handed over just as the wait ended is still run
  std::erase(state.parked, &slot);
  return false;
}

void ThreadMain(std::shared_ptr<State> state, std::function<void()> work) noexcept {
  Slot slot;
  for (;;) {
    RunWork(work);
    platform::MutexLock lock(state->mutex);
    if (!Park(*state, slot)) {
      --state->threads;
      return;
    }
    work = std::move(slot.work);
    slot.work = nullptr;
  }
}

}  // namespace

ConnectionThreads::ConnectionThreads(std::chrono::milliseconds idle_time)
    : state_(std::make_shared<State>(idle_time)) {}

ConnectionThreads::~ConnectionThreads() {
  platform::MutexLock lock(state_->mutex);
  state_->closing = true;
  for (Slot* slot : state_->parked) slot->handed.notify_one();
  state_->parked.clear();
}

void ConnectionThreads::SetIdleTime(std::chrono::milliseconds idle_time) {
  platform::MutexLock lock(state_->mutex);
  state_->idle_time = idle_time;
}

bool ConnectionThreads::Run(std::function<void()> work) {
  {
    platform::MutexLock lock(state_->mutex);
    if (!state_->parked.empty()) {
      Slot* slot = state_->parked.back();
      state_->parked.pop_back();
      slot->work = std::move(work);
      slot->handed.notify_one();
      return true;
    }
    ++state_->threads;
  }
  try {
    std::thread(ThreadMain, state_, std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    platform::MutexLock lock(state_->mutex);
    --state_->threads;
    return false;
  }
}

std::size_t ConnectionThreads::threads() const {
  platform::MutexLock lock(state_->mutex);
  return state_->threads;
}

std::size_t ConnectionThreads::parked() const {
  platform::MutexLock lock(state_->mutex);
  return state_->parked.size();
}

}  // namespace tessaly::server
