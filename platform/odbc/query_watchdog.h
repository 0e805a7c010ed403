#pragma once

// The gateway's own limit on a statement's running time. Some drivers ignore the query time
// limit they are given (the SQLite and MariaDB drivers run a CPU-bound query for as long as it
// takes), so every statement with a limit is watched: once its time has passed, a thread of
// its own calls the statement's cancel (one cancel that never returns holds up no other), and
// the thread that runs the statement gets the driver's failure back and is free again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/sync/mutex.h"

namespace tessaly::platform {

class QueryWatchdog {
 public:
  using Clock = std::chrono::steady_clock;

  // The watch of one statement, from its execute to its last fetch. Ending it (End, or
  // destroying it) guarantees that the cancel is not running and will never run, so the
  // statement may be freed afterwards.
  class Watch {
   public:
    ~Watch() { End(); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // Idempotent. Waits only for a cancel of this statement that is already running.
    void End();
    // True once the cancel was called (it stays true after End).
    bool cancelled() const;

   private:
    friend class QueryWatchdog;
    struct State;
    explicit Watch(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // The watching thread starts with the first watch, so that a process makes it only once
  // its other threads' signal masks are in place.
  QueryWatchdog();
  // Stops the watching thread. Every watch must have ended before.
  ~QueryWatchdog();
  QueryWatchdog(const QueryWatchdog&) = delete;
  QueryWatchdog& operator=(const QueryWatchdog&) = delete;

  // Calls `cancel` once, on a thread of its own, when `limit` has passed and the watch has
  // not ended by then. `cancel` must not throw.
  std::unique_ptr<Watch> Start(Clock::duration limit, std::function<void()> cancel);

  // How many statements it has cancelled so far.
  std::uint64_t Cancelled() const { return cancelled_.load(std::memory_order_relaxed); }

 private:
  void Run();
  // Moves the watches whose deadline has passed into `due`; whether there were any.
  bool TakeDue(std::vector<std::shared_ptr<Watch::State>>* due) REQUIRES(mutex_);

  Mutex mutex_;
  std::condition_variable_any changed_;
  // Deadlines of the running watches, earliest first; an ended watch leaves it at once.
  std::multimap<Clock::time_point, std::shared_ptr<Watch::State>> deadlines_ GUARDED_BY(mutex_);
  // When the watching thread wakes next by itself: a new watch wakes it only when its
  // deadline comes earlier, so that a steady stream of statements costs no wake-up each.
  Clock::time_point wakes_at_ GUARDED_BY(mutex_) = Clock::time_point::max();
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::atomic<std::uint64_t> cancelled_{0};
  std::thread thread_ GUARDED_BY(mutex_);
};

}  // namespace tessaly::platform
