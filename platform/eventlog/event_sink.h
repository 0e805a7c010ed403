#pragma once

#include <memory>
#include <span>
#include <string_view>

namespace tessaly::platform {

// The kind of an event log entry.
enum class EventType { kInformation, kWarning, kError };

// "information", "warning" or "error": the word every sink writes for the type.
std::string_view EventTypeName(EventType type);

// The diagnostic levels of the server's and the client component's reports.
inline constexpr int kLevelInformation = 1;  // progress
inline constexpr int kLevelWarning = 2;      // failure of one connection or request
inline constexpr int kLevelError = 3;        // the service cannot listen or connect

// The type of an entry reported at diagnostic `level`, the same for the server and the client
// component: kLevelWarning is a warning, kLevelError an error, and every other level
// information.
EventType EventTypeOfLevel(int level);

// A named value of an entry beside its text (a finished request's client, outcome, bytes):
// the JSON-lines sink writes each as a member of its own, the journal as a field of its own
// (its name in upper case); the stderr sink writes the text alone, which says the same.
// Names are lower-case ASCII letters, digits and "_", and none of time, source, type, text.
struct EventField {
  std::string_view name;
  std::string_view value;
  bool number = false;  // a decimal number, written unquoted in JSON
};

// Where event log entries go: the journal, stderr, a JSON-lines file, or memory in tests.
//
// An entry is a source name ("Tessaly", "Tessaly Gateway", "Rowlink"), a type and a text.
// The text is written byte for byte: no character in it (such as "%") has a special meaning,
// and line breaks, quotes and non-ASCII bytes are kept (a sink whose format needs escaping
// escapes them so that the text reads back unchanged).
//
// Thread safety: Report may be called from any number of threads at once. Each entry is
// written whole; entries of concurrent callers never interleave.
class EventSink {
 public:
  virtual ~EventSink() = default;

  // Writes one entry. Returns false when the sink cannot be reached or the entry could not
  // be written whole; the caller is expected to go on regardless. Never throws.
  virtual bool Report(std::string_view source, EventType type, std::string_view text) = 0;

  // Writes one entry with `fields` beside its text, as Report does; a sink without a place
  // for fields writes the text alone.
  virtual bool ReportWithFields(std::string_view source, EventType type, std::string_view text,
                                std::span<const EventField> fields) {
    (void)fields;
    return Report(source, type, text);
  }
};

// The process-wide sink, never null. On first use it is chosen from $TESSALY_EVENTLOG (see
// event_sink_selection.h); SetDefaultEventSink replaces it. The caller shares ownership, so
// the sink outlives a concurrent replacement. Thread-safe.
std::shared_ptr<EventSink> DefaultEventSink();

// Reports one entry to the process-wide sink. Returns what the sink's Report returns.
// Thread-safe; never throws.
bool ReportEvent(std::string_view source, EventType type, std::string_view text,
                 std::span<const EventField> fields = {}) noexcept;

// Replaces the process-wide sink and returns the previous one (null when none had been
// chosen yet). A null `sink` makes the next use choose from the environment again.
// Thread-safe: calls in flight finish on the sink they started with.
std::shared_ptr<EventSink> SetDefaultEventSink(std::shared_ptr<EventSink> sink);

// Installs `sink` as the process-wide sink for the lifetime of the object and restores the
// previous one afterwards. Meant for tests.
class ScopedDefaultEventSink {
 public:
  explicit ScopedDefaultEventSink(std::shared_ptr<EventSink> sink);
  ~ScopedDefaultEventSink();
  ScopedDefaultEventSink(const ScopedDefaultEventSink&) = delete;
  ScopedDefaultEventSink& operator=(const ScopedDefaultEventSink&) = delete;

 private:
  std::shared_ptr<EventSink> previous_;
};

}  // namespace tessaly::platform
