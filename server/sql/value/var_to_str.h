#pragma once

// The text of one field value as it stands between a `column` start tag and its end tag in
// the standard form of the result document.

#include <string>
#include <string_view>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "server/diagnostics/log_diagnostic.h"

namespace tessaly::sql {

// Level-2 report when a value's text cannot be made (in practice: memory ran out).
inline constexpr std::string_view kVarToStrFailureReport = "VarToStr reports exception";

// Appends the text of `value` to `out`, by its type code:
//   VT_I2, VT_I4          decimal ("-5")
//   VT_R4                 C's "%e" with three exponent digits ("1.500000e+000")
//   VT_R8                 C's "%0.5f" ("0.10000")
//   VT_CY                 the amount with four fraction digits ("12.5000", ".5000")
//   VT_DATE               "%d-%d-%d %d:%d:%d" year, month, day, hour, minute, second, none
//                         padded ("2000-3-24 9:5:7"); whole seconds rounded to the nearest;
//                         dates outside the years 100 to 9999 give no text
//   VT_BSTR               UTF-8 of the whole string (a NUL inside included); with `use_cdata`
//   "<![CDATA[" + text with
//                         "]]>" as "]]&gt;" + "]]>", else "&", "<", ">" escaped
//   VT_BOOL               "TRUE" for any nonzero value, else "FALSE"
//   VT_DECIMAL            exact decimal text with its scale ("-1234567890123456.7891")
//   VT_ARRAY | VT_UI1     "<![CDATA[" + two lower-case hex digits per byte + "]]>" (whatever
//                         `use_cdata` says); "BINARY DATA" when the array cannot be read
//   any other type        no text (VT_NULL and VT_EMPTY among them, so a null and an empty
//                         string are written alike; also VT_ERROR, the omitted-value marker)
// The value is neither changed nor freed. Never throws: when the text cannot be made, `out`
// is left as it was and kVarToStrFailureReport goes to `diagnostics` at level 2.
void AppendVarToStr(std::string& out, const automation::VARIANT& value, bool use_cdata,
                    const server::Diagnostics& diagnostics) noexcept;

// Appends what AppendVarToStr appends for a VT_BSTR whose UTF-8 is `utf8`, without making
// the BSTR. Never throws, as AppendVarToStr.
void AppendTextToStr(std::string& out, std::string_view utf8, bool use_cdata,
                     const server::Diagnostics& diagnostics) noexcept;

// Appends what AppendVarToStr appends for VariantFromText(type, text), the value of a typed
// column's text (typed_text.h): straight from the text where its form shows that value's text
// (plain integers and decimals, plain doubles of a few digits, dates and times in the first
// half of their second), otherwise through the VARIANT. Never throws, as AppendVarToStr.
void AppendTypedTextToStr(std::string& out, platform::ColumnType type, std::string_view text,
                          bool use_cdata, const server::Diagnostics& diagnostics) noexcept;

// The text of AppendVarToStr alone.
std::string VarToStr(const automation::VARIANT& value, bool use_cdata,
                     const server::Diagnostics& diagnostics) noexcept;

}  // namespace tessaly::sql
