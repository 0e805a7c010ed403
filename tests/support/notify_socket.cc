/*
 * Binds a datagram socket to a filesystem path and gathers what is sent there, one string per
 * datagram, in arrival order. WaitFor and Drain both read through Receive, which only appends to
 * messages_, so an index taken earlier stays valid.
 */
#include "tests/support/notify_socket.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessaly::testing {

NotifySocket::NotifySocket(std::string path) : path_(std::move(path)) {
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short, so the zeroed sun_path keeps its terminator.
  path_.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
}

NotifySocket::~NotifySocket() { close(fd_); }

bool NotifySocket::WaitFor(std::string_view wanted, std::size_t from) {
  while (true) {
    // Messages already collected are searched first, so one that came before the call needs no
    // wait.
    for (std::size_t i = from; i < messages_.size(); ++i) {
      if (messages_[i].find(wanted) != std::string::npos) return true;
    }
    if (!Receive(5000)) return false;
  }
}

void NotifySocket::Drain() {
  while (Receive(0)) {
  }
}

bool NotifySocket::Receive(int timeout_ms) {
  pollfd wait{fd_, POLLIN, 0};
  if (poll(&wait, 1, timeout_ms) <= 0) return false;
  char buffer[512];
  ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
  if (got > 0) messages_.emplace_back(buffer, static_cast<std::size_t>(got));
  return got > 0;
}

}  // namespace tessaly::testing
