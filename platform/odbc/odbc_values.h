#pragma once

// How the binding describes result columns and reads their values into VARIANTs, nothing
// truncated, rounded or altered on the way: numbers, truth values, dates and times are read
// as text and converted by VariantFromText (typed_text.h), floating values also as the
// driver's binary double (FloatingVariant); text, GUIDs and every other type are read as
// UTF-8 (SQL_C_CHAR, which keeps a NUL inside a text) into VT_BSTR; binary values as bytes
// into VT_ARRAY|VT_UI1. A value is read into a piece of kPieceBytes first, because some
// drivers fill the whole receive buffer on every SQLGetData; a longer one in one more call.

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "platform/database/record_sink.h"
#include "platform/odbc/odbc_call.h"

namespace tessaly::platform {

inline constexpr std::size_t kPieceBytes = 1024;

ColumnType ColumnTypeFromSql(SQLSMALLINT sql_type);

// Describes result column `number` (from 1) of an executed statement.
ColumnInfo DescribeOdbcColumn(SQLHSTMT statement, SQLUSMALLINT number, DiagnosticsSink& sink);

// What the binding learns of a result column as it reads its values; the caller keeps one per
// column of a statement, from row to row.
struct ColumnReading {
  // The driver gave no text after a floating value's binary double (SQL_NO_DATA: it lets
  // each column be read once, as psqlODBC and MariaDB's driver do): the binary decides, and
  // the text is asked for no more once a binary double (or its null) has come.
  bool binary_only = false;
};

// Reads the value of column `number` (from 1) of the current row into `values`; each column
// once, in order. A string in ASCII is handed as RecordSink::Text, the text its VT_BSTR would
// give back byte for byte; a value read as typed text as RecordSink::TypedText (a floating
// value so only when its text decides, FloatingVariant); every other value as the VARIANT
// described above.
void ReadOdbcValue(SQLHSTMT statement, SQLUSMALLINT number, const ColumnInfo& column,
                   ColumnReading& reading, DiagnosticsSink& sink, RecordSink& values);

}  // namespace tessaly::platform
