/*
 * Turns a setting into an event sink, keeping the read of the environment apart from the choice so
 * that the choice can be tested with plain strings.
 */
#include "platform/eventlog/event_sink_selection.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace tessaly::platform {

std::unique_ptr<EventSink> SelectEventSink(const char* value) {
  if (value == nullptr) {
    // access needs a terminating null, which a string_view does not promise.
    const std::string socket_path(kJournalSocketPath);
    if (::access(socket_path.c_str(), F_OK) == 0) return NewJournalEventSink();
    return NewStderrEventSink();
  }
  const std::string_view choice(value);
  // Matching is exact: "Journal" falls through to the warning.
  if (choice == "journal") return NewJournalEventSink();
  if (choice == "stderr") return NewStderrEventSink();
  if (choice.starts_with('/')) return NewJsonFileEventSink(std::string(choice));
  auto sink = NewStderrEventSink();
  sink->Report("tessaly", EventType::kWarning,
               "TESSALY_EVENTLOG must be journal, stderr or an absolute path; events go to "
               "stderr");
  return sink;
}

std::unique_ptr<EventSink> NewEventSinkFromEnvironment() {
  return SelectEventSink(std::getenv("TESSALY_EVENTLOG"));
}

}  // namespace tessaly::platform
