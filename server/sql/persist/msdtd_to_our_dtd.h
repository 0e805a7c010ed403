#pragma once

#include <string>
#include <string_view>

#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/pieced_text.h"

namespace tessaly::sql {

// Level-2 report when the persisted text cannot be parsed into a top element.
inline constexpr std::string_view kConversionParseFailureReport =
    "MSDTDToOurDTD reports Tiller Parser exception.";
// Level-2 report when the conversion fails after the text was parsed (memory ran out).
inline constexpr std::string_view kConversionFailureReport = "MSDTDToOurDTD reports exception";

// The converted form of the result document, made from the persisted recordset XML text
// `persisted` (as PersistRecordsetXml gives it):
//   kConvertedProlog, kSuccessOpen, then for each child element of the first element named
//   "rs:data" (any letter case, depth-first from the top element): "<row>\r\n", one named
//   column per attribute in ascending byte order of name, "</row>\r\n"; then kResultClose.
// Attribute values are copied exactly as they stand, entity references included; names are
// escaped as attribute text (a no-op for the XML names the persisted form uses).
//
// Outcomes that are not rows:
//   no top element can be parsed        kConversionFailureDocument, kConversionParseFailureReport
//   no "rs:data", or one without rows   kConvertedEmptySuccessDocument
//   any failure after parsing           kConversionFailureDocument, kConversionFailureReport
// Reports go to `diagnostics` at level 2. The result is always a complete, well-formed
// document; the one exception: when the document would be longer than `max_bytes` (0: no
// bound), ResultTooLarge is thrown before its memory is taken. The document comes in the
// pieces it was written in.
PiecedText MSDTDToOurDTD(std::string_view persisted, const server::Diagnostics& diagnostics,
                         std::size_t max_bytes = 0);

}  // namespace tessaly::sql
