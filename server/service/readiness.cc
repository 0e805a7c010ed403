/*
 * Answers a readiness check, reaching the probe only when the other two conditions hold; the lock
 * guards the stored result and is not held while the probe runs.
 */
#include "server/service/readiness.h"

#include <utility>

namespace tessaly::server {

Readiness::Readiness(std::function<bool()> listening, std::function<bool()> settings_readable,
                     std::function<bool()> probe)
    : listening_(std::move(listening)),
      settings_readable_(std::move(settings_readable)),
      probe_(std::move(probe)) {}

bool Readiness::Ready() {
  if (!listening_() || !settings_readable_()) return false;
  return !probe_ || ProbeResult();
}

bool Readiness::ProbeResult() {
  const auto now = std::chrono::steady_clock::now();
  {
    const platform::MutexLock lock(result_mutex_);
    if (probed_ && now - probed_at_ < kProbeInterval) return answered_;
  }
  // Only the thread that finds the flag false probes; until a first result is stored, the others
  // answer false.
  if (probing_.exchange(true)) {
    const platform::MutexLock lock(result_mutex_);
    return probed_ && answered_;
  }
  const bool answered = probe_();
  {
    const platform::MutexLock lock(result_mutex_);
    probed_ = true;
    // Read again here so that the probe's own duration does not use up the interval.
    probed_at_ = std::chrono::steady_clock::now();
    answered_ = answered;
  }
  probing_.store(false);
  return answered;
}

}  // namespace tessaly::server
