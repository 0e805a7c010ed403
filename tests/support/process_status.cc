/*
 * Finds one labelled line in Linux's per-process status text and scales its number to bytes.
 */
#include "tests/support/process_status.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace tessaly::testing {

double ProcessStatusBytes(pid_t pid, std::string_view field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The colon check keeps a name from matching a longer field that starts with it.
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      // atof stops at the unit: "VmRSS:  2048 kB" gives 2048 * 1024 = 2097152.
      return std::atof(line.c_str() + field.size() + 1) * 1024.0;
    }
  }
  return 0;
}

}  // namespace tessaly::testing
