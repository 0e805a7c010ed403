#include "server/sql/persist/persisted_xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <set>

#include "platform/automation/bstr.h"
#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/automation/safe_array.h"
#include "platform/database/typed_text.h"

namespace tessaly::sql {
namespace {

using platform::DateTimeParts;
using platform::PlainDecimal;
using platform::ReadDateTimeParts;
using platform::ReadPlainDecimal;
using platform::TypedTextKind;
using platform::TypedTextKindOf;
using platform::VariantFromText;

using automation::VARIANT;

// Reported by a driver for a size it does not know, and written for long columns.
constexpr std::string_view kLongSize = "2147483647";

std::string AsciiLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool IsAsciiLetter(char16_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The non-ASCII characters of the Basic Multilingual Plane that XML allows to begin a name.
// Characters beyond it (surrogate pairs) are left out: parsers of the older editions of XML
// refuse them in names.
// The byte-order mark and the block of specials (U+FFF0 to U+FFFD, the replacement character
// that stands for bytes that were not UTF-8 among them) are left out too: the older editions
// do not have them in names either.
bool IsXmlNameStart(char16_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFEF && c != 0xFEFF);
}

// ... and those it allows after the first character.
bool IsXmlNameRest(char16_t c) {
  return IsXmlNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// A name kept as the attribute name: ASCII letters, digits and "_" after an ASCII letter, as
// the format has it, and besides them any non-ASCII character that XML allows in a name there,
// so that "größe" or "名前" stays itself. "xmlns" is not one: as an attribute it would declare
// a namespace, and a reader that knows namespaces would not see the column.
bool IsPlainXmlName(std::u16string_view name) {
  if (name.empty() || name == u"xmlns") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool ascii_ok = IsAsciiLetter(c) || (i > 0 && ((c >= '0' && c <= '9') || c == '_'));
    const bool other_ok = c >= 0x80 && (i == 0 ? IsXmlNameStart(c) : IsXmlNameRest(c));
    if (!ascii_ok && !other_ok) return false;
  }
  return true;
}

// Writes the last `count` decimal digits of `value` (not negative) at `at`, zeros before
// them; gives the end.
char* WriteDigits(char* at, int value, int count) {
  for (int i = count - 1; i >= 0; --i, value /= 10) at[i] = static_cast<char>('0' + value % 10);
  return at + count;
}

// The fields of a date as `column` shows them (date, time or both), made in place and
// appended at once.
void AppendDateText(const ColumnInfo& column, const automation::SystemTime& t, std::string* text) {
  char buffer[32];  // "yyyy-mm-ddThh:mm:ss.fff" and room to spare
  char* at = buffer;
  if (column.type != ColumnType::kTime) {
    // The year has four digits or fewer (100 to 9999): padded to four.
    at = WriteDigits(at, t.year, 4);
    *at++ = '-';
    at = WriteDigits(at, t.month, 2);
    *at++ = '-';
    at = WriteDigits(at, t.day, 2);
    if (column.type != ColumnType::kDate) *at++ = 'T';
  }
  if (column.type != ColumnType::kDate) {
    at = WriteDigits(at, t.hour, 2);
    *at++ = ':';
    at = WriteDigits(at, t.minute, 2);
    *at++ = ':';
    at = WriteDigits(at, t.second, 2);
    // A fraction is written for times too: dropping it would change the value.
    if (t.milliseconds != 0) {
      *at++ = '.';
      char* const fraction = at;
      at = WriteDigits(at, t.milliseconds, 3);
      while (at > fraction && at[-1] == '0') --at;
    }
  }
  text->append(buffer, static_cast<std::size_t>(at - buffer));
}

// Appends nothing when the date cannot be split.
void AppendDateText(const ColumnInfo& column, automation::DATE date, std::string* text) {
  automation::SystemTime t;
  if (automation::SplitOleDate(date, &t)) AppendDateText(column, t, text);
}

// The fractional digits a decimal column shows beyond the `scale` digits of its value.
void AppendDecimalPadding(const ColumnInfo& column, std::size_t scale, std::string* text) {
  if ((column.type == ColumnType::kDecimal || column.type == ColumnType::kNumeric) &&
      static_cast<std::size_t>(std::max<int>(0, column.scale)) > scale) {
    if (scale == 0) *text += '.';
    text->append(static_cast<std::size_t>(column.scale) - scale, '0');
  }
}

void AppendDecimalText(const ColumnInfo& column, const automation::DECIMAL& value,
                       std::string* text) {
  *text += automation::DecimalToText(value);
  // A decimal column shows its declared number of fraction digits; a value with more keeps
  // them all rather than being rounded.
  AppendDecimalPadding(column, value.scale, text);
}

// A timestamp or time that a date value cannot hold exactly arrives as the driver's text
// ("yyyy-mm-dd hh:mm:ss.ffffff", "hh:mm:ss.ffffff"): it is written as the format writes dates,
// with "T" between date and time and the fraction's trailing zeros dropped (with the point,
// when nothing else is left). Other text stays as it is.
void WriteDateTextAsFormatted(ColumnType type, std::string* text) {
  if (type == ColumnType::kTimestamp && text->size() > 10 && (*text)[10] == ' ' &&
      (*text)[4] == '-') {
    (*text)[10] = 'T';
  }
  const std::size_t point = text->rfind('.');
  const std::size_t colon = text->rfind(':');
  if (point == std::string::npos || colon == std::string::npos || point < colon) return;
  for (std::size_t i = point + 1; i < text->size(); ++i) {
    if ((*text)[i] < '0' || (*text)[i] > '9') return;  // not a plain fraction (a zone after it)
  }
  std::size_t end = text->size();
  while (end > point + 1 && (*text)[end - 1] == '0') --end;
  if (end == point + 1) end = point;
  text->resize(end);
}

// Integers in decimal, floating values in the shortest text that reads back the same.
template <typename Number>
void AppendNumberText(Number value, std::string* text) {
  char buffer[64];
  text->append(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

void AppendHexText(automation::SAFEARRAY* bytes, std::string* text) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::int32_t lower = 0;
  std::int32_t upper = -1;
  void* data = nullptr;
  if (automation::Failed(automation::SafeArrayGetLBound(bytes, 1, &lower)) ||
      automation::Failed(automation::SafeArrayGetUBound(bytes, 1, &upper)) ||
      automation::Failed(automation::SafeArrayAccessData(bytes, &data))) {
    return;
  }
  const auto* begin = static_cast<const unsigned char*>(data);
  const std::int64_t count = static_cast<std::int64_t>(upper) - lower + 1;
  text->reserve(text->size() + static_cast<std::size_t>(std::max<std::int64_t>(0, count)) * 2);
  for (std::int64_t i = 0; i < count; ++i) {
    text->push_back(kDigits[begin[i] >> 4]);
    text->push_back(kDigits[begin[i] & 0x0F]);
  }
  automation::SafeArrayUnaccessData(bytes);
}

// The text of a string value of `column`, as PersistedValueText gives it.
std::string StringValueText(const ColumnInfo& column, std::string text) {
  if (column.type == ColumnType::kTimestamp || column.type == ColumnType::kTime) {
    WriteDateTextAsFormatted(column.type, &text);
  }
  return text;
}

// Appends the attribute text of a value that is not a string; false, with nothing appended,
// for a null value. None of these texts holds a character that needs escaping.
bool AppendNonStringText(const ColumnInfo& column, const VARIANT& value, std::string* text) {
  switch (value.vt) {
    case automation::VT_EMPTY:
    case automation::VT_NULL:
      return false;
    case automation::VT_BOOL:
      *text += value.boolVal != automation::VARIANT_FALSE ? "True" : "False";
      break;
    case automation::VT_I1:
      AppendNumberText(static_cast<int>(value.cVal), text);
      break;
    case automation::VT_UI1:
      AppendNumberText(static_cast<unsigned>(value.bVal), text);
      break;
    case automation::VT_I2:
      AppendNumberText(value.iVal, text);
      break;
    case automation::VT_UI2:
      AppendNumberText(value.uiVal, text);
      break;
    case automation::VT_I4:
    case automation::VT_INT:
      AppendNumberText(value.lVal, text);
      break;
    case automation::VT_UI4:
    case automation::VT_UINT:
      AppendNumberText(value.ulVal, text);
      break;
    case automation::VT_I8:
      AppendNumberText(value.llVal, text);
      break;
    case automation::VT_UI8:
      AppendNumberText(value.ullVal, text);
      break;
    case automation::VT_R4:
      AppendNumberText(value.fltVal, text);
      break;
    case automation::VT_R8:
      AppendNumberText(value.dblVal, text);
      break;
    case automation::VT_DECIMAL:
      AppendDecimalText(column, value.decVal, text);
      break;
    case automation::VT_DATE:
      AppendDateText(column, value.date, text);
      break;
    case automation::VT_ARRAY | automation::VT_UI1:
      AppendHexText(value.parray, text);
      break;
    default:
      break;
  }
  return true;
}

// Appends what std::to_chars writes for the double nearest the decimal `number` (the
// shortest text that reads back the same, in fixed notation unless scientific is shorter),
// when that text is the number's own digits in fixed notation; false, with nothing appended,
// otherwise. With at most 15 significant digits a decimal is the only one of its length, or
// shorter, that reads back as its double, so these are the shortest digits; they then stand
// in fixed notation when that is not longer than scientific.
bool AppendShortestDouble(const PlainDecimal& number, std::string* text) {
  constexpr std::size_t kRoundTripDigits = 15;
  const std::string_view integer = number.integer;
  const std::string_view fraction = number.fraction;
  if (number.is_zero()) {
    *text += number.negative ? "-0" : "0";
    return true;
  }
  // The fraction without its trailing zeros, and the first and last significant digits
  // counted over integer and fraction together.
  const std::size_t fraction_digits = fraction.find_last_not_of('0') + 1;  // npos + 1 = 0
  const bool integral = fraction_digits == 0;
  std::size_t first = 0;
  if (integer == "0") first = 1 + fraction.find_first_not_of('0');
  const std::size_t last =
      integral ? integer.find_last_not_of('0') : integer.size() + fraction_digits - 1;
  const std::size_t significant = last - first + 1;
  if (significant > kRoundTripDigits) return false;
  const long exponent = static_cast<long>(integer.size()) - 1 - static_cast<long>(first);
  std::size_t exponent_digits = 1;
  for (long rest = exponent < 0 ? -exponent : exponent; rest >= 10; rest /= 10) ++exponent_digits;
  // "d.ddde+dd": the point only after a first digit that has others behind it.
  const std::size_t scientific =
      significant + (significant > 1 ? 1 : 0) + 2 + std::max<std::size_t>(2, exponent_digits);
  const std::size_t fixed = integer.size() + (integral ? 0 : 1 + fraction_digits);
  if (fixed > scientific) return false;
  if (number.negative) *text += '-';
  text->append(integer);
  if (!integral) {
    *text += '.';
    text->append(fraction.substr(0, fraction_digits));
  }
  return true;
}

// Appends the attribute text of the value VariantFromText(column.type, text) makes, straight
// from the text, where its form allows; false, with nothing appended, otherwise.
bool AppendTypedTextDirectly(const ColumnInfo& column, std::string_view text, std::string* out) {
  switch (TypedTextKindOf(column.type)) {
    case TypedTextKind::kExactDecimal: {
      const std::optional<PlainDecimal> number = ReadPlainDecimal(text);
      if (!number || !number->writes_back()) return false;
      out->append(text);
      AppendDecimalPadding(column, number->fraction.size(), out);
      return true;
    }
    case TypedTextKind::kDouble: {
      const std::optional<PlainDecimal> number = ReadPlainDecimal(text);
      return number && AppendShortestDouble(*number, out);
    }
    case TypedTextKind::kDateTime: {
      DateTimeParts parts;
      if (!ReadDateTimeParts(column.type, text, &parts)) return false;
      automation::SystemTime t{};
      t.year = parts.year;
      t.month = parts.month;
      t.day = parts.day;
      t.hour = parts.hour;
      t.minute = parts.minute;
      t.second = parts.second;
      t.milliseconds = parts.milliseconds;
      AppendDateText(column, t, out);
      return true;
    }
    case TypedTextKind::kOther:
      break;
  }
  return false;
}

void AppendAttribute(std::string_view name, std::string_view value, std::string* out) {
  *out += ' ';
  *out += name;
  *out += "='";
  AppendPersistedEscaped(value, out);
  *out += '\'';
}

std::string SizeText(const ColumnInfo& column) {
  return column.size == 0 ? std::string(kLongSize) : std::to_string(column.size);
}

// The s:datatype attributes of a column, without rs:maybenull.
std::string DatatypeAttributes(const ColumnInfo& column) {
  switch (column.type) {
    case ColumnType::kBit:
      return "dt:type='boolean' dt:maxLength='2' rs:fixedlength='true'";
    // Unsigned integers take the unsigned types: the signed ones cannot hold their largest
    // values. A signed tinyint is an i2, as the format has it.
    case ColumnType::kTinyInt:
      return column.is_unsigned
                 ? "dt:type='ui1' dt:maxLength='1' rs:precision='3' rs:fixedlength='true'"
                 : "dt:type='i2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'";
    case ColumnType::kSmallInt:
      return column.is_unsigned
                 ? "dt:type='ui2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'"
                 : "dt:type='i2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'";
    case ColumnType::kInteger:
      return column.is_unsigned
                 ? "dt:type='ui4' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'"
                 : "dt:type='int' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'";
    case ColumnType::kBigInt:
      return column.is_unsigned
                 ? "dt:type='ui8' dt:maxLength='8' rs:precision='20' rs:fixedlength='true'"
                 : "dt:type='i8' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'";
    case ColumnType::kReal:
      return "dt:type='r4' dt:maxLength='4' rs:precision='7' rs:fixedlength='true'";
    case ColumnType::kFloat:
    case ColumnType::kDouble:
      return "dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'";
    case ColumnType::kDecimal:
    case ColumnType::kNumeric:
      return "dt:type='number' rs:dbtype='numeric' dt:maxLength='19' rs:scale='" +
             std::to_string(column.scale) + "' rs:precision='" + std::to_string(column.size) +
             "' rs:fixedlength='true'";
    case ColumnType::kTimestamp:
      return "dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' rs:scale='" +
             std::to_string(column.scale) + "' rs:precision='" + std::to_string(column.size) +
             "' rs:fixedlength='true'";
    case ColumnType::kDate:
      return "dt:type='date' dt:maxLength='6' rs:fixedlength='true'";
    case ColumnType::kTime:
      return "dt:type='time' dt:maxLength='6' rs:fixedlength='true'";
    case ColumnType::kGuid:
      return "dt:type='uuid' dt:maxLength='16' rs:fixedlength='true'";
    case ColumnType::kBinary:
    case ColumnType::kVarBinary: {
      std::string text = "dt:type='bin.hex' dt:maxLength='" + SizeText(column) + "'";
      if (column.size == 0) text += " rs:long='true'";
      if (column.type == ColumnType::kBinary) text += " rs:fixedlength='true'";
      return text;
    }
    case ColumnType::kLongVarBinary:
      return "dt:type='bin.hex' dt:maxLength='2147483647' rs:long='true'";
    case ColumnType::kChar:
    case ColumnType::kWChar:
    case ColumnType::kVarChar:
    case ColumnType::kWVarChar: {
      std::string text = "dt:type='string' dt:maxLength='" + SizeText(column) + "'";
      if (column.size == 0) text += " rs:long='true'";
      if (column.type == ColumnType::kChar || column.type == ColumnType::kWChar) {
        text += " rs:fixedlength='true'";
      }
      return text;
    }
    case ColumnType::kLongVarChar:
    case ColumnType::kWLongVarChar:
    case ColumnType::kOther:
      break;
  }
  return "dt:type='string' dt:maxLength='2147483647' rs:long='true'";
}

}  // namespace

std::vector<std::string> PersistedAttributeNames(const std::vector<ColumnInfo>& columns) {
  // Names in use, lower-cased: substitutes avoid every field's real name, and a real name
  // is kept only by the first field that has it.
  std::set<std::string> real_names;
  for (const ColumnInfo& column : columns) {
    if (IsPlainXmlName(column.name))
      real_names.insert(AsciiLower(automation::Utf8FromUtf16(column.name)));
  }
  std::set<std::string> taken;
  std::vector<std::string> names;
  names.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    std::string name = automation::Utf8FromUtf16(columns[i].name);
    if (!IsPlainXmlName(columns[i].name) || taken.count(AsciiLower(name)) != 0) {
      const std::string base = "c" + std::to_string(i);
      name = base;
      for (int suffix = 2; taken.count(name) != 0 || real_names.count(name) != 0; ++suffix) {
        name = base + "_" + std::to_string(suffix);
      }
    }
    taken.insert(AsciiLower(name));
    names.push_back(std::move(name));
  }
  return names;
}

std::optional<std::string> PersistedValueText(const ColumnInfo& column, const VARIANT& value) {
  if (value.vt == automation::VT_BSTR) {
    return StringValueText(column, automation::Utf8FromBstr(value.bstrVal));
  }
  std::string text;
  if (!AppendNonStringText(column, value, &text)) return std::nullopt;
  return text;
}

void AppendPersistedEscaped(std::string_view text, std::string* out) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Which bytes may take an escape: one lookup per byte over the runs that stay as they are.
  // 0xEF begins U+FFFE and U+FFFF (EF BF BE, EF BF BF), which XML does not allow either, and
  // many characters that it does.
  static constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    for (unsigned char c : {'&', '<', '>', '\'', '"'}) escaped[c] = true;
    escaped[0xEF] = true;
    return escaped;
  }();
  // Runs of bytes that stay as they are are copied whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
    if (c == '\xEF') {
      const bool noncharacter = text.size() - i >= 3 && text[i + 1] == '\xBF' &&
                                (text[i + 2] == '\xBE' || text[i + 2] == '\xBF');
      if (!noncharacter) continue;
      out->append(text.data() + run, i - run);
      *out += text[i + 2] == '\xBE' ? "&#xFFFE;" : "&#xFFFF;";
      i += 2;
      run = i + 1;
      continue;
    }
    out->append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '&':
        *out += "&amp;";
        break;
      case '<':
        *out += "&lt;";
        break;
      case '>':
        *out += "&gt;";
        break;
      case '\'':
        *out += "&apos;";
        break;
      case '"':
        *out += "&quot;";
        break;
      case '\t':
        *out += "&#x9;";
        break;
      case '\r':
        *out += "&#xD;";
        break;
      case '\n':
        *out += "&#xA;";
        break;
      default:
        *out += "&#x";
        *out += kHex[(c >> 4) & 0x0F];
        *out += kHex[c & 0x0F];
        *out += ';';
    }
  }
  out->append(text.data() + run, text.size() - run);
}

bool AppendPersistedText(const ColumnInfo& column, std::string_view text, std::string* out) {
  if (column.type == ColumnType::kTimestamp || column.type == ColumnType::kTime) {
    AppendPersistedEscaped(StringValueText(column, std::string(text)), out);
  } else {
    AppendPersistedEscaped(text, out);
  }
  return true;
}

bool AppendPersistedValue(const ColumnInfo& column, const VARIANT& value, std::string* out) {
  if (value.vt == automation::VT_BSTR) {
    return AppendPersistedText(column, automation::Utf8FromBstr(value.bstrVal), out);
  }
  const std::size_t before = out->size();
  if (AppendNonStringText(column, value, out)) return true;
  out->resize(before);
  return false;
}

bool AppendPersistedTypedText(const ColumnInfo& column, ColumnType type, std::string_view text,
                              std::string* out) {
  // None of the texts written directly holds a character that needs escaping.
  const std::size_t before = out->size();
  if (AppendTypedTextDirectly(column, text, out)) return true;
  out->resize(before);
  return AppendPersistedValue(column, VariantFromText(type, text).value(), out);
}

PersistedXmlWriter::PersistedXmlWriter(std::vector<ColumnInfo> columns)
    : columns_(std::move(columns)), attribute_names_(PersistedAttributeNames(columns_)) {
  for (const std::string& name : attribute_names_) attribute_openings_.push_back(" " + name + "='");
}

std::string PersistedXmlWriter::Head() const {
  std::string head =
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
      "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
      "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
      "\txmlns:z='#RowsetSchema'>\n"
      "<s:Schema id='RowsetSchema'>\n"
      "\t<s:ElementType name='row' content='eltOnly'>\n";
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const ColumnInfo& column = columns_[i];
    head += "\t\t<s:AttributeType";
    AppendAttribute("name", attribute_names_[i], &head);
    const std::string real_name = automation::Utf8FromUtf16(column.name);
    if (real_name != attribute_names_[i]) AppendAttribute("rs:name", real_name, &head);
    AppendAttribute("rs:number", std::to_string(i + 1), &head);
    if (column.nullable) head += " rs:nullable='true'";
    head += " rs:writeunknown='true'";
    if (!column.base_table.empty()) {
      AppendAttribute("rs:basetable", automation::Utf8FromUtf16(column.base_table), &head);
    }
    if (!column.base_column.empty()) {
      AppendAttribute("rs:basecolumn", automation::Utf8FromUtf16(column.base_column), &head);
    }
    head += ">\n\t\t\t<s:datatype ";
    head += DatatypeAttributes(column);
    if (!column.nullable) head += " rs:maybenull='false'";
    head += "/>\n\t\t</s:AttributeType>\n";
  }
  head +=
      "\t\t<s:extends type='rs:rowbase'/>\n"
      "\t</s:ElementType>\n"
      "</s:Schema>\n"
      "<rs:data>\n";
  return head;
}

void PersistedXmlWriter::AppendRow(const std::vector<automation::Variant>& values,
                                   std::string* out) const {
  RowSink rows(*this, out);
  for (std::size_t i = 0; i < columns_.size() && i < values.size(); ++i) {
    rows.Append(values[i].value());
  }
  rows.EndRecord();
}

PersistedXmlWriter::RowSink PersistedXmlWriter::Rows(std::string* out) const {
  return RowSink(*this, out);
}

template <typename Write>
void PersistedXmlWriter::RowSink::WriteAttribute(Write write) {
  if (field_ >= writer_.columns_.size()) return;
  const std::size_t before = out_->size();
  if (!any_) *out_ += "\t<z:row";
  *out_ += writer_.attribute_openings_[field_];
  if (write(writer_.columns_[field_])) {
    *out_ += '\'';
    any_ = true;
  } else {
    out_->resize(before);  // a null value has no attribute
  }
  ++field_;
}

void PersistedXmlWriter::RowSink::Text(std::string_view text) {
  WriteAttribute([&](const ColumnInfo& column) { return AppendPersistedText(column, text, out_); });
}

void PersistedXmlWriter::RowSink::Value(automation::Variant&& value) { Append(value.value()); }

void PersistedXmlWriter::RowSink::Append(const VARIANT& v) {
  WriteAttribute([&](const ColumnInfo& column) { return AppendPersistedValue(column, v, out_); });
}

void PersistedXmlWriter::RowSink::TypedText(ColumnType type, std::string_view text) {
  WriteAttribute(
      [&](const ColumnInfo& column) { return AppendPersistedTypedText(column, type, text, out_); });
}

void PersistedXmlWriter::RowSink::EndRecord() {
  // An empty element keeps a blank before "/>" so that every reader takes it as a z:row.
  *out_ += any_ ? "/>\n" : "\t<z:row />\n";
  any_ = false;
  field_ = 0;
}

std::string_view PersistedXmlWriter::Tail() { return "</rs:data>\n</xml>\n"; }

RecordSink& PersistedXmlForm::Begin(const std::vector<ColumnInfo>& columns, std::string* out) {
  rows_.reset();
  writer_.emplace(columns);
  *out += writer_->Head();
  return rows_.emplace(writer_->Rows(out));
}

void PersistedXmlForm::End(std::string* out) { *out += PersistedXmlWriter::Tail(); }

}  // namespace tessaly::sql
