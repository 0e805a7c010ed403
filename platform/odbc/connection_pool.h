#pragma once

// The gateway's pool of open ODBC connections. A connection that a request is done with is
// reset (OdbcLink::Reset) and kept idle for up to PoolSettings::idle_seconds; the next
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
// Threads: every member may be called from any thread. A link is used by one thread at a
// time: the pool hands each out once.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "platform/database/database.h"
#include "platform/odbc/odbc_link.h"
#include "platform/sync/mutex.h"

namespace tessaly::platform {

// A kept connection of a driver the table does not know runs a check query before it is
// handed out when it was idle for longer than this.
inline constexpr std::chrono::seconds kCheckAfterIdle{30};

// The binding has one pool for the process (TheOdbcConnectionPool), never destroyed: its
// thread and connection threads may use it until the process ends.
class OdbcConnectionPool {
 public:
  OdbcConnectionPool() = default;
  OdbcConnectionPool(const OdbcConnectionPool&) = delete;
  OdbcConnectionPool& operator=(const OdbcConnectionPool&) = delete;

  // Applies to the next Take and Give; lower limits close the surplus at once.
  void Configure(const PoolSettings& settings) EXCLUDES(mutex_);
  // Whether connections of the driver library `library` are pooled under the settings.
  bool Pools(std::string_view library) const EXCLUDES(mutex_);

  // A checked idle connection opened with `key`, or null (then the caller connects).
  std::unique_ptr<OdbcLink> Take(const std::u16string& key) EXCLUDES(mutex_);
  // Takes back a connection its request is done with: kept after a successful reset unless
  // `broken`, the pool is off, the link has no key, or the driver says it is dead; otherwise
  // closed.
  void Give(std::unique_ptr<OdbcLink> link, bool broken) EXCLUDES(mutex_);
  // Closes every idle connection (the server's stop); the pool goes on working after it.
  void Close() EXCLUDES(mutex_);

  PoolCounters counters() const EXCLUDES(mutex_);

 private:
  struct Idle {
    std::unique_ptr<OdbcLink> link;
    std::chrono::steady_clock::time_point since;
  };

  // Removes what exceeds the settings, or everything past `now` + idle time; the caller
  // closes what it gets outside the lock.
  std::deque<Idle> TakeSurplus(std::chrono::steady_clock::time_point now) REQUIRES(mutex_);
  void StartReaper() REQUIRES(mutex_);
  void Reap() EXCLUDES(mutex_);

  mutable Mutex mutex_;
  std::condition_variable_any changed_;
  PoolSettings settings_ GUARDED_BY(mutex_);
  std::deque<Idle> idle_ GUARDED_BY(mutex_);  // most recently given back last
  bool reaper_started_ GUARDED_BY(mutex_) = false;
  // When the reaper wakes next by itself (max: only when woken).
  std::chrono::steady_clock::time_point reaper_wakes_at_ GUARDED_BY(mutex_) =
      std::chrono::steady_clock::time_point::max();
  std::uint64_t hits_ GUARDED_BY(mutex_) = 0;
  std::uint64_t misses_ GUARDED_BY(mutex_) = 0;
  std::uint64_t closed_ GUARDED_BY(mutex_) = 0;
};

OdbcConnectionPool& TheOdbcConnectionPool();

}  // namespace tessaly::platform
