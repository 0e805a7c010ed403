#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/socket_api.h"
#include "platform/tls/reloading_server_context.h"
#include "server/connection/socket_map.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/diagnostics/request_report.h"
#include "server/settings/settings.h"

namespace tessaly::server {

// Runs one SQL text against one connection string and returns the complete result document
// (ExecuteSQL in production): its bytes are those of the pieces in order, so that a big
// document is sent in the pieces it was written in. It fills in the report's driver, form and
// outcome. Called on connection threads, several at once.
// `settings` is the version the connection works with.
using SqlExecutor = std::function<std::vector<std::string>(
    const Settings& settings, std::string_view connection_string, std::string_view sql,
    RequestReport& report)>;

// What a connection thread works with. The pointed-to objects are shared by every connection
// and must outlive every connection thread (the production ones live as long as the
// process); the executor is copied into each thread.
struct ConnectionServices {
  platform::SocketApi* sockets = nullptr;
  SqlExecutor execute_sql;
  // Each connection takes the version in force when it starts and works with it to its end.
  const PublishedSettings* settings = nullptr;
  SocketMap* socket_map = nullptr;
  const Diagnostics* diagnostics = nullptr;
  // Told of every connection the listener accepts and of how each ends.
  ServerObserver* observer = &NoObserver();
  // Set for the connections of the TLS port: they speak TLS with this configuration, and
  // the request and answer travel inside it. Null for the plain port.
  platform::ReloadingServerContext* tls = nullptr;
  // Set for a connection from a trusted balancer (ProxyProtocol.From): it begins with a
  // PROXY header, and the address filter and MaxConnectionsPerAddress judge the client the
  // header names.
  bool from_balancer = false;
};

}  // namespace tessaly::server
