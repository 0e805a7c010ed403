#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaly::server {

// What a usable request document carries.
struct SqlRequest {
  std::string connection_string;  // as written; never decoded
  std::string sql;                // with "&lt;", "&gt;" and "&amp;" decoded, in that order
};

// Takes the connection string and the SQL text out of a complete request text: the whole
// text must parse into a root element without error; `connectionstring` and `sql` are each
// the first element of that name (compared as FindChildByName does) from the root on, and
// both texts must be non-empty. nullopt otherwise, after logging (level 2) the reason:
//   parser throws             "ReadAndWriteSocket reports Tiller Parser exception."
//   no root or a parse error  "ReadWriteSocket reports receiving invalid XML string"
//   no connectionstring       "ReadWriteSocket reports no connection string found."
//   no sql                    "ReadWriteSocket reports no SQL string found."
//   an empty text             nothing (the caller reports the unusable request)
// Exceptions of the steps after the parse propagate. Any thread; holds no state between calls.
std::optional<SqlRequest> ParseRequest(std::string_view request_text);

}  // namespace tessaly::server
