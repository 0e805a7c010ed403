#include "platform/database/persisted_xml.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <set>

#include "platform/automation/bstr.h"
#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/automation/safe_array.h"

namespace tessaly::platform {
namespace {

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
bool IsXmlNameStart(char16_t c) {
  return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || c == 0x200C || c == 0x200D ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) ||
         (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
         (c >= 0xFDF0 && c <= 0xFFFD);
}

// ... and those it allows after the first character.
bool IsXmlNameRest(char16_t c) {
  return IsXmlNameStart(c) || c == 0xB7 || (c >= 0x300 && c <= 0x36F) || c == 0x203F || c == 0x2040;
}

// A name kept as the attribute name: ASCII letters, digits and "_" after an ASCII letter, as
// the format has it, and besides them any non-ASCII character that XML allows in a name there,
// so that "größe" or "名前" stays itself.
bool IsPlainXmlName(std::u16string_view name) {
  if (name.empty()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char16_t c = name[i];
    const bool ascii_ok = IsAsciiLetter(c) || (i > 0 && ((c >= '0' && c <= '9') || c == '_'));
    const bool other_ok = c >= 0x80 && (i == 0 ? IsXmlNameStart(c) : IsXmlNameRest(c));
    if (!ascii_ok && !other_ok) return false;
  }
  return true;
}

void AppendTwoDigits(int value, std::string* out) {
  out->push_back(static_cast<char>('0' + value / 10 % 10));
  out->push_back(static_cast<char>('0' + value % 10));
}

// Appends nothing when the date cannot be split.
void AppendDateText(const ColumnInfo& column, automation::DATE date, std::string* text) {
  automation::SystemTime t;
  if (!automation::SplitOleDate(date, &t)) return;
  if (column.type != ColumnType::kTime) {
    char year[16];
    const std::size_t digits =
        static_cast<std::size_t>(std::to_chars(year, year + sizeof year, t.year).ptr - year);
    text->append(4 - std::min<std::size_t>(4, digits), '0');
    text->append(year, digits);
    *text += '-';
    AppendTwoDigits(t.month, text);
    *text += '-';
    AppendTwoDigits(t.day, text);
    if (column.type == ColumnType::kDate) return;
    *text += 'T';
  }
  AppendTwoDigits(t.hour, text);
  *text += ':';
  AppendTwoDigits(t.minute, text);
  *text += ':';
  AppendTwoDigits(t.second, text);
  // A fraction is written for times too: dropping it would change the value.
  if (t.milliseconds != 0) {
    char fraction[3] = {static_cast<char>('0' + t.milliseconds / 100),
                        static_cast<char>('0' + t.milliseconds / 10 % 10),
                        static_cast<char>('0' + t.milliseconds % 10)};
    std::size_t length = sizeof fraction;
    while (fraction[length - 1] == '0') --length;
    *text += '.';
    text->append(fraction, length);
  }
}

void AppendDecimalText(const ColumnInfo& column, const automation::DECIMAL& value,
                       std::string* text) {
  *text += automation::DecimalToText(value);
  // A decimal column shows its declared number of fraction digits; a value with more keeps
  // them all rather than being rounded.
  if ((column.type == ColumnType::kDecimal || column.type == ColumnType::kNumeric) &&
      column.scale > value.scale) {
    if (value.scale == 0) *text += '.';
    text->append(static_cast<std::size_t>(column.scale - value.scale), '0');
  }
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
  // Which bytes take an escape: one lookup per byte over the runs that stay as they are.
  static constexpr std::array<bool, 256> kEscaped = [] {
    std::array<bool, 256> escaped{};
    for (int c = 0; c < 0x20; ++c) escaped[c] = true;
    for (unsigned char c : {'&', '<', '>', '\'', '"'}) escaped[c] = true;
    return escaped;
  }();
  // Runs of bytes that stay as they are are copied whole.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!kEscaped[static_cast<unsigned char>(c)]) continue;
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

PersistedXmlWriter::PersistedXmlWriter(std::vector<ColumnInfo> columns)
    : columns_(std::move(columns)), attribute_names_(PersistedAttributeNames(columns_)) {}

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

void PersistedXmlWriter::RowSink::OpenAttribute() {
  if (!any_) *out_ += "\t<z:row";
  any_ = true;
  *out_ += ' ';
  *out_ += writer_.attribute_names_[field_];
  *out_ += "='";
}

void PersistedXmlWriter::RowSink::Text(std::string_view text) {
  if (field_ >= writer_.columns_.size()) return;
  const ColumnInfo& column = writer_.columns_[field_];
  OpenAttribute();
  if (column.type == ColumnType::kTimestamp || column.type == ColumnType::kTime) {
    AppendPersistedEscaped(StringValueText(column, std::string(text)), out_);
  } else {
    AppendPersistedEscaped(text, out_);
  }
  *out_ += '\'';
  ++field_;
}

void PersistedXmlWriter::RowSink::Value(automation::Variant&& value) { Append(value.value()); }

void PersistedXmlWriter::RowSink::Append(const VARIANT& v) {
  if (field_ >= writer_.columns_.size()) return;
  if (v.vt == automation::VT_BSTR) {
    Text(automation::Utf8FromBstr(v.bstrVal));
    return;
  }
  const std::size_t before = out_->size();
  const bool had_any = any_;
  OpenAttribute();
  if (AppendNonStringText(writer_.columns_[field_], v, out_)) {
    *out_ += '\'';
  } else {  // a null value has no attribute
    out_->resize(before);
    any_ = had_any;
  }
  ++field_;
}

void PersistedXmlWriter::RowSink::EndRecord() {
  // An empty element keeps a blank before "/>" so that every reader takes it as a z:row.
  *out_ += any_ ? "/>\n" : "\t<z:row />\n";
  any_ = false;
  field_ = 0;
}

std::string_view PersistedXmlWriter::Tail() { return "</rs:data>\n</xml>\n"; }

}  // namespace tessaly::platform
