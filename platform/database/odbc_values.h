#pragma once

// How the binding describes result columns and reads their values into VARIANTs. Nothing is
// truncated, rounded or altered on the way:
// - integers are read as 64-bit numbers and given the narrow type only when they fit
//   (VT_I2, VT_I4), otherwise VT_DECIMAL; bigint is always VT_DECIMAL;
// - a real that a 32-bit float holds exactly is VT_R4, otherwise VT_R8;
// - decimal and numeric are read as text and made VT_DECIMAL with the text's own scale; text
//   a DECIMAL cannot hold (more than 96 bits, NaN) stays VT_BSTR;
// - dates, times and timestamps are VT_DATE (a time on 1899-12-30); a value that a VT_DATE
//   cannot hold exactly (a fraction finer than the millisecond, a year outside 100 to 9999,
//   24:00:00) is VT_BSTR: "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss[.fraction]", or a time's text
//   as the driver gives it. Times are read as text, because the ODBC time structure has no
//   fraction of a second;
// - text, GUIDs and every other type are read as UTF-16 (SQL_C_WCHAR); binary values as
//   bytes; both in pieces of kPieceBytes, because some drivers fill the whole receive buffer
//   on every SQLGetData.

#include <sql.h>
#include <sqlext.h>

#include <cstddef>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "platform/database/odbc_call.h"

namespace tessaly::platform {

inline constexpr std::size_t kPieceBytes = 1024;

ColumnType ColumnTypeFromSql(SQLSMALLINT sql_type);

struct OdbcColumn {
  ColumnInfo info;
  bool is_unsigned = false;
};

// Describes result column `number` (from 1) of an executed statement.
OdbcColumn DescribeOdbcColumn(SQLHSTMT statement, SQLUSMALLINT number, DiagnosticsSink& sink);

// Reads the value of column `number` (from 1) of the current row; each column once, in order.
automation::Variant ReadOdbcValue(SQLHSTMT statement, SQLUSMALLINT number, const OdbcColumn& column,
                                  DiagnosticsSink& sink);

}  // namespace tessaly::platform
