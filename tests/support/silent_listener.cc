/*
 * Holds a loopback socket whose connections stay in the kernel's queue, as nothing here accepts
 * them. The constructor shows failure only through port_, which stays 0 unless every socket call
 * succeeds.
 */
#include "tests/support/silent_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tessaly::testing {

SilentListener::SilentListener() {
  socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, so bind picks a free port and getsockname writes it into address.
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(socket_, 64) != 0 ||
      getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
}

SilentListener::~SilentListener() { Close(); }

bool SilentListener::WaitForClient(std::chrono::milliseconds timeout) const {
  pollfd waiting{socket_, POLLIN, 0};
  // Polling leaves the connection in the queue, so a later call sees it again.
  return socket_ >= 0 && poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

void SilentListener::Close() {
  if (socket_ >= 0) close(socket_);
  // Makes a second Close, such as the destructor's, do nothing.
  socket_ = -1;
}

std::string SilentListener::PostgresConnectionString() const {
  return "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=x;Uid=x;Pwd=x";
}

}  // namespace tessaly::testing
