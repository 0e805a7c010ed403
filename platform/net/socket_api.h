#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "platform/net/ipv4_address.h"
#include "platform/net/socket_error.h"

namespace tessaly::platform {

// A socket descriptor; kInvalidSocket marks none.
using SocketHandle = int;
inline constexpr SocketHandle kInvalidSocket = -1;

// Outcome of a wait for readability (or, for WaitWritable, writability: kReadable then
// means ready).
enum class WaitResult { kReadable, kTimedOut, kFailed };

// The thin socket layer under the server's listener and request handler and the client's
// exchange: IPv4 TCP sockets; every call but Send blocks.
//
// Errors: every call that fails sets the calling thread's last socket error (socket_error.h)
// to a Winsock code and returns its failure value; nothing throws. A caller that wants the
// text of the failure calls SocketErrorText (socket_error_text.h) before its next socket call.
//
// Threads: an implementation is stateless and may be used by any number of threads at once;
// one socket is used by one thread at a time.
class SocketApi {
 public:
  virtual ~SocketApi() = default;

  // A new IPv4 stream socket (TCP), close-on-exec. kInvalidSocket on failure.
  virtual SocketHandle OpenTcpSocket() = 0;

  // Lets a listening socket bind its port while old connections on it linger in TIME_WAIT
  // (SO_REUSEADDR; on Linux it does not let two sockets listen on one port).
  virtual bool SetReuseAddress(SocketHandle socket) = 0;

  // Sends each write at once instead of holding a small one back until the last is
  // acknowledged (TCP_NODELAY): for protocols that write whole messages, such as TLS records,
  // where the holding back only adds a round trip's wait.
  virtual bool SetNoDelay(SocketHandle socket) = 0;

  // Binds to `address` (kIpv4Any for every local address) and `port` (host order).
  virtual bool Bind(SocketHandle socket, Ipv4Address address, std::uint16_t port) = 0;

  // Starts listening; `backlog` is clamped by the system (SOMAXCONN for its maximum).
  virtual bool Listen(SocketHandle socket, int backlog) = 0;

  // The local port `socket` is bound to (host order): the one the system chose when it was
  // bound to port 0. nullopt on failure.
  virtual std::optional<std::uint16_t> LocalPort(SocketHandle socket) = 0;

  // Blocks until a connection arrives and returns its socket (close-on-exec); stores the
  // peer's address in *peer when `peer` is not null. kInvalidSocket on failure. Interrupted
  // waits are resumed.
  virtual SocketHandle Accept(SocketHandle listener, Ipv4Address* peer) = 0;

  // Connects to `address`:`port` (host order), blocking, within the system's own time limit.
  virtual bool Connect(SocketHandle socket, Ipv4Address address, std::uint16_t port) = 0;

  // Waits until `socket` can be read without blocking (data, the peer's close or an error
  // pending) or `timeout_seconds` have passed. 0 only polls. A negative timeout is rejected
  // (kFailed, last error 10022), like select rejects a negative time. Interrupted waits
  // resume with the time that is left.
  virtual WaitResult WaitReadable(SocketHandle socket, int timeout_seconds) = 0;

  // Waits without a time limit until one of `sockets` can be read without blocking (for a
  // listening socket: a connection is pending) and returns its index; nullopt when the wait
  // failed. Interrupted waits are resumed.
  virtual std::optional<std::size_t> WaitAnyReadable(std::span<const SocketHandle> sockets) = 0;

  // Waits until a Send on `socket` could take something (or would fail at once) or `timeout`
  // has passed; 0 only polls, nullopt waits without a limit. Interrupted waits resume with
  // the time that is left.
  virtual WaitResult WaitWritable(SocketHandle socket,
                                  std::optional<std::chrono::milliseconds> timeout) = 0;

  // Sends what the socket's buffer can take now, up to `size` bytes, without waiting, and
  // returns how many it took; -1 on failure, with the last error kWouldBlock when the buffer
  // is full. A peer that has gone away is a failure (never a signal that ends the process).
  virtual ssize_t Send(SocketHandle socket, const char* data, std::size_t size) = 0;

  // The bytes sent on `socket` that the peer has not yet acknowledged (still in the send
  // buffer, sent or not); nullopt on failure.
  virtual std::optional<std::size_t> UnacknowledgedBytes(SocketHandle socket) = 0;

  // Receives up to `size` bytes into `buffer`: the count, 0 when the peer has closed its
  // side, -1 on failure. Blocks until something arrives.
  virtual ssize_t Receive(SocketHandle socket, char* buffer, std::size_t size) = 0;

  // Shuts down the sending direction; the peer then reads end of data.
  virtual bool ShutdownSend(SocketHandle socket) = 0;

  // Releases the socket. After the call the handle is gone even when the result is false.
  virtual bool Close(SocketHandle socket) = 0;

  // The first IPv4 address of `name`, a host name or a numbers-and-dots text. nullopt when
  // there is none; the last socket error then holds the resolver's Winsock code
  // (11001 to 11004).
  virtual std::optional<Ipv4Address> LookupHost(std::string_view name) = 0;
};

// The POSIX implementation, shared by the whole process (it holds no state).
SocketApi& PosixSocketApi();

// Forwards every call to a target: the base for test doubles that override one call (a
// socket whose third Send fails, a Connect that is refused). The target is not owned and
// must outlive the wrapper. An override that fails should SetLastSocketError like the real
// call would.
class SocketApiWrapper : public SocketApi {
 public:
  explicit SocketApiWrapper(SocketApi& target) : target_(target) {}

  SocketHandle OpenTcpSocket() override { return target_.OpenTcpSocket(); }
  bool SetReuseAddress(SocketHandle socket) override { return target_.SetReuseAddress(socket); }
  bool SetNoDelay(SocketHandle socket) override { return target_.SetNoDelay(socket); }
  bool Bind(SocketHandle socket, Ipv4Address address, std::uint16_t port) override {
    return target_.Bind(socket, address, port);
  }
  bool Listen(SocketHandle socket, int backlog) override { return target_.Listen(socket, backlog); }
  std::optional<std::uint16_t> LocalPort(SocketHandle socket) override {
    return target_.LocalPort(socket);
  }
  SocketHandle Accept(SocketHandle listener, Ipv4Address* peer) override {
    return target_.Accept(listener, peer);
  }
  bool Connect(SocketHandle socket, Ipv4Address address, std::uint16_t port) override {
    return target_.Connect(socket, address, port);
  }
  WaitResult WaitReadable(SocketHandle socket, int timeout_seconds) override {
    return target_.WaitReadable(socket, timeout_seconds);
  }
  std::optional<std::size_t> WaitAnyReadable(std::span<const SocketHandle> sockets) override {
    return target_.WaitAnyReadable(sockets);
  }
  WaitResult WaitWritable(SocketHandle socket,
                          std::optional<std::chrono::milliseconds> timeout) override {
    return target_.WaitWritable(socket, timeout);
  }
  ssize_t Send(SocketHandle socket, const char* data, std::size_t size) override {
    return target_.Send(socket, data, size);
  }
  std::optional<std::size_t> UnacknowledgedBytes(SocketHandle socket) override {
    return target_.UnacknowledgedBytes(socket);
  }
  ssize_t Receive(SocketHandle socket, char* buffer, std::size_t size) override {
    return target_.Receive(socket, buffer, size);
  }
  bool ShutdownSend(SocketHandle socket) override { return target_.ShutdownSend(socket); }
  bool Close(SocketHandle socket) override { return target_.Close(socket); }
  std::optional<Ipv4Address> LookupHost(std::string_view name) override {
    return target_.LookupHost(name);
  }

 protected:
  SocketApi& target() { return target_; }

 private:
  SocketApi& target_;
};

}  // namespace tessaly::platform
