#include "client/client_event_log.h"

#include "platform/eventlog/event_sink.h"

namespace tessaly::client {
namespace {

platform::EventType EventTypeOfLevel(std::int16_t level) {
  switch (level) {
    case 2:
      return platform::EventType::kWarning;
    case 3:
      return platform::EventType::kError;
    default:
      return platform::EventType::kInformation;
  }
}

}  // namespace

void LogClientEvent(std::int16_t debug_level, std::string_view text, std::int16_t level) noexcept {
  if (level < debug_level) return;
  if (text.size() > kMaxClientEventTextBytes) return;
  platform::ReportEvent(kClientEventSource, EventTypeOfLevel(level), text);
}

}  // namespace tessaly::client
