#pragma once

// The gateway's pool of open ODBC connections. A connection that a request is done with is
// reset (PooledConnection::Reset) and kept idle for up to PoolSettings::idle_seconds; the next
// request with the byte-identical connection string (credentials included) takes it instead
// of connecting. A connection is never handed to another connection string.
//
// Before a kept connection is handed out it is checked: SQL_ATTR_CONNECTION_DEAD, and a cheap
// query when it has been idle longer than its driver's check_after_idle (kCheckAfterIdle for
// a driver the table does not know); a dead one is closed and the next
// one (or a new connect) is taken, so that a restarted database costs no request an error.
// A connection whose request failed with a connection-class error, or whose reset fails, is
// closed, not kept. Idle connections past their time are closed by the pool's own thread.
//
// Threads: every member may be called from any thread. A connection is used by one thread at
// a time: the pool hands each out once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/database/database.h"
#include "platform/sync/mutex.h"

namespace tessaly::platform {

// A kept connection of a driver the table does not know runs a check query before it is
// handed out when it was idle for longer than this.
inline constexpr std::chrono::seconds kCheckAfterIdle{30};

// What the pool keeps: an open connection and the checks the pool makes on it. The binding's
// OdbcLink in production; the pool's tests give their own. Destroying it closes it.
class PooledConnection {
 public:
  virtual ~PooledConnection() = default;
  virtual bool connected() const = 0;
  // The connection string it was opened with; empty: never pooled.
  virtual const std::u16string& pool_key() const = 0;
  // Idle for longer than this, it answers a check query before it is handed out.
  virtual std::chrono::seconds check_after_idle() const = 0;
  // The driver says the connection is lost.
  virtual bool Dead() const = 0;
  // Puts the session back to the state of a fresh connection; false when that failed.
  virtual bool Reset() const = 0;
  // Answers a cheap query.
  virtual bool Answers() const = 0;
};

// Owned by the binding's database object. Destroying it stops and joins its reaper thread,
// then closes every idle connection; no Take or Give may run then.
class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;
  // Who closes the connections whose idle time has passed: the pool's own thread, started
  // with the first connection kept, or the caller through CloseExpired (the tests, whose
  // clock is their own).
  enum class Reaper { kThread, kCaller };

  explicit ConnectionPool(std::function<Clock::time_point()> now = Clock::now,
                          Reaper reaper = Reaper::kThread);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // Applies to the next Take and Give; lower limits close the surplus at once.
  void Configure(const PoolSettings& settings) EXCLUDES(mutex_);
  // Whether connections of the driver library `library` are pooled under the settings.
  bool Pools(std::string_view library) const EXCLUDES(mutex_);

  // A checked idle connection opened with `key`, or null (then the caller connects).
  std::unique_ptr<PooledConnection> Take(const std::u16string& key) EXCLUDES(mutex_);
  // Takes back a connection its request is done with: kept after a successful reset unless
  // `broken`, the pool is off, the connection has no key, or it is dead; otherwise closed.
  void Give(std::unique_ptr<PooledConnection> connection, bool broken) EXCLUDES(mutex_);
  // Closes the idle connections whose time has passed (what the reaper does when it wakes).
  void CloseExpired() EXCLUDES(mutex_);
  // Closes every idle connection (the server's stop); the pool goes on working after it.
  void Close() EXCLUDES(mutex_);

  PoolCounters counters() const EXCLUDES(mutex_);

 private:
  struct Idle {
    std::unique_ptr<PooledConnection> connection;
    Clock::time_point since;
  };

  // Removes what exceeds the settings, or everything past `now` + idle time; the caller
  // closes what it gets outside the lock.
  std::deque<Idle> TakeSurplus(Clock::time_point now) REQUIRES(mutex_);
  void StartReaper() REQUIRES(mutex_);
  void Reap() EXCLUDES(mutex_);

  const std::function<Clock::time_point()> now_;
  const Reaper reaper_mode_;
  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  PoolSettings settings_ GUARDED_BY(mutex_);
  std::deque<Idle> idle_ GUARDED_BY(mutex_);  // most recently given back last
  bool stopping_ GUARDED_BY(mutex_) = false;
  // When the reaper wakes next by itself (max: only when woken).
  Clock::time_point reaper_wakes_at_ GUARDED_BY(mutex_) = Clock::time_point::max();
  std::uint64_t hits_ GUARDED_BY(mutex_) = 0;
  std::uint64_t misses_ GUARDED_BY(mutex_) = 0;
  std::uint64_t closed_ GUARDED_BY(mutex_) = 0;
  std::thread reaper_ GUARDED_BY(mutex_);  // joined by the destructor
};

}  // namespace tessaly::platform
