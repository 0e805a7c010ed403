/*
 * Sends an event to the systemd journal as one structured entry. Both report calls of the sink
 * meet in one method, which checks that the journal's socket exists, has the entry built as
 * "NAME=value" strings and hands these over as an array of byte ranges. The builder is a separate
 * function that needs no journal.
 */
#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "platform/eventlog/event_sink_selection.h"

namespace tessaly::platform {
namespace {

std::string_view SyslogPriority(EventType type) {
  switch (type) {
    case EventType::kWarning:
      return "PRIORITY=4";
    case EventType::kError:
      return "PRIORITY=3";
    case EventType::kInformation:
      break;
  }
  // Information, and a value outside the enumerators, ends here as syslog severity 6; lower
  // numbers are more severe.
  return "PRIORITY=6";
}

class JournalEventSink : public EventSink {
 public:
  bool Report(std::string_view source, EventType type, std::string_view text) override {
    return ReportWithFields(source, type, text, {});
  }

  bool ReportWithFields(std::string_view source, EventType type, std::string_view text,
                        std::span<const EventField> fields) override {
    // sd_journal_sendv drops an entry silently (and reports success) when the journal's
    // socket is missing; that is the unreachable case here.
    if (::access(socket_path_.c_str(), F_OK) != 0) return false;
    try {
      // Fields go out as byte ranges, never through a format string, so the text may hold
      // "%", line breaks or any other byte.
      const std::vector<std::string> entry = JournalEntryFields(source, type, text, fields);
      // The iovecs point into the strings of `entry`, so it must stay alive and unchanged until
      // the send returns.
      std::vector<iovec> vectors;
      vectors.reserve(entry.size());
      for (const std::string& field : entry) {
        vectors.push_back({const_cast<char*>(field.data()), field.size()});
      }
      // The call returns 0 or a negative errno value.
      return sd_journal_sendv(vectors.data(), static_cast<int>(vectors.size())) >= 0;
    } catch (...) {
      return false;
    }
  }

 private:
  const std::string socket_path_{kJournalSocketPath};
};

}  // namespace

std::vector<std::string> JournalEntryFields(std::string_view source, EventType type,
                                            std::string_view text,
                                            std::span<const EventField> fields) {
  std::vector<std::string> entry;
  entry.reserve(3 + fields.size());
  entry.push_back(std::string("SYSLOG_IDENTIFIER=").append(source));
  entry.emplace_back(SyslogPriority(type));
  entry.push_back(std::string("MESSAGE=").append(text));
  for (const EventField& field : fields) {
    std::string name;
    // Journal field names are upper case, so a field "user_id" with value "7" goes out as
    // "USER_ID=7". Only ASCII letters change, whatever the locale.
    for (char c : field.name) name += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    entry.push_back(name.append("=").append(field.value));
  }
  return entry;
}

std::unique_ptr<EventSink> NewJournalEventSink() { return std::make_unique<JournalEventSink>(); }

}  // namespace tessaly::platform
