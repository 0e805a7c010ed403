#pragma once

#include <memory>

#include "platform/database/database.h"

namespace tessaly::platform {

// The unixODBC binding. Each open connection has an ODBC environment of its own, taken from
// environments kept for reuse. Its pool (connection_pool.h) is one for the process, shared
// by every binding created. Connects run in parallel, except those of a driver that changes
// the process's locale while it connects (see connect_turn.h), which take turns; the wait for
// the turn counts against ConnectionTimeout. Disconnects and statements run in parallel.
std::unique_ptr<Database> CreateOdbcDatabase();

}  // namespace tessaly::platform
