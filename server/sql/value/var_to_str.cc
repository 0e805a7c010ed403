#include "server/sql/value/var_to_str.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/automation/safe_array.h"
#include "platform/database/typed_text.h"
#include "protocol/sub_str_replace.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/xml_escape.h"
#include "server/sql/value/number_text.h"

namespace tessaly::sql {
namespace {

using automation::VARIANT;

constexpr std::string_view kCdataOpen = "<![CDATA[";
constexpr std::string_view kCdataClose = "]]>";
constexpr std::string_view kCdataCloseEscaped = "]]&gt;";
constexpr std::string_view kBinaryData = "BINARY DATA";

// "year-month-day hour:minute:second", none padded; made in place and appended at once.
void AppendDateFields(std::string& out, int year, int month, int day, int hour, int minute,
                      int second) {
  const int fields[] = {year, month, day, hour, minute, second};
  const char separators[] = {'-', '-', ' ', ':', ':'};
  char text[64];  // six fields of at most 11 characters each, and five separators
  char* at = text;
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    if (i > 0) *at++ = separators[i - 1];
    at = std::to_chars(at, text + sizeof text, fields[i]).ptr;
  }
  out.append(text, static_cast<std::size_t>(at - text));
}

// Whole seconds, rounded to the nearest (the date's own rule for a fraction of a second).
void AppendDate(std::string& out, automation::DATE date) {
  automation::SystemTime t;
  if (!automation::SplitOleDateToSeconds(date, &t)) return;
  AppendDateFields(out, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// AppendFixed5 of the double nearest `number`, from its digits, when they show it: at most five
// fraction digits and an integer part below 10^9. That double then lies within 2^-23 of the
// decimal, far closer than the half of the fifth place that would change its rounding, so it
// rounds to the decimal itself. False, with nothing appended, otherwise.
bool AppendFixed5OfDecimal(std::string& out, const platform::PlainDecimal& number) {
  constexpr std::size_t kFractionDigits = 5;
  constexpr std::size_t kMaxIntegerDigits = 9;
  if (number.fraction.size() > kFractionDigits || number.integer.size() > kMaxIntegerDigits) {
    return false;
  }
  if (number.negative) out.push_back('-');
  out.append(number.integer);
  out.push_back('.');
  out.append(number.fraction);
  out.append(kFractionDigits - number.fraction.size(), '0');
  return true;
}

// Appends the text of VariantFromText(type, text) straight from the text where its form
// shows it; false, with nothing appended, otherwise.
bool AppendTypedTextDirectly(std::string& out, platform::ColumnType type, std::string_view text) {
  using platform::TypedTextKind;
  switch (platform::TypedTextKindOf(type)) {
    case TypedTextKind::kExactDecimal: {
      const std::optional<platform::PlainDecimal> number = platform::ReadPlainDecimal(text);
      if (!number || !number->writes_back()) return false;
      out.append(text);
      return true;
    }
    case TypedTextKind::kDouble: {
      const std::optional<platform::PlainDecimal> number = platform::ReadPlainDecimal(text);
      return number && AppendFixed5OfDecimal(out, *number);
    }
    case TypedTextKind::kDateTime: {
      // From the second's half on, the value rounds up, perhaps into the next day.
      constexpr int kHalfSecond = 500;
      platform::DateTimeParts p;
      if (!platform::ReadDateTimeParts(type, text, &p) || p.milliseconds >= kHalfSecond) {
        return false;
      }
      AppendDateFields(out, p.year, p.month, p.day, p.hour, p.minute, p.second);
      return true;
    }
    case TypedTextKind::kOther:
      break;
  }
  return false;
}

// Appends the UTF-8 of `text`; ASCII text, the common case, without a temporary string.
void AppendUtf8(std::string& out, std::u16string_view text) {
  if (std::all_of(text.begin(), text.end(), [](char16_t unit) { return unit < 0x80; })) {
    out.append(text.begin(), text.end());
  } else {
    out.append(automation::Utf8FromUtf16(text));
  }
}

// "]]>" inside a CDATA section ends it: the text goes out with each one written "]]&gt;".
void AppendCdataEscaped(std::string& out, std::string_view text,
                        const server::Diagnostics& diagnostics) {
  out.append(protocol::SubStrReplace(text, kCdataClose, kCdataCloseEscaped,
                                     [&diagnostics](std::string_view message) {
                                       diagnostics.LogDiagnostic(message, server::kLevelWarning);
                                     }));
}

// A text that is already UTF-8 is escaped as it is appended.
void AppendUtf8String(std::string& out, std::string_view utf8, bool use_cdata,
                      const server::Diagnostics& diagnostics) {
  if (!use_cdata) return AppendEscapedText(out, utf8);
  out.append(kCdataOpen);
  if (utf8.find(kCdataClose) == std::string_view::npos) {
    out.append(utf8);
  } else {
    AppendCdataEscaped(out, utf8, diagnostics);
  }
  out.append(kCdataClose);
}

// The text is converted straight into `out` and escaped there only when it holds something
// to escape, which most values do not.
void AppendString(std::string& out, automation::BSTR bstr, bool use_cdata,
                  const server::Diagnostics& diagnostics) {
  // The whole string, a NUL inside it included: the value is not cut short.
  const std::u16string_view text = automation::BstrView(bstr);
  if (use_cdata) out.append(kCdataOpen);
  const std::size_t text_start = out.size();
  AppendUtf8(out, text);
  const std::string_view utf8(out.data() + text_start, out.size() - text_start);
  const bool needs_escaping = use_cdata ? utf8.find(kCdataClose) != std::string_view::npos
                                        : utf8.find_first_of("&<>") != std::string_view::npos;
  if (needs_escaping) {
    const std::string unescaped(utf8);
    out.resize(text_start);
    if (use_cdata) {
      AppendCdataEscaped(out, unescaped, diagnostics);
    } else {
      AppendEscapedText(out, unescaped);
    }
  }
  if (use_cdata) out.append(kCdataClose);
}

// A one-dimensional byte array as hex digits in a CDATA section: every byte, zeros included,
// reaches the client and reads back exactly.
void AppendBytes(std::string& out, automation::SAFEARRAY* array) {
  std::int32_t lower = 0, upper = 0;
  if (array == nullptr || automation::SafeArrayGetDim(array) != 1 ||
      automation::Failed(automation::SafeArrayGetLBound(array, 1, &lower)) ||
      automation::Failed(automation::SafeArrayGetUBound(array, 1, &upper))) {
    out.append(kBinaryData);
    return;
  }
  const std::size_t count =
      upper >= lower ? static_cast<std::size_t>(std::int64_t{upper} - lower) + 1 : 0;
  // Everything is reserved before the array is locked, so nothing below can throw.
  out.reserve(out.size() + kCdataOpen.size() + 2 * count + kCdataClose.size());
  void* data = nullptr;
  if (automation::Failed(automation::SafeArrayAccessData(array, &data))) {
    out.append(kBinaryData);
    return;
  }
  constexpr char kHexDigits[] = "0123456789abcdef";
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out.append(kCdataOpen);
  for (std::size_t i = 0; i < count; ++i) {
    out.push_back(kHexDigits[bytes[i] >> 4]);
    out.push_back(kHexDigits[bytes[i] & 0x0F]);
  }
  out.append(kCdataClose);
  automation::SafeArrayUnaccessData(array);
}

void AppendValue(std::string& out, const VARIANT& value, bool use_cdata,
                 const server::Diagnostics& diagnostics) {
  switch (value.vt) {
    case automation::VT_I2:
      AppendInteger(out, value.iVal);
      break;
    case automation::VT_I4:
      AppendInteger(out, value.lVal);
      break;
    case automation::VT_R4:
      AppendScientific(out, value.fltVal);
      break;
    case automation::VT_R8:
      AppendFixed5(out, value.dblVal);
      break;
    case automation::VT_CY:
      AppendCurrency(out, value.cyVal.int64);
      break;
    case automation::VT_DATE:
      AppendDate(out, value.date);
      break;
    case automation::VT_BSTR:
      AppendString(out, value.bstrVal, use_cdata, diagnostics);
      break;
    case automation::VT_BOOL:
      out.append(value.boolVal != 0 ? "TRUE" : "FALSE");
      break;
    case automation::VT_DECIMAL:
      out.append(automation::DecimalToText(value.decVal));
      break;
    case automation::VT_ARRAY | automation::VT_UI1:
      AppendBytes(out, value.parray);
      break;
    default:
      break;
  }
}

// Runs `append`; when it throws, `out` goes back to its size before and the failure is
// reported.
template <typename Append>
void AppendOrReport(std::string& out, const server::Diagnostics& diagnostics,
                    Append append) noexcept {
  const std::size_t size_before = out.size();
  try {
    append();
  } catch (...) {
    out.resize(size_before);
    diagnostics.LogDiagnostic(kVarToStrFailureReport, server::kLevelWarning);
  }
}

}  // namespace

void AppendVarToStr(std::string& out, const VARIANT& value, bool use_cdata,
                    const server::Diagnostics& diagnostics) noexcept {
  AppendOrReport(out, diagnostics, [&] { AppendValue(out, value, use_cdata, diagnostics); });
}

void AppendTextToStr(std::string& out, std::string_view utf8, bool use_cdata,
                     const server::Diagnostics& diagnostics) noexcept {
  AppendOrReport(out, diagnostics, [&] { AppendUtf8String(out, utf8, use_cdata, diagnostics); });
}

void AppendTypedTextToStr(std::string& out, platform::ColumnType type, std::string_view text,
                          bool use_cdata, const server::Diagnostics& diagnostics) noexcept {
  AppendOrReport(out, diagnostics, [&] {
    if (AppendTypedTextDirectly(out, type, text)) return;
    AppendValue(out, platform::VariantFromText(type, text).value(), use_cdata, diagnostics);
  });
}

std::string VarToStr(const VARIANT& value, bool use_cdata,
                     const server::Diagnostics& diagnostics) noexcept {
  std::string text;
  AppendVarToStr(text, value, use_cdata, diagnostics);
  return text;
}

}  // namespace tessaly::sql
