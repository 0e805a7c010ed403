#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>

#include "platform/net/ipv4_address.h"
#include "platform/net/socket_api.h"
#include "server/connection/connection_services.h"

namespace tessaly::server {

// What the accept loop works with; the service's DoWinsock(port, running) passes the
// production ones.
struct ListenerServices {
  // The local address to listen on (ListenerAddress, read at start); every one by default.
  platform::Ipv4Address address = platform::kIpv4Any;
  // Handed to every connection thread. The listener also reads MaxThreadCount, IPAllow and
  // IPDeny from `connection.settings` right after each reload.
  ConnectionServices connection;
  // Reloads the settings that `connection.settings` points to; called once per accepted
  // connection, on the listener thread.
  std::function<void()> reload_settings;
  // Runs `work` on a new thread without waiting for it; false when no thread could be
  // started (`work` has then not run and will not).
  std::function<bool(std::function<void()> work)> start_thread;
  // Called once on the listener thread as soon as the socket listens, before the first
  // accept, with the port it really bound: the one the system chose when the port asked for
  // is 0. May be empty.
  std::function<void(std::uint16_t port)> on_listening;
  // Whether the plain listener listens on DoWinsock's port; false leaves the TLS one alone.
  bool plain_listener = true;
  // The TLS listener beside it, on the same address: its port (0: none) and the configuration
  // its connections use (set in their ConnectionServices::tls).
  std::uint16_t tls_port = 0;
  platform::ReloadingServerContext* tls = nullptr;
};

// The listening socket: IPv4 TCP on `address` (kIpv4Any: every local one) at `port` (host
// order), listening with the system's maximum backlog. The address is reusable at once after a
// restart while old connections linger. kInvalidSocket when the socket cannot be created or bound
// (the last socket error says why); a failed listen shows up as a failed accept.
platform::SocketHandle CreateListener(platform::SocketApi& sockets, platform::Ipv4Address address,
                                      std::uint16_t port);

// The accept loop (its contract is in listener.h) with the given services: on `port` unless
// services.plain_listener is false, and on services.tls_port when it is set; on_listening is
// told the plain port, or the TLS port when it listens alone. Both listeners are set up
// before either accepts; with neither, the result is kListenerFailed (last error 10022).
int DoWinsock(std::uint16_t port, const std::atomic<int>* running,
              const ListenerServices& services);

// The body of each connection thread: serves the connection accepted at `accepted`
// from `peer` (ReadAndWriteSocket).
void ConnectionThread(const ConnectionServices& services, platform::SocketHandle socket,
                      ConnectionId id, std::chrono::steady_clock::time_point accepted,
                      platform::Ipv4Address peer = {}) noexcept;

}  // namespace tessaly::server
