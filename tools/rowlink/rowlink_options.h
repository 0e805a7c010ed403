// The command line of `rowlink`, the shell client of the Rowlink component:
//   rowlink [-H HOST] [-p PORT] [-c CONNECTION-STRING] [-t SECONDS] [-d LEVEL] SQL
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::tools {

inline constexpr char kDefaultHost[] = "127.0.0.1";

struct RowlinkOptions {
  std::string host = kDefaultHost;
  std::int16_t port = 9628;  // 65535 is carried as -1, as the component's 16-bit property
  std::optional<std::string> connection_string;  // unset: the component's stays unset
  std::int16_t socket_timeout = 30;
  std::int16_t debug_level = 1;
  std::string sql;       // the SQL text, or "-" for standard input
  bool help = false;     // --help or -h: print UsageText() and succeed
  bool version = false;  // --version: print the version and succeed
};

// Parses argv[1..]. Options may be written "-p 9628" or "-p9628"; "--" ends the options.
// Exactly one SQL argument is required (unless help or the version was asked for). PORT is
// 0..65535, SECONDS and LEVEL are -32768..32767. nullopt with *error set on a usage error.
std::optional<RowlinkOptions> ParseRowlinkOptions(const std::vector<std::string>& arguments,
                                                  std::string* error);

// Every option with its default, for --help and after a usage error.
std::string UsageText();

// The exit code for the result text of ExecSQL: 1 when it is empty or holds a failure
// document (<result state="failure"> from the server, <result status="failure"> from the
// component itself), 0 otherwise.
int ExitCodeForResult(const std::string& result);

}  // namespace tessaly::tools
