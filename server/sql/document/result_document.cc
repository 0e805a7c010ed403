/*
 * Assembles the parts of a result document that carry variable text: fixed markup goes in raw, and
 * only the text between the pieces is escaped, so a caller passes it unescaped.
 */
#include "server/sql/document/result_document.h"

#include "server/sql/document/xml_escape.h"

namespace tessaly::sql {

void AppendFailure(std::string& document, std::string_view error_text) {
  document.append(kFailureOpen);
  AppendEscapedText(document, error_text);
  document.append(kFailureClose);
}

std::string ResultTooLargeText(std::uint64_t max_bytes) {
  return "Result exceeds MaxResultBytes (" + std::to_string(max_bytes) + " bytes)";
}

void AppendNamedColumnOpen(std::string& document, std::string_view name) {
  document.append(kNamedColumnOpen);
  AppendEscapedAttribute(document, name);
  document.append(kNamedColumnOpenEnd);
}

}  // namespace tessaly::sql
