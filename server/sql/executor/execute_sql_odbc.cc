// The production wiring of the executor, apart from its logic so that tests of the logic link
// no ODBC binding.

#include "platform/database/database.h"
#include "platform/database/driver_catalog.h"
#include "server/settings/settings.h"
#include "server/sql/document/result_document.h"
#include "server/sql/executor/execute_sql.h"

namespace tessaly::server {

std::string ExecuteSQL(std::string_view connection_string, std::string_view sql) {
  platform::Database* database = nullptr;
  const platform::DriverCatalog* catalog = nullptr;
  try {
    // One binding and one catalog for the process, safe for concurrent use. They are never
    // destroyed: connection threads may still be running while the process exits.
    static platform::Database* const odbc = platform::CreateOdbcDatabase().release();
    static const platform::DriverCatalog* const odbc_catalog =
        platform::NewOdbcDriverCatalog().release();
    database = odbc;
    catalog = odbc_catalog;
  } catch (...) {
    return std::string(sql::kUnknownErrorDocument);
  }
  return ExecuteSQLWithinPolicy(*database, *catalog, ServerSettings(), connection_string, sql);
}

}  // namespace tessaly::server
