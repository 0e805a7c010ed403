#include "protocol/request_writer.h"

#include "protocol/sub_str_replace.h"

namespace tessaly::protocol {

std::string EscapeSqlText(std::string_view sql) {
  // The ampersand pass runs first so that the entities the later passes insert stay intact.
  // The writer's replacements make no event report of their own (no reporter).
  std::string escaped = SubStrReplace(sql, "&", "&amp;");
  escaped = SubStrReplace(escaped, "<", "&lt;");
  return SubStrReplace(escaped, ">", "&gt;");
}

std::string BuildRequestDocument(std::string_view connection_string, std::string_view escaped_sql) {
  std::string request;
  request.reserve(kRequestHead.size() + connection_string.size() + kRequestMiddle.size() +
                  escaped_sql.size() + kRequestTail.size());
  request.append(kRequestHead);
  request.append(connection_string);
  request.append(kRequestMiddle);
  request.append(escaped_sql);
  request.append(kRequestTail);
  return request;
}

}  // namespace tessaly::protocol
