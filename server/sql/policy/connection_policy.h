#pragma once

// The connection policy: what a request may ask of the driver manager and the drivers
// before anything reaches them. Running the client's SQL against the database it names is
// the job; loading code, writing files or tracing on the server is not. So a request is
// refused when its connection string names a driver by path, a data source file, a key by
// which an installed driver writes files, traces or loads code, an over-long driver or data
// source name, a driver or data source outside Drivers.Allow, or a key of
// ConnectionString.Deny; and SQL that makes a driver load code or read the server's files:
// load_extension for the SQLite driver, LOCAL INFILE for the MariaDB driver.

#include <string>
#include <string_view>

#include "platform/database/driver_catalog.h"

namespace tessaly::server::policy {

// The operator's part of the policy, as the settings hold it.
struct PolicySettings {
  // "Drivers.Allow": driver and data source names separated by ";"; "*" admits every driver
  // registered in odbcinst.ini and every data source.
  std::string_view drivers_allow = "*";
  // "ConnectionString.Deny": further keys refused, separated by ";".
  std::string_view connection_string_deny;
};

// Longest DRIVER or DSN value passed on; the driver manager copies them into fixed buffers.
inline constexpr std::size_t kMaxDriverNameLength = 255;

struct PolicyDecision {
  // Empty when the request may run. Otherwise why not, naming the key or the function and
  // never a value of the request (values may hold passwords).
  std::string refusal;
  // The connection string to hand on: the request's up to its first NUL, followed by the
  // keys that switch off the logging of the drivers it names.
  std::string connection_string;
  // The file name of the driver library the admitted string resolves to first (DRIVER's,
  // else DSN's), empty when none resolves: for the request's report, never for a decision.
  std::string driver_library;
};

// Applies the policy to one request. `catalog` says which drivers and data sources are
// registered and which library serves each. Pure apart from the catalog's look-ups.
PolicyDecision ApplyConnectionPolicy(std::string_view connection_string, std::string_view sql,
                                     const PolicySettings& settings,
                                     const platform::DriverCatalog& catalog);

}  // namespace tessaly::server::policy
