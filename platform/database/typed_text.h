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

// What VariantFromText makes of a column's text, as writers that write it straight from the
// text tell the types apart: an exact decimal (integers as VT_I2, VT_I4 or VT_DECIMAL, decimals
// as VT_DECIMAL), a VT_R8 (float and double), a VT_DATE (date, time, timestamp), or another
// value (truth values, reals, whose VT_R4 depends on more than the text's form).
enum class TypedTextKind { kExactDecimal, kDouble, kDateTime, kOther };
TypedTextKind TypedTextKindOf(ColumnType type);

// A number's text in the form that its exact decimal writes back unchanged: an optional "-",
// digits without a leading zero (a single "0" before the point), and optionally a point with
// at least one digit after it; no "+", exponent, blank or anything else. Writers take such a
// text as the value's digits instead of converting it to a VARIANT and back.
struct PlainDecimal {
  bool negative = false;
  std::string_view integer;   // the digits before the point
  std::string_view fraction;  // the digits after it; empty without a point
  // All digits are zeros ("0", "-0.00").
  bool is_zero() const;
  // The text is the decimal text of the value VariantFromText makes of it in a numeric or
  // integer column (VT_DECIMAL with the text's scale, or VT_I2 or VT_I4): not a negative zero,
  // whose sign the value drops, and at most 28 digits, which always fit the 96 bits.
  bool writes_back() const;
};

// `text` in its PlainDecimal parts; none for a text of another form.
std::optional<PlainDecimal> ReadPlainDecimal(std::string_view text);

// The calendar fields that VariantFromText puts into the VT_DATE of a date, time or timestamp
// text (a time lies on 1899-12-30, a date alone at midnight), in whole milliseconds.
struct DateTimeParts {
  int year = 1899, month = 12, day = 30;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
};

// The fields of a kDate, kTime or kTimestamp text; false exactly when VariantFromText keeps
// the text as VT_BSTR (another form, a day that does not exist, a year outside 100 to 9999).
bool ReadDateTimeParts(ColumnType type, std::string_view text, DateTimeParts* parts);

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

// Whether FloatingVariant(type, text, binary) is VariantFromText(type, text): the text is not
// a number, or the number it is equals `binary` (NaN equal to NaN).
bool TextDecidesFloating(std::string_view text, double binary);

}  // namespace tessaly::platform
