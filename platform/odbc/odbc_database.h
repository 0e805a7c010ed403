#pragma once

#include <memory>

#include "platform/database/database.h"
#include "platform/odbc/odbc_api.h"

namespace tessaly::platform {

// The unixODBC binding. Each open connection has an ODBC environment of its own, taken from
// environments the object keeps for reuse, and the object has its own connection pool
// (connection_pool.h), query watchdog and connect turn; they stop when the object and the
// last connection it made are gone. Connects run in parallel, except those of a driver that
// changes the process's locale while it connects (see connect_turn.h), which take turns; the
// wait for the turn counts against ConnectionTimeout. Disconnects and statements run in
// parallel. The driver library a connection is told (Connection::SetDriverLibrary) decides
// its pool, its turn and how texts cross. Every ODBC call goes through `api` (tests give one
// that fails where they choose), which must outlive the object and every connection it makes.
std::unique_ptr<Database> CreateOdbcDatabase(const OdbcApi& api = DriverManagerOdbcApi());

}  // namespace tessaly::platform
