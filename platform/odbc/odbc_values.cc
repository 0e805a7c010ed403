#include "platform/odbc/odbc_values.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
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

constexpr SQLSMALLINT kNameChars = 256;

Variant MakeBytes(std::string_view bytes) {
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

// The bytes of one value: a value that fits one piece stays in `piece` (no allocation per
// value), a longer one is gathered in `long_value`.
struct ValueBytes {
  char piece[kPieceBytes];
  std::vector<char> long_value;
  const char* data = nullptr;
  std::size_t size = 0;

  std::string_view text() const { return std::string_view(data, size); }
};

enum class ReadOutcome {
  kValue,
  kNull,
  // SQL_NO_DATA on the first call: the driver lets each column be read once, and this one was.
  kAlreadyRead,
};

// Whether a SQLGetData call filled its buffer and left more: `room` is what the buffer holds
// besides the terminator.
bool LeftMore(SQLRETURN rc, SQLLEN indicator, std::size_t room) {
  return rc == SQL_SUCCESS_WITH_INFO &&
         (indicator == SQL_NO_TOTAL || indicator < 0 || static_cast<std::size_t>(indicator) > room);
}

// The most that one SQLGetData call is given room for on a driver's word alone: a value that
// reports more is read on in pieces that double from here, so that a length a driver gets
// wrong cannot make the binding allocate it before any of it has arrived.
constexpr std::size_t kMaxTrustedStepBytes = std::size_t{16} << 20;

// Reads a value that may be long. `terminator_bytes` is the size of the zero the driver writes
// after character data (0 for binary). The first piece comes into the value's own buffer; a
// longer value is read on in one call for the length that the driver reported (up to
// kMaxTrustedStepBytes), or, when it reports none, in pieces that double, so that a value of
// n bytes costs O(n) whatever the driver does per call (the SQLite driver converts the whole
// value again for each piece).
// A value longer than `room` bytes (RecordSink::ValueRoom) throws DatabaseError
// kErrorResultTooLarge as soon as that shows: at once when the driver reports the length,
// otherwise once one byte more than the room has been read.
ReadOutcome ReadPieces(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type,
                       std::size_t terminator_bytes, std::uint64_t room_bytes, ValueBytes* value,
                       DiagnosticsSink& sink) {
  const auto beyond_room = [&](std::size_t bytes) {
    if (bytes > room_bytes) {
      throw DatabaseError(kErrorResultTooLarge, "a value exceeds the bound of the result");
    }
  };
  const std::size_t room = sizeof value->piece - terminator_bytes;
  value->data = value->piece;
  value->size = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc =
      sink.api().GetData(statement, number, c_type, value->piece, sizeof value->piece, &indicator);
  if (rc == SQL_NO_DATA) return ReadOutcome::kAlreadyRead;
  OdbcCheck(rc, SQL_HANDLE_STMT, statement, "reading a value", sink);
  if (indicator == SQL_NULL_DATA) return ReadOutcome::kNull;
  if (!LeftMore(rc, indicator, room)) {
    value->size = std::min(static_cast<std::size_t>(std::max<SQLLEN>(0, indicator)), room);
    return ReadOutcome::kValue;
  }
  // The indicator of a call that left more is the length still to come before that call.
  std::size_t total = indicator >= 0 ? static_cast<std::size_t>(indicator) : 0;
  beyond_room(std::max(total, room));
  std::vector<char>& whole = value->long_value;
  whole.assign(value->piece, value->piece + room);
  for (;;) {
    const std::size_t offset = whole.size();
    beyond_room(offset);
    std::size_t wanted =
        total > offset ? std::min(total - offset, std::max(offset, kMaxTrustedStepBytes)) : offset;
    // One byte past the room is enough to tell a value too long.
    wanted = static_cast<std::size_t>(
        std::min<std::uint64_t>(wanted, room_bytes - offset + (room_bytes < SIZE_MAX ? 1 : 0)));
    whole.resize(offset + wanted + terminator_bytes);
    rc = sink.api().GetData(statement, number, c_type, whole.data() + offset,
                            static_cast<SQLLEN>(wanted + terminator_bytes), &indicator);
    if (rc == SQL_NO_DATA) {
      whole.resize(offset);
      break;
    }
    OdbcCheck(rc, SQL_HANDLE_STMT, statement, "reading a value", sink);
    if (!LeftMore(rc, indicator, wanted)) {
      whole.resize(offset +
                   std::min(static_cast<std::size_t>(std::max<SQLLEN>(0, indicator)), wanted));
      break;
    }
    whole.resize(offset + wanted);
    total = indicator >= 0 ? offset + static_cast<std::size_t>(indicator) : 0;
    beyond_room(total);
  }
  beyond_room(whole.size());
  value->data = whole.data();
  value->size = whole.size();
  return ReadOutcome::kValue;
}

// The driver's binary double of a floating column into `*value`, none for a null value; false
// (and none) when the driver cannot give one, and the text then decides alone.
bool ReadBinaryDouble(const OdbcApi& api, SQLHSTMT statement, SQLUSMALLINT number,
                      std::optional<double>* value) {
  double binary = 0;
  SQLLEN indicator = 0;
  SQLRETURN rc = api.GetData(statement, number, SQL_C_DOUBLE, &binary, sizeof binary, &indicator);
  *value = std::nullopt;
  if (!SQL_SUCCEEDED(rc)) return false;
  if (indicator != SQL_NULL_DATA) *value = binary;
  return true;
}

// A character attribute of a column (a base table's or column's name), empty when the driver
// gives none.
std::u16string CharacterAttribute(const OdbcApi& api, SQLHSTMT statement, SQLUSMALLINT number,
                                  SQLUSMALLINT field, TextCalls calls) {
  SQLSMALLINT bytes = 0;
  if (calls == TextCalls::kNarrowUtf8) {
    SQLCHAR text[kNameChars * 4] = {};
    SQLRETURN rc = api.ColAttribute(statement, number, field, text, sizeof text, &bytes, nullptr);
    if (!SQL_SUCCEEDED(rc) || bytes <= 0) return {};
    return NarrowTextFromDriver(text, sizeof text, static_cast<std::size_t>(bytes));
  }
  SQLWCHAR text[kNameChars] = {};
  SQLRETURN rc = api.ColAttributeW(statement, number, field, text, sizeof text, &bytes, nullptr);
  if (!SQL_SUCCEEDED(rc) || bytes <= 0) return {};
  return WideTextFromDriver(text, kNameChars, static_cast<std::size_t>(bytes) / sizeof(SQLWCHAR));
}

// The column's name and SQL description, read through the wide or the narrow call (Char is
// SQLWCHAR or SQLCHAR); a name longer than the first buffer is read again whole.
template <typename Char>
std::u16string DescribeColumn(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT* sql_type,
                              SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable,
                              DiagnosticsSink& sink) {
  constexpr bool kWide = sizeof(Char) == sizeof(SQLWCHAR);
  const auto describe = [&](std::vector<Char>& name, SQLSMALLINT* name_length) {
    const auto capacity = static_cast<SQLSMALLINT>(name.size());
    SQLRETURN rc;
    if constexpr (kWide) {
      rc = sink.api().DescribeColW(statement, number, name.data(), capacity, name_length, sql_type,
                                   size, digits, nullable);
    } else {
      rc = sink.api().DescribeCol(statement, number, name.data(), capacity, name_length, sql_type,
                                  size, digits, nullable);
    }
    OdbcCheck(rc, SQL_HANDLE_STMT, statement, "describing a column", sink);
  };
  std::vector<Char> name(kWide ? kNameChars : kNameChars * 4);
  SQLSMALLINT name_length = 0;
  describe(name, &name_length);
  if (static_cast<std::size_t>(name_length) >= name.size()) {
    name.resize(static_cast<std::size_t>(name_length) + 1);
    describe(name, &name_length);
  }
  const std::size_t reported = static_cast<std::size_t>(std::max<SQLSMALLINT>(0, name_length));
  if constexpr (kWide) {
    return WideTextFromDriver(name.data(), name.size(), reported);
  } else {
    return NarrowTextFromDriver(name.data(), name.size(), reported);
  }
}

bool IsInteger(ColumnType type) {
  return type == ColumnType::kTinyInt || type == ColumnType::kSmallInt ||
         type == ColumnType::kInteger || type == ColumnType::kBigInt;
}

bool IsUnsigned(const OdbcApi& api, SQLHSTMT statement, SQLUSMALLINT number) {
  SQLLEN is_unsigned = SQL_FALSE;
  SQLRETURN rc =
      api.ColAttributeW(statement, number, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &is_unsigned);
  return SQL_SUCCEEDED(rc) && is_unsigned == SQL_TRUE;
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

ColumnInfo DescribeOdbcColumn(SQLHSTMT statement, SQLUSMALLINT number, DiagnosticsSink& sink) {
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = SQL_NULLABLE_UNKNOWN;
  const TextCalls calls = sink.text_calls();
  ColumnInfo column;
  column.name =
      calls == TextCalls::kWide
          ? DescribeColumn<SQLWCHAR>(statement, number, &sql_type, &size, &digits, &nullable, sink)
          : DescribeColumn<SQLCHAR>(statement, number, &sql_type, &size, &digits, &nullable, sink);
  column.type = ColumnTypeFromSql(sql_type);
  column.is_unsigned = IsInteger(column.type) && IsUnsigned(sink.api(), statement, number);
  column.size = size;
  column.scale = digits;
  column.nullable = nullable != SQL_NO_NULLS;
  column.base_table =
      CharacterAttribute(sink.api(), statement, number, SQL_DESC_BASE_TABLE_NAME, calls);
  column.base_column =
      CharacterAttribute(sink.api(), statement, number, SQL_DESC_BASE_COLUMN_NAME, calls);
  return column;
}

void ReadOdbcValue(SQLHSTMT statement, SQLUSMALLINT number, const ColumnInfo& column,
                   ColumnReading& reading, DiagnosticsSink& sink, RecordSink& values) {
  ValueBytes value;
  if (IsFloating(column.type)) {
    // The binary value first: a driver that lets a column be read once then has no text,
    // and the binary value is the exact one. A driver whose binary comes from its text
    // gives nothing more than the text (its binary equals the text's number, which
    // FloatingVariant takes without it), and is spared the second read.
    std::optional<double> binary;
    const bool binary_read =
        !sink.doubles_from_text() && ReadBinaryDouble(sink.api(), statement, number, &binary);
    if (binary_read && reading.binary_only) {
      return values.Value(FloatingVariant(column.type, std::nullopt, binary));
    }
    switch (ReadPieces(statement, number, SQL_C_CHAR, 1, values.ValueRoom(), &value, sink)) {
      case ReadOutcome::kValue:
        if (!binary || TextDecidesFloating(value.text(), *binary)) {
          return values.TypedText(column.type, value.text());
        }
        return values.Value(FloatingVariant(column.type, std::nullopt, binary));
      case ReadOutcome::kNull:
        return values.Value(Variant::Null());
      case ReadOutcome::kAlreadyRead:
        reading.binary_only = binary_read;
        return values.Value(FloatingVariant(column.type, std::nullopt, binary));
    }
  }
  // Text is read in its narrow (UTF-8) form: the wide conversion of the driver manager ends a
  // text at its first NUL, the narrow form keeps what the driver gives.
  const bool binary = column.type == ColumnType::kBinary || column.type == ColumnType::kVarBinary ||
                      column.type == ColumnType::kLongVarBinary;
  if (ReadPieces(statement, number, binary ? SQL_C_BINARY : SQL_C_CHAR, binary ? 0 : 1,
                 values.ValueRoom(), &value, sink) != ReadOutcome::kValue) {
    return values.Value(Variant::Null());
  }
  if (binary) return values.Value(MakeBytes(value.text()));
  if (IsReadAsTypedText(column.type)) return values.TypedText(column.type, value.text());
  // ASCII reads back the same through UTF-16, whatever the bytes: no replacement can change it.
  if (automation::IsAsciiText(value.text())) return values.Text(value.text());
  values.Value(Variant::StringFromUtf8(value.text()));
}

}  // namespace tessaly::platform
