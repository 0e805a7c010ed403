#pragma once

#include <string>
#include <string_view>

namespace tessaly::protocol {

// The fixed texts of the request document the server reads: head, connection string, the
// text between, the escaped SQL, tail.
inline constexpr std::string_view kRequestHead =
    "<?xml version=\"1.0\"?>\r\n<request>\r\n<connectionstring>";
inline constexpr std::string_view kRequestMiddle = "</connectionstring>\r\n<sql>";
inline constexpr std::string_view kRequestTail = "</sql>\r\n</request>\r\n";

// `sql` with "&", then "<", then ">" replaced by "&amp;", "&lt;", "&gt;", each pass going on
// behind what it inserted, so "a<b & c>d" becomes "a&lt;b &amp; c&gt;d" and an existing
// "&amp;" becomes "&amp;amp;". Quotes and apostrophes stay as they are. DecodeSqlText
// (request_reader.h) undoes it.
std::string EscapeSqlText(std::string_view sql);

// The whole request: head, `connection_string` unchanged (it is not escaped), middle,
// `escaped_sql`, tail, with nothing between them: 98 bytes more than the two texts.
std::string BuildRequestDocument(std::string_view connection_string, std::string_view escaped_sql);

}  // namespace tessaly::protocol
