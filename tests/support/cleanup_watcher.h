#pragma once

// A child process that tidies up after a test process that ends without its destructors (a
// crash, a kill at the test runner's time limit): it waits for the end of a pipe that only
// the test process holds open, then runs a stop command and removes a folder. Database
// servers that a test starts use it, so that no server outlives its test.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tessaly::testing {

class CleanupWatcher {
 public:
  CleanupWatcher() = default;
  ~CleanupWatcher() { Cancel(); }
  CleanupWatcher(const CleanupWatcher&) = delete;
  CleanupWatcher& operator=(const CleanupWatcher&) = delete;

  // Starts the watcher: when this process ends, `stop_command` runs (as given, no shell) and
  // then `folder` is removed with everything in it. A watcher already running is cancelled
  // first. The child has its own session, so a signal to the test's process group spares it.
  void Start(const std::filesystem::path& folder, std::vector<std::string> stop_command);

  // Ends the watcher without running anything (the owner stops and removes itself).
  void Cancel();

 private:
  pid_t pid_ = -1;
  int pipe_ = -1;
};

}  // namespace tessaly::testing
