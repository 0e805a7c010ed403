#pragma once

// What /proc says of a process, for tests and benchmarks that watch a server's memory.

#include <sys/types.h>

#include <string_view>

namespace tessaly::testing {

// A field of /proc/<pid>/status in bytes ("VmHWM", "VmRSS"); 0 when it cannot be read.
double ProcessStatusBytes(pid_t pid, std::string_view field);

}  // namespace tessaly::testing
