#pragma once

#include <atomic>
#include <cstdint>

namespace tessaly::server {

// The accept loop (server/connection/listener.h) with the production wiring: POSIX sockets,
// the process-wide settings and registry, ExecuteSQL over ODBC. Connection threads are
// detached and may outlive the call.
int DoWinsock(std::uint16_t port, const std::atomic<int>* running);

}  // namespace tessaly::server
