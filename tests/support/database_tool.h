#pragma once

// Runs the command-line tools of the test databases (sqlite3, psql, initdb, pg_ctl) as child
// processes: arguments passed as they are (no shell), the given text on standard input, and
// standard output and error gathered together, within a time limit.

#include <chrono>
#include <string>
#include <vector>

namespace tessaly::testing {

struct ToolResult {
  // The exit code; -1 when the tool could not be started, ran past the time limit (it is then
  // killed) or ended by a signal.
  int exit_code = -1;
  std::string output;  // standard output and standard error, interleaved as written
};

// `argv[0]` is looked up in PATH unless it holds a "/".
ToolResult RunTool(const std::vector<std::string>& argv, const std::string& input = "",
                   std::chrono::milliseconds time_limit = std::chrono::seconds(60));

}  // namespace tessaly::testing
