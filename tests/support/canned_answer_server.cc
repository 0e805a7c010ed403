/*
 * A thread started by the constructor accepts loopback connections and passes each to a detached
 * thread running Serve. Those threads hold the text through a shared pointer and use nothing else
 * of the object. The destructor relies on shutting the listener down to end the accepting thread.
 */
#include "tests/support/canned_answer_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/net/byte_stream.h"
#include "protocol/end_marker.h"

namespace tessaly::testing {

CannedAnswerServer::CannedAnswerServer(std::string answer)
    : answer_(std::make_shared<const std::string>(std::move(answer))) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, SOMAXCONN) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      std::thread([answer = answer_, fd] { Serve(fd, *answer); }).detach();
    }
  });
}

CannedAnswerServer::~CannedAnswerServer() {
  // On Linux the shutdown makes a blocked accept4 fail, which ends the loop. The descriptor is
  // closed only after the join, so its number cannot be reused while accept4 may still use it.
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  if (listener_ >= 0) close(listener_);
}

void CannedAnswerServer::Serve(int fd, const std::string& answer) {
  std::string request;
  char buffer[4096];
  // Searching all the text gathered so far finds a terminator split between two reads.
  while (request.find(protocol::kRequestTerminator) == std::string::npos) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  platform::SocketStream stream(platform::PosixSocketApi(), fd);
  platform::SendAll(stream, answer);
  stream.ShutdownSend();
  while (recv(fd, buffer, sizeof buffer, 0) > 0) {
  }
  close(fd);
}

}  // namespace tessaly::testing
