#include "platform/odbc/query_watchdog.h"

#include <vector>

namespace tessaly::platform {

struct QueryWatchdog::Watch::State {
  QueryWatchdog* owner;
  std::function<void()> cancel;
  // Both under the owner's mutex_ (the analysis cannot name it from here).
  std::multimap<Clock::time_point, std::shared_ptr<State>>::iterator entry;
  bool scheduled = true;
  // Held while the cancel runs, so that End waits for it.
  mutable Mutex cancel_mutex;
  bool ended GUARDED_BY(cancel_mutex) = false;
  bool cancelled GUARDED_BY(cancel_mutex) = false;
};

void QueryWatchdog::Watch::End() {
  if (!state_) return;
  {
    MutexLock lock(state_->owner->mutex_);
    if (state_->scheduled) {
      state_->owner->deadlines_.erase(state_->entry);
      state_->scheduled = false;
    }
  }
  MutexLock lock(state_->cancel_mutex);
  state_->ended = true;
}

bool QueryWatchdog::Watch::cancelled() const {
  if (!state_) return false;
  MutexLock lock(state_->cancel_mutex);
  return state_->cancelled;
}

QueryWatchdog::QueryWatchdog() = default;

QueryWatchdog::~QueryWatchdog() {
  std::thread thread;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    thread.swap(thread_);
  }
  changed_.notify_all();
  if (thread.joinable()) thread.join();
}

std::unique_ptr<QueryWatchdog::Watch> QueryWatchdog::Start(Clock::duration limit,
                                                           std::function<void()> cancel) {
  auto state = std::make_shared<Watch::State>();
  state->owner = this;
  state->cancel = std::move(cancel);
  bool sooner;
  {
    MutexLock lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
    state->entry = deadlines_.emplace(Clock::now() + limit, state);
    sooner = state->entry->first < wakes_at_;
  }
  if (sooner) changed_.notify_all();
  return std::unique_ptr<Watch>(new Watch(std::move(state)));
}

bool QueryWatchdog::TakeDue(std::vector<std::shared_ptr<Watch::State>>* due) {
  const Clock::time_point now = Clock::now();
  for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= now;) {
    it->second->scheduled = false;
    due->push_back(std::move(it->second));
    it = deadlines_.erase(it);
  }
  return !due->empty();
}

void QueryWatchdog::Run() {
  for (;;) {
    std::vector<std::shared_ptr<Watch::State>> due;
    {
      MutexLock lock(mutex_);
      while (!stopping_ && !TakeDue(&due)) {
        if (deadlines_.empty()) {
          wakes_at_ = Clock::time_point::max();
          changed_.wait(mutex_);
        } else {
          // The earliest deadline may since have ended; waking for it costs one spurious turn.
          wakes_at_ = deadlines_.begin()->first;
          // A copy: the wait reads it with the lock released.
          const Clock::time_point next = wakes_at_;
          changed_.wait_until(mutex_, next);
        }
      }
      if (stopping_) return;
    }
    // A cancel may take as long as its driver likes: the MariaDB driver opens a connection
    // of its own to the statement's database server, which the client chose and which may
    // never answer. So each runs on a thread of its own, and no cancel waits for another.
    // The thread touches the watchdog only while it holds the watch's cancel_mutex before
    // the watch ended, and every watch ends before the watchdog goes.
    for (std::shared_ptr<Watch::State>& state : due) {
      std::thread([state = std::move(state)] {
        MutexLock cancel_lock(state->cancel_mutex);
        if (!state->ended) {
          state->cancelled = true;
          state->owner->cancelled_.fetch_add(1, std::memory_order_relaxed);
          state->cancel();
        }
      }).detach();
    }
  }
}

}  // namespace tessaly::platform
