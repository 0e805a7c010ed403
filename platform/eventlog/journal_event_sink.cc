#include <sys/uio.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>
#include <string>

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
  return "PRIORITY=6";
}

class JournalEventSink : public EventSink {
 public:
  bool Report(std::string_view source, EventType type, std::string_view text) override {
    // sd_journal_sendv drops an entry silently (and reports success) when the journal's
    // socket is missing; that is the unreachable case here.
    if (::access(socket_path_.c_str(), F_OK) != 0) return false;
    try {
      // Fields go out as byte ranges, never through a format string, so the text may hold
      // "%", line breaks or any other byte.
      const std::string identifier = std::string("SYSLOG_IDENTIFIER=").append(source);
      const std::string message = std::string("MESSAGE=").append(text);
      const std::string_view priority = SyslogPriority(type);
      std::array<iovec, 3> fields{{
          {const_cast<char*>(identifier.data()), identifier.size()},
          {const_cast<char*>(priority.data()), priority.size()},
          {const_cast<char*>(message.data()), message.size()},
      }};
      return sd_journal_sendv(fields.data(), static_cast<int>(fields.size())) >= 0;
    } catch (...) {
      return false;
    }
  }

 private:
  const std::string socket_path_{kJournalSocketPath};
};

}  // namespace

std::unique_ptr<EventSink> NewJournalEventSink() { return std::make_unique<JournalEventSink>(); }

}  // namespace tessaly::platform
