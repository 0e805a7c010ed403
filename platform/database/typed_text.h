#pragma once

// The VARIANT of a value that a driver gives as text, by the type of its column. Reading
// numbers, truth values, dates and times as text and converting them here, rather than
// letting the driver convert, keeps every value exact even where the database does not hold
// its columns to their declared types (SQLite stores 1.5 or 'abc' in an INTEGER column as
// they are; a driver's own conversion would give 1 and NULL):
// - integers: VT_I2 (tinyint, smallint) or VT_I4 (integer) when the value fits, otherwise
//   VT_DECIMAL; bigint always VT_DECIMAL; a non-integral number VT_DECIMAL with its scale;
// - truth values ("1", "0", "t", "f", "true", "false" in any case, and the bytes 1 and 0):
//   VT_BOOL;
// - real: VT_R4 when the text is a 32-bit float's (its exact value, or its shortest text:
//   "0.1" is the float nearest 0.1), otherwise VT_R8; float and double VT_R8 (including inf
//   and NaN);
// - decimal and numeric: VT_DECIMAL with the text's own scale, when it has at most 28
//   fraction digits and fits 96 bits;
// - dates "yyyy-mm-dd", times "hh:mm[:ss[.fraction]]" and timestamps "date[ T]time" (or a
//   date alone): VT_DATE (a time on 1899-12-30) when the value is a calendar date of the years
//   100 to 9999 in whole milliseconds.
// Text that is not such a value (too large, too precise, another form) stays VT_BSTR,
// exactly as given.

#include <optional>
#include <string_view>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"

namespace tessaly::platform {

// True for the column types whose values VariantFromText converts.
bool IsReadAsTypedText(ColumnType type);

// `text` is the driver's text of one non-null value, in UTF-8.
automation::Variant VariantFromText(ColumnType type, std::string_view text);

// True for real, float and double: their values are read both as text and as the driver's
// binary double (FloatingVariant).
bool IsFloating(ColumnType type);

// The VARIANT of a floating column's value, from its text and the driver's binary double
// (either may be missing: none for a null value, or when the driver lets a column be read
// only once). The text decides, as VariantFromText, unless it is a number other than the
// binary value: some drivers' text of a float has too few digits (MariaDB writes 16777216 as
// 16777200), and then the binary value is taken. Null when both are missing.
automation::Variant FloatingVariant(ColumnType type, std::optional<std::string_view> text,
                                    std::optional<double> binary);

}  // namespace tessaly::platform
