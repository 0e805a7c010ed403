/*
 * Builds the parts the server shares, on POSIX sockets and ODBC.
 */
#include "server/service/server_context.h"

#include <utility>

#include "platform/odbc/odbc_database.h"
#include "platform/odbc/odbc_driver_catalog.h"

namespace tessaly::server {

// Initialisers run in the header's order: settings must stay declared before diagnostics, which
// reads debug_level() from it.
ServerContext::ServerContext(std::unique_ptr<platform::RegistryStore> registry_store,
                             std::shared_ptr<platform::EventSink> sink)
    : registry(std::move(registry_store)),
      diagnostics(settings.debug_level(), std::move(sink)),
      sockets(platform::PosixSocketApi()),
      catalog(platform::NewOdbcDriverCatalog()),
      database(platform::CreateOdbcDatabase()) {}

}  // namespace tessaly::server
