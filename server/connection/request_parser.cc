/*
 * Turns one complete request text into a connection string and a decoded SQL statement. The text
 * is parsed into a tree, both elements are looked up from its root, and only the SQL goes through
 * entity decoding. Each check returns early, so the later steps can dereference the root and both
 * elements.
 */
#include "server/connection/request_parser.h"

#include <memory>

#include "common/replace/sub_str_replace.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/xml/xml_parser.h"

namespace tessaly::server {

namespace {

void ReportReplaceFailure(std::string_view message) { LogDiagnostic(message, kLevelWarning); }

// Undoes the writer's escaping; "&amp;" comes last so that a text escaped once (ampersand
// first) decodes to exactly what the writer started from.
std::string DecodeSql(std::string_view sql) {
  // The ampersand is still encoded at this point, so "&amp;lt;" holds no "&lt;" to match; the last
  // step turns it into the literal text "&lt;", not "<".
  std::string decoded = SubStrReplace(sql, "&lt;", "<", ReportReplaceFailure);
  decoded = SubStrReplace(decoded, "&gt;", ">", ReportReplaceFailure);
  return SubStrReplace(decoded, "&amp;", "&", ReportReplaceFailure);
}

}  // namespace

std::optional<SqlRequest> ParseRequest(std::string_view request_text) {
  xml::XmlParser parser;
  std::unique_ptr<xml::XmlNode> root;
  try {
    root = parser.Parse(request_text);
  } catch (...) {
    LogDiagnostic("ReadAndWriteSocket reports Tiller Parser exception.", kLevelWarning);
    return std::nullopt;
  }
  if (root == nullptr || !parser.errorText().empty()) {
    LogDiagnostic("ReadWriteSocket reports receiving invalid XML string", kLevelWarning);
    return std::nullopt;
  }
  const xml::XmlNode* connection_string = xml::FindChildByName("connectionstring", root.get());
  if (connection_string == nullptr) {
    LogDiagnostic("ReadWriteSocket reports no connection string found.", kLevelWarning);
    return std::nullopt;
  }
  const xml::XmlNode* sql = xml::FindChildByName("sql", root.get());
  if (sql == nullptr) {
    LogDiagnostic("ReadWriteSocket reports no SQL string found.", kLevelWarning);
    return std::nullopt;
  }
  if (connection_string->text().empty() || sql->text().empty()) return std::nullopt;
  // The result holds its own strings, so it outlives the tree that `root` frees on return.
  return SqlRequest{connection_string->text(), DecodeSql(sql->text())};
}

}  // namespace tessaly::server
