#include "platform/automation/decimal_text.h"

#include <algorithm>
#include <cstdint>

namespace tessaly::automation {
namespace {

using Magnitude = unsigned __int128;

constexpr Magnitude kMaxMagnitude = (Magnitude{1} << 96) - 1;
// 2^96 - 1 has 29 decimal digits.
constexpr std::size_t kMaxDigits = 29;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string DecimalToText(const DECIMAL& value) {
  Magnitude m = (Magnitude{value.Hi32} << 64) | value.Lo64;
  const bool zero = m == 0;
  // The digits from the last one on, padded with zeros to one more than the scale; divided
  // in 64 bits as soon as the magnitude fits them, which most values do from the start.
  char digits[kMaxDigits + 256];
  char* const end = digits + sizeof digits;
  char* first = end;
  for (; m > UINT64_MAX; m /= 10) *--first = static_cast<char>('0' + static_cast<int>(m % 10));
  std::uint64_t low = static_cast<std::uint64_t>(m);
  do {
    *--first = static_cast<char>('0' + low % 10);
    low /= 10;
  } while (low != 0);
  while (static_cast<std::size_t>(end - first) <= value.scale) *--first = '0';
  const std::size_t count = static_cast<std::size_t>(end - first);
  std::string text;
  text.reserve(count + 2);
  if (value.sign == DECIMAL_NEG && !zero) text.push_back('-');
  text.append(first, count - value.scale);
  if (value.scale != 0) {
    text.push_back('.');
    text.append(end - value.scale, value.scale);
  }
  return text;
}

DECIMAL DecimalFromUint64(std::uint64_t value) {
  DECIMAL d{};
  d.Lo64 = value;
  return d;
}

DECIMAL DecimalFromInt64(std::int64_t value) {
  // The magnitude of INT64_MIN does not fit an int64: negate in unsigned arithmetic.
  const std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  DECIMAL d = DecimalFromUint64(magnitude);
  if (value < 0) d.sign = DECIMAL_NEG;
  return d;
}

HRESULT DecimalFromText(std::string_view text, DECIMAL* out) {
  std::size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    negative = text[pos] == '-';
    ++pos;
  }
  std::string digits;  // all mantissa digits, the point removed
  std::int64_t scale = 0;
  std::size_t mantissa_digits = 0;
  for (; pos < text.size() && IsDigit(text[pos]); ++pos, ++mantissa_digits) digits += text[pos];
  if (pos < text.size() && text[pos] == '.') {
    for (++pos; pos < text.size() && IsDigit(text[pos]); ++pos, ++mantissa_digits, ++scale) {
      digits += text[pos];
    }
  }
  if (mantissa_digits == 0) return DISP_E_TYPEMISMATCH;
  if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
    ++pos;
    bool exponent_negative = false;
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      exponent_negative = text[pos] == '-';
      ++pos;
    }
    if (pos == text.size()) return DISP_E_TYPEMISMATCH;
    std::int64_t exponent = 0;
    for (; pos < text.size() && IsDigit(text[pos]); ++pos) {
      // Any exponent this large overflows (or underflows past 28 digits) anyway.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[pos] - '0'), 1'000'000);
    }
    scale += exponent_negative ? exponent : -exponent;
  }
  if (pos != text.size()) return DISP_E_TYPEMISMATCH;

  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
  if (digits.empty()) scale = std::max<std::int64_t>(0, std::min<std::int64_t>(scale, 28));
  if (scale < 0) {  // a positive exponent beyond the fraction digits: append zeros
    if (digits.size() + static_cast<std::size_t>(-scale) > kMaxDigits) return DISP_E_OVERFLOW;
    digits.append(static_cast<std::size_t>(-scale), '0');
    scale = 0;
  }
  // Trailing fraction zeros add nothing to the value: drop them where needed to fit.
  while (scale > 0 && !digits.empty() && digits.back() == '0' &&
         (scale > kMaxDecimalScale || digits.size() > kMaxDigits)) {
    digits.pop_back();
    --scale;
  }
  if (scale > kMaxDecimalScale || digits.size() > kMaxDigits) return DISP_E_OVERFLOW;
  Magnitude m = 0;
  for (char c : digits) m = m * 10 + static_cast<unsigned>(c - '0');
  if (m > kMaxMagnitude) return DISP_E_OVERFLOW;

  DECIMAL d{};
  d.scale = static_cast<std::uint8_t>(scale);
  d.sign = negative && m != 0 ? DECIMAL_NEG : 0;
  d.Hi32 = static_cast<std::uint32_t>(m >> 64);
  d.Lo64 = static_cast<std::uint64_t>(m);
  *out = d;
  return S_OK;
}

}  // namespace tessaly::automation
