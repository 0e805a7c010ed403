#include "server/connection/shutdown_connection.h"

#include <chrono>

namespace tessaly::server {

namespace {

constexpr std::size_t kDrainBlockBytes = 1024;

}  // namespace

void ShutdownAndDrain(platform::SocketApi& sockets, const Diagnostics& diagnostics,
                      platform::SocketHandle socket, int drain_seconds) {
  if (!sockets.ShutdownSend(socket)) {
    diagnostics.LogDiagnostic("Socket Error in shutdown function", kLevelInformation);
  }
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(drain_seconds);
  char buffer[kDrainBlockBytes];
  for (;;) {
    // Waits are whole seconds; the last one is rounded up so that a peer is given the
    // full time to close.
    auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    if (sockets.WaitReadable(socket, left > 0 ? static_cast<int>(left) : 0) !=
        platform::WaitResult::kReadable) {
      return;
    }
    if (sockets.Receive(socket, buffer, sizeof buffer) <= 0) return;
    diagnostics.LogDiagnostic(
        "Shutdown connection reports incoming bytes while terminating connection", kLevelWarning);
    if (Clock::now() >= deadline) return;
  }
}

bool CloseConnectionSocket(platform::SocketApi& sockets, const Diagnostics& diagnostics,
                           platform::SocketHandle socket) {
  if (!sockets.Close(socket)) {
    diagnostics.LogDiagnostic("Socket Error in closesocket function", kLevelInformation);
    return false;
  }
  return true;
}

bool ShutdownConnection(platform::SocketApi& sockets, const Diagnostics& diagnostics,
                        platform::SocketHandle socket, int drain_seconds) {
  ShutdownAndDrain(sockets, diagnostics, socket, drain_seconds);
  return CloseConnectionSocket(sockets, diagnostics, socket);
}

}  // namespace tessaly::server
