#pragma once

// A stand-in for the gateway on loopback that answers every request with one fixed text: it
// reads a request up to its terminator, sends the whole answer, shuts down its sending side
// and waits for the client's close, as the server does. Each connection has a thread of its
// own, so the figures of a benchmark against it are the protocol's own ceiling.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace tessaly::testing {

class CannedAnswerServer {
 public:
  explicit CannedAnswerServer(std::string answer);
  // Stops accepting; connections being served finish on their own threads, which share the
  // answer, so they may outlive the server.
  ~CannedAnswerServer();
  CannedAnswerServer(const CannedAnswerServer&) = delete;
  CannedAnswerServer& operator=(const CannedAnswerServer&) = delete;

  // The port listened on; 0 when the server could not listen.
  std::uint16_t port() const { return port_; }

 private:
  static void Serve(int fd, const std::string& answer);

  const std::shared_ptr<const std::string> answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
};

}  // namespace tessaly::testing
