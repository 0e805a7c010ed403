#include "server/connection/connection_threads.h"

#include <algorithm>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/sync/mutex.h"

namespace tessaly::server {

namespace {

// A parked thread's place: the work handed to it, and its own wake-up, so that handing a
// work wakes only the thread that takes it, and without the set's lock: the thread wakes to
// a work and not to a lock held by the one who woke it.
struct Slot {
  std::function<void()> work;  // written by whoever takes the slot out of `parked`
  std::binary_semaphore handed{0};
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
// the set closes (false; the thread is then no longer counted).
bool Park(State& state, Slot& slot) {
  std::chrono::milliseconds idle_time;
  {
    platform::MutexLock lock(state.mutex);
    if (state.closing) {
      --state.threads;
      return false;
    }
    state.parked.push_back(&slot);
    idle_time = state.idle_time;
  }
  if (!slot.handed.try_acquire_for(idle_time)) {
    platform::MutexLock lock(state.mutex);
    if (std::erase(state.parked, &slot) != 0) {
      --state.threads;
      return false;
    }
    // Taken out of `parked` as the wait ended: its work (or the close) is on its way.
    slot.handed.acquire();
  }
  if (slot.work) return true;
  platform::MutexLock lock(state.mutex);  // woken without a work: the set closed
  --state.threads;
  return false;
}

void ThreadMain(std::shared_ptr<State> state, std::function<void()> work) noexcept {
  Slot slot;
  for (;;) {
    RunWork(work);
    if (!Park(*state, slot)) return;
    work = std::move(slot.work);
    slot.work = nullptr;
  }
}

}  // namespace

ConnectionThreads::ConnectionThreads(std::chrono::milliseconds idle_time)
    : state_(std::make_shared<State>(idle_time)) {}

ConnectionThreads::~ConnectionThreads() {
  std::vector<Slot*> parked;
  {
    platform::MutexLock lock(state_->mutex);
    state_->closing = true;
    parked.swap(state_->parked);
  }
  for (Slot* slot : parked) slot->handed.release();  // each wakes without a work and ends
}

void ConnectionThreads::SetIdleTime(std::chrono::milliseconds idle_time) {
  platform::MutexLock lock(state_->mutex);
  state_->idle_time = idle_time;
}

bool ConnectionThreads::Run(std::function<void()> work) {
  Slot* slot = nullptr;
  {
    platform::MutexLock lock(state_->mutex);
    if (!state_->parked.empty()) {
      slot = state_->parked.back();
      state_->parked.pop_back();
    } else {
      ++state_->threads;
    }
  }
  if (slot != nullptr) {
    // The slot's thread waits for this release alone: nothing else touches the slot now.
    slot->work = std::move(work);
    slot->handed.release();
    return true;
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
