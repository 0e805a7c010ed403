/*
 * Filters an event by level and then by length, and hands what remains to the process-wide sink
 * unchanged.
 */
#include "client/client_event_log.h"

#include "platform/eventlog/event_sink.h"

namespace tessaly::client {

void LogClientEvent(std::int16_t debug_level, std::string_view text, std::int16_t level) noexcept {
  if (level < debug_level) return;
  if (text.size() > kMaxClientEventTextBytes) return;
  platform::ReportEvent(kClientEventSource, platform::EventTypeOfLevel(level), text);
}

}  // namespace tessaly::client
