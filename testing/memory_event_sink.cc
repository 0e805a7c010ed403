#include "testing/memory_event_sink.h"

#include <utility>

namespace tessaly::platform {

bool MemoryEventSink::Report(std::string_view source, EventType type, std::string_view text) {
  return ReportWithFields(source, type, text, {});
}

bool MemoryEventSink::ReportWithFields(std::string_view source, EventType type,
                                       std::string_view text, std::span<const EventField> fields) {
  MutexLock lock(mutex_);
  if (!reachable_) return false;
  try {
    RecordedEvent event{std::string(source), type, std::string(text)};
    for (const EventField& field : fields) {
      event.fields.push_back(std::string(field.name).append("=").append(field.value));
    }
    events_.push_back(std::move(event));
  } catch (...) {
    return false;
  }
  return true;
}

std::vector<RecordedEvent> MemoryEventSink::Events() const {
  MutexLock lock(mutex_);
  return events_;
}

void MemoryEventSink::Clear() {
  MutexLock lock(mutex_);
  events_.clear();
}

void MemoryEventSink::set_reachable(bool reachable) {
  MutexLock lock(mutex_);
  reachable_ = reachable;
}

}  // namespace tessaly::platform
