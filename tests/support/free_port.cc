#include "tests/support/free_port.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace tessaly::testing {
namespace {

// Ports below this are left to services and to what tests start with fixed ports.
constexpr std::uint16_t kLowestPort = 10000;

// The first port of the range the kernel hands to sockets that connect without binding
// (/proc/sys/net/ipv4/ip_local_port_range), 32768 where it cannot be read.
std::uint16_t FirstEphemeralPort() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  unsigned first = 0;
  if (range >> first && first > 0 && first <= 65535) return static_cast<std::uint16_t>(first);
  return 32768;
}

// Binds a socket to 127.0.0.1:`port` (0: one the kernel picks) and closes it again; the port
// bound, or 0 when the bind failed.
std::uint16_t BindAndRelease(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  std::uint16_t bound = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    bound = ntohs(addr.sin_port);
  }
  close(fd);
  return bound;
}

}  // namespace

LoopbackListener ListenOnLoopback(int backlog) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return {};
  }
  return {.socket = fd, .port = ntohs(address.sin_port)};
}

uint16_t FreeLoopbackPort() {
  // A port below the ephemeral range, so that no connecting socket of another test is given
  // it before the caller binds it; picked at random, so that tests running at the same time
  // seldom pick the same one.
  const std::uint16_t first_ephemeral = FirstEphemeralPort();
  if (first_ephemeral > kLowestPort + 1000) {
    static std::mt19937 random{std::random_device{}()};
    std::uniform_int_distribution<int> pick(kLowestPort, first_ephemeral - 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
      const std::uint16_t port = BindAndRelease(static_cast<std::uint16_t>(pick(random)));
      if (port != 0) return port;
    }
  }
  const std::uint16_t port = BindAndRelease(0);
  if (port == 0) ADD_FAILURE() << "cannot find a free loopback port";
  return port;
}

}  // namespace tessaly::testing
