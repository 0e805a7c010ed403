#include "testing/memory_event_sink.h"

namespace tessaly::platform {

bool MemoryEventSink::Report(std::string_view source, EventType type, std::string_view text) {
  MutexLock lock(mutex_);
  if (!reachable_) return false;
  try {
    events_.push_back({std::string(source), type, std::string(text)});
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
