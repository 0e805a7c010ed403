#include "tests/support/driver_library.h"

#include <memory>

#include "platform/odbc/odbc_driver_catalog.h"
#include "server/sql/policy/connection_policy.h"

namespace tessaly::testing {

std::string DriverLibraryOf(std::string_view connection_string) {
  static const std::unique_ptr<platform::DriverCatalog> catalog = platform::NewOdbcDriverCatalog();
  return server::policy::ResolveDriverLibrary(connection_string, *catalog);
}

}  // namespace tessaly::testing
