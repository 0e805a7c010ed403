#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

namespace tessaly::server {

// The accept loop (server/connection/listener.h) with the production wiring: POSIX sockets,
// the process-wide settings and registry, ExecuteSQL over ODBC. Connection threads are
// detached and may outlive the call. `on_listening` is called once the socket listens; when
// the result is kListenerFailed without that call, the last socket error says why.
int DoWinsock(std::uint16_t port, const std::atomic<int>* running,
              const std::function<void()>& on_listening);

}  // namespace tessaly::server
