#pragma once

// Every ODBC call of the binding goes through OdbcCheck: one place that turns an SQLRETURN
// and the handle's diagnostic records into the layer's failure, and keeps the records as the
// connection's Errors.

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database/database.h"
#include "platform/database/odbc_api.h"

namespace tessaly::platform {

struct OdbcDiagnostic {
  std::string sql_state;          // five characters, e.g. "HYT00"
  std::u16string description;     // the message text as the driver manager gives it
  std::int32_t native_error = 0;  // the database's own error code
};

// The text a driver wrote into `buffer` (room for `capacity` characters, terminator included)
// for a call that reported `reported` as its length. It ends at the first NUL, whatever the
// length says: some drivers report the length in bytes of their UTF-8 where the call counts
// characters (SQLite's column names, MariaDB's error texts), which would leave NULs behind
// every non-ASCII character.
std::u16string WideTextFromDriver(const SQLWCHAR* buffer, std::size_t capacity,
                                  std::size_t reported);

// Every diagnostic record of the handle's most recent call, in order.
std::vector<OdbcDiagnostic> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle);

// Where the diagnostics of a failed call are kept (the connection's Errors).
class DiagnosticsSink {
 public:
  virtual ~DiagnosticsSink() = default;
  virtual void ReportFailure(std::vector<OdbcDiagnostic> diagnostics) = 0;
};

// Returns when `rc` is a success (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, and SQL_NO_DATA when
// `no_data_is_success`). Otherwise hands the handle's diagnostics to `sink` and throws
// DatabaseError: kErrorTimeLimit for a time-out, E_FAIL for every other failure, with
// `what` and the first description as its message and the first diagnostic's SQLSTATE and
// native error code.
void OdbcCheck(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what,
               DiagnosticsSink& sink, bool no_data_is_success = false);

}  // namespace tessaly::platform
