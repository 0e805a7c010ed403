#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "protocol/sub_str_replace.h"

namespace tessaly::protocol {

// What a usable request document carries.
struct SqlRequest {
  std::string connection_string;  // as written; never decoded
  std::string sql;                // decoded by DecodeSqlText
};

// Why a complete request text is unusable.
enum class RequestFault {
  kNone,                // the text is usable
  kParserException,     // the parser threw
  kInvalidXml,          // no root element, or a parse error
  kNoConnectionString,  // no element named connectionstring
  kNoSql,               // no element named sql
  kEmptyText,           // the connection string or the SQL text is empty
};

// A request, or the fault that made the text unusable.
struct RequestReading {
  std::optional<SqlRequest> request;  // set exactly when `fault` is kNone
  RequestFault fault = RequestFault::kNone;
};

// Undoes EscapeSqlText (request_writer.h): "&lt;", then "&gt;", then "&amp;" are decoded,
// "&amp;" last so that a text escaped once decodes to exactly what the writer started from.
// `report` receives SubStrReplace's failure report, if any.
std::string DecodeSqlText(std::string_view escaped_sql,
                          const ReplaceFailureReporter& report = nullptr);

// Takes the connection string and the SQL text out of a complete request text: the whole
// text must parse into a root element without error; `connectionstring` and `sql` are each
// the first element of that name (compared as FindChildByName does) from the root on, and
// both texts must be non-empty. The faults are tested in the order of RequestFault's
// members. Logs nothing: the caller reports the fault. Exceptions of the steps after the
// parse propagate. Any thread; holds no state between calls.
RequestReading ReadRequest(std::string_view request_text,
                           const ReplaceFailureReporter& report = nullptr);

}  // namespace tessaly::protocol
