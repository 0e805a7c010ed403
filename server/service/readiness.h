#pragma once

#include <atomic>
#include <chrono>
#include <functional>

#include "platform/sync/mutex.h"

namespace tessaly::server {

// The /ready check: the SQL listener is bound, the settings can be read, and, when a probe
// of the database is given, the database answered it. The probe runs at most once per
// kProbeInterval; a check meanwhile, or while a probe runs on another thread, takes the last
// probe's result, so that checks never queue behind a slow database.
class Readiness {
 public:
  static constexpr std::chrono::seconds kProbeInterval{1};

  // `probe` may be empty (no database check); it must bound its own wait.
  Readiness(std::function<bool()> listening, std::function<bool()> settings_readable,
            std::function<bool()> probe);

  // Callable from any thread.
  bool Ready();

 private:
  bool ProbeResult();

  const std::function<bool()> listening_;
  const std::function<bool()> settings_readable_;
  const std::function<bool()> probe_;
  std::atomic<bool> probing_{false};  // a probe runs on some thread
  platform::Mutex result_mutex_;
  std::chrono::steady_clock::time_point probed_at_ GUARDED_BY(result_mutex_){};
  bool probed_ GUARDED_BY(result_mutex_) = false;
  bool answered_ GUARDED_BY(result_mutex_) = false;
};

}  // namespace tessaly::server
