// AppendFixed5 writes exactly what the general fixed-notation conversion writes, also for
// the values that it formats through their scaled whole number.

#include "server/sql/value/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <random>
#include <vector>

namespace tessaly::sql {
namespace {

// The yardstick is std::to_chars alone, without AppendFixed5's scaled path. 400 characters are
// enough: the longest finite value takes a sign, 309 digits, the point and five digits, 316 in
// all.
std::string Reference(double value) {
  char text[400];
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 5).ptr);
}

// The leading "x" shows up an append that replaces the text: substr would then cut off the
// number's own first character.
std::string Fixed5(double value) {
  std::string out = "x";
  AppendFixed5(out, value);
  return out.substr(1);
}

TEST(NumberTextTest, Fixed5MatchesTheGeneralConversion) {
  // Zeros and tiny values must leave the scaled path to keep their sign, as in "-0.00000".
  // 45035996273.70496 times 100000 is 2^52, where that path stops.
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.5,
                                1e-7,
                                -1e-7,
                                0.000005,
                                -0.000005,
                                0.000015,
                                1.00001,
                                -1.00001,
                                0.1,
                                0.3,
                                2.675,
                                123456.78901,
                                45035996273.70495,
                                45035996273.70496,
                                45035996273.70497,
                                -45035996273.70496,
                                4503599627370496.0,
                                9007199254740993.0,
                                1e20,
                                -1e300,
                                5e-324,
                                std::nextafter(0.5, 1.0),
                                std::nextafter(0.5, 0.0)};
  // Halves and fifth-place steps mostly scale to whole numbers, thirds and millionths mostly do
  // not.
  for (int k = -2000; k <= 2000; ++k) {
    values.push_back(k * 0.5);
    values.push_back(k / 100000.0);
    values.push_back(k / 3.0);
    values.push_back(k * 1e-6);
  }
  std::mt19937_64 random(20261222);
  std::uniform_real_distribution<double> magnitude(-12.0, 16.0);
  for (int i = 0; i < 20000; ++i) {
    const double value = std::pow(10.0, magnitude(random)) * (i % 2 == 0 ? 1 : -1);
    values.push_back(value);
    // Rounding to five places makes values that can take the scaled path; few of the small raw
    // ones would.
    values.push_back(std::round(value * 100000.0) / 100000.0);
  }
  for (double value : values) {
    ASSERT_EQ(Fixed5(value), Reference(value)) << "for " << value;
  }
}

}  // namespace
}  // namespace tessaly::sql
