#pragma once

#include <atomic>
#include <memory>

#include "platform/database/database.h"
#include "platform/database/driver_catalog.h"
#include "platform/net/socket_api.h"
#include "platform/registry/registry_store.h"
#include "platform/tls/reloading_server_context.h"
#include "server/connection/connection_threads.h"
#include "server/connection/socket_map.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/diagnostics/request_line.h"
#include "server/diagnostics/request_report.h"
#include "server/service/gateway_metrics.h"
#include "server/settings/settings.h"

namespace tessaly::server {

// Everything the server's parts share, built in one place: the registry store the settings
// are read from, the settings, the diagnostics (filtered by the settings' DebugLevel), the
// socket layer, the database layer with its catalog of drivers, and the table of open
// connections with the threads that serve them. The service builds one for the process and hands it
// to the listener, the request handler and the executor.
//
// Threads: built before any thread starts; then shared by the listener thread (which reloads
// the settings) and every connection thread. Detached connection threads may use it until the
// process ends, so the process's context is never destroyed.
struct ServerContext {
  // `registry` must not be null. `sink` receives the diagnostics; null is the process's
  // default event sink. The database layer and the catalog are ODBC's.
  explicit ServerContext(std::unique_ptr<platform::RegistryStore> registry,
                         std::shared_ptr<platform::EventSink> sink = nullptr);

  const std::unique_ptr<platform::RegistryStore> registry;
  PublishedSettings settings;
  const Diagnostics diagnostics;
  platform::SocketApi& sockets;
  // The catalog the connection policy checks requests against and resolves their drivers
  // with.
  const std::shared_ptr<const platform::DriverCatalog> catalog;
  const std::unique_ptr<platform::Database> database;
  SocketMap socket_map;
  // Every listener takes its connections' threads from here.
  ConnectionThreads connection_threads;
  // The TLS listener's configuration, made when the listener is set up; null without one.
  std::unique_ptr<platform::ReloadingServerContext> tls;
  // Told of every connection and settings reload: the request line in the event log and the
  // metrics.
  RequestLine request_line{diagnostics};
  GatewayMetrics metrics;
  ObserverFanOut observer{{&request_line, &metrics}};
  // Whether the SQL listener is bound now (the readiness check reads it).
  std::atomic<bool> listening{false};
};

}  // namespace tessaly::server
