#include "protocol/request_reader.h"

#include <memory>

#include "xml/xml_parser.h"

namespace tessaly::protocol {

namespace {

RequestReading Refused(RequestFault fault) { return RequestReading{std::nullopt, fault}; }

}  // namespace

std::string DecodeSqlText(std::string_view escaped_sql, const ReplaceFailureReporter& report) {
  // If "&amp;" were decoded first, "&amp;lt;" would become "&lt;" and then "<"; in this order it
  // ends as "&lt;".
  std::string decoded = SubStrReplace(escaped_sql, "&lt;", "<", report);
  decoded = SubStrReplace(decoded, "&gt;", ">", report);
  return SubStrReplace(decoded, "&amp;", "&", report);
}

RequestReading ReadRequest(std::string_view request_text, const ReplaceFailureReporter& report) {
  xml::XmlParser parser;
  std::unique_ptr<xml::XmlNode> root;
  try {
    root = parser.Parse(request_text);
  } catch (...) {
    return Refused(RequestFault::kParserException);
  }
  // A root alone is not enough: a recorded parse error refuses the text as well.
  if (root == nullptr || !parser.errorText().empty()) return Refused(RequestFault::kInvalidXml);
  const xml::XmlNode* connection_string = xml::FindChildByName("connectionstring", root.get());
  if (connection_string == nullptr) return Refused(RequestFault::kNoConnectionString);
  const xml::XmlNode* sql = xml::FindChildByName("sql", root.get());
  if (sql == nullptr) return Refused(RequestFault::kNoSql);
  if (connection_string->text().empty() || sql->text().empty()) {
    return Refused(RequestFault::kEmptyText);
  }
  return RequestReading{SqlRequest{connection_string->text(), DecodeSqlText(sql->text(), report)},
                        RequestFault::kNone};
}

}  // namespace tessaly::protocol
