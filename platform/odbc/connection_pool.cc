/*
 * Keeps returned connections in a deque, the longest idle at the front, and hands them out again
 * by key. Give resets a connection and appends it, Take removes the most recently returned match
 * and checks it, and TakeSurplus drops from the front what is over the limit or past its time. One
 * mutex guards the deque, the settings and the counters; it is released for checks, resets and
 * disconnects, so a slow database does not hold up other callers. In thread mode, Give starts a
 * reaper that closes connections as they expire.
 */
#include "platform/odbc/connection_pool.h"

#include <algorithm>

#include "platform/odbc/connect_turn.h"
#include "platform/odbc/odbc_driver.h"

namespace tessaly::platform {
namespace {

using Connections = std::deque<std::unique_ptr<PooledConnection>>;

// Closes the connections outside any lock: a disconnect waits for the database.
void CloseAll(Connections connections) {
  if (connections.empty()) return;
  const ThreadUtf8CharacterType utf8_texts;
  // Cleared here because the parameter itself is destroyed only after `utf8_texts` has put the
  // thread's locale back.
  connections.clear();
}

}  // namespace

ConnectionPool::ConnectionPool(std::function<Clock::time_point()> now, Reaper reaper)
    : now_(std::move(now)), reaper_mode_(reaper) {}

ConnectionPool::~ConnectionPool() {
  std::thread reaper;
  {
    MutexLock lock(mutex_);
    stopping_ = true;
    // Moved out so that the join can run without the lock, which Reap needs in order to see
    // `stopping_` and return.
    reaper.swap(reaper_);
  }
  changed_.notify_all();
  if (reaper.joinable()) reaper.join();
  Close();
}

void ConnectionPool::Configure(const PoolSettings& settings) {
  std::deque<Idle> surplus;
  {
    MutexLock lock(mutex_);
    if (settings == settings_) return;
    settings_ = settings;
    surplus = TakeSurplus(now_());
  }
  // The reaper may be sleeping towards a time worked out from the old idle_seconds; waking it
  // makes it work out a new one.
  changed_.notify_all();
  Connections connections;
  for (Idle& idle : surplus) connections.push_back(std::move(idle.connection));
  CloseAll(std::move(connections));
}

bool ConnectionPool::Pools(std::string_view library) const {
  MutexLock lock(mutex_);
  if (settings_.idle_seconds <= 0 || settings_.max_idle == 0 || library.empty()) return false;
  // A list of drivers replaces the test of the traits: a listed library is pooled whatever its
  // reset kind, an unlisted one is not.
  if (!settings_.drivers.empty()) {
    return std::find(settings_.drivers.begin(), settings_.drivers.end(), library) !=
           settings_.drivers.end();
  }
  const DriverTraits* traits = FindDriverTraits(library);
  return traits != nullptr && traits->reset != SessionReset::kNone;
}

std::unique_ptr<PooledConnection> ConnectionPool::Take(const std::u16string& key) {
  for (;;) {
    Idle found;
    {
      MutexLock lock(mutex_);
      const auto match = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) {
        return idle.connection->pool_key() == key;
      });
      if (match == idle_.rend()) {
        ++misses_;
        return nullptr;
      }
      found = std::move(*match);
      // A reverse iterator's base is one past its element, hence the next: for the last of three,
      // next(match).base() is index 2. The erase shares the lock with the move, since other
      // searches dereference every connection in the deque.
      idle_.erase(std::next(match).base());
    }
    // Answers is asked only after a long enough idle time: with a check_after_idle of 30 seconds,
    // a connection idle for 10 is handed out on Dead alone. One that fails is closed and the
    // search goes on, so a single Take can close several before it counts its one hit or miss.
    const bool checked =
        !found.connection->Dead() && (now_() - found.since < found.connection->check_after_idle() ||
                                      found.connection->Answers());
    if (checked) {
      MutexLock lock(mutex_);
      ++hits_;
      return std::move(found.connection);
    }
    {
      MutexLock lock(mutex_);
      ++closed_;
    }
    Connections dead;
    dead.push_back(std::move(found.connection));
    CloseAll(std::move(dead));
  }
}

void ConnectionPool::Give(std::unique_ptr<PooledConnection> connection, bool broken) {
  if (connection == nullptr) return;
  const bool pooled = connection->connected() && !connection->pool_key().empty();
  bool keep = pooled && !broken;
  {
    MutexLock lock(mutex_);
    // Looked up before the reset, so that no reset is spent on a connection while pooling is off.
    keep = keep && settings_.idle_seconds > 0 && settings_.max_idle > 0;
  }
  keep = keep && !connection->Dead() && connection->Reset();
  std::deque<Idle> surplus;
  bool wake_reaper = false;
  if (keep) {
    MutexLock lock(mutex_);
    const Clock::time_point now = now_();
    idle_.push_back(Idle{std::move(connection), now});
    // The settings may have changed during the reset; this applies the current ones, and may take
    // out the connection just added.
    surplus = TakeSurplus(now);
    // A connection given back expires after every other idle one: the reaper needs waking
    // only when it is not already due to wake before then.
    wake_reaper = now + std::chrono::seconds(settings_.idle_seconds) < reaper_wakes_at_;
    StartReaper();
  } else if (pooled) {
    MutexLock lock(mutex_);
    ++closed_;
  }
  if (wake_reaper) changed_.notify_all();
  Connections connections;
  // Null when the connection went into the deque; otherwise it is closed here.
  if (connection != nullptr) connections.push_back(std::move(connection));
  for (Idle& idle : surplus) connections.push_back(std::move(idle.connection));
  CloseAll(std::move(connections));
}

void ConnectionPool::CloseExpired() {
  std::deque<Idle> expired;
  {
    MutexLock lock(mutex_);
    expired = TakeSurplus(now_());
  }
  Connections connections;
  for (Idle& idle : expired) connections.push_back(std::move(idle.connection));
  CloseAll(std::move(connections));
}

void ConnectionPool::Close() {
  std::deque<Idle> all;
  {
    MutexLock lock(mutex_);
    all.swap(idle_);
    closed_ += all.size();
  }
  Connections connections;
  for (Idle& idle : all) connections.push_back(std::move(idle.connection));
  CloseAll(std::move(connections));
}

PoolCounters ConnectionPool::counters() const {
  MutexLock lock(mutex_);
  return PoolCounters{idle_.size(), hits_, misses_, closed_};
}

// Needs the lock held. It stops at the first connection that may stay, as those behind it came
// back later. With max_idle 2, idle_seconds 60 and ages of 70, 50 and 20 seconds, it takes the
// first and leaves two.
std::deque<ConnectionPool::Idle> ConnectionPool::TakeSurplus(Clock::time_point now) {
  std::deque<Idle> surplus;
  const bool off = settings_.idle_seconds <= 0;
  const std::chrono::seconds idle_time(settings_.idle_seconds);
  const auto expired = [&](const Idle& idle) { return off || now - idle.since >= idle_time; };
  // The oldest first: over the limit, or past their time.
  while (!idle_.empty() && (idle_.size() > settings_.max_idle || expired(idle_.front()))) {
    surplus.push_back(std::move(idle_.front()));
    idle_.pop_front();
  }
  closed_ += surplus.size();
  return surplus;
}

// Needs the lock held, as it reads `stopping_` and `reaper_`; the new thread then waits for that
// lock before its first look at the deque.
void ConnectionPool::StartReaper() {
  if (reaper_mode_ != Reaper::kThread || reaper_.joinable() || stopping_) return;
  reaper_ = std::thread([this] { Reap(); });
}

void ConnectionPool::Reap() {
  for (;;) {
    std::deque<Idle> expired;
    {
      MutexLock lock(mutex_);
      if (stopping_) return;
      // The condition variable releases the lock while it waits and takes it back.
      if (idle_.empty() || settings_.idle_seconds <= 0) {
        // With the latest possible time here, the next connection given back expires sooner and so
        // wakes the reaper.
        reaper_wakes_at_ = Clock::time_point::max();
        changed_.wait(mutex_);
      } else {
        reaper_wakes_at_ = idle_.front().since + std::chrono::seconds(settings_.idle_seconds);
        // A copy: the wait reads it with the lock released.
        const Clock::time_point wake = reaper_wakes_at_;
        changed_.wait_until(mutex_, wake);
      }
      if (stopping_) return;
      // Expiry is tested afresh, so an early or spurious wake-up closes nothing before its time.
      expired = TakeSurplus(now_());
    }
    Connections connections;
    for (Idle& idle : expired) connections.push_back(std::move(idle.connection));
    CloseAll(std::move(connections));
  }
}

}  // namespace tessaly::platform
