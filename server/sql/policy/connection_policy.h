#pragma once

// The connection policy: what a request may ask of the driver manager and the drivers before
// anything reaches them. Running the client's SQL against the database it names is the job;
// loading code, reading or writing files of the server's machine, or tracing there is not.
//
// The policy reads the connection string by one strict grammar (connection_string.h), judges
// the pairs it read, and hands on a string rebuilt from exactly those pairs, so that the
// driver manager and the driver see what was judged and nothing else. A request names one
// driver registered in odbcinst.ini (DRIVER) or one data source defined in odbc.ini (DSN);
// that driver's library decides which keys a client may set (one table per driver family,
// widened by ConnectionString.AllowKeys, narrowed by ConnectionString.Deny) and which words
// its SQL may not hold.

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database/driver_catalog.h"
#include "server/sql/policy/connection_string.h"

namespace tessaly::server::policy {

// "*": the Drivers.Allow that admits every registered driver and defined data source.
inline const std::string kEveryDriver[] = {"*"};

// The operator's part of the policy, as the settings hold it: lists already split into their
// entries (SplitSettingsList), which must outlive the call they are passed to.
struct PolicySettings {
  // "Drivers.Allow": driver and data source names; "*" admits every driver registered in
  // odbcinst.ini and every data source defined in odbc.ini.
  std::span<const std::string> drivers_allow = kEveryDriver;
  // "ConnectionString.AllowKeys": further keys a client may set for one driver library,
  // "library:key" entries ("psqlodbcw.so:BoolsAsChar").
  std::span<const std::string> connection_string_allow_keys;
  // "ConnectionString.Deny": keys refused whatever the tables allow.
  std::span<const std::string> connection_string_deny;
};

// Longest DRIVER or DSN value passed on: the driver manager copies them into fixed buffers
// (and aborts the process for a longer DRIVER through its wide calls).
inline constexpr std::size_t kMaxDriverNameLength = 255;
// Longest other value, and longest connection string, received or passed on. The driver
// manager and the three drivers are shown to take values and strings of these lengths (and of
// 32,000 characters) whole; ODBC itself counts a string's length in 16 bits.
inline constexpr std::size_t kMaxValueLength = 8192;
inline constexpr std::size_t kMaxConnectionStringLength = 16384;

struct PolicyDecision {
  // Empty when the request may run. Otherwise why not, naming the key, the word or the
  // fault and never a value of the request (values may hold passwords).
  std::string refusal;
  // What was judged, in the request's order, followed by the pairs the server adds (the
  // keys that switch off psqlODBC's logs): the pairs the driver receives.
  std::vector<ConnectionPair> pairs;
  // BuildConnectionString(pairs): the only connection string handed on.
  std::string connection_string;
  // The file name, without folder, of the driver library the string leads to
  // ("psqlodbcw.so").
  std::string driver_library;
};

// Applies the policy to one request. `catalog` says which drivers and data sources are
// registered and which library serves each. Pure apart from the catalog's look-ups.
PolicyDecision ApplyConnectionPolicy(std::string_view connection_string, std::string_view sql,
                                     const PolicySettings& settings,
                                     const platform::DriverCatalog& catalog);

// The file name of the driver library that `connection_string` leads to through its one DRIVER
// or DSN, resolved as ApplyConnectionPolicy resolves it but without judging the other keys;
// empty when the string does not parse or names no registered driver or defined data source.
// For callers that hand the binding a string of their own, not a client's (the operator's
// readiness probe, tests, benchmarks).
std::string ResolveDriverLibrary(std::string_view connection_string,
                                 const platform::DriverCatalog& catalog);

// The keys a client may set for the driver library `library` (a file name, with or without
// folder) before the settings widen or narrow them: its family's table, or for a driver
// without a table DRIVER, DSN, UID, PWD, DATABASE, SERVER and PORT.
std::vector<std::string_view> AllowedKeysOf(std::string_view library);

}  // namespace tessaly::server::policy
