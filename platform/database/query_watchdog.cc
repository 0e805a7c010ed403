/*
 * Runs a callback when a time limit passes, unless its watch is ended first. Start files a State
 * under its deadline; a single thread sleeps until the earliest one, takes out what is due and
 * runs the callbacks. The map's lock and a State's cancel_mutex are never held together, so a slow
 * callback delays neither Start nor other watches' End.
 */
#include "platform/database/query_watchdog.h"

#include <vector>

namespace tessaly::platform {

struct QueryWatchdog::Watch::State {
  QueryWatchdog* owner;
  std::function<void()> cancel;
  // Valid only while `scheduled` is true, as erasing the entry invalidates it.
  std::multimap<Clock::time_point, std::shared_ptr<State>>::iterator entry;  // owner's lock
  bool scheduled = true;                                                     // owner's lock
  // Held while the cancel runs, so that End waits for it; guards `ended` and `cancelled`.
  mutable std::mutex cancel_mutex;
  bool ended = false;
  bool cancelled = false;
};

void QueryWatchdog::Watch::End() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->owner->mutex_);
    if (state_->scheduled) {
      state_->owner->deadlines_.erase(state_->entry);
      state_->scheduled = false;
    }
  }
  // Waits out a callback in progress; once `ended` is set, none can start.
  std::lock_guard lock(state_->cancel_mutex);
  state_->ended = true;
}

bool QueryWatchdog::Watch::cancelled() const {
  if (!state_) return false;
  std::lock_guard lock(state_->cancel_mutex);
  return state_->cancelled;
}

QueryWatchdog::QueryWatchdog() : thread_([this] { Run(); }) {}

QueryWatchdog::~QueryWatchdog() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so Run cannot miss it between its check and its wait.
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

std::unique_ptr<QueryWatchdog::Watch> QueryWatchdog::Start(Clock::duration limit,
                                                           std::function<void()> cancel) {
  auto state = std::make_shared<Watch::State>();
  state->owner = this;
  state->cancel = std::move(cancel);
  bool earliest;
  {
    std::lock_guard lock(mutex_);
    state->entry = deadlines_.emplace(Clock::now() + limit, state);
    // With the thread asleep until 5 s, a deadline at 3 s must wake it; one at 9 s need not.
    earliest = state->entry == deadlines_.begin();
  }
  if (earliest) changed_.notify_all();
  return std::unique_ptr<Watch>(new Watch(std::move(state)));
}

void QueryWatchdog::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (stopping_) return;
    if (deadlines_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const Clock::time_point next = deadlines_.begin()->first;
    if (Clock::now() < next) {
      changed_.wait_until(lock, next);
      continue;
    }
    std::vector<std::shared_ptr<Watch::State>> due;
    for (auto it = deadlines_.begin(); it != deadlines_.end() && it->first <= Clock::now();) {
      it->second->scheduled = false;
      due.push_back(std::move(it->second));
      it = deadlines_.erase(it);
    }
    // A cancel may take a while (a driver may open a connection of its own for it); other
    // watches start and end meanwhile.
    lock.unlock();
    for (const std::shared_ptr<Watch::State>& state : due) {
      std::lock_guard cancel_lock(state->cancel_mutex);
      // End may have come after the entry was taken out but before this lock.
      if (!state->ended) {
        state->cancelled = true;
        state->cancel();
      }
    }
    lock.lock();
  }
}

QueryWatchdog& ProcessQueryWatchdog() {
  // Never deleted, so no destructor joins the thread at exit.
  static QueryWatchdog* const watchdog = new QueryWatchdog;
  return *watchdog;
}

}  // namespace tessaly::platform
