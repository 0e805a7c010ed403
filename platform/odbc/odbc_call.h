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
#include "platform/odbc/odbc_api.h"

namespace tessaly::platform {

// How the binding's texts (SQL, connection string, column names, diagnostics) cross to a
// driver. The driver manager converts the wide calls' texts for a driver that offers only the
// narrow calls as UCS-2, which cannot carry characters beyond the Basic Multilingual Plane
// (an emoji ends the SQL text there), so such a driver gets UTF-8 through the narrow calls,
// which the driver manager passes on unchanged. A driver with wide calls gets UTF-16 through
// them. Values are read in their narrow form either way (odbc_values.h).
enum class TextCalls { kWide, kNarrowUtf8 };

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

// WideTextFromDriver's counterpart for a narrow call: the UTF-8 a driver wrote, as UTF-16,
// ending at the first NUL.
std::u16string NarrowTextFromDriver(const SQLCHAR* buffer, std::size_t capacity,
                                    std::size_t reported);

// Every diagnostic record of the handle's most recent call, in order.
std::vector<OdbcDiagnostic> ReadDiagnostics(const OdbcApi& api, SQLSMALLINT handle_type,
                                            SQLHANDLE handle, TextCalls calls = TextCalls::kWide);

// SQLDriverConnect(W) without prompting, and SQLExecDirect(W), with the text in the form
// `calls` names.
SQLRETURN DriverConnectText(const OdbcApi& api, SQLHDBC dbc, std::u16string_view connection_string,
                            TextCalls calls);
SQLRETURN ExecDirectText(const OdbcApi& api, SQLHSTMT statement, std::u16string_view sql,
                         TextCalls calls);

// Where the diagnostics of a failed call are kept (the connection's Errors), the ODBC functions
// the connection is reached through, how texts cross to its driver, and how its floating
// values are read.
class DiagnosticsSink {
 public:
  virtual ~DiagnosticsSink() = default;
  virtual const OdbcApi& api() const { return DriverManagerOdbcApi(); }
  virtual void ReportFailure(std::vector<OdbcDiagnostic> diagnostics) = 0;
  virtual TextCalls text_calls() const { return TextCalls::kWide; }
  // The driver's binary doubles come from its text (DriverTraits::doubles_from_text).
  virtual bool doubles_from_text() const { return false; }
};

// Returns when `rc` is a success (SQL_SUCCESS, SQL_SUCCESS_WITH_INFO, and SQL_NO_DATA when
// `no_data_is_success`). Otherwise hands the handle's diagnostics to `sink` and throws
// DatabaseError: kErrorTimeLimit for a time-out, E_FAIL for every other failure, with
// `what` and the first description as its message and the first diagnostic's SQLSTATE and
// native error code.
// Inline, since nearly every call succeeds: the success costs a comparison, and only a failure
// calls ThrowOdbcFailure.
[[noreturn]] void ThrowOdbcFailure(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what,
                                   DiagnosticsSink& sink);
inline void OdbcCheck(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle,
                      std::string_view what, DiagnosticsSink& sink,
                      bool no_data_is_success = false) {
  if (SQL_SUCCEEDED(rc) || (no_data_is_success && rc == SQL_NO_DATA)) return;
  ThrowOdbcFailure(handle_type, handle, what, sink);
}

}  // namespace tessaly::platform
