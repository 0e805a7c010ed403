// What rowlink reports for an answer: its exit status, and for a failure the one line on
// stderr that says what happened in the user's terms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/eventlog/json_text.h"
#include "tools/rowlink/answer_reader.h"

namespace tessaly::tools {

// The exit statuses of rowlink.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitDatabaseFailure = 1;  // a failure document of the server
inline constexpr int kExitUsage = 2;            // also: the component cannot be created
inline constexpr int kExitExchangeFailure = 3;  // unreachable server, time-out, no answer

int ExitStatusOf(AnswerKind kind);

// Where the exchange went, for the failure line.
struct ExchangeTarget {
  std::string host;
  std::uint16_t port = 0;
  int socket_timeout = 0;
  std::size_t answer_bytes = 0;
};

// "rowlink: " and what went wrong, without a line end, for any kind but kRows. The system's
// reason for a failed look-up or connect comes from the component's event report of it
// among `component_events` ("connect to server: Connection refused (10061)" gives
// "connection refused"); without one the line names no reason.
std::string FailureLine(const Answer& answer, const ExchangeTarget& target,
                        const std::vector<platform::JsonEventLine>& component_events);

}  // namespace tessaly::tools
