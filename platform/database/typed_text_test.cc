/*
 * Checks how driver text becomes VARIANTs, with two tables of inputs and expected results. Each
 * result is flattened by Describe into one string that carries both the VARIANT's type and its
 * value, so the right number in the wrong type still fails: "I4:5" differs from "DECIMAL:5". The
 * first table gives VariantFromText text alone; the second gives FloatingVariant text, the
 * driver's binary double, both or neither. A failing row prints its input and lets the later rows
 * run.
 */
#include "platform/database/typed_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <optional>

#include "platform/automation/bstr.h"
#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"

namespace tessaly::platform {
namespace {

// "TYPE:value" of the result, for comparison in one table.
std::string Describe(const automation::Variant& variant) {
  const automation::VARIANT& v = variant.value();
  // Shared by the floating and date cases. The shortest text of a double takes at most 24
  // characters and the date form 28 with a four-digit year, so 64 leaves room.
  char number[64];
  switch (v.vt) {
    case automation::VT_I2:
      return "I2:" + std::to_string(v.iVal);
    case automation::VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case automation::VT_R4:
      // The overload for float writes the shortest text that reads back as the same float, so the
      // float nearest 0.1 shows as "0.1". Widened to double first, it would show as
      // "0.10000000149011612".
      return "R4:" + std::string(number, std::to_chars(number, number + 64, v.fltVal).ptr);
    case automation::VT_R8:
      return "R8:" + std::string(number, std::to_chars(number, number + 64, v.dblVal).ptr);
    case automation::VT_DECIMAL:
      // The scale is part of the text, so a lost trailing zero ("12.5" for "12.50") counts as a
      // failure.
      return "DECIMAL:" + automation::DecimalToText(v.decVal);
    case automation::VT_BOOL:
      return v.boolVal ? "BOOL:true" : "BOOL:false";
    case automation::VT_BSTR:
      return "BSTR:" + automation::Utf8FromBstr(v.bstrVal);
    case automation::VT_DATE: {
      automation::SystemTime t;
      if (!automation::SplitOleDate(v.date, &t)) return "DATE:?";
      std::snprintf(number, sizeof number, "DATE:%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year,
                    t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
      return number;
    }
    default:
      // A null VARIANT ends up here and reads "VT1".
      return "VT" + std::to_string(v.vt);
  }
}

TEST(TypedTextTest, ConvertsExactlyOrKeepsTheText) {
  struct Case {
    ColumnType type;
    std::string_view text;
    const char* expected;
  };
  // Several rows sit just past a limit. 65535 exceeds the 32767 of VT_I2 and moves to VT_I4;
  // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992.
  // 12345678901234567890123456789.0 needs 30 digits at scale 1, more than the
  // 79228162514264337593543950335 that 96 bits hold, so it stays text. 13:14:15.1230 is still
  // whole milliseconds, 13:14:15.1234 is not. The one-byte bit values carry a length because a
  // view made from "\0" alone would be empty.
  const Case cases[] = {
      {ColumnType::kSmallInt, "-32768", "I2:-32768"},
      {ColumnType::kSmallInt, "65535", "I4:65535"},
      {ColumnType::kTinyInt, "255", "I2:255"},
      {ColumnType::kInteger, "-2147483648", "I4:-2147483648"},
      {ColumnType::kInteger, "9007199254740993", "DECIMAL:9007199254740993"},
      {ColumnType::kInteger, "1.5", "DECIMAL:1.5"},
      {ColumnType::kInteger, "abc", "BSTR:abc"},
      {ColumnType::kInteger, "", "BSTR:"},
      {ColumnType::kInteger, " 1", "BSTR: 1"},
      {ColumnType::kBigInt, "5", "DECIMAL:5"},
      {ColumnType::kBigInt, "-9223372036854775808", "DECIMAL:-9223372036854775808"},
      {ColumnType::kBigInt, "18446744073709551615", "DECIMAL:18446744073709551615"},
      {ColumnType::kBit, "1", "BOOL:true"},
      {ColumnType::kBit, "F", "BOOL:false"},
      {ColumnType::kBit, "true", "BOOL:true"},
      {ColumnType::kBit, "yes", "BSTR:yes"},
      {ColumnType::kBit, std::string_view("\x01", 1), "BOOL:true"},
      {ColumnType::kBit, std::string_view("\0", 1), "BOOL:false"},
      {ColumnType::kBit, std::string_view("\x02", 1), "BSTR:\x02"},
      {ColumnType::kReal, "1.5", "R4:1.5"},
      {ColumnType::kReal, "0.1", "R4:0.1"},
      {ColumnType::kReal, "0.10000000000000001", "R8:0.1"},
      {ColumnType::kReal, "3.4028235e+38", "R4:3.4028235e+38"},
      {ColumnType::kReal, "1e+300", "R8:1e+300"},
      {ColumnType::kDouble, "0.1", "R8:0.1"},
      {ColumnType::kDouble, "1e+20", "R8:1e+20"},
      {ColumnType::kDouble, "-Infinity", "R8:-inf"},
      {ColumnType::kFloat, "12abc", "BSTR:12abc"},
      {ColumnType::kNumeric, "-1234567890123456.7891", "DECIMAL:-1234567890123456.7891"},
      {ColumnType::kNumeric, "12.50", "DECIMAL:12.50"},
      {ColumnType::kNumeric, "NaN", "BSTR:NaN"},
      {ColumnType::kNumeric, "1e40", "BSTR:1e40"},
      {ColumnType::kNumeric, "1.0000000000000000000000000000",
       "DECIMAL:1.0000000000000000000000000000"},
      {ColumnType::kDecimal, "1.500000000000000000000000000000",
       "BSTR:1.500000000000000000000000000000"},
      {ColumnType::kDecimal, "12345678901234567890123456789.0",
       "BSTR:12345678901234567890123456789.0"},
      {ColumnType::kInteger, "2.50", "DECIMAL:2.50"},
      {ColumnType::kDate, "2024-02-29", "DATE:2024-02-29 00:00:00.000"},
      {ColumnType::kDate, "2023-02-29", "BSTR:2023-02-29"},
      {ColumnType::kDate, "0044-03-15 BC", "BSTR:0044-03-15 BC"},
      {ColumnType::kDate, "not a date", "BSTR:not a date"},
      {ColumnType::kTime, "13:14:15.5", "DATE:1899-12-30 13:14:15.500"},
      {ColumnType::kTime, "13:14", "DATE:1899-12-30 13:14:00.000"},
      {ColumnType::kTime, "13:14:15.1234", "BSTR:13:14:15.1234"},
      {ColumnType::kTime, "13:14:15.1230", "DATE:1899-12-30 13:14:15.123"},
      {ColumnType::kTime, "24:00:00", "BSTR:24:00:00"},
      {ColumnType::kTimestamp, "2024-02-29 13:14:15.123", "DATE:2024-02-29 13:14:15.123"},
      {ColumnType::kTimestamp, "2024-02-29T13:14:15", "DATE:2024-02-29 13:14:15.000"},
      {ColumnType::kTimestamp, "2024-02-29", "DATE:2024-02-29 00:00:00.000"},
      {ColumnType::kTimestamp, "2024-02-29 13:14:15.123456", "BSTR:2024-02-29 13:14:15.123456"},
      {ColumnType::kTimestamp, "2024-02-29 13:14:15+00", "BSTR:2024-02-29 13:14:15+00"},
      {ColumnType::kTimestamp, "0099-01-01 00:00:00", "BSTR:0099-01-01 00:00:00"},
      {ColumnType::kTimestamp, "2460000.5", "BSTR:2460000.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Describe(VariantFromText(c.type, c.text)), c.expected) << c.text;
  }
}

// The text decides unless it is a number other than the driver's binary value.
TEST(TypedTextTest, FloatingValuesTakeTheBinaryWhereTheTextIsAnotherNumber) {
  struct Case {
    ColumnType type;
    // A missing text and an empty one differ: the first leaves the decision to the binary value,
    // the second is text that is not a number and stays VT_BSTR.
    std::optional<std::string_view> text;
    std::optional<double> binary;
    const char* expected;
  };
  // The double 0.1 is not exactly a float, yet alone it gives VT_R4, as its shortest text is also
  // the float's. With the text "0.10000000000000001", which reads as the same double, the text
  // decides and gives VT_R8. 5e-324 is the smallest positive double and must not collapse to zero.
  const Case cases[] = {
      // Text too short for the value (MariaDB's six digits of a FLOAT).
      {ColumnType::kReal, "16777200", 16777216.0, "R4:16777216"},
      {ColumnType::kReal, "123457", 123456.7890625, "R4:123456.79"},
      {ColumnType::kDouble, "0.1", 0.10000000149011612, "R8:0.10000000149011612"},
      // The driver lets the column be read once: only the binary value.
      {ColumnType::kReal, std::nullopt, double(1e-10f), "R4:1e-10"},
      {ColumnType::kReal, std::nullopt, 0.1, "R4:0.1"},
      {ColumnType::kReal, std::nullopt, 1e300, "R8:1e+300"},
      {ColumnType::kDouble, std::nullopt, 5e-324, "R8:5e-324"},
      // The same number: the text decides as before.
      {ColumnType::kReal, "0.1", 0.1, "R4:0.1"},
      {ColumnType::kReal, "0.10000000000000001", 0.1, "R8:0.1"},
      {ColumnType::kDouble, "1.0e+300", 1e300, "R8:1e+300"},
      {ColumnType::kDouble, "NaN", std::nan(""), "R8:nan"},
      // Not a number (SQLite keeps any text in any column): the text, whatever the binary.
      {ColumnType::kReal, "abc", std::nullopt, "BSTR:abc"},
      {ColumnType::kDouble, "", 0.0, "BSTR:"},
      {ColumnType::kDouble, std::nullopt, std::nullopt, "VT1"},
  };
  for (const Case& c : cases) {
    // A missing text cannot be dereferenced, so the failure message says so in words.
    EXPECT_EQ(Describe(FloatingVariant(c.type, c.text, c.binary)), c.expected)
        << (c.text ? *c.text : "(no text)");
  }
}

}  // namespace
}  // namespace tessaly::platform
