#pragma once

#include <cstddef>
#include <string_view>

#include "platform/eventlog/event_sink.h"

namespace tessaly::server {

// Event source of the server's diagnostics.
inline constexpr std::string_view kDiagnosticEventSource = "Tessaly";
// Longer texts are not reported at all (they are never shortened). Counted in bytes.
inline constexpr std::size_t kMaxDiagnosticTextBytes = 2040;

// Diagnostic levels the callers use.
using platform::kLevelError;
using platform::kLevelInformation;
using platform::kLevelWarning;

// Reports `text` as one event-log entry under kDiagnosticEventSource when `level` is at
// least the DebugLevel of the current settings (signed comparison; so DebugLevel 0 or below
// lets every level through and 4 or more silences the server) and the text is at most
// kMaxDiagnosticTextBytes long. Level 2 is written as a warning, 3 as an error, every other
// level as information. The text is written unchanged ("%" and the like have no meaning).
//
// Fire and forget: callable from any thread at any time, takes no lock of its own, never
// throws, and ignores a sink that cannot be reached or fails to write.
void LogDiagnostic(std::string_view text, int level) noexcept;

}  // namespace tessaly::server
