#include "server/sql/value/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace tessaly::sql {
namespace {

// "%e" of a double needs at most 1 + 1 + 1 + 6 + 2 + 3 = 14 characters; "%0.5f" of the
// largest double 309 digits, the point and five digits.
constexpr std::size_t kMaxScientificChars = 32;
constexpr std::size_t kMaxFixed5Chars = 330;
constexpr std::size_t kMinExponentDigits = 3;

// Non-finite values as glibc's printf writes them, so both formats agree.
bool AppendNonFinite(std::string& out, double value) {
  if (std::isinf(value)) {
    out.append(value < 0 ? "-inf" : "inf");
  } else if (std::isnan(value)) {
    out.append(std::signbit(value) ? "-nan" : "nan");
  } else {
    return false;
  }
  return true;
}

}  // namespace

void AppendInteger(std::string& out, std::int64_t value) {
  char digits[24];
  const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

void AppendCurrency(std::string& out, std::int64_t amount_times_10000) {
  constexpr std::size_t kFractionDigits = 4;
  // The magnitude as unsigned, so that the most negative amount has one too.
  std::uint64_t magnitude = amount_times_10000 < 0
                                ? 0 - static_cast<std::uint64_t>(amount_times_10000)
                                : static_cast<std::uint64_t>(amount_times_10000);
  char digits[24];
  std::size_t length = std::to_chars(digits, digits + sizeof digits, magnitude).ptr - digits;
  if (amount_times_10000 < 0) out.push_back('-');
  if (length > kFractionDigits) {
    out.append(digits, length - kFractionDigits);
    out.push_back('.');
    out.append(digits + length - kFractionDigits, kFractionDigits);
  } else {
    out.push_back('.');
    out.append(kFractionDigits - length, '0');
    out.append(digits, length);
  }
}

void AppendScientific(std::string& out, double value) {
  if (AppendNonFinite(out, value)) return;
  char text[kMaxScientificChars];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::scientific, 6).ptr;
  // to_chars writes at least two exponent digits, like glibc; widen to three.
  char* exponent = static_cast<char*>(std::memchr(text, 'e', end - text)) + 2;  // past "e+"
  out.append(text, exponent);
  std::size_t exponent_digits = end - exponent;
  if (exponent_digits < kMinExponentDigits) out.append(kMinExponentDigits - exponent_digits, '0');
  out.append(exponent, end);
}

namespace {

// Appends `value` with five fraction digits when the product value * 10^5 rounds to a whole
// number below 2^52 in magnitude, other than zero; false (nothing appended) otherwise. The
// product's rounding error is then at most a quarter, so the whole number is the value
// correctly rounded to five places: the digits that the general conversion writes.
bool AppendFixed5Scaled(std::string& out, double value) {
  constexpr double kScale = 100000.0;
  constexpr double kExactLimit = 4503599627370496.0;  // 2^52
  const double scaled = value * kScale;
  if (!(std::fabs(scaled) < kExactLimit) || scaled == 0 || std::trunc(scaled) != scaled) {
    return false;
  }
  const auto units = static_cast<std::int64_t>(scaled);
  const std::uint64_t magnitude =
      units < 0 ? 0 - static_cast<std::uint64_t>(units) : static_cast<std::uint64_t>(units);
  constexpr std::uint64_t kUnitsPerOne = 100000;
  // Made in place and appended at once: a sign, at most 11 integer digits, point, 5 digits.
  char text[32];
  char* at = text;
  if (units < 0) *at++ = '-';
  at = std::to_chars(at, text + sizeof text, magnitude / kUnitsPerOne).ptr;
  *at++ = '.';
  std::uint64_t rest = magnitude % kUnitsPerOne;
  for (int i = 4; i >= 0; --i, rest /= 10) at[i] = static_cast<char>('0' + rest % 10);
  at += 5;
  out.append(text, static_cast<std::size_t>(at - text));
  return true;
}

}  // namespace

void AppendFixed5(std::string& out, double value) {
  if (AppendNonFinite(out, value) || AppendFixed5Scaled(out, value)) return;
  char text[kMaxFixed5Chars];
  char* end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 5).ptr;
  out.append(text, end);
}

}  // namespace tessaly::sql
