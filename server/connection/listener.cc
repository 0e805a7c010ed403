#include "server/connection/listener.h"

#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>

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

// The connection limit, the address filter, the table entry and the thread of one accepted
// connection; the settings have just been reloaded.
void Dispatch(const ListenerServices& services, platform::SocketHandle socket,
              std::chrono::steady_clock::time_point accepted, platform::Ipv4Address peer,
              const std::string& address) {
  SocketMap& table = *services.connection.socket_map;
  const Settings& settings = *services.connection.settings;
  // Both unsigned: a MaxThreadCount of "-1" sets no limit, 0 still admits one connection.
  if (table.Size() > std::size_t{settings.MaxThreadCount}) {
    Refuse(services.connection, socket);
    return;
  }
  if (!CheckClientAddress(address, settings, *services.connection.diagnostics)) {
    Refuse(services.connection, socket);
    return;
  }
  // So that the connections of one source cannot take every place.
  const std::uint32_t per_address = settings.MaxConnectionsPerAddress;
  if (per_address != 0 && table.CountFrom(peer) >= per_address) {
    services.connection.diagnostics->LogDiagnostic(
        std::string("DoWinsock reports too many connections from").append(address), kLevelWarning);
    Refuse(services.connection, socket);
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
    started = services.start_thread([connection = services.connection, socket, id, accepted] {
      ConnectionThread(connection, socket, id, accepted);
    });
  } catch (...) {
  }
  if (!started) {
    services.connection.diagnostics->LogDiagnostic(
        "DoWinsock reports connection thread could not be started", kLevelWarning);
    table.Remove(socket, id);
    Refuse(services.connection, socket);
  }
}

// The accept loop; returns DoWinsock's result.
int AcceptConnections(const ListenerServices& services, platform::SocketHandle listener,
                      const std::atomic<int>* running) {
  platform::SocketApi& sockets = *services.connection.sockets;
  while (running->load() != 0) {
    services.connection.diagnostics->LogDiagnostic("DoWinsock reports waiting for a connection",
                                                   kLevelInformation);
    platform::Ipv4Address peer;
    platform::SocketHandle socket = sockets.Accept(listener, &peer);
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
    try {
      const std::string address = platform::ToDottedText(peer);
      services.connection.diagnostics->LogDiagnostic(
          std::string("DoWinsock reports connection established from").append(address),
          kLevelInformation);
      services.reload_settings();
      Dispatch(services, socket, accepted, peer, address);
    } catch (...) {
      // Only the steps before the table entry can throw (memory); the connection is
      // turned away like a refused one and the loop goes on.
      services.connection.diagnostics->LogDiagnostic(
          "DoWinsock reports exception dispatching connection", kLevelWarning);
      Refuse(services.connection, socket);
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
                      ConnectionId id, std::chrono::steady_clock::time_point accepted) noexcept {
  ReadAndWriteSocket(services, socket, id, accepted);
}

int DoWinsock(std::uint16_t port, const std::atomic<int>* running,
              const ListenerServices& services) {
  services.connection.diagnostics->LogDiagnostic("DoWinsock reports establishing listener",
                                                 kLevelInformation);
  platform::SocketApi& sockets = *services.connection.sockets;
  ListeningAddress().store(services.address, std::memory_order_relaxed);
  platform::SocketHandle listener = CreateListener(sockets, services.address, port);
  if (listener == platform::kInvalidSocket) {
    services.connection.diagnostics->LogDiagnostic(platform::SocketErrorText("establish listener"),
                                                   kLevelError);
    return kListenerFailed;
  }
  if (services.on_listening) services.on_listening(sockets.LocalPort(listener).value_or(port));
  const int result = AcceptConnections(services, listener, running);
  sockets.Close(listener);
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
