#pragma once

// A stand-in for the gateway on loopback that answers every request with one fixed text, as
// fast as this machine allows a server that keeps the protocol: for each connection it reads
// the request up to its terminator, sends the whole answer, shuts down its sending side and
// waits for the client's close, as the server does. No thread is started per connection:
// one event loop per processor, each with a listening socket of its own on the same port
// (the system spreads the connections over them), serves its connections without blocking.
// So the figures of a benchmark against it are the protocol's own ceiling.
//
// With `Mode::kBare` it is instead the floor of any one-request-per-connection exchange on
// loopback: it takes whatever the first read brings, answers with the fixed text and closes,
// without looking for a terminator or waiting for the client.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace tessaly::testing {

class CannedAnswerServer {
 public:
  enum class Mode { kProtocol, kBare };

  explicit CannedAnswerServer(std::string answer, Mode mode = Mode::kProtocol);
  // Stops every loop and closes the connections still open.
  ~CannedAnswerServer();
  CannedAnswerServer(const CannedAnswerServer&) = delete;
  CannedAnswerServer& operator=(const CannedAnswerServer&) = delete;

  // The port listened on; 0 when the server could not listen.
  std::uint16_t port() const { return port_; }

 private:
  void Loop(int listener) const;

  const std::string answer_;
  const Mode mode_;
  int stop_ = -1;  // an eventfd, readable once the loops are to end
  std::vector<int> listeners_;
  std::uint16_t port_ = 0;
  std::vector<std::thread> loops_;
};

// One exchange with a CannedAnswerServer in kBare mode at `port`: connects, sends `request`,
// reads until the server closes, closes. False when any step fails.
bool BareExchange(std::uint16_t port, const std::string& request);

}  // namespace tessaly::testing
