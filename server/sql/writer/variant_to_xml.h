#pragma once

// The server's own writer of the standard form of the result document: rows and columns from
// the two-dimensional value array that the recordset's GetRows gives.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/automation/variant.h"

namespace tessaly::sql {

// Level-2 report when a field name cannot be read.
inline constexpr std::string_view kVariantToXmlFailureReport = "VariantToXML reports exception";

// What the executor hands the writer: `rows` as GetRows gave it (an array of VARIANT values,
// first index the field, second the record, both from 0), and `body`, to which the whole
// `result` element is appended (UTF-8). The executor hands over its document (the prolog) as
// `body`, so that the element, the bulk of the answer, is never copied.
struct RowsetHolder {
  automation::Variant rows;
  std::string body;
  // The most bytes `body` may grow to (0: no bound).
  std::size_t max_body_bytes = 0;
};

// The name of field `index` (from 0) of the recordset, UTF-8. Throws when it cannot be read.
using FieldNameReader = std::function<std::string(std::int32_t index)>;

// Appends to `holder.body` the `result` element of the standard form:
//   kSuccessOpen; per record "<row>\r\n", per field a column ("<column name=\"...\">" with the
//   name escaped as attribute text in the first record, "<column>" in every later one), the
//   value's text (AppendVarToStr with `use_cdata`) and "</column>\r\n"; "</row>\r\n"; and
//   kResultClose.
// Field names are read once each, for the first record only. `rows` that are not a
// two-dimensional array of VARIANT values, or hold no record, give kEmptySuccessBody.
//
// When a field name cannot be read, kVariantToXmlFailureReport goes to LogDiagnostic at level
// 2 and the element appended is the complete failure element kUnknownErrorBody, so that the
// document stays well-formed. Throws ResultTooLarge as soon as a record takes `body` beyond
// `max_body_bytes` (the body's content is then unspecified), and std::bad_alloc when memory
// for the body runs out.
void VariantToXML(RowsetHolder& holder, const FieldNameReader& field_name, bool use_cdata);

}  // namespace tessaly::sql
