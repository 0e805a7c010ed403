/*
 * Carries out the SocketApi calls with Linux system calls on IPv4 TCP sockets. A server opens,
 * binds and listens, then accepts; a client opens and connects; both sides then wait, send and
 * receive on the handle they hold. Failures leave a Winsock-style code as the thread's last socket
 * error, translated from errno, from SO_ERROR or from the resolver's result, and come back as
 * false, -1, nullopt, kInvalidSocket or kFailed. Calls that block resume after a signal instead of
 * reporting it, so callers see no EINTR from them. Two helpers convert between Ipv4Address and
 * sockaddr_in, and the single-socket waits share one poll loop.
 */
#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/net/socket_api.h"
#include "platform/net/socket_error_codes.h"

namespace tessaly::platform {
namespace {

// Records errno as the thread's last socket error and passes `failure` on, so every
// failing call ends in one line.
template <typename T>
T FailWithErrno(T failure) {
  // errno has to be read here before another library call can overwrite it, so callers invoke this
  // directly after the call that failed.
  SetLastSocketError(WinsockErrorFromErrno(errno));
  return failure;
}

sockaddr_in ToSockaddr(Ipv4Address address, std::uint16_t port) {
  sockaddr_in socket_address{};
  socket_address.sin_family = AF_INET;
  socket_address.sin_port = htons(port);
  std::memcpy(&socket_address.sin_addr.s_addr, address.octets.data(), address.octets.size());
  return socket_address;
}

// Waits until `socket` shows one of `events` (or an error or hang-up) or `timeout` has
// passed (nullopt: no limit); interrupted waits resume with the time that is left.
WaitResult WaitFor(SocketHandle socket, short events,
                   std::optional<std::chrono::milliseconds> timeout) {
  if (socket < 0) {  // poll would skip the entry and wait out the time
    SetLastSocketError(WinsockErrorFromErrno(EBADF));
    return WaitResult::kFailed;
  }
  using Clock = std::chrono::steady_clock;
  // The end is fixed once, so repeated interruptions cannot stretch the wait. A negative timeout
  // counts as zero, which makes the loop poll once without blocking.
  const Clock::time_point deadline =
      timeout ? Clock::now() + std::max(*timeout, std::chrono::milliseconds(0))
              : Clock::time_point::max();
  for (;;) {
    // A negative limit tells poll to wait without end, which is what nullopt asks for.
    int limit_ms = -1;
    if (timeout) {
      // Rounding up matters: with 0.4 ms left, rounding down would give poll a limit of 0 and the
      // loop would spin until the deadline. The clamp turns a passed deadline into 0 and cuts a
      // wait too long for an int into several rounds.
      const long long left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      limit_ms = static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
    }
    pollfd entry{socket, events, 0};
    int ready = ::poll(&entry, 1, limit_ms);
    if (ready > 0) {
      // poll counts a descriptor that is not open as a ready entry, so this must be ruled out
      // before readiness is reported.
      if (entry.revents & POLLNVAL) {
        SetLastSocketError(WinsockErrorFromErrno(EBADF));
        return WaitResult::kFailed;
      }
      // The same value reports success for POLLOUT waits, where it means there is room to send.
      return WaitResult::kReadable;  // ready, or an error or the peer's close to be met
    }
    if (ready == 0) {
      if (Clock::now() >= deadline) return WaitResult::kTimedOut;
      continue;  // poll's limit was shorter than what is left
    }
    if (errno != EINTR) return FailWithErrno(WaitResult::kFailed);
  }
}

Ipv4Address FromSockaddr(const sockaddr_in& socket_address) {
  Ipv4Address address;
  std::memcpy(address.octets.data(), &socket_address.sin_addr.s_addr, address.octets.size());
  return address;
}

// Has no fields: what state there is lives in the kernel's sockets and in the last socket error.
// Handles are plain descriptors that the caller owns and must close.
class PosixSocketApiImpl final : public SocketApi {
 public:
  SocketHandle OpenTcpSocket() override {
    // Setting close-on-exec in the same call leaves no moment in which another thread could fork
    // and exec a program that inherits the socket.
    SocketHandle socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return socket < 0 ? FailWithErrno(kInvalidSocket) : socket;
  }

  bool SetReuseAddress(SocketHandle socket) override {
    // On Linux this lets a restarted server bind while old connections on the port are still in
    // TIME_WAIT; a second socket is still refused while another one listens there.
    int on = 1;
    if (::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
      return FailWithErrno(false);
    }
    return true;
  }

  bool SetNoDelay(SocketHandle socket) override {
    // Turns off Nagle's algorithm, so a small write goes out without waiting for earlier data to
    // be acknowledged.
    int on = 1;
    if (::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
      return FailWithErrno(false);
    }
    return true;
  }

  // Port 0 leaves the choice to the system; LocalPort then tells which port it was.
  bool Bind(SocketHandle socket, Ipv4Address address, std::uint16_t port) override {
    sockaddr_in socket_address = ToSockaddr(address, port);
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) !=
        0) {
      return FailWithErrno(false);
    }
    return true;
  }

  bool Listen(SocketHandle socket, int backlog) override {
    if (::listen(socket, backlog) != 0) return FailWithErrno(false);
    return true;
  }

  std::optional<std::uint16_t> LocalPort(SocketHandle socket) override {
    sockaddr_in socket_address{};
    socklen_t length = sizeof socket_address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&socket_address), &length) != 0) {
      return FailWithErrno(std::optional<std::uint16_t>());
    }
    return ntohs(socket_address.sin_port);
  }

  SocketHandle Accept(SocketHandle listener, Ipv4Address* peer) override {
    for (;;) {
      // Set up afresh in each round, because accept4 overwrites the length with the size it
      // stored.
      sockaddr_in socket_address{};
      socklen_t length = sizeof socket_address;
      SocketHandle accepted =
          ::accept4(listener, reinterpret_cast<sockaddr*>(&socket_address), &length, SOCK_CLOEXEC);
      if (accepted >= 0) {
        // The caller may pass null when the peer's address is of no interest.
        if (peer != nullptr) *peer = FromSockaddr(socket_address);
        return accepted;
      }
      if (errno != EINTR) return FailWithErrno(kInvalidSocket);
    }
  }

  bool Connect(SocketHandle socket, Ipv4Address address, std::uint16_t port) override {
    sockaddr_in socket_address = ToSockaddr(address, port);
    if (::connect(socket, reinterpret_cast<const sockaddr*>(&socket_address),
                  sizeof socket_address) == 0) {
      return true;
    }
    if (errno != EINTR) return FailWithErrno(false);
    // An interrupted connect goes on in the background; wait for its outcome rather than
    // starting a second one (which would fail with EALREADY).
    pollfd entry{socket, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&entry, 1, -1);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return FailWithErrno(false);
    // POLLOUT or an error flag only says that the attempt is over. SO_ERROR holds how it ended: 0
    // for connected, otherwise an errno value such as ECONNREFUSED, which is translated directly
    // since errno itself is not set by it.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return FailWithErrno(false);
    }
    if (error != 0) {
      SetLastSocketError(WinsockErrorFromErrno(error));
      return false;
    }
    return true;
  }

  // Blocks without limit and returns an index into `sockets`. When several are ready at once the
  // lowest index wins, so a busy early socket is served before later ones.
  std::optional<std::size_t> WaitAnyReadable(std::span<const SocketHandle> sockets) override {
    std::vector<pollfd> entries;
    for (SocketHandle socket : sockets) entries.push_back({socket, POLLIN, 0});
    for (;;) {
      const int ready = ::poll(entries.data(), entries.size(), -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return FailWithErrno(std::optional<std::size_t>());
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if ((entries[i].revents & POLLNVAL) != 0) {
          SetLastSocketError(WinsockErrorFromErrno(EBADF));
          return std::nullopt;
        }
        // Error and hang-up flags count as ready too; the caller meets the cause in its next call
        // on that socket.
        if (entries[i].revents != 0) return i;
      }
    }
  }

  WaitResult WaitReadable(SocketHandle socket, int timeout_seconds) override {
    // WaitFor would treat a negative time as zero, so it is refused here to make it an error
    // rather than a poll.
    if (timeout_seconds < 0) {
      SetLastSocketError(wsa::kInvalidArgument);
      return WaitResult::kFailed;
    }
    return WaitFor(socket, POLLIN, std::chrono::seconds(timeout_seconds));
  }

  WaitResult WaitWritable(SocketHandle socket,
                          std::optional<std::chrono::milliseconds> timeout) override {
    return WaitFor(socket, POLLOUT, timeout);
  }

  ssize_t Send(SocketHandle socket, const char* data, std::size_t size) override {
    for (;;) {
      // MSG_DONTWAIT makes just this call non-blocking while Receive on the same socket still
      // blocks. With a full buffer it fails at once, and with little room it may take only part of
      // `data`, so callers must go on from the count returned. MSG_NOSIGNAL turns SIGPIPE into an
      // ordinary error.
      ssize_t sent = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent >= 0) return sent;
      if (errno != EINTR) return FailWithErrno<ssize_t>(-1);
    }
  }

  std::optional<std::size_t> UnacknowledgedBytes(SocketHandle socket) override {
    int held = 0;
    // SIOCOUTQ counts the bytes in the send queue that the peer has not acknowledged, including
    // those not sent yet.
    if (::ioctl(socket, SIOCOUTQ, &held) != 0) return FailWithErrno(std::optional<std::size_t>());
    return static_cast<std::size_t>(std::max(held, 0));
  }

  ssize_t Receive(SocketHandle socket, char* buffer, std::size_t size) override {
    for (;;) {
      // Blocks until something arrives; call WaitReadable first to bound the time. For a non-zero
      // size, 0 means the peer has finished sending.
      ssize_t received = ::recv(socket, buffer, size, 0);
      if (received >= 0) return received;
      if (errno != EINTR) return FailWithErrno<ssize_t>(-1);
    }
  }

  bool ShutdownSend(SocketHandle socket) override {
    // Ends only the sending half: queued data still goes out, followed by the end of data, and
    // receiving goes on working.
    if (::shutdown(socket, SHUT_WR) != 0) return FailWithErrno(false);
    return true;
  }

  bool Close(SocketHandle socket) override {
    // Never retried on EINTR: Linux releases the descriptor even then, and a retry could
    // close a descriptor another thread has just been given.
    if (::close(socket) != 0 && errno != EINTR) return FailWithErrno(false);
    return true;
  }

  std::optional<Ipv4Address> LookupHost(std::string_view name) override {
    // The resolver takes a C string and would stop at the NUL, so "localhost\0x" would be looked
    // up as "localhost".
    if (name.find('\0') != std::string_view::npos) {
      SetLastSocketError(WinsockErrorFromResolver(EAI_NONAME, 0));
      return std::nullopt;
    }
    addrinfo hints{};
    // Only IPv4 results fit an Ipv4Address, and naming one socket type keeps the resolver from
    // listing each address once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string host(name);
    int result = ::getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (result != 0) {
      SetLastSocketError(WinsockErrorFromResolver(result, errno));
      return std::nullopt;
    }
    std::optional<Ipv4Address> address;
    // The first IPv4 entry in the resolver's order wins. It is copied out, so the list can be
    // freed before returning.
    for (const addrinfo* entry = found; entry != nullptr && !address; entry = entry->ai_next) {
      if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
        address = FromSockaddr(*reinterpret_cast<const sockaddr_in*>(entry->ai_addr));
      }
    }
    ::freeaddrinfo(found);
    if (!address) SetLastSocketError(WinsockErrorFromResolver(EAI_NODATA, 0));
    return address;
  }
};

}  // namespace

// The one instance is built on the first call, which C++ makes thread-safe, and lives until the
// program ends.
SocketApi& PosixSocketApi() {
  static PosixSocketApiImpl api;
  return api;
}

}  // namespace tessaly::platform
