#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/eventlog/event_sink.h"

namespace tessaly::platform {

// The socket through which the systemd journal is reached; its presence selects the journal
// when $TESSALY_EVENTLOG is unset.
inline constexpr std::string_view kJournalSocketPath = "/run/systemd/journal/socket";

// Sinks of the Linux event log. Each holds no open handle between entries: every Report
// reaches its target anew, so a journal restart or a rotated file is picked up at the next
// entry.

// The systemd journal: SYSLOG_IDENTIFIER=source, PRIORITY 6/4/3 for information/warning/
// error, MESSAGE=text (any bytes). Unreachable when the journal does not take the entry.
std::unique_ptr<EventSink> NewJournalEventSink();
// The fields of one journal entry as the journal sink sends them: SYSLOG_IDENTIFIER, PRIORITY,
// MESSAGE, then each of `fields` under its name in upper case ("client" -> CLIENT).
std::vector<std::string> JournalEntryFields(std::string_view source, EventType type,
                                            std::string_view text,
                                            std::span<const EventField> fields);

// One line per entry on `fd` (stderr unless a test passes another descriptor):
// "source: type: text\n", written with one write call. The descriptor is not owned.
std::unique_ptr<EventSink> NewStderrEventSink(int fd = 2);

// Appends one JSON object per line to the file at `absolute_path`:
// {"time":"<ISO 8601 UTC>","source":"...","type":"information","text":"..."}
// The file is opened for each entry with O_APPEND (created with mode 0640 when missing) and
// the line is written with one write call, so entries of concurrent threads and processes
// never interleave. Unreachable when the file cannot be opened or the line not written whole.
// A line cut short (a full disk) is dropped and ended, so that the next entry starts a line of
// its own; the first failure after a success is said once on stderr.
std::unique_ptr<EventSink> NewJsonFileEventSink(std::string absolute_path);

// The sink that the value of $TESSALY_EVENTLOG names (null: the variable is unset):
//   unset        journal when kJournalSocketPath exists, else stderr
//   "journal"    NewJournalEventSink()
//   "stderr"     NewStderrEventSink()
//   "/abs/path"  NewJsonFileEventSink(path)
// Any other value (an empty or relative path) cannot name a file reliably, so events go to
// stderr and one line saying so is written there first.
std::unique_ptr<EventSink> SelectEventSink(const char* value);

// SelectEventSink(getenv("TESSALY_EVENTLOG")).
std::unique_ptr<EventSink> NewEventSinkFromEnvironment();

}  // namespace tessaly::platform
