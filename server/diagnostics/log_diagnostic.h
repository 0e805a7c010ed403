#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// The server's filtered event reports: one object, built by the service with the settings'
// DebugLevel and the event sink, and handed to every part of the server that reports.
class Diagnostics {
 public:
  // Reports are filtered by `debug_level` as it is at each call, and go to `sink`; a null
  // `sink` is the process's default sink (platform::DefaultEventSink), reached anew for every
  // entry. `debug_level` must outlive the object.
  explicit Diagnostics(const std::atomic<std::int32_t>& debug_level,
                       std::shared_ptr<platform::EventSink> sink = nullptr);

  // Reports `text` as one event-log entry under kDiagnosticEventSource when `level` is at
  // least the DebugLevel (signed comparison; so DebugLevel 0 or below lets every level
  // through and 4 or more silences the server) and the text is at most
  // kMaxDiagnosticTextBytes long. Level 2 is written as a warning, 3 as an error, every other
  // level as information. The text is written unchanged ("%" and the like have no meaning).
  //
  // Fire and forget: callable from any thread at any time, takes no lock of its own, never
  // throws, and ignores a sink that cannot be reached or fails to write.
  void LogDiagnostic(std::string_view text, int level) const noexcept;
  // The same with `fields` beside the text (see platform::EventField); the length limit is
  // the text's.
  void LogDiagnostic(std::string_view text, int level,
                     std::span<const platform::EventField> fields) const noexcept;
  // Whether a report at `level` would pass the DebugLevel now: a caller whose text costs
  // work to make (a copy of the SQL, a line per request) asks first and makes none for
  // nothing.
  bool Passes(int level) const noexcept;

 private:
  const std::atomic<std::int32_t>& debug_level_;
  const std::shared_ptr<platform::EventSink> sink_;
};

}  // namespace tessaly::server
