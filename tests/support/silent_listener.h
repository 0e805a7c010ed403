#pragma once

// A database server that never answers: a loopback TCP socket that listens (the kernel
// completes the handshakes) but never accepts, reads or writes. A driver that connects to it
// waits until its login time limit ends, or until Close() resets its connection.

#include <chrono>
#include <cstdint>
#include <string>

namespace tessaly::testing {

class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  bool listening() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // True once a client's connection waits to be accepted (within `timeout`).
  bool WaitForClient(std::chrono::milliseconds timeout) const;
  // Stops listening: the kernel resets every connection still waiting.
  void Close();
  // A psqlODBC connection string for this port.
  std::string PostgresConnectionString() const;

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tessaly::testing
