/*
 * Checks the conversions between text and DECIMAL in both directions: exact round trips,
 * normalized spellings, refusals, and integers at their limits. Most cases parse a text and print
 * the result, so a fault in either direction shows up as a changed string.
 */
#include "platform/automation/decimal_text.h"

#include <gtest/gtest.h>

#include <limits>

namespace tessaly::automation {
namespace {

TEST(DecimalTextTest, TextRoundTripsWithItsScale) {
  const struct {
    const char* text;
    std::uint8_t scale;
  } cases[] = {
      {"0", 0},
      {"9007199254740993", 0},
      {"-1234567890123456.7891", 4},
      {"0.50", 2},
      {"-0.0001", 4},
      {"12.00", 2},
      {"79228162514264337593543950335", 0},  // 2^96 - 1
      {"18446744073709551615", 0},           // 2^64 - 1, the last in 64 bits
      {"-1844674407370955161.6", 1},         // 2^64, one digit beyond them
      {"-7.9228162514264337593543950335", 28},
      {"0.0000000000000000000000000001", 28},
  };
  for (const auto& c : cases) {
    DECIMAL d{};
    ASSERT_EQ(DecimalFromText(c.text, &d), S_OK) << c.text;
    EXPECT_EQ(d.scale, c.scale) << c.text;
    EXPECT_EQ(DecimalToText(d), c.text);
  }
}

// "1.25E-3" keeps the digits 125 with scale 2 + 3 = 5, printed as 0.00125; "1.5e+3" has scale 1 -
// 3 = -2, so two zeros are appended to 15. The last text has too many fraction digits and loses
// zeros only until the scale is 28.
TEST(DecimalTextTest, OtherSpellingsGiveTheirPlainForm) {
  const struct {
    const char* text;
    const char* plain;
  } cases[] = {
      {"+5", "5"},
      {".5", "0.5"},
      {"5.", "5"},
      {"-0", "0"},
      {"-0.00", "0.00"},
      {"007", "7"},
      {"1.25E-3", "0.00125"},
      {"1.5e+3", "1500"},
      {"25e1", "250"},
      {"0.100000000000000000000000000000", "0.1000000000000000000000000000"},
  };
  for (const auto& c : cases) {
    DECIMAL d{};
    ASSERT_EQ(DecimalFromText(c.text, &d), S_OK) << c.text;
    EXPECT_EQ(DecimalToText(d), c.plain) << c.text;
  }
}

// 2^96 has 29 digits and so passes the digit count; only the comparison of magnitudes refuses it.
TEST(DecimalTextTest, RefusesWhatItCannotHoldExactly) {
  const struct {
    const char* text;
    HRESULT hr;
  } cases[] = {
      {"", DISP_E_TYPEMISMATCH},
      {"-", DISP_E_TYPEMISMATCH},
      {".", DISP_E_TYPEMISMATCH},
      {" 1", DISP_E_TYPEMISMATCH},
      {"1 ", DISP_E_TYPEMISMATCH},
      {"1e", DISP_E_TYPEMISMATCH},
      {"1.2.3", DISP_E_TYPEMISMATCH},
      {"0x10", DISP_E_TYPEMISMATCH},
      {"79228162514264337593543950336", DISP_E_OVERFLOW},  // 2^96
      {"0.00000000000000000000000000001", DISP_E_OVERFLOW},
      {"1e29", DISP_E_OVERFLOW},
      {"1e999999999999", DISP_E_OVERFLOW},
  };
  for (const auto& c : cases) {
    // The preset 42 shows that a refused text leaves the output untouched.
    DECIMAL d = DecimalFromInt64(42);
    EXPECT_EQ(DecimalFromText(c.text, &d), c.hr) << c.text;
    EXPECT_EQ(DecimalToText(d), "42") << c.text;
  }
}

TEST(DecimalTextTest, FromIntegersAtTheirLimits) {
  EXPECT_EQ(DecimalToText(DecimalFromInt64(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(DecimalToText(DecimalFromInt64(-1)), "-1");
  EXPECT_EQ(DecimalToText(DecimalFromUint64(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
  DECIMAL d = DecimalFromUint64(1);
  d.Hi32 = 1;  // 2^64 + 1
  // Exceeds 64 bits, so the 7 is split off in 128-bit arithmetic and the remaining
  // 1844674407370955161 in 64-bit.
  EXPECT_EQ(DecimalToText(d), "18446744073709551617");
}

}  // namespace
}  // namespace tessaly::automation
