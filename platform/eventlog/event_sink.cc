#include "platform/eventlog/event_sink.h"

#include <atomic>
#include <utility>

#include "platform/eventlog/event_sink_selection.h"

namespace tessaly::platform {
namespace {

// Null until the first use chooses a sink or a caller installs one. Never destroyed: a
// detached thread may still report while the process ends.
std::atomic<std::shared_ptr<EventSink>>& DefaultSinkSlot() {
  static auto* const slot = new std::atomic<std::shared_ptr<EventSink>>;
  return *slot;
}

}  // namespace

std::string_view EventTypeName(EventType type) {
  switch (type) {
    case EventType::kWarning:
      return "warning";
    case EventType::kError:
      return "error";
    case EventType::kInformation:
      break;
  }
  return "information";
}

EventType EventTypeOfLevel(int level) {
  switch (level) {
    case kLevelWarning:
      return EventType::kWarning;
    case kLevelError:
      return EventType::kError;
    default:
      return EventType::kInformation;
  }
}

std::shared_ptr<EventSink> DefaultEventSink() {
  auto& slot = DefaultSinkSlot();
  std::shared_ptr<EventSink> sink = slot.load();
  if (sink) return sink;
  // Two first users may both choose; the one that installs first wins and the other's
  // choice (an identical, handle-free sink) is dropped.
  std::shared_ptr<EventSink> chosen = NewEventSinkFromEnvironment();
  if (slot.compare_exchange_strong(sink, chosen)) return chosen;
  return sink;
}

bool ReportEvent(std::string_view source, EventType type, std::string_view text,
                 std::span<const EventField> fields) noexcept {
  try {
    if (!fields.empty()) return DefaultEventSink()->ReportWithFields(source, type, text, fields);
    return DefaultEventSink()->Report(source, type, text);
  } catch (...) {
    // Choosing the sink may run out of memory; an event that cannot be written is dropped.
    return false;
  }
}

std::shared_ptr<EventSink> SetDefaultEventSink(std::shared_ptr<EventSink> sink) {
  return DefaultSinkSlot().exchange(std::move(sink));
}

ScopedDefaultEventSink::ScopedDefaultEventSink(std::shared_ptr<EventSink> sink)
    : previous_(SetDefaultEventSink(std::move(sink))) {}

ScopedDefaultEventSink::~ScopedDefaultEventSink() { SetDefaultEventSink(std::move(previous_)); }

}  // namespace tessaly::platform
