/*
 * Builds a flat list of pairs of a column type and a text. A hand-written list for numbers, one
 * for dates and one for bits are each crossed with the column types they suit, and three loops
 * then append made-up numbers, printed doubles and timestamps. The loops draw from one generator,
 * so an added, dropped or moved draw changes the samples that come after it. Nothing here says
 * what a text should turn into; many are not valid for their type, and a test has to compare two
 * results for each.
 */
#pragma once

// Texts of typed columns as drivers give them, and as they can also be (SQLite keeps any text
// in any column): the awkward cases by hand, then many made at random from a fixed seed. For
// tests that hold a writer's path straight from the text to the one through its VARIANT.

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/database/column_info.h"

namespace tessaly::testing {

// The text need not be valid for the type: "abc" is also paired with the integer types.
struct TypedTextSample {
  platform::ColumnType type;
  std::string text;
};

inline std::vector<TypedTextSample> TypedTextSamples() {
  using platform::ColumnType;
  std::vector<TypedTextSample> samples;
  // Adds each text once for each type. The literals are copied into strings, so a sample owns its
  // text.
  const auto add = [&](std::initializer_list<ColumnType> types,
                       std::initializer_list<const char*> texts) {
    for (ColumnType type : types) {
      for (const char* text : texts) samples.push_back({type, text});
    }
  };
  // This is an initializer_list whose array lives as long as this variable, so the random loop
  // below can use it again.
  const auto numbers = {ColumnType::kTinyInt, ColumnType::kSmallInt, ColumnType::kInteger,
                        ColumnType::kBigInt,  ColumnType::kDecimal,  ColumnType::kNumeric,
                        ColumnType::kFloat,   ColumnType::kDouble,   ColumnType::kReal};
  // Besides odd spellings, these sit on both sides of limits: 32767 and 32768 for 16 bits,
  // 2147483647 and 2147483648 for 32, 9223372036854775807 and its successor for 64.
  // 79228162514264337593543950335 is 2^96 - 1, the largest DECIMAL of a VARIANT, and 5e-324 is the
  // smallest positive double.
  add(numbers, {"0",
                "-0",
                "7",
                "-7",
                "007",
                "+5",
                " 12",
                "12 ",
                "0x10",
                "1e5",
                "1E-3",
                "",
                "-",
                ".",
                "-.5",
                ".5",
                "5.",
                "abc",
                "NaN",
                "nan",
                "inf",
                "-Infinity",
                "32767",
                "32768",
                "-32768",
                "-32769",
                "65535",
                "2147483647",
                "2147483648",
                "-2147483648",
                "-2147483649",
                "9223372036854775807",
                "9223372036854775808",
                "-9223372036854775808",
                "18446744073709551616",
                "1234567890123456789012345678",
                "-9999999999999999999999999999",
                "79228162514264337593543950335",
                "79228162514264337593543950336",
                "1.5",
                "2.50",
                "-0.0",
                "0.0000",
                "-0.0001",
                "1234.5678",
                "-1234.5678",
                "12.50",
                "0.1",
                "0.3",
                "0.25",
                "1.0",
                "250000.0",
                "100000",
                "1000000",
                "1e+20",
                "0.0001",
                "0.00001",
                "0.000001",
                "0.000005",
                "0.0000049999",
                "123456789.12345",
                "999999999.99999",
                "1234567890.5",
                "123456789012345",
                "1234567890123456",
                "12345678901234567",
                "0.000123456789012345",
                "3.14159265358979",
                "5e-324",
                "1.7976931348623157e308",
                "1.0000000000000000000000000000",
                "0.0000000000000000000000000001",
                "1.500000000000000000000000000000",
                "12345678901234567890123456789.0",
                "100000000000000000000.5"});
  const auto dates = {ColumnType::kDate, ColumnType::kTime, ColumnType::kTimestamp};
  // A VARIANT date runs from year 100 to 9999 and counts days from 1899-12-30. Before that day the
  // fraction still counts forward: 1899-12-29 06:00 is -1.25. Halves of a second at 23:59:59 test
  // whether rounding carries into the next day.
  add(dates, {"2000-01-01",
              "2024-02-29",
              "2023-02-29",
              "0100-01-01",
              "0099-12-31",
              "9999-12-31",
              "10000-01-01",
              "2024-2-29",
              "2000-01-01 00:00:37",
              "2024-02-29 13:14:15.123",
              "2024-02-29 13:14:15.499",
              "2024-02-29 13:14:15.5",
              "2024-02-29 23:59:59.500",
              "9999-12-31 23:59:59.5",
              "9999-12-31 23:59:59.499",
              "1899-12-30 00:00:00",
              "1899-12-29 06:00:00",
              "1899-12-29 18:00:00.750",
              "0100-01-01 00:00:00.001",
              "2024-02-29T13:14:15",
              "2024-02-29 13:14:15.123456",
              "2024-02-29 13:14:15.1230000",
              "2024-02-29 13:14:15.",
              "2024-02-29 13:14:15+00",
              "2024-02-29 24:00:00",
              "2024-02-29 1:2:3",
              "1800-06-15 12:00:00.250",
              "13:14:15.5",
              "13:14",
              "00:00:00",
              "23:59:59.999",
              "23:59:59.5",
              "13:14:15.1234",
              "13:60:00",
              "",
              "not a date"});
  add({ColumnType::kBit}, {"1", "0", "t", "F", "true", "yes", ""});

  // Numbers made of random parts: signs, leading and trailing zeros, points and exponents.
  std::mt19937_64 random(20261225);
  // Gives 0 to n - 1; n must be above zero, as it is the divisor.
  const auto below = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // A count of 0 gives an empty text, and leading zeros are possible.
  const auto digits = [&](int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + below(10));
    return text;
  };
  // Each text goes to all nine numeric types, which makes 54000 samples.
  for (int i = 0; i < 6000; ++i) {
    std::string text = below(3) == 0 ? "-" : below(20) == 0 ? "+" : "";
    // One time in four the length is 0 to 21 digits, enough to pass 64 bits; otherwise it is 1 to
    // 10.
    std::string integer = digits(below(4) == 0 ? below(22) : 1 + below(10));
    // For "000" nothing but zeros is found, so the whole text is erased; "007" becomes "7".
    if (below(2) == 0 && integer.size() > 1) integer.erase(0, integer.find_first_not_of('0'));
    // An empty integer part stays empty half the time, which yields texts such as ".5", "-" or "".
    text += integer.empty() && below(2) == 0 ? "0" : integer;
    // The fraction may have no digits, which leaves a trailing point as in "5.".
    if (below(3) != 0) text += "." + digits(below(4) == 0 ? below(30) : below(7));
    if (below(25) == 0) text += (below(2) == 0 ? "e" : "E-") + std::to_string(below(30));
    for (ColumnType type : numbers) samples.push_back({type, text});
  }
  // Doubles in the texts that drivers write: shortest, 17 digits, fixed with a few places.
  for (int i = 0; i < 3000; ++i) {
    // A power of two from 2^-40 to 2^39.
    const double magnitude = std::ldexp(1.0, below(80) - 40);
    // The shift leaves 53 random bits, which a double holds exactly; scaling by 2^-53 puts them in
    // 0 up to but not including 1.
    const double value = (below(2) == 0 ? -1 : 1) * magnitude * (random() >> 11) * 0x1p-53;
    char text[64];
    const int form = below(3);
    // to_chars writes no terminator, so the first form sets it at the returned end.
    if (form == 0) {
      *std::to_chars(text, text + sizeof text, value).ptr = '\0';
    } else if (form == 1) {
      std::snprintf(text, sizeof text, "%.17g", value);
    } else {
      std::snprintf(text, sizeof text, "%.*f", below(8), value);
    }
    for (ColumnType type : {ColumnType::kDouble, ColumnType::kReal, ColumnType::kNumeric}) {
      samples.push_back({type, text});
    }
  }
  // Dates and times with fields at and beyond their ranges and fractions of any length.
  for (int i = 0; i < 3000; ++i) {
    char text[64];
    // Month 0 to 13, day 0 to 32, hour 0 to 24, minute and second 0 to 60 go just past both ends
    // where they can.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d",
                  below(3) == 0 ? below(10001) : 1900 + below(200), below(14), below(33), below(25),
                  below(61), below(61));
    std::string timestamp = text;
    if (below(2) == 0) timestamp += "." + digits(below(8));
    samples.push_back({ColumnType::kTimestamp, timestamp});
    // The cuts assume a four-digit year. Year 10000 shifts them by one, so "10000-01-02 03:04:05"
    // gives the date "10000-01-0" and a time with a leading blank.
    samples.push_back({ColumnType::kDate, timestamp.substr(0, 10)});
    samples.push_back({ColumnType::kTime, timestamp.substr(11)});
  }
  return samples;
}

}  // namespace tessaly::testing
