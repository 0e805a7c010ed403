#include "platform/database/odbc_values.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/automation/safe_array.h"

namespace tessaly::platform {
namespace {

using automation::Variant;
using automation::VARIANT;

constexpr SQLSMALLINT kNameChars = 256;

Variant MakeR4(float value) {
  VARIANT v;
  v.vt = automation::VT_R4;
  v.fltVal = value;
  return Variant::Attach(&v);
}

Variant MakeBytes(const std::vector<char>& bytes) {
  VARIANT v;
  v.vt = automation::VT_ARRAY | automation::VT_UI1;
  v.parray = automation::SafeArrayCreateVector(automation::VT_UI1, 0,
                                               static_cast<std::uint32_t>(bytes.size()));
  void* data = nullptr;
  if (v.parray == nullptr || automation::Failed(automation::SafeArrayAccessData(v.parray, &data))) {
    automation::SafeArrayDestroy(v.parray);
    throw std::bad_alloc();
  }
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  automation::SafeArrayUnaccessData(v.parray);
  return Variant::Attach(&v);
}

// Reads a value that may be long in pieces. `terminator_bytes` is the size of the zero the
// driver writes after character data (0 for binary). False for a null value.
bool ReadPieces(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type,
                std::size_t terminator_bytes, std::vector<char>* out, DiagnosticsSink& sink) {
  out->clear();
  char piece[kPieceBytes];
  const std::size_t room = sizeof piece - terminator_bytes;
  for (bool first = true;; first = false) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, number, c_type, piece, sizeof piece, &indicator);
    // SQL_NO_DATA: everything was read by the previous piece.
    if (rc == SQL_NO_DATA) return true;
    OdbcCheck(rc, SQL_HANDLE_STMT, statement, "reading a value", sink);
    if (first && indicator == SQL_NULL_DATA) return false;
    const bool truncated =
        rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || indicator < 0 || static_cast<std::size_t>(indicator) > room);
    const std::size_t got =
        truncated ? room : static_cast<std::size_t>(std::max<SQLLEN>(0, indicator));
    out->insert(out->end(), piece, piece + std::min(got, room));
    if (!truncated) return true;
  }
}

std::u16string Utf16FromPieces(const std::vector<char>& bytes) {
  std::u16string text(bytes.size() / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * sizeof(char16_t));
  return text;
}

Variant IntegerVariant(ColumnType type, bool is_unsigned, std::int64_t signed_value,
                       std::uint64_t unsigned_value) {
  const bool fits_signed = !is_unsigned || unsigned_value <= static_cast<std::uint64_t>(INT64_MAX);
  if (type != ColumnType::kBigInt && fits_signed) {
    const std::int64_t value =
        is_unsigned ? static_cast<std::int64_t>(unsigned_value) : signed_value;
    if ((type == ColumnType::kTinyInt || type == ColumnType::kSmallInt) && value >= INT16_MIN &&
        value <= INT16_MAX) {
      return Variant::I2(static_cast<std::int16_t>(value));
    }
    if (value >= INT32_MIN && value <= INT32_MAX) {
      return Variant::I4(static_cast<std::int32_t>(value));
    }
  }
  return Variant::Decimal(is_unsigned ? automation::DecimalFromUint64(unsigned_value)
                                      : automation::DecimalFromInt64(signed_value));
}

std::string DateText(int year, int month, int day) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
  return text;
}

Variant TimestampVariant(const SQL_TIMESTAMP_STRUCT& t) {
  automation::DATE date = 0;
  if (t.fraction % 1000000 == 0 &&
      automation::OleDateFromParts(t.year, t.month, t.day, t.hour, t.minute, t.second,
                                   static_cast<int>(t.fraction / 1000000), &date)) {
    return Variant::Date(date);
  }
  char whole[64];
  std::snprintf(whole, sizeof whole, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  std::string text = whole;
  if (t.fraction != 0) {
    std::string fraction = std::to_string(1000000000u + t.fraction).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return Variant::StringFromUtf8(text);
}

// Reads "digits" at `*at` into `*value`; false when there are none.
bool ReadNumber(std::string_view text, std::size_t* at, int max_digits, int* value) {
  const std::size_t start = *at;
  *value = 0;
  while (*at < text.size() && *at - start < static_cast<std::size_t>(max_digits) &&
         text[*at] >= '0' && text[*at] <= '9') {
    *value = *value * 10 + (text[*at] - '0');
    ++*at;
  }
  return *at > start;
}

// "hh:mm:ss" with an optional fraction, as VT_DATE on 1899-12-30 when it is a time of day
// in whole milliseconds; any other text stays text.
Variant TimeVariant(std::string_view text) {
  std::size_t at = 0;
  int hour = 0, minute = 0, second = 0, milliseconds = 0;
  bool exact = ReadNumber(text, &at, 2, &hour) && at < text.size() && text[at++] == ':' &&
               ReadNumber(text, &at, 2, &minute) && at < text.size() && text[at++] == ':' &&
               ReadNumber(text, &at, 2, &second);
  if (exact && at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at, ++digits) {
      if (digits < 3)
        milliseconds = milliseconds * 10 + (text[at] - '0');
      else if (text[at] != '0')
        exact = false;
    }
    for (; digits < 3; ++digits) milliseconds *= 10;
  }
  automation::DATE date = 0;
  if (exact && at == text.size() &&
      automation::OleDateFromParts(1899, 12, 30, hour, minute, second, milliseconds, &date)) {
    return Variant::Date(date);
  }
  return Variant::StringFromUtf8(text);
}

template <typename Fixed>
bool ReadFixed(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type, Fixed* value,
               DiagnosticsSink& sink) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(statement, number, c_type, value, sizeof(Fixed), &indicator);
  OdbcCheck(rc, SQL_HANDLE_STMT, statement, "reading a value", sink);
  return indicator != SQL_NULL_DATA;
}

std::u16string CharacterAttribute(SQLHSTMT statement, SQLUSMALLINT number, SQLUSMALLINT field) {
  SQLWCHAR text[kNameChars] = {};
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = SQLColAttributeW(statement, number, field, text, sizeof text, &bytes, nullptr);
  if (!SQL_SUCCEEDED(rc) || bytes <= 0) return {};
  const std::size_t chars =
      std::min<std::size_t>(static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR), kNameChars - 1);
  return std::u16string(text, text + chars);
}

}  // namespace

ColumnType ColumnTypeFromSql(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_BIT:
      return ColumnType::kBit;
    case SQL_TINYINT:
      return ColumnType::kTinyInt;
    case SQL_SMALLINT:
      return ColumnType::kSmallInt;
    case SQL_INTEGER:
      return ColumnType::kInteger;
    case SQL_BIGINT:
      return ColumnType::kBigInt;
    case SQL_REAL:
      return ColumnType::kReal;
    case SQL_FLOAT:
      return ColumnType::kFloat;
    case SQL_DOUBLE:
      return ColumnType::kDouble;
    case SQL_DECIMAL:
      return ColumnType::kDecimal;
    case SQL_NUMERIC:
      return ColumnType::kNumeric;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      return ColumnType::kDate;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      return ColumnType::kTime;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      return ColumnType::kTimestamp;
    case SQL_GUID:
      return ColumnType::kGuid;
    case SQL_BINARY:
      return ColumnType::kBinary;
    case SQL_VARBINARY:
      return ColumnType::kVarBinary;
    case SQL_LONGVARBINARY:
      return ColumnType::kLongVarBinary;
    case SQL_CHAR:
      return ColumnType::kChar;
    case SQL_WCHAR:
      return ColumnType::kWChar;
    case SQL_VARCHAR:
      return ColumnType::kVarChar;
    case SQL_WVARCHAR:
      return ColumnType::kWVarChar;
    case SQL_LONGVARCHAR:
      return ColumnType::kLongVarChar;
    case SQL_WLONGVARCHAR:
      return ColumnType::kWLongVarChar;
    default:
      return ColumnType::kOther;
  }
}

OdbcColumn DescribeOdbcColumn(SQLHSTMT statement, SQLUSMALLINT number, DiagnosticsSink& sink) {
  std::vector<SQLWCHAR> name(kNameChars);
  SQLSMALLINT name_length = 0;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
  SQLRETURN rc = SQLDescribeColW(statement, number, name.data(), kNameChars, &name_length,
                                 &sql_type, &size, &digits, &nullable);
  OdbcCheck(rc, SQL_HANDLE_STMT, statement, "describing a column", sink);
  if (name_length >= kNameChars) {
    name.resize(static_cast<std::size_t>(name_length) + 1);
    rc = SQLDescribeColW(statement, number, name.data(), static_cast<SQLSMALLINT>(name.size()),
                         &name_length, &sql_type, &size, &digits, &nullable);
    OdbcCheck(rc, SQL_HANDLE_STMT, statement, "describing a column", sink);
  }
  OdbcColumn column;
  const std::size_t chars = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<SQLSMALLINT>(0, name_length)), name.size() - 1);
  column.info.name.assign(name.begin(), name.begin() + chars);
  column.info.type = ColumnTypeFromSql(sql_type);
  column.info.size = size;
  column.info.scale = digits;
  column.info.nullable = nullable != SQL_NO_NULLS;
  column.info.base_table = CharacterAttribute(statement, number, SQL_DESC_BASE_TABLE_NAME);
  column.info.base_column = CharacterAttribute(statement, number, SQL_DESC_BASE_COLUMN_NAME);
  SQLLEN is_unsigned = SQL_FALSE;
  if (SQL_SUCCEEDED(SQLColAttributeW(statement, number, SQL_DESC_UNSIGNED, nullptr, 0, nullptr,
                                     &is_unsigned))) {
    column.is_unsigned = is_unsigned == SQL_TRUE;
  }
  return column;
}

Variant ReadOdbcValue(SQLHSTMT statement, SQLUSMALLINT number, const OdbcColumn& column,
                      DiagnosticsSink& sink) {
  switch (column.info.type) {
    case ColumnType::kBit: {
      unsigned char bit = 0;
      if (!ReadFixed(statement, number, SQL_C_BIT, &bit, sink)) return Variant::Null();
      return Variant::Bool(bit != 0);
    }
    case ColumnType::kTinyInt:
    case ColumnType::kSmallInt:
    case ColumnType::kInteger:
    case ColumnType::kBigInt: {
      if (column.is_unsigned) {
        SQLUBIGINT value = 0;
        if (!ReadFixed(statement, number, SQL_C_UBIGINT, &value, sink)) return Variant::Null();
        return IntegerVariant(column.info.type, true, 0, value);
      }
      SQLBIGINT value = 0;
      if (!ReadFixed(statement, number, SQL_C_SBIGINT, &value, sink)) return Variant::Null();
      return IntegerVariant(column.info.type, false, value, 0);
    }
    case ColumnType::kReal:
    case ColumnType::kFloat:
    case ColumnType::kDouble: {
      double value = 0;
      if (!ReadFixed(statement, number, SQL_C_DOUBLE, &value, sink)) return Variant::Null();
      const float narrow = static_cast<float>(value);
      if (column.info.type == ColumnType::kReal &&
          (static_cast<double>(narrow) == value || std::isnan(value))) {
        return MakeR4(narrow);
      }
      return Variant::R8(value);
    }
    case ColumnType::kDecimal:
    case ColumnType::kNumeric: {
      std::vector<char> text;
      if (!ReadPieces(statement, number, SQL_C_CHAR, 1, &text, sink)) return Variant::Null();
      const std::string_view digits(text.data(), text.size());
      automation::DECIMAL value;
      if (automation::DecimalFromText(digits, &value) == automation::S_OK) {
        return Variant::Decimal(value);
      }
      return Variant::StringFromUtf8(digits);
    }
    case ColumnType::kDate: {
      SQL_DATE_STRUCT d = {};
      if (!ReadFixed(statement, number, SQL_C_TYPE_DATE, &d, sink)) return Variant::Null();
      automation::DATE date = 0;
      if (automation::OleDateFromParts(d.year, d.month, d.day, 0, 0, 0, 0, &date)) {
        return Variant::Date(date);
      }
      return Variant::StringFromUtf8(DateText(d.year, d.month, d.day));
    }
    case ColumnType::kTime: {
      // Read as text: the time structure has no fraction of a second.
      std::vector<char> text;
      if (!ReadPieces(statement, number, SQL_C_CHAR, 1, &text, sink)) return Variant::Null();
      return TimeVariant(std::string_view(text.data(), text.size()));
    }
    case ColumnType::kTimestamp: {
      SQL_TIMESTAMP_STRUCT t = {};
      if (!ReadFixed(statement, number, SQL_C_TYPE_TIMESTAMP, &t, sink)) return Variant::Null();
      return TimestampVariant(t);
    }
    case ColumnType::kBinary:
    case ColumnType::kVarBinary:
    case ColumnType::kLongVarBinary: {
      std::vector<char> bytes;
      if (!ReadPieces(statement, number, SQL_C_BINARY, 0, &bytes, sink)) return Variant::Null();
      return MakeBytes(bytes);
    }
    default: {
      std::vector<char> bytes;
      if (!ReadPieces(statement, number, SQL_C_WCHAR, sizeof(SQLWCHAR), &bytes, sink)) {
        return Variant::Null();
      }
      return Variant::String(Utf16FromPieces(bytes));
    }
  }
}

}  // namespace tessaly::platform
