/*
 * Turns the return code of an ODBC call into a plain return or a DatabaseError. On failure
 * OdbcCheck collects the handle's records through ReadDiagnostics, which cuts each text with
 * WideTextFromDriver, and hands them to the sink before it throws. The check must come before
 * another call on the same handle, since that call discards the records.
 */
#include "platform/database/odbc_call.h"

#include <algorithm>

#include "platform/automation/bstr.h"

namespace tessaly::platform {
namespace {

constexpr SQLSMALLINT kMessageChars = 1024;

bool IsTimeLimit(const std::string& sql_state) {
  return sql_state == "HYT00" || sql_state == "HYT01";
}

}  // namespace

std::u16string WideTextFromDriver(const SQLWCHAR* buffer, std::size_t capacity,
                                  std::size_t reported) {
  // One place is left for the terminator, so a capacity of 1024 gives at most 1023 characters;
  // capacity 0 is handled apart because the unsigned subtraction would wrap.
  const std::size_t limit = std::min(reported, capacity == 0 ? 0 : capacity - 1);
  std::size_t length = 0;
  while (length < limit && buffer[length] != 0) ++length;
  return std::u16string(buffer, buffer + length);
}

std::vector<OdbcDiagnostic> ReadDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  std::vector<OdbcDiagnostic> diagnostics;
  if (handle == SQL_NULL_HANDLE) return diagnostics;
  // Records count from 1, and the first number without a record ends the loop.
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> message(kMessageChars);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, message.data(),
                                  kMessageChars, &length);
    // The reported length leaves out the terminator, so a text of exactly 1024 characters was
    // already cut and needs 1025 places.
    if (rc == SQL_SUCCESS_WITH_INFO && length >= kMessageChars) {
      // A longer message than the buffer holds: read it again whole.
      message.resize(static_cast<std::size_t>(length) + 1);
      rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    OdbcDiagnostic diagnostic;
    diagnostic.native_error = native;
    for (SQLWCHAR c : state) {
      if (c != 0) diagnostic.sql_state += static_cast<char>(c);
    }
    // A negative length becomes 0 first, as the unsigned cast would make it huge.
    diagnostic.description = WideTextFromDriver(
        message.data(), message.size(), static_cast<std::size_t>(std::max<SQLSMALLINT>(0, length)));
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

void OdbcCheck(SQLRETURN rc, SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what,
               DiagnosticsSink& sink, bool no_data_is_success) {
  if (SQL_SUCCEEDED(rc) || (no_data_is_success && rc == SQL_NO_DATA)) return;
  std::vector<OdbcDiagnostic> diagnostics = ReadDiagnostics(handle_type, handle);
  HRESULT code = automation::E_FAIL;
  std::string message(what);
  std::string sql_state;
  std::int32_t native_error = 0;
  if (!diagnostics.empty()) {
    // Only the first record decides the code; a time-out state further down still gives E_FAIL.
    if (IsTimeLimit(diagnostics.front().sql_state)) code = kErrorTimeLimit;
    message += ": " + automation::Utf8FromUtf16(diagnostics.front().description);
    sql_state = diagnostics.front().sql_state;
    native_error = diagnostics.front().native_error;
  }
  // The move gives the records away, so everything the exception needs was copied out above.
  sink.ReportFailure(std::move(diagnostics));
  throw DatabaseError(code, message, std::move(sql_state), native_error);
}

}  // namespace tessaly::platform
