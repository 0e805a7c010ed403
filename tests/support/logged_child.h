#pragma once

// A helper program run in the background by a test (HAProxy, Prometheus), its output in a
// log file of the test's.

#include <sys/types.h>

#include <string>
#include <vector>

namespace tessaly::testing {

// Starts `argv` (argv[0] an absolute path) with standard output and error written to
// `log_path`; the child's pid.
pid_t StartLoggedChild(const std::vector<std::string>& argv, const std::string& log_path);

// Stops the child: SIGTERM, then SIGKILL when it still runs after 5 s; reaps it. Nothing for a
// pid of 0 or below.
void StopChild(pid_t pid);

}  // namespace tessaly::testing
