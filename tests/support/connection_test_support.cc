/*
 * Helpers for tests that compare recorded events as text and talk to a connection over a raw
 * socket.
 */
#include "tests/support/connection_test_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::server::testing {

Lines EventLines(const std::vector<platform::RecordedEvent>& events) {
  Lines lines;
  for (const platform::RecordedEvent& event : events) {
    // Any type other than information or warning becomes '3'; a warning "disk low" gives "2 disk
    // low".
    char level = event.type == platform::EventType::kInformation ? '1'
                 : event.type == platform::EventType::kWarning   ? '2'
                                                                 : '3';
    lines.push_back(std::string(1, level) + " " + event.text);
  }
  return lines;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t written = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    // MSG_NOSIGNAL turns a closed peer into this false instead of a SIGPIPE that would end the
    // test process.
    if (written <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

std::string ReadUntilClosed(int fd, int limit_seconds) {
  std::string received;
  char buffer[4096];
  for (;;) {
    pollfd entry{fd, POLLIN, 0};
    // The limit applies to each wait anew; on failure the test is marked failed but what arrived
    // is still returned.
    if (::poll(&entry, 1, limit_seconds * 1000) <= 0) {
      ADD_FAILURE() << "the connection was not closed within " << limit_seconds << " s";
      return received;
    }
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // A reset ends the reading just as an orderly close does.
    if (got <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace tessaly::server::testing
