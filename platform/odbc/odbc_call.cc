#include "platform/odbc/odbc_call.h"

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
  const std::size_t limit = std::min(reported, capacity == 0 ? 0 : capacity - 1);
  std::size_t length = 0;
  while (length < limit && buffer[length] != 0) ++length;
  return std::u16string(buffer, buffer + length);
}

std::u16string NarrowTextFromDriver(const SQLCHAR* buffer, std::size_t capacity,
                                    std::size_t reported) {
  const std::size_t limit = std::min(reported, capacity == 0 ? 0 : capacity - 1);
  std::size_t length = 0;
  while (length < limit && buffer[length] != 0) ++length;
  return automation::Utf16FromUtf8(std::string_view(reinterpret_cast<const char*>(buffer), length));
}

namespace {

// The driver manager keeps a narrow-only driver's diagnostic texts as UCS-2. Where that
// conversion fails, on a character beyond the Basic Multilingual Plane, it widens the text
// byte by byte instead, so that each of its UTF-8 bytes arrives as a character of its own.
// Such a text (every character below U+0100, and those characters, read as bytes, valid
// UTF-8 holding a character beyond the BMP, which no conversion that succeeded gives) is
// read back as the UTF-8 it was; every other text stays as it is.
std::u16string UndoByteWidening(std::u16string text) {
  std::string bytes;
  bool beyond_bmp = false;
  for (char16_t c : text) {
    if (c > 0xFF) return text;
    beyond_bmp = beyond_bmp || c >= 0xF0;
    bytes.push_back(static_cast<char>(c));
  }
  if (!beyond_bmp) return text;
  std::u16string decoded = automation::Utf16FromUtf8(bytes);
  if (automation::Utf8FromUtf16(decoded) != bytes) return text;  // not valid UTF-8
  return decoded;
}

// One diagnostic record through the wide or the narrow call; SQL_NO_DATA after the last.
template <typename Char>
SQLRETURN ReadDiagnostic(const OdbcApi& api, SQLSMALLINT handle_type, SQLHANDLE handle,
                         SQLSMALLINT record, OdbcDiagnostic* diagnostic) {
  constexpr bool kWide = sizeof(Char) == sizeof(SQLWCHAR);
  const auto get = [&](Char* state, SQLINTEGER* native, Char* message, SQLSMALLINT capacity,
                       SQLSMALLINT* length) {
    if constexpr (kWide) {
      return api.GetDiagRecW(handle_type, handle, record, state, native, message, capacity, length);
    } else {
      return api.GetDiagRec(handle_type, handle, record, state, native, message, capacity, length);
    }
  };
  Char state[6] = {};
  SQLINTEGER native = 0;
  std::vector<Char> message(kMessageChars);
  SQLSMALLINT length = 0;
  SQLRETURN rc = get(state, &native, message.data(), kMessageChars, &length);
  if (rc == SQL_SUCCESS_WITH_INFO && length >= kMessageChars) {
    // A longer message than the buffer holds: read it again whole.
    message.resize(static_cast<std::size_t>(length) + 1);
    rc = get(state, &native, message.data(), static_cast<SQLSMALLINT>(message.size()), &length);
  }
  if (!SQL_SUCCEEDED(rc)) return rc;
  diagnostic->native_error = native;
  for (Char c : state) {
    if (c != 0) diagnostic->sql_state += static_cast<char>(c);
  }
  const std::size_t reported = static_cast<std::size_t>(std::max<SQLSMALLINT>(0, length));
  if constexpr (kWide) {
    diagnostic->description = WideTextFromDriver(message.data(), message.size(), reported);
  } else {
    diagnostic->description = NarrowTextFromDriver(message.data(), message.size(), reported);
  }
  diagnostic->description = UndoByteWidening(std::move(diagnostic->description));
  return rc;
}

}  // namespace

std::vector<OdbcDiagnostic> ReadDiagnostics(const OdbcApi& api, SQLSMALLINT handle_type,
                                            SQLHANDLE handle, TextCalls calls) {
  std::vector<OdbcDiagnostic> diagnostics;
  if (handle == SQL_NULL_HANDLE) return diagnostics;
  for (SQLSMALLINT record = 1;; ++record) {
    OdbcDiagnostic diagnostic;
    const SQLRETURN rc =
        calls == TextCalls::kWide
            ? ReadDiagnostic<SQLWCHAR>(api, handle_type, handle, record, &diagnostic)
            : ReadDiagnostic<SQLCHAR>(api, handle_type, handle, record, &diagnostic);
    if (!SQL_SUCCEEDED(rc)) break;
    diagnostics.push_back(std::move(diagnostic));
  }
  return diagnostics;
}

SQLRETURN DriverConnectText(const OdbcApi& api, SQLHDBC dbc, std::u16string_view connection_string,
                            TextCalls calls) {
  if (calls == TextCalls::kWide) {
    std::u16string text(connection_string);
    return api.DriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                              static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                              SQL_DRIVER_NOPROMPT);
  }
  std::string text = automation::Utf8FromUtf16(connection_string);
  return api.DriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                           static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                           SQL_DRIVER_NOPROMPT);
}

SQLRETURN ExecDirectText(const OdbcApi& api, SQLHSTMT statement, std::u16string_view sql,
                         TextCalls calls) {
  if (calls == TextCalls::kWide) {
    std::u16string text(sql);
    return api.ExecDirectW(statement, reinterpret_cast<SQLWCHAR*>(text.data()),
                           static_cast<SQLINTEGER>(text.size()));
  }
  std::string text = automation::Utf8FromUtf16(sql);
  return api.ExecDirect(statement, reinterpret_cast<SQLCHAR*>(text.data()),
                        static_cast<SQLINTEGER>(text.size()));
}

void ThrowOdbcFailure(SQLSMALLINT handle_type, SQLHANDLE handle, std::string_view what,
                      DiagnosticsSink& sink) {
  std::vector<OdbcDiagnostic> diagnostics =
      ReadDiagnostics(sink.api(), handle_type, handle, sink.text_calls());
  HRESULT code = automation::E_FAIL;
  std::string message(what);
  std::string sql_state;
  std::int32_t native_error = 0;
  if (!diagnostics.empty()) {
    if (IsTimeLimit(diagnostics.front().sql_state)) code = kErrorTimeLimit;
    message += ": " + automation::Utf8FromUtf16(diagnostics.front().description);
    sql_state = diagnostics.front().sql_state;
    native_error = diagnostics.front().native_error;
  }
  sink.ReportFailure(std::move(diagnostics));
  throw DatabaseError(code, message, std::move(sql_state), native_error);
}

}  // namespace tessaly::platform
