/*
 * Keeps a loopback socket listening without an accept call, and uses poll only to notice that a
 * client has queued.
 */
#include "tests/support/silent_listener.h"

#include <poll.h>
#include <unistd.h>

#include "tests/support/free_port.h"

namespace tessaly::testing {

SilentListener::SilentListener() {
  const LoopbackListener listener = ListenOnLoopback(64);
  socket_ = listener.socket;
  port_ = listener.port;
}

SilentListener::~SilentListener() { Close(); }

bool SilentListener::WaitForClient(std::chrono::milliseconds timeout) const {
  // Polling leaves the connection in the queue, so a repeated call still sees it. A time-out, a
  // poll error and a closed socket all give false.
  pollfd waiting{socket_, POLLIN, 0};
  return socket_ >= 0 && poll(&waiting, 1, static_cast<int>(timeout.count())) == 1;
}

void SilentListener::Close() {
  if (socket_ >= 0) close(socket_);
  // The reset makes a second Close(), such as the destructor's, do nothing.
  socket_ = -1;
}

std::string SilentListener::PostgresConnectionString() const {
  return "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=x;Uid=x;Pwd=x";
}

}  // namespace tessaly::testing
