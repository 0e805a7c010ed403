#include "platform/database/typed_text.h"

#include <charconv>
#include <cstdint>
#include <optional>

#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"

namespace tessaly::platform {
namespace {

using automation::Variant;

Variant MakeR4(float value) {
  automation::VARIANT v;
  v.vt = automation::VT_R4;
  v.fltVal = value;
  return Variant::Attach(&v);
}

// Reads one to `max_digits` digits at `*at`; false when there are none.
bool ReadDigits(std::string_view text, std::size_t* at, std::size_t max_digits, int* value) {
  const std::size_t start = *at;
  *value = 0;
  while (*at < text.size() && *at - start < max_digits && text[*at] >= '0' && text[*at] <= '9') {
    *value = *value * 10 + (text[*at] - '0');
    ++*at;
  }
  return *at > start;
}

bool Expect(std::string_view text, std::size_t* at, char c) {
  if (*at >= text.size() || text[*at] != c) return false;
  ++*at;
  return true;
}

bool ReadDate(std::string_view text, std::size_t* at, DateTimeParts* parts) {
  const std::size_t start = *at;
  return ReadDigits(text, at, 4, &parts->year) && *at - start == 4 && Expect(text, at, '-') &&
         ReadDigits(text, at, 2, &parts->month) && Expect(text, at, '-') &&
         ReadDigits(text, at, 2, &parts->day);
}

// "hh:mm[:ss[.fraction]]"; false also for a fraction finer than the millisecond.
bool ReadTime(std::string_view text, std::size_t* at, DateTimeParts* parts) {
  if (!ReadDigits(text, at, 2, &parts->hour) || !Expect(text, at, ':') ||
      !ReadDigits(text, at, 2, &parts->minute)) {
    return false;
  }
  if (!Expect(text, at, ':')) return true;
  if (!ReadDigits(text, at, 2, &parts->second)) return false;
  if (!Expect(text, at, '.')) return true;
  std::size_t digits = 0;
  for (; *at < text.size() && text[*at] >= '0' && text[*at] <= '9'; ++*at, ++digits) {
    if (digits < 3) {
      parts->milliseconds = parts->milliseconds * 10 + (text[*at] - '0');
    } else if (text[*at] != '0') {
      return false;
    }
  }
  if (digits == 0) return false;
  for (; digits < 3; ++digits) parts->milliseconds *= 10;
  return true;
}

bool DateFromText(ColumnType type, std::string_view text, automation::DATE* date) {
  DateTimeParts parts;
  return ReadDateTimeParts(type, text, &parts) &&
         automation::OleDateFromParts(parts.year, parts.month, parts.day, parts.hour, parts.minute,
                                      parts.second, parts.milliseconds, date);
}

// The digits after the point of a plain decimal text ("-12.50": 2); -1 for a text with an
// exponent, which has no scale of its own.
int TextScale(std::string_view text) {
  if (text.find_first_of("eE") != std::string_view::npos) return -1;
  const std::size_t point = text.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(text.size() - point - 1);
}

// VT_DECIMAL when it holds the text's value with the text's own scale: a value beyond 96 bits,
// or with more than 28 fraction digits (DECIMAL(65,30)), would lose digits or trailing zeros
// and stays text.
Variant DecimalVariant(std::string_view text) {
  automation::DECIMAL decimal;
  if (automation::DecimalFromText(text, &decimal) == automation::S_OK) {
    const int scale = TextScale(text);
    if (scale < 0 || scale == decimal.scale) return Variant::Decimal(decimal);
  }
  return Variant::StringFromUtf8(text);
}

// The VARIANT of a floating value: VT_R4 for a real whose value is a 32-bit float's, otherwise
// VT_R8. A real's text is its float's shortest form ("0.1" for the float nearest 0.1), so the
// float whose shortest text is `text` is the value; without a text (a binary value), the float
// whose shortest text reads back as `value`.
Variant FloatingValue(ColumnType type, double value, std::optional<std::string_view> text) {
  if (type == ColumnType::kReal) {
    float narrow = static_cast<float>(value);
    if (text) std::from_chars(text->data(), text->data() + text->size(), narrow);
    char shortest[64];
    const std::string_view narrow_text(
        shortest, std::to_chars(shortest, shortest + sizeof shortest, narrow).ptr - shortest);
    double reread = 0;
    std::from_chars(narrow_text.data(), narrow_text.data() + narrow_text.size(), reread);
    const bool shortest_matches = text ? narrow_text == *text : reread == value;
    if (static_cast<double>(narrow) == value || value != value || shortest_matches) {
      return MakeR4(narrow);
    }
  }
  return Variant::R8(value);
}

// The number a floating column's text gives; none when the text is not a number.
std::optional<double> NumberFromText(std::string_view text) {
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Equal, or both NaN.
bool SameNumber(double a, double b) { return a == b || (a != a && b != b); }

Variant IntegerVariant(ColumnType type, std::string_view text) {
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && end == text.data() + text.size()) {
    if ((type == ColumnType::kTinyInt || type == ColumnType::kSmallInt) && value >= INT16_MIN &&
        value <= INT16_MAX) {
      return Variant::I2(static_cast<std::int16_t>(value));
    }
    if (type != ColumnType::kBigInt && value >= INT32_MIN && value <= INT32_MAX) {
      return Variant::I4(static_cast<std::int32_t>(value));
    }
  }
  // Too large for 64 bits (an unsigned bigint), or not integral at all.
  return DecimalVariant(text);
}

bool EqualsIgnoringCase(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

bool IsReadAsTypedText(ColumnType type) {
  switch (type) {
    case ColumnType::kBit:
    case ColumnType::kTinyInt:
    case ColumnType::kSmallInt:
    case ColumnType::kInteger:
    case ColumnType::kBigInt:
    case ColumnType::kReal:
    case ColumnType::kFloat:
    case ColumnType::kDouble:
    case ColumnType::kDecimal:
    case ColumnType::kNumeric:
    case ColumnType::kDate:
    case ColumnType::kTime:
    case ColumnType::kTimestamp:
      return true;
    default:
      return false;
  }
}

Variant VariantFromText(ColumnType type, std::string_view text) {
  switch (type) {
    case ColumnType::kBit:
      // A driver may give a bit as its raw byte (MariaDB's BIT(1)).
      for (std::string_view truth : {std::string_view("1"), std::string_view("t"),
                                     std::string_view("true"), std::string_view("\x01", 1)}) {
        if (EqualsIgnoringCase(text, truth)) return Variant::Bool(true);
      }
      for (std::string_view falsehood : {std::string_view("0"), std::string_view("f"),
                                         std::string_view("false"), std::string_view("\0", 1)}) {
        if (EqualsIgnoringCase(text, falsehood)) return Variant::Bool(false);
      }
      break;
    case ColumnType::kTinyInt:
    case ColumnType::kSmallInt:
    case ColumnType::kInteger:
    case ColumnType::kBigInt:
      return IntegerVariant(type, text);
    case ColumnType::kReal:
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      if (std::optional<double> value = NumberFromText(text)) {
        return FloatingValue(type, *value, text);
      }
      break;
    case ColumnType::kDecimal:
    case ColumnType::kNumeric:
      return DecimalVariant(text);
    case ColumnType::kDate:
    case ColumnType::kTime:
    case ColumnType::kTimestamp: {
      automation::DATE date = 0;
      if (DateFromText(type, text, &date)) return Variant::Date(date);
      break;
    }
    default:
      break;
  }
  return Variant::StringFromUtf8(text);
}

TypedTextKind TypedTextKindOf(ColumnType type) {
  switch (type) {
    case ColumnType::kTinyInt:
    case ColumnType::kSmallInt:
    case ColumnType::kInteger:
    case ColumnType::kBigInt:
    case ColumnType::kDecimal:
    case ColumnType::kNumeric:
      return TypedTextKind::kExactDecimal;
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      return TypedTextKind::kDouble;
    case ColumnType::kDate:
    case ColumnType::kTime:
    case ColumnType::kTimestamp:
      return TypedTextKind::kDateTime;
    default:
      return TypedTextKind::kOther;
  }
}

bool PlainDecimal::is_zero() const {
  const auto zero = [](std::string_view digits) {
    return digits.find_first_not_of('0') == std::string_view::npos;
  };
  return zero(integer) && zero(fraction);
}

bool PlainDecimal::writes_back() const {
  // 2^96 has 29 digits: any 28 fit (and so does a scale of at most 28).
  constexpr std::size_t kDigitsThatFit = 28;
  return integer.size() + fraction.size() <= kDigitsThatFit && !(negative && is_zero());
}

std::optional<PlainDecimal> ReadPlainDecimal(std::string_view text) {
  PlainDecimal number;
  std::size_t at = 0;
  if (at < text.size() && text[at] == '-') {
    number.negative = true;
    ++at;
  }
  const std::size_t integer_start = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  number.integer = text.substr(integer_start, at - integer_start);
  if (number.integer.empty() || (number.integer.size() > 1 && number.integer[0] == '0')) {
    return std::nullopt;
  }
  if (at == text.size()) return number;
  if (text[at] != '.') return std::nullopt;
  const std::size_t fraction_start = ++at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
  if (at != text.size() || at == fraction_start) return std::nullopt;
  number.fraction = text.substr(fraction_start);
  return number;
}

bool ReadDateTimeParts(ColumnType type, std::string_view text, DateTimeParts* parts) {
  *parts = DateTimeParts();
  std::size_t at = 0;
  bool read = false;
  if (type == ColumnType::kTime) {
    read = ReadTime(text, &at, parts);
  } else {
    read = ReadDate(text, &at, parts);
    if (read && type == ColumnType::kTimestamp && at < text.size()) {
      read = (Expect(text, &at, ' ') || Expect(text, &at, 'T')) && ReadTime(text, &at, parts);
    }
  }
  return read && at == text.size() &&
         automation::AreOleDateParts(parts->year, parts->month, parts->day, parts->hour,
                                     parts->minute, parts->second, parts->milliseconds);
}

bool IsFloating(ColumnType type) {
  return type == ColumnType::kReal || type == ColumnType::kFloat || type == ColumnType::kDouble;
}

Variant FloatingVariant(ColumnType type, std::optional<std::string_view> text,
                        std::optional<double> binary) {
  if (!text) return binary ? FloatingValue(type, *binary, std::nullopt) : Variant::Null();
  // The text is parsed once: what VariantFromText gives for it, without parsing it again.
  const std::optional<double> number = NumberFromText(*text);
  if (!number) return Variant::StringFromUtf8(*text);
  if (binary && !SameNumber(*number, *binary)) return FloatingValue(type, *binary, std::nullopt);
  return FloatingValue(type, *number, *text);
}

bool TextDecidesFloating(std::string_view text, double binary) {
  const std::optional<double> number = NumberFromText(text);
  return !number || SameNumber(*number, binary);
}

}  // namespace tessaly::platform
