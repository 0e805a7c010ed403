/*
 * Passes each report through two filters, level and then text length, before handing it to the
 * object's own sink or, without one, to the process-wide sink. The overload without fields
 * forwards an empty span, so both share the same checks.
 */
#include "server/diagnostics/log_diagnostic.h"

#include <utility>

namespace tessaly::server {

Diagnostics::Diagnostics(const std::atomic<std::int32_t>& debug_level,
                         std::shared_ptr<platform::EventSink> sink)
    : debug_level_(debug_level), sink_(std::move(sink)) {}

void Diagnostics::LogDiagnostic(std::string_view text, int level) const noexcept {
  LogDiagnostic(text, level, {});
}

void Diagnostics::LogDiagnostic(std::string_view text, int level,
                                std::span<const platform::EventField> fields) const noexcept {
  if (!Passes(level)) return;
  if (text.size() > kMaxDiagnosticTextBytes) return;
  const platform::EventType type = platform::EventTypeOfLevel(level);
  if (sink_ == nullptr) {
    // The process's sink is reached anew for every entry; one that cannot be reached drops it.
    platform::ReportEvent(kDiagnosticEventSource, type, text, fields);
  } else if (fields.empty()) {
    sink_->Report(kDiagnosticEventSource, type, text);
  } else {
    sink_->ReportWithFields(kDiagnosticEventSource, type, text, fields);
  }
}

bool Diagnostics::Passes(int level) const noexcept {
  // Relaxed order is enough, since the level is only compared and guards no other data.
  return level >= debug_level_.load(std::memory_order_relaxed);
}

}  // namespace tessaly::server
