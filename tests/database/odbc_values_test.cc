// Values of every column type arrive exactly through both real drivers.

#include "platform/odbc/odbc_values.h"

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/database/database.h"
#include "platform/odbc/odbc_database.h"
#include "tests/database/database_client.h"
#include "tests/database/real_databases.h"
#include "tests/support/mariadb_server.h"

namespace tessaly::testing {
namespace {

struct ValueCase {
  const char* column;
  std::vector<std::string> expected;  // one per row
};

class OdbcValuesTest : public RealDatabaseTest {};

TEST_P(OdbcValuesTest, EveryTypeArrivesUnchanged) {
  const bool pg = GetParam() == Backend::kPostgres;
  ASSERT_TRUE(Execute(pg ? R"(
      create table v (i integer, big bigint, s smallint, n numeric(20,4), r real,
                      d double precision, b boolean, dt date, tm time, ts timestamp, bl bytea,
                      t text, vc varchar(10));
      insert into v values (2147483647, -9223372036854775808, -32768, -1234567890123456.7891,
                            1.5, 0.1, true, '2024-02-29', '13:14:15', '2024-02-29 13:14:15.123',
                            '\x00ff0041', 'Zoë 日本語 €', '');
      insert into v (b) values (false);)"
                         : R"(
      create table v (i integer, big integer, s smallint, n numeric(20,4), r real, d double,
                      b boolean, dt date, tm time, ts timestamp, bl blob, t text, vc varchar(10));
      insert into v values (9007199254740993, -9223372036854775808, -32768,
                            '-1234.5678', 1.5, 0.1, 1, '2024-02-29', '13:14:15',
                            '2024-02-29 13:14:15.123', x'00ff0041', 'Zoë 日本語 €', '');
      insert into v (b) values (0);)"));
  const std::vector<ValueCase> cases = {
      {"i", {pg ? "I4:2147483647" : "DECIMAL:9007199254740993", "NULL"}},
      {"big", {"DECIMAL:-9223372036854775808", "NULL"}},
      {"s", {"I2:-32768", "NULL"}},
      // SQLite keeps numeric and real values as 8-byte floating values.
      {"n", {pg ? "DECIMAL:-1234567890123456.7891" : "R8:-1234.5678", "NULL"}},
      {"r", {pg ? "R4:1.5" : "R8:1.5", "NULL"}},
      {"d", {"R8:0.1", "NULL"}},
      {"b", {"BOOL:true", "BOOL:false"}},
      {"dt", {"DATE:2024-02-29 00:00:00.000", "NULL"}},
      {"tm", {"DATE:1899-12-30 13:14:15.000", "NULL"}},
      {"ts", {"DATE:2024-02-29 13:14:15.123", "NULL"}},
      {"bl", {"BYTES:00ff0041", "NULL"}},
      {"t", {"BSTR:Zoë 日本語 €", "NULL"}},
      {"vc", {"BSTR:", "NULL"}},
  };
  for (const ValueCase& c : cases) {
    QueryResult result = Query(std::string("select ") + c.column + " from v order by b desc");
    ASSERT_TRUE(result.ok) << c.column << ": " << ::testing::PrintToString(result.errors);
    std::vector<std::string> got;
    for (const auto& row : result.rows) got.push_back(row.at(0));
    EXPECT_EQ(got, c.expected) << c.column;
  }
}

TEST_P(OdbcValuesTest, LongValuesArriveWhole) {
  const bool pg = GetParam() == Backend::kPostgres;
  // Longer than many receive pieces, with a character of several UTF-16 units at the seams.
  std::string text;
  for (int i = 0; i < 3000; ++i) text += (i % 7 == 0) ? "€𝄞" : "ab";
  ASSERT_TRUE(Execute("create table l (t text, b " + std::string(pg ? "bytea" : "blob") + ");"));
  ASSERT_TRUE(Execute("insert into l values ('" + text + "', " +
                      (pg ? "decode(repeat('00ff', 5000), 'hex')" : "zeroblob(10000)") + ");"));
  QueryResult result = Query("select t, b from l");
  ASSERT_TRUE(result.ok);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0][0], "BSTR:" + text);
  std::string hex;
  for (int i = 0; i < 5000; ++i) hex += pg ? "00ff" : "0000";
  EXPECT_EQ(result.rows[0][1], "BYTES:" + hex);
}

TEST_P(OdbcValuesTest, TimesADateCannotHoldExactlyStayText) {
  ASSERT_TRUE(
      Execute("create table w (k integer, ts timestamp, tm time);"
              "insert into w values (1, '2024-02-29 13:14:15.123456', '13:14:15.5');"
              "insert into w values (2, '2024-02-29 13:14:15.5', '13:14:15.123456');"
              "insert into w values (3, '0099-01-01 00:00:00', '24:00:00');"));
  QueryResult result = Query("select ts, tm from w order by k");
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  EXPECT_EQ(result.rows, (std::vector<std::vector<std::string>>{
                             {"BSTR:2024-02-29 13:14:15.123456", "DATE:1899-12-30 13:14:15.500"},
                             {"DATE:2024-02-29 13:14:15.500", "BSTR:13:14:15.123456"},
                             {"BSTR:0099-01-01 00:00:00", "BSTR:24:00:00"}}));
}

TEST_P(OdbcValuesTest, FloatingValuesKeepTheirPrecision) {
  const bool pg = GetParam() == Backend::kPostgres;
  ASSERT_TRUE(Execute(std::string("create table f (r real, d ") +
                      (pg ? "double precision" : "double") +
                      "); insert into f values (0.1, 1e300); insert into f values (-3.5, 5e-324);"
                      " insert into f values (null, null);"));
  // The null first: a driver that lets a column be read once shows it on that row already,
  // and the rows after it take the binary double alone.
  QueryResult result = Query("select r, d from f order by d desc nulls first");
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  // A PostgreSQL real is a 32-bit float; SQLite keeps every floating value in 64 bits.
  EXPECT_EQ(result.rows,
            (std::vector<std::vector<std::string>>{{"NULL", "NULL"},
                                                   {pg ? "R4:0.1" : "R8:0.1", "R8:1e+300"},
                                                   {pg ? "R4:-3.5" : "R8:-3.5", "R8:5e-324"}}));
}

// SQLite keeps whatever is stored in a column, whatever its declared type: such values must
// arrive as they are, not as the driver would convert them (1, NULL, true).
TEST(SqliteValuesTest, ValuesNotOfTheDeclaredTypeArriveUnchanged) {
  SqliteDatabase db(
      "create table x (k integer, i integer, d date, b boolean, r real);"
      "insert into x values (1, 1.5, 'not a date', 'yes', 'abc');"
      "insert into x values (2, 'Zoë', '2024-13-45', 2, '');");
  auto database = platform::CreateOdbcDatabase();
  QueryResult result =
      RunQuery(*database, db.ConnectionString(), "select i, d, b, r from x order by k");
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  EXPECT_EQ(result.rows, (std::vector<std::vector<std::string>>{
                             {"DECIMAL:1.5", "BSTR:not a date", "BSTR:yes", "BSTR:abc"},
                             {"BSTR:Zoë", "BSTR:2024-13-45", "BSTR:2", "BSTR:"}}));
}

// A connection of the driver alone, without the binding, for tests that call the driver
// directly.
struct DriverConnection {
  explicit DriverConnection(std::string connection_string) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    connected = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) &&
                SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr,
                                               reinterpret_cast<SQLCHAR*>(connection_string.data()),
                                               SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
  }
  ~DriverConnection() {
    if (connected) SQLDisconnect(dbc);
    if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  DriverConnection(const DriverConnection&) = delete;
  DriverConnection& operator=(const DriverConnection&) = delete;

  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  bool connected = false;
};

// The binding reads the SQLite driver's floating values as text alone
// (DriverTraits::doubles_from_text): its binary double must be the number of its text, or
// the text no number at all, for every kind of value a floating column can hold. A driver
// that gave a more exact binary would fail here, and its trait would have to go.
TEST(SqliteValuesTest, BinaryDoublesAreTheNumbersOfTheirTexts) {
  SqliteDatabase db(
      "create table f (k integer, d double);"
      "insert into f values (1, x'1234'), (2, '12abc'), (3, 5), (4, 'abc'), (5, 1e308 * 10),"
      " (6, -0.0), (7, 0.1 + 0.2), (8, x'31'), (9, ' 7'), (10, '0x10'),"
      " (11, 123456789012345678901234567890), (12, 9007199254740993), (13, '1e400'),"
      " (14, -1e308 * 10), (15, 4.9e-324), (16, 1.0 / 3), (17, null);");
  DriverConnection connection(db.ConnectionString());
  ASSERT_TRUE(connection.connected);
  SQLHSTMT statement = SQL_NULL_HSTMT;
  ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &statement)));
  char query[] = "select k, d from f order by k";
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(query), SQL_NTS)));
  int rows = 0;
  while (SQL_SUCCEEDED(SQLFetch(statement))) {
    ++rows;
    double binary = 0;
    SQLLEN binary_indicator = 0, text_indicator = 0;
    char text[128] = {};
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLGetData(statement, 2, SQL_C_DOUBLE, &binary, sizeof binary, &binary_indicator)));
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLGetData(statement, 2, SQL_C_CHAR, text, sizeof text, &text_indicator)));
    if (text_indicator == SQL_NULL_DATA) {
      EXPECT_EQ(binary_indicator, SQL_NULL_DATA) << "row " << rows;
      continue;
    }
    const std::string_view view(text);
    double number = 0;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
    if (error != std::errc() || end != view.data() + view.size()) continue;  // not a number
    EXPECT_NE(binary_indicator, SQL_NULL_DATA) << "row " << rows << ": text " << view;
    EXPECT_TRUE(number == binary || (number != number && binary != binary))
        << "row " << rows << ": text " << view << ", binary " << binary;
  }
  EXPECT_EQ(rows, 17);
  SQLFreeHandle(SQL_HANDLE_STMT, statement);
}

// A sink that keeps what it is handed and leaves `room` bytes for values.
class RoomySink final : public platform::RecordSink {
 public:
  explicit RoomySink(std::uint64_t room) : room_(room) {}
  void Text(std::string_view text) override { bytes += text.size(); }
  void Value(automation::Variant&& value) override { values.push_back(std::move(value)); }
  void EndRecord() override {}
  std::uint64_t ValueRoom() const override { return room_; }

  std::size_t bytes = 0;
  std::vector<automation::Variant> values;

 private:
  const std::uint64_t room_;
};

struct NoDiagnostics final : platform::DiagnosticsSink {
  void ReportFailure(std::vector<platform::OdbcDiagnostic>) override {}
  platform::TextCalls text_calls() const override { return platform::TextCalls::kNarrowUtf8; }
};

// A long value beyond the room the sink leaves is refused once that shows, without reading
// on: whose length the driver reports (a blob, a text) after its first piece, the rest still
// with the driver. One within the room arrives whole.
TEST(SqliteValuesTest, AValueBeyondTheRoomLeftIsNotReadPastIt) {
  SqliteDatabase db;
  DriverConnection connection(db.ConnectionString());
  ASSERT_TRUE(connection.connected);
  const struct {
    std::string sql;
    platform::ColumnType type;
    std::uint64_t room;
    bool refused;
  } cases[] = {
      {"select zeroblob(1000000)", platform::ColumnType::kLongVarBinary, 5000, true},
      {"select zeroblob(1000000)", platform::ColumnType::kLongVarBinary, 1000000, false},
      {"select hex(zeroblob(500000))", platform::ColumnType::kLongVarChar, 999999, true},
      {"select hex(zeroblob(500000))", platform::ColumnType::kLongVarChar, 1000000, false},
  };
  NoDiagnostics diagnostics;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql + " in " + std::to_string(c.room));
    SQLHSTMT statement = SQL_NULL_HSTMT;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection.dbc, &statement)));
    std::string sql = c.sql;
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLExecDirect(statement, reinterpret_cast<SQLCHAR*>(sql.data()), SQL_NTS)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(statement)));
    platform::ColumnInfo column;
    column.type = c.type;
    platform::ColumnReading reading;
    RoomySink sink(c.room);
    try {
      platform::ReadOdbcValue(statement, 1, column, reading, diagnostics, sink);
      EXPECT_FALSE(c.refused);
      EXPECT_EQ(sink.bytes + sink.values.size(),
                c.type == platform::ColumnType::kLongVarBinary ? 1u : 1000000u);
    } catch (const platform::DatabaseError& error) {
      EXPECT_TRUE(c.refused);
      EXPECT_EQ(error.code(), platform::kErrorResultTooLarge);
      // What is left with the driver: all but the first piece.
      char byte[2];
      SQLLEN left = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(SQLGetData(
          statement, 1, c.type == platform::ColumnType::kLongVarBinary ? SQL_C_BINARY : SQL_C_CHAR,
          byte, sizeof byte, &left)));
      EXPECT_GT(left, 990000);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, statement);
  }
}

// MariaDB's driver gives a FLOAT's text with six digits and lets each column be read once, a
// BIT(1) as its raw byte, unsigned integers beyond the signed types, and a NUL inside a text
// whole in the narrow form: each arrives as its exact VARIANT.
TEST(MariaDbValuesTest, EveryTypeArrivesAsItsExactVariant) {
  if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
  MariaDbServer db;
  ASSERT_TRUE(db.started());
  ASSERT_TRUE(db.Execute(
      "create table v (i int, iu int unsigned, tu tinyint unsigned, su smallint unsigned, "
      "bu bigint unsigned, f float, f2 float, d double, b1 bit(1), b0 bit(1), b8 bit(8), "
      "n decimal(20,4), n30 decimal(65,30), dt date, ts datetime(3), tm time, y year, "
      "t varchar(10), en enum('a','b'));\n"
      "insert into v values (-2147483648, 4294967295, 255, 65535, 18446744073709551615, "
      "16777216, 123456.7890625, 0.1, 1, 0, b'10101010', -1234567890123456.7891, 1.5, "
      "'2024-02-29', '2024-02-29 13:14:15.125', '838:59:59', 2024, concat('a', char(0), 'b'), "
      "'b');\n"));
  auto database = platform::CreateOdbcDatabase();
  QueryResult result = RunQuery(*database, db.ConnectionString(), "select * from v");
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  ASSERT_EQ(result.rows.size(), 1u);
  EXPECT_EQ(result.rows[0],
            (std::vector<std::string>{
                "I4:-2147483648", "DECIMAL:4294967295", "I2:255", "I4:65535",
                "DECIMAL:18446744073709551615", "R4:16777216", "R4:123456.79", "R8:0.1",
                "BOOL:true", "BOOL:false", "BYTES:aa", "DECIMAL:-1234567890123456.7891",
                "BSTR:1.500000000000000000000000000000", "DATE:2024-02-29 00:00:00.000",
                "DATE:2024-02-29 13:14:15.125", "BSTR:838:59:59", "I2:2024",
                std::string("BSTR:a\0b", 8), "BSTR:b"}));
}

INSTANTIATE_TEST_SUITE_P(Drivers, OdbcValuesTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres), BackendName);

}  // namespace
}  // namespace tessaly::testing
