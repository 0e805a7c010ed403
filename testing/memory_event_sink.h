#pragma once

#include <string>
#include <vector>

#include "platform/eventlog/event_sink.h"
#include "platform/sync/mutex.h"

namespace tessaly::platform {

// One entry as a MemoryEventSink recorded it.
struct RecordedEvent {
  std::string source;
  EventType type;
  std::string text;
  // Each field as "name=value".
  std::vector<std::string> fields = {};
  bool operator==(const RecordedEvent&) const = default;
};

// Test double: keeps every reported entry in memory, in the order of the Report calls.
// set_reachable(false) stands for a sink that cannot be reached: Report then records
// nothing and returns false. Thread-safe.
class MemoryEventSink : public EventSink {
 public:
  bool Report(std::string_view source, EventType type, std::string_view text) override;
  bool ReportWithFields(std::string_view source, EventType type, std::string_view text,
                        std::span<const EventField> fields) override;

  // A copy of the entries recorded so far.
  std::vector<RecordedEvent> Events() const;
  void Clear();
  void set_reachable(bool reachable);

 private:
  mutable Mutex mutex_;
  std::vector<RecordedEvent> events_ GUARDED_BY(mutex_);
  bool reachable_ GUARDED_BY(mutex_) = true;
};

}  // namespace tessaly::platform
