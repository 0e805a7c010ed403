#include "platform/odbc/connection_pool.h"

#include <algorithm>
#include <thread>

#include "platform/odbc/connect_turn.h"

namespace tessaly::platform {
namespace {

using Clock = std::chrono::steady_clock;

// Closes the links outside any lock: a disconnect waits for the database.
void CloseAll(std::deque<std::unique_ptr<OdbcLink>> links) {
  if (links.empty()) return;
  const ThreadUtf8CharacterType utf8_texts;
  links.clear();
}

}  // namespace

OdbcConnectionPool& TheOdbcConnectionPool() {
  static OdbcConnectionPool* const pool = new OdbcConnectionPool;
  return *pool;
}

void OdbcConnectionPool::Configure(const PoolSettings& settings) {
  std::deque<Idle> surplus;
  {
    MutexLock lock(mutex_);
    const bool changed = settings.idle_seconds != settings_.idle_seconds ||
                         settings.max_idle != settings_.max_idle ||
                         settings.drivers != settings_.drivers;
    if (!changed) return;
    settings_ = settings;
    surplus = TakeSurplus(Clock::now());
  }
  changed_.notify_all();
  std::deque<std::unique_ptr<OdbcLink>> links;
  for (Idle& idle : surplus) links.push_back(std::move(idle.link));
  CloseAll(std::move(links));
}

bool OdbcConnectionPool::Pools(std::string_view library) const {
  MutexLock lock(mutex_);
  if (settings_.idle_seconds <= 0 || settings_.max_idle == 0 || library.empty()) return false;
  if (!settings_.drivers.empty()) {
    return std::find(settings_.drivers.begin(), settings_.drivers.end(), library) !=
           settings_.drivers.end();
  }
  const DriverTraits* traits = FindDriverTraits(library);
  return traits != nullptr && traits->reset != SessionReset::kNone;
}

std::unique_ptr<OdbcLink> OdbcConnectionPool::Take(const std::u16string& key) {
  for (;;) {
    Idle found;
    {
      MutexLock lock(mutex_);
      const auto match = std::find_if(idle_.rbegin(), idle_.rend(), [&](const Idle& idle) {
        return idle.link->pool_key() == key;
      });
      if (match == idle_.rend()) {
        ++misses_;
        return nullptr;
      }
      found = std::move(*match);
      idle_.erase(std::next(match).base());
    }
    const std::chrono::seconds check_after =
        found.link->traits() != nullptr ? found.link->traits()->check_after_idle : kCheckAfterIdle;
    const bool checked =
        !found.link->Dead() && (Clock::now() - found.since < check_after || found.link->Answers());
    if (checked) {
      MutexLock lock(mutex_);
      ++hits_;
      return std::move(found.link);
    }
    {
      MutexLock lock(mutex_);
      ++closed_;
    }
    std::deque<std::unique_ptr<OdbcLink>> dead;
    dead.push_back(std::move(found.link));
    CloseAll(std::move(dead));
  }
}

void OdbcConnectionPool::Give(std::unique_ptr<OdbcLink> link, bool broken) {
  if (link == nullptr) return;
  const bool pooled = link->connected() && !link->pool_key().empty();
  bool keep = pooled && !broken;
  {
    MutexLock lock(mutex_);
    keep = keep && settings_.idle_seconds > 0 && settings_.max_idle > 0;
  }
  keep = keep && !link->Dead() && link->Reset();
  std::deque<Idle> surplus;
  bool wake_reaper = false;
  if (keep) {
    MutexLock lock(mutex_);
    const Clock::time_point now = Clock::now();
    idle_.push_back(Idle{std::move(link), now});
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
  std::deque<std::unique_ptr<OdbcLink>> links;
  if (link != nullptr) links.push_back(std::move(link));
  for (Idle& idle : surplus) links.push_back(std::move(idle.link));
  CloseAll(std::move(links));
}

void OdbcConnectionPool::Close() {
  std::deque<Idle> all;
  {
    MutexLock lock(mutex_);
    all.swap(idle_);
    closed_ += all.size();
  }
  std::deque<std::unique_ptr<OdbcLink>> links;
  for (Idle& idle : all) links.push_back(std::move(idle.link));
  CloseAll(std::move(links));
}

PoolCounters OdbcConnectionPool::counters() const {
  MutexLock lock(mutex_);
  return PoolCounters{idle_.size(), hits_, misses_, closed_};
}

std::deque<OdbcConnectionPool::Idle> OdbcConnectionPool::TakeSurplus(Clock::time_point now) {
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

void OdbcConnectionPool::StartReaper() {
  if (reaper_started_) return;
  reaper_started_ = true;
  // Runs as long as the process: the pool is never destroyed while threads use it.
  std::thread([this] { Reap(); }).detach();
}

void OdbcConnectionPool::Reap() {
  for (;;) {
    std::deque<Idle> expired;
    {
      MutexLock lock(mutex_);
      // The condition variable releases the lock while it waits and takes it back.
      if (idle_.empty() || settings_.idle_seconds <= 0) {
        reaper_wakes_at_ = Clock::time_point::max();
        changed_.wait(mutex_);
      } else {
        reaper_wakes_at_ = idle_.front().since + std::chrono::seconds(settings_.idle_seconds);
        // A copy: the wait reads it with the lock released.
        const Clock::time_point wake = reaper_wakes_at_;
        changed_.wait_until(mutex_, wake);
      }
      expired = TakeSurplus(Clock::now());
    }
    std::deque<std::unique_ptr<OdbcLink>> links;
    for (Idle& idle : expired) links.push_back(std::move(idle.link));
    CloseAll(std::move(links));
  }
}

}  // namespace tessaly::platform
