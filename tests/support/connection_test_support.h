#pragma once

// Test helpers shared by the handler and listener tests.

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net/socket_api.h"
#include "testing/memory_event_sink.h"
#include "tests/support/request_document.h"

namespace tessaly::server::testing {

using Lines = std::vector<std::string>;

// What the tests' executor answers for `sql`, whole as the client receives it, and in the
// pieces the executor hands over (one of them empty).
inline std::string Answer(std::string_view sql) {
  return "<result>" + std::string(sql) + "</result>";
}
inline std::vector<std::string> AnswerPieces(std::string_view sql) {
  return {"<result>", std::string(sql), "", "</result>"};
}

using tessaly::testing::RequestDocument;

// The events as "level text" lines (levels 1 to 3), easy to compare and to read in a
// failure message.
Lines EventLines(const std::vector<platform::RecordedEvent>& events);

// Writes all of `data`; false on failure.
bool WriteAll(int fd, std::string_view data);

// Everything `fd` receives until the peer closes or resets, or `limit_seconds` pass without
// data (then the test fails).
std::string ReadUntilClosed(int fd, int limit_seconds = 10);

// Waits until `condition()` holds, looking every 5 ms; false when it still does not after
// 10 seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tessaly::server::testing
