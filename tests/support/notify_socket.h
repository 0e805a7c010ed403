#pragma once

// A datagram socket standing in for systemd's notification socket ($NOTIFY_SOCKET), for
// tests of a server started as systemd would start it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::testing {

class NotifySocket {
 public:
  explicit NotifySocket(std::string path);
  ~NotifySocket();
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  // Collects messages until one from the `from`th on contains `wanted` (true) or 5
  // seconds pass.
  bool WaitFor(std::string_view wanted, std::size_t from = 0);
  // Collects the messages that have arrived so far.
  void Drain();
  const std::vector<std::string>& messages() const { return messages_; }
  const std::string& path() const { return path_; }

 private:
  bool Receive(int timeout_ms);

  std::string path_;
  int fd_;
  std::vector<std::string> messages_;
};

}  // namespace tessaly::testing
