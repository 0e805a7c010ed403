/*
 * Describes the result columns of an ODBC statement and turns their values into VARIANTs. The
 * column type found while describing decides later how the value is fetched: as narrow text that
 * is then parsed, as raw bytes, or as UTF-16. The three ways share one piecewise reader, which
 * reports null apart from an empty value and leaves the bytes in a buffer owned by the caller. The
 * conversion to a VARIANT happens after the last piece has arrived.
 */
#include "platform/database/odbc_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/automation/safe_array.h"
#include "platform/database/typed_text.h"

namespace tessaly::platform {
namespace {

using automation::Variant;
using automation::VARIANT;

// Counted in SQLWCHAR units with the closing zero included, so a name of up to 255 units fits.
constexpr SQLSMALLINT kNameChars = 256;

// Builds a one-dimensional byte array with lower bound 0. An empty value gives an array of no
// elements, which stays distinct from Null.
Variant MakeBytes(std::string_view bytes) {
  VARIANT v;
  v.vt = automation::VT_ARRAY | automation::VT_UI1;
  v.parray = automation::SafeArrayCreateVector(automation::VT_UI1, 0,
                                               static_cast<std::uint32_t>(bytes.size()));
  void* data = nullptr;
  if (v.parray == nullptr || automation::Failed(automation::SafeArrayAccessData(v.parray, &data))) {
    // The array is not yet owned by a Variant, so it has to be released by hand before the throw.
    automation::SafeArrayDestroy(v.parray);
    throw std::bad_alloc();
  }
  // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  automation::SafeArrayUnaccessData(v.parray);
  return Variant::Attach(&v);
}

// The bytes of one value: a value that fits one piece stays in `piece` (no allocation per
// value), a longer one is gathered in `long_value`.
struct ValueBytes {
  // Declared as char16_t so that UTF-16 text can be viewed in place with the right alignment;
  // narrow text and binary use the same storage as plain bytes.
  char16_t piece[kPieceBytes / sizeof(char16_t)];
  std::vector<char> long_value;
  const char* data = nullptr;
  std::size_t size = 0;

  std::string_view text() const { return std::string_view(data, size); }
  bool in_piece() const { return data == reinterpret_cast<const char*>(piece); }
};

// Reads a value that may be long in pieces. `terminator_bytes` is the size of the zero the
// driver writes after character data (0 for binary). False for a null value.
bool ReadPieces(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type,
                std::size_t terminator_bytes, ValueBytes* value, DiagnosticsSink& sink) {
  char* const piece = reinterpret_cast<char*>(value->piece);
  // With 1024-byte pieces, UTF-16 leaves room for 1022 bytes, narrow text for 1023 and binary for
  // 1024.
  const std::size_t room = sizeof value->piece - terminator_bytes;
  value->data = piece;
  value->size = 0;
  for (bool first = true;; first = false) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(statement, number, c_type, piece, sizeof value->piece, &indicator);
    // SQL_NO_DATA: everything was read by the previous piece.
    if (rc == SQL_NO_DATA) return true;
    OdbcCheck(rc, SQL_HANDLE_STMT, statement, "reading a value", sink);
    // This must come before the length is used: a null indicator is negative and would otherwise
    // be clamped to 0 and pass for an empty value.
    if (first && indicator == SQL_NULL_DATA) return false;
    // SQL_SUCCESS_WITH_INFO alone is not proof of truncation, since a driver may return it for
    // another warning. The indicator holds the bytes that were left before this call, so it must
    // also exceed the room or be unknown.
    const bool truncated =
        rc == SQL_SUCCESS_WITH_INFO &&
        (indicator == SQL_NO_TOTAL || indicator < 0 || static_cast<std::size_t>(indicator) > room);
    // A truncated piece is full. For a binary value of 3000 bytes the indicators are 3000, 1976
    // and 952, so the pieces add 1024, 1024 and 952 bytes.
    const std::size_t got =
        std::min(truncated ? room : static_cast<std::size_t>(std::max<SQLLEN>(0, indicator)), room);
    if (first && !truncated) {
      value->size = got;
      return true;
    }
    if (first) value->long_value.clear();
    value->long_value.insert(value->long_value.end(), piece, piece + got);
    // Set again after each insert, because growing the vector may move its storage.
    value->data = value->long_value.data();
    value->size = value->long_value.size();
    if (!truncated) return true;
  }
}

// Expects bytes fetched as SQL_C_WCHAR; the byte count is halved to get UTF-16 units.
Variant StringFromPieces(const ValueBytes& value) {
  if (value.in_piece()) {
    return Variant::String(std::u16string_view(value.piece, value.size / sizeof(char16_t)));
  }
  // The gathered bytes live in a char vector, so they are copied into real char16_t storage
  // instead of being read through a cast pointer.
  std::u16string text(value.size / sizeof(char16_t), u'\0');
  if (!text.empty()) std::memcpy(text.data(), value.data, text.size() * sizeof(char16_t));
  return Variant::String(text);
}

// Returns an empty string when the driver reports an error or has no value, so an optional
// attribute does not make the description of the column fail. A text longer than 255 units is cut
// to that length.
std::u16string CharacterAttribute(SQLHSTMT statement, SQLUSMALLINT number, SQLUSMALLINT field) {
  SQLWCHAR text[kNameChars] = {};
  SQLSMALLINT bytes = 0;
  SQLRETURN rc = SQLColAttributeW(statement, number, field, text, sizeof text, &bytes, nullptr);
  if (!SQL_SUCCEEDED(rc) || bytes <= 0) return {};
  // The length comes back in bytes, and for a cut text it is the full length, so it is limited to
  // what the buffer holds without its zero.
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
    // Dates, times and timestamps each have an ODBC 2 and an ODBC 3 code, and a driver may report
    // either.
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
      // An unknown code is not an error. The value then takes the default branch of ReadOdbcValue
      // unless IsReadAsTypedText claims kOther.
      return ColumnType::kOther;
  }
}

ColumnInfo DescribeOdbcColumn(SQLHSTMT statement, SQLUSMALLINT number, DiagnosticsSink& sink) {
  std::vector<SQLWCHAR> name(kNameChars);
  SQLSMALLINT name_length = 0;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
  SQLRETURN rc = SQLDescribeColW(statement, number, name.data(), kNameChars, &name_length,
                                 &sql_type, &size, &digits, &nullable);
  OdbcCheck(rc, SQL_HANDLE_STMT, statement, "describing a column", sink);
  // The driver reports the full length without the zero even if it cut the name. A length of 255
  // fitted; 256 leads to a second call with 257 units.
  if (name_length >= kNameChars) {
    name.resize(static_cast<std::size_t>(name_length) + 1);
    rc = SQLDescribeColW(statement, number, name.data(), static_cast<SQLSMALLINT>(name.size()),
                         &name_length, &sql_type, &size, &digits, &nullable);
    OdbcCheck(rc, SQL_HANDLE_STMT, statement, "describing a column", sink);
  }
  ColumnInfo column;
  // Guards the copy against a negative length and against one larger than the buffer; the last
  // unit is left for the zero.
  const std::size_t chars = std::min<std::size_t>(
      static_cast<std::size_t>(std::max<SQLSMALLINT>(0, name_length)), name.size() - 1);
  column.name.assign(name.begin(), name.begin() + chars);
  column.type = ColumnTypeFromSql(sql_type);
  column.size = size;
  column.scale = digits;
  // A driver that cannot tell leaves the column marked nullable; SQL_NO_NULLS alone clears the
  // flag.
  column.nullable = nullable != SQL_NO_NULLS;
  column.base_table = CharacterAttribute(statement, number, SQL_DESC_BASE_TABLE_NAME);
  column.base_column = CharacterAttribute(statement, number, SQL_DESC_BASE_COLUMN_NAME);
  return column;
}

// SQLGetData hands out a value progressively, so a second call for the same column and row would
// not start again from its beginning.
Variant ReadOdbcValue(SQLHSTMT statement, SQLUSMALLINT number, const ColumnInfo& column,
                      DiagnosticsSink& sink) {
  ValueBytes value;
  if (IsReadAsTypedText(column.type)) {
    // The third argument pairs with the C type: one zero byte after SQL_C_CHAR, none after
    // SQL_C_BINARY, one SQLWCHAR after SQL_C_WCHAR. A wrong size would lose bytes or mix zeros
    // into long values.
    if (!ReadPieces(statement, number, SQL_C_CHAR, 1, &value, sink)) return Variant::Null();
    return VariantFromText(column.type, value.text());
  }
  switch (column.type) {
    case ColumnType::kBinary:
    case ColumnType::kVarBinary:
    case ColumnType::kLongVarBinary:
      if (!ReadPieces(statement, number, SQL_C_BINARY, 0, &value, sink)) return Variant::Null();
      return MakeBytes(value.text());
    default:
      if (!ReadPieces(statement, number, SQL_C_WCHAR, sizeof(SQLWCHAR), &value, sink)) {
        return Variant::Null();
      }
      return StringFromPieces(value);
  }
}

}  // namespace tessaly::platform
