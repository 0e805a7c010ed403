#include "server/connection/listener.h"

#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket_error_codes.h"
#include "platform/net/socket_error_text.h"
#include "server/connection/client_address_filter.h"
#include "server/connection/listener_services.h"
#include "server/connection/request_handler.h"
#include "server/connection/shutdown_connection.h"
#include "server/diagnostics/log_diagnostic.h"

namespace tessaly::server {

namespace {

// How long the loop rests after an accept failed for want of descriptors or memory, so
// that connection threads can finish and give some back.
constexpr std::chrono::milliseconds kOutOfResourcesPause{100};

enum class AcceptFailure { kTransient, kOutOfResources, kListenerUnusable };

// Sorts an accept failure by its Winsock code. Only a listening socket that is gone, not a
// socket or not listening ends the loop; on Linux accept also reports failures of the one
// pending connection (a client that reset before it was taken, or a protocol error: a
// system call failure), which say nothing about the listener.
AcceptFailure ClassifyAcceptFailure(int code) {
  namespace wsa = platform::wsa;
  switch (code) {
    case wsa::kBadDescriptor:
    case wsa::kBadAddress:
    case wsa::kInvalidArgument:  // not listening
    case wsa::kNotASocket:
    case wsa::kOperationNotSupported:
      return AcceptFailure::kListenerUnusable;
    case wsa::kNotEnoughMemory:
    case wsa::kTooManySockets:  // too many open files (the process's or the system's)
    case wsa::kNoBufferSpace:
      return AcceptFailure::kOutOfResources;
    default:
      return AcceptFailure::kTransient;
  }
}

// A refused connection is closed on the listener thread without waiting for the peer, so
// that the next client is accepted at once.
void Refuse(const ConnectionServices& services, platform::SocketHandle socket) {
  ShutdownConnection(*services.sockets, *services.diagnostics, socket, /*drain_seconds=*/0);
}

// Refuses a connection and reports its end to the observer.
void TurnAway(const ListenerServices& services, platform::SocketHandle socket,
              std::chrono::steady_clock::time_point accepted, const std::string& address,
              RequestOutcome outcome) noexcept {
  Refuse(services.connection, socket);
  RequestReport report;
  report.outcome = outcome;
  report.duration = std::chrono::steady_clock::now() - accepted;
  try {
    report.client = address;
  } catch (...) {
    // Reported without its address.
  }
  services.connection.observer->RequestFinished(report);
}

// The connection limit, the address filter, the table entry and the thread of one accepted
// connection; the settings have just been reloaded.
void Dispatch(const ListenerServices& services, platform::SocketHandle socket,
              std::chrono::steady_clock::time_point accepted, platform::Ipv4Address peer,
              const std::string& address, bool over_tls) {
  SocketMap& table = *services.connection.socket_map;
  const std::shared_ptr<const Settings> in_force = services.connection.settings->Current();
  const Settings& settings = *in_force;
  // Both unsigned: a MaxThreadCount of "-1" sets no limit, 0 still admits one connection.
  if (table.Size() > std::size_t{settings.MaxThreadCount}) {
    TurnAway(services, socket, accepted, address, RequestOutcome::kRefusedByConnectionLimit);
    return;
  }
  // A trusted balancer's connections are judged by the client its header names, on the
  // connection's thread.
  const bool from_balancer = AddressListNames(settings.ProxyProtocolFrom, address);
  if (!from_balancer && !CheckClientAddress(address, settings, *services.connection.diagnostics)) {
    TurnAway(services, socket, accepted, address, RequestOutcome::kRefusedByAddressFilter);
    return;
  }
  // So that the connections of one source cannot take every place.
  const std::uint32_t per_address = settings.MaxConnectionsPerAddress;
  if (!from_balancer && per_address != 0 && table.CountFrom(peer) >= per_address) {
    services.connection.diagnostics->LogDiagnostic(
        std::string("DoWinsock reports too many connections from").append(address), kLevelWarning);
    TurnAway(services, socket, accepted, address, RequestOutcome::kRefusedByAddressLimit);
    return;
  }
  ConnectionId id = kNoConnectionId;
  try {
    id = table.Insert(socket, peer);
  } catch (...) {
    services.connection.diagnostics->LogDiagnostic("Exception thrown in socketmap insert",
                                                   kLevelWarning);
  }
  bool started = false;
  try {
    ConnectionServices connection = services.connection;
    connection.tls = over_tls ? services.tls : nullptr;
    connection.from_balancer = from_balancer;
    started = services.start_thread([connection, socket, id, accepted, peer] {
      ConnectionThread(connection, socket, id, accepted, peer);
    });
  } catch (...) {
  }
  if (!started) {
    services.connection.diagnostics->LogDiagnostic(
        "DoWinsock reports connection thread could not be started", kLevelWarning);
    table.Remove(socket, id);
    TurnAway(services, socket, accepted, address, RequestOutcome::kRefusedByConnectionLimit);
  }
}

// The listening sockets of one accept loop; the TLS one, when there is one, comes last.
struct Listeners {
  std::vector<platform::SocketHandle> sockets;
  bool last_is_tls = false;
};

// The accept loop; returns DoWinsock's result.
int AcceptConnections(const ListenerServices& services, const Listeners& listeners,
                      const std::atomic<int>* running) {
  platform::SocketApi& sockets = *services.connection.sockets;
  while (running->load() != 0) {
    services.connection.diagnostics->LogDiagnostic("DoWinsock reports waiting for a connection",
                                                   kLevelInformation);
    std::size_t which = 0;
    if (listeners.sockets.size() > 1) {
      const std::optional<std::size_t> ready = sockets.WaitAnyReadable(listeners.sockets);
      if (!ready) {
        services.connection.diagnostics->LogDiagnostic(
            platform::SocketErrorText("accept connection"), kLevelWarning);
        return kListenerFailed;
      }
      which = *ready;
    }
    const bool over_tls = listeners.last_is_tls && which + 1 == listeners.sockets.size();
    platform::Ipv4Address peer;
    platform::SocketHandle socket = sockets.Accept(listeners.sockets[which], &peer);
    const auto accepted = std::chrono::steady_clock::now();
    if (socket == platform::kInvalidSocket) {
      const int code = platform::LastSocketError();
      services.connection.diagnostics->LogDiagnostic(platform::SocketErrorText("accept connection"),
                                                     kLevelWarning);
      switch (ClassifyAcceptFailure(code)) {
        case AcceptFailure::kListenerUnusable:
          return kListenerFailed;
        case AcceptFailure::kOutOfResources:
          std::this_thread::sleep_for(kOutOfResourcesPause);
          break;
        case AcceptFailure::kTransient:
          break;
      }
      continue;
    }
    if (running->load() == 0) {
      // Most likely WakeListener's own connection; in any case the server is stopping.
      Refuse(services.connection, socket);
      break;
    }
    services.connection.observer->ConnectionAccepted();
    try {
      const std::string address = platform::ToDottedText(peer);
      services.connection.diagnostics->LogDiagnostic(
          std::string("DoWinsock reports connection established from").append(address),
          kLevelInformation);
      services.reload_settings();
      Dispatch(services, socket, accepted, peer, address, over_tls);
    } catch (...) {
      // Only the steps before the table entry can throw (memory); the connection is
      // turned away like a refused one and the loop goes on.
      services.connection.diagnostics->LogDiagnostic(
          "DoWinsock reports exception dispatching connection", kLevelWarning);
      TurnAway(services, socket, accepted, std::string(),
               RequestOutcome::kRefusedByConnectionLimit);
    }
  }
  // Each connection still in the table is shut down for sending under the table's lock,
  // which its thread takes to remove the entry before it closes the socket: so the value
  // still names that connection. The thread itself then finishes and closes it (its peer
  // reads the end of data; its wait ends within SocketTimeout).
  services.connection.socket_map->TakeEach(
      [&sockets](platform::SocketHandle socket) { sockets.ShutdownSend(socket); });
  return kListenerStopped;
}

// The address the last DoWinsock of the process listens on, for WakeListener to reach it.
std::atomic<platform::Ipv4Address>& ListeningAddress() {
  static std::atomic<platform::Ipv4Address> address{platform::kIpv4Any};
  return address;
}

}  // namespace

platform::SocketHandle CreateListener(platform::SocketApi& sockets, platform::Ipv4Address address,
                                      std::uint16_t port) {
  platform::SocketHandle listener = sockets.OpenTcpSocket();
  if (listener == platform::kInvalidSocket) return platform::kInvalidSocket;
  // Lets a restarted server bind while connections of the last run linger in TIME_WAIT.
  // Not needed for listening, so its failure is ignored.
  sockets.SetReuseAddress(listener);
  if (!sockets.Bind(listener, address, port)) {
    const int code = platform::LastSocketError();
    sockets.Close(listener);
    platform::SetLastSocketError(code);
    return platform::kInvalidSocket;
  }
  sockets.Listen(listener, SOMAXCONN);
  return listener;
}

void ConnectionThread(const ConnectionServices& services, platform::SocketHandle socket,
                      ConnectionId id, std::chrono::steady_clock::time_point accepted,
                      platform::Ipv4Address peer) noexcept {
  ReadAndWriteSocket(services, socket, id, accepted, peer);
}

int DoWinsock(std::uint16_t port, const std::atomic<int>* running,
              const ListenerServices& services) {
  services.connection.diagnostics->LogDiagnostic("DoWinsock reports establishing listener",
                                                 kLevelInformation);
  platform::SocketApi& sockets = *services.connection.sockets;
  ListeningAddress().store(services.address, std::memory_order_relaxed);
  Listeners listeners;
  std::vector<std::uint16_t> ports;
  if (services.plain_listener) ports.push_back(port);
  if (services.tls_port != 0 && services.tls != nullptr) {
    ports.push_back(services.tls_port);
    listeners.last_is_tls = true;
  }
  const auto close_all = [&] {
    for (platform::SocketHandle listener : listeners.sockets) sockets.Close(listener);
  };
  for (std::uint16_t each : ports) {
    const platform::SocketHandle listener = CreateListener(sockets, services.address, each);
    if (listener == platform::kInvalidSocket) {
      const int code = platform::LastSocketError();
      services.connection.diagnostics->LogDiagnostic(
          platform::SocketErrorText("establish listener"), kLevelError);
      close_all();
      platform::SetLastSocketError(code);
      return kListenerFailed;
    }
    listeners.sockets.push_back(listener);
  }
  if (listeners.sockets.empty()) {
    services.connection.diagnostics->LogDiagnostic(
        "DoWinsock reports no listener: PlainListener is 0 and TLS.Port is not set", kLevelError);
    platform::SetLastSocketError(platform::wsa::kInvalidArgument);
    return kListenerFailed;
  }
  if (services.on_listening) {
    services.on_listening(sockets.LocalPort(listeners.sockets.front()).value_or(ports.front()));
  }
  const int result = AcceptConnections(services, listeners, running);
  close_all();
  return result;
}

void WakeListener(std::uint16_t port) {
  platform::SocketApi& sockets = platform::PosixSocketApi();
  platform::SocketHandle socket = sockets.OpenTcpSocket();
  if (socket == platform::kInvalidSocket) return;
  const platform::Ipv4Address address = ListeningAddress().load(std::memory_order_relaxed);
  sockets.Connect(socket, address == platform::kIpv4Any ? platform::kIpv4Loopback : address, port);
  sockets.Close(socket);
}

}  // namespace tessaly::server
