#pragma once

// The SQL executor: one request's connection string and SQL text in, one complete result
// document out. Every outcome, success or failure, is a document; nothing is raised.

#include <string>
#include <string_view>

#include "server/diagnostics/log_diagnostic.h"
#include "server/diagnostics/request_report.h"
#include "server/sql/document/pieced_text.h"

namespace tessaly {
struct Settings;
namespace platform {
class Database;
class DriverCatalog;
}  // namespace platform
}  // namespace tessaly

namespace tessaly::server {

// Runs `sql` on a connection of its own opened with `connection_string` (both UTF-8, used up
// to their first NUL) through `database`, and returns the result document. `driver_library`
// is the file name of the driver library the string leads to (PolicyDecision::driver_library,
// or ResolveDriverLibrary), which the binding chooses its text calls and pool by. The settings are
// read at the time of the call: SQLTimeout (login and query time-out, seconds), UseMSDTD (1
// the persisted XML as is, 2 converted, any other value the server's own writer) and, through
// the value rendering, UseCDATA. Failure reports of the rendering go to `diagnostics`.
//
// The document comes in the pieces it was written in, so that a big one is sent without being
// joined.
//
// `report`, when given, gets the form the document was made in and the outcome: kSuccess,
// kRefusedByBound for a result over MaxResultBytes, kFailureDocument for any other failure.
//
// Threads: any number of calls may run at once, each with its own connection; `database`,
// `settings` and `diagnostics` must outlive the call. Never raises and never returns an empty
// text.
sql::PiecedText ExecuteSQL(platform::Database& database, const Settings& settings,
                           const Diagnostics& diagnostics, std::string_view connection_string,
                           std::string_view driver_library, std::string_view sql,
                           RequestReport* report = nullptr);

// The form the server uses: the connection policy first (server/sql/policy), with the
// settings' Drivers.Allow, ConnectionString.AllowKeys and ConnectionString.Deny and `catalog`
// for the registered drivers and data sources. A refused request never reaches `database`: its
// answer is a failure document with the refusal's text, and the refusal is logged at level 2 (the
// texts name keys, never values), and reported as kRefusedByPolicy. An admitted one runs as above
// with the string the policy rebuilt and the driver library it resolved, which the report names.
sql::PiecedText ExecuteSQLWithinPolicy(platform::Database& database,
                                       const platform::DriverCatalog& catalog,
                                       const Settings& settings, const Diagnostics& diagnostics,
                                       std::string_view connection_string, std::string_view sql,
                                       RequestReport* report = nullptr);

}  // namespace tessaly::server
