#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "server/service/server_context.h"

namespace tessaly::server {

// The accept loop (DoWinsock, server/connection/listener.h) with the production wiring: the
// context's sockets, settings (reloaded from its registry for every connection), diagnostics and
// connection table, its database layer behind the executor, and detached connection threads,
// which may outlive the call. `on_listening` is told, once the socket listens, the port it
// really bound; when the result is kListenerFailed without that call, `*failure` says why when
// the listener settings are at fault (PlainListener, TLS.Port and the TLS files, read at
// start), and otherwise the last socket error does.
int RunProductionListener(ServerContext& context, std::uint16_t port,
                          const std::atomic<int>* running,
                          const std::function<void(std::uint16_t port)>& on_listening,
                          std::string* failure);

}  // namespace tessaly::server
