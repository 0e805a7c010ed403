#pragma once

#include <atomic>
#include <cstdint>

#include "server/diagnostics/log_diagnostic.h"

namespace tessaly::server {

// The diagnostics that tests hand to the code under test: every level, to the process's
// default sink of the moment (a test installs its own with platform::ScopedDefaultEventSink
// to see the reports). Never destroyed.
inline const Diagnostics& EveryLevelDiagnostics() {
  static const std::atomic<std::int32_t> every_level{0};
  static const Diagnostics* const diagnostics = new Diagnostics(every_level);
  return *diagnostics;
}

}  // namespace tessaly::server
