#include "server/diagnostics/log_diagnostic.h"

#include "platform/eventlog/event_sink.h"
#include "server/settings/settings.h"

namespace tessaly::server {

void LogDiagnostic(std::string_view text, int level) noexcept {
  if (level < ServerSettings().DebugLevel.load(std::memory_order_relaxed)) return;
  if (text.size() > kMaxDiagnosticTextBytes) return;
  // The sink is reached anew for every entry; one that cannot be reached drops it.
  platform::ReportEvent(kDiagnosticEventSource, platform::EventTypeOfLevel(level), text);
}

}  // namespace tessaly::server
