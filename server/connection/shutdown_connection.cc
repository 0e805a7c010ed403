/*
 * Ends a connection in two separate steps, a drain on the byte stream and a close on the socket
 * itself, so a TLS stream can be drained by the same code before its socket goes.
 */
#include "server/connection/shutdown_connection.h"

#include "platform/net/byte_stream.h"

namespace tessaly::server {

void ShutdownAndDrain(platform::ByteStream& stream, const Diagnostics& diagnostics,
                      int drain_seconds) {
  // A failure here is only logged; the drain and the close still follow.
  if (!stream.ShutdownSend()) {
    diagnostics.LogDiagnostic("Socket Error in shutdown function", kLevelInformation);
  }
  platform::Drain(stream, drain_seconds, [&diagnostics] {
    diagnostics.LogDiagnostic(
        "Shutdown connection reports incoming bytes while terminating connection", kLevelWarning);
  });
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
  platform::SocketStream stream(sockets, socket);
  ShutdownAndDrain(stream, diagnostics, drain_seconds);
  // Must come last: once closed, the socket value may be reused for a newer connection, which a
  // late drain would read from.
  return CloseConnectionSocket(sockets, diagnostics, socket);
}

}  // namespace tessaly::server
