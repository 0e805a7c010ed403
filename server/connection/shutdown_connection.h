#pragma once

#include "platform/net/byte_stream.h"
#include "platform/net/socket_api.h"
#include "server/diagnostics/log_diagnostic.h"

namespace tessaly::server {

// Graceful close of a connection socket: shuts down the sending direction (the peer reads
// the end of data), receives and discards what the peer still sends until it closes its
// side, then closes the socket. Returns whether the close succeeded; the socket is gone
// either way.
//
// The discarding ends when the peer closes, a receive fails, or `drain_seconds` have passed
// (0 or less: only what has already arrived is read), so a peer that never closes cannot
// hold the calling thread. Messages: "Socket Error in shutdown function" (level 1) when the
// shutdown fails, "Shutdown connection reports incoming bytes while terminating connection"
// (level 2) for each block discarded, "Socket Error in closesocket function" (level 1) when
// the close fails, all through `diagnostics`; the last socket error then names the failure
// of the close.
bool ShutdownConnection(platform::SocketApi& sockets, const Diagnostics& diagnostics,
                        platform::SocketHandle socket, int drain_seconds);

// The first two steps of ShutdownConnection on the connection's stream (a TLS one sends its
// closing alert and reads the peer's): shutdown of the sending direction and the bounded
// discarding, without the close.
void ShutdownAndDrain(platform::ByteStream& stream, const Diagnostics& diagnostics,
                      int drain_seconds);

// The last step of ShutdownConnection: closes `socket`, reporting a failure as it does.
bool CloseConnectionSocket(platform::SocketApi& sockets, const Diagnostics& diagnostics,
                           platform::SocketHandle socket);

}  // namespace tessaly::server
