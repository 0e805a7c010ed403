// Faults of the real SQLite driver at a chosen ODBC call, made through the binding's table of
// entry points: a fetch failing on the second row, a failing SQLGetData piece, and every call
// failing in turn (count-down). Each run must end in a whole document of the documented kind;
// a failure the driver reports keeps its SQLSTATE and native code in DatabaseError.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/database/database.h"
#include "platform/odbc/odbc_api.h"
#include "platform/odbc/odbc_database.h"
#include "server/settings/settings.h"
#include "server/sql/executor/execute_sql.h"
#include "testing/every_level_diagnostics.h"
#include "tests/support/driver_library.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::server {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

using platform::DriverManagerOdbcApi;
using platform::OdbcApi;

enum class Call { kAny, kFetch, kGetData };

// The one injected failure of a run: the `fail_at`-th call of the kind `call` returns
// SQL_ERROR, and the failing handle then reports one diagnostic of its own.
struct Injection {
  Call call = Call::kAny;
  int fail_at = 0;  // 0: none
  int seen = 0;
  bool fired = false;
  SQLHANDLE failed_handle = SQL_NULL_HANDLE;
};
Injection injection;

constexpr char16_t kInjectedText[] = u"Injected failure";
constexpr SQLINTEGER kInjectedNative = 4711;

bool Fires(Call call, SQLHANDLE handle) {
  if (injection.fired || injection.fail_at == 0) return false;
  if (injection.call != Call::kAny && injection.call != call) return false;
  if (++injection.seen != injection.fail_at) return false;
  injection.fired = true;
  injection.failed_handle = handle;
  return true;
}

const OdbcApi& Real() { return DriverManagerOdbcApi(); }

SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE input, SQLHANDLE* output) {
  return Fires(Call::kAny, input) ? SQL_ERROR : Real().AllocHandle(type, input, output);
}
SQLRETURN SetEnvAttr(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  return Fires(Call::kAny, env) ? SQL_ERROR : Real().SetEnvAttr(env, attribute, value, length);
}
SQLRETURN SetConnectAttr(SQLHDBC dbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  return Fires(Call::kAny, dbc) ? SQL_ERROR : Real().SetConnectAttr(dbc, attribute, value, length);
}
SQLRETURN DriverConnectW(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT in_length,
                         SQLWCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* out_length,
                         SQLUSMALLINT completion) {
  return Fires(Call::kAny, dbc) ? SQL_ERROR
                                : Real().DriverConnectW(dbc, window, in, in_length, out, capacity,
                                                        out_length, completion);
}
SQLRETURN DriverConnect(SQLHDBC dbc, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_length,
                        SQLCHAR* out, SQLSMALLINT capacity, SQLSMALLINT* out_length,
                        SQLUSMALLINT completion) {
  return Fires(Call::kAny, dbc) ? SQL_ERROR
                                : Real().DriverConnect(dbc, window, in, in_length, out, capacity,
                                                       out_length, completion);
}
SQLRETURN SetStmtAttr(SQLHSTMT statement, SQLINTEGER attribute, SQLPOINTER value,
                      SQLINTEGER length) {
  return Fires(Call::kAny, statement) ? SQL_ERROR
                                      : Real().SetStmtAttr(statement, attribute, value, length);
}
SQLRETURN ExecDirectW(SQLHSTMT statement, SQLWCHAR* text, SQLINTEGER length) {
  return Fires(Call::kAny, statement) ? SQL_ERROR : Real().ExecDirectW(statement, text, length);
}
SQLRETURN ExecDirect(SQLHSTMT statement, SQLCHAR* text, SQLINTEGER length) {
  return Fires(Call::kAny, statement) ? SQL_ERROR : Real().ExecDirect(statement, text, length);
}
SQLRETURN NumResultCols(SQLHSTMT statement, SQLSMALLINT* count) {
  return Fires(Call::kAny, statement) ? SQL_ERROR : Real().NumResultCols(statement, count);
}
SQLRETURN DescribeColW(SQLHSTMT statement, SQLUSMALLINT number, SQLWCHAR* name,
                       SQLSMALLINT capacity, SQLSMALLINT* name_length, SQLSMALLINT* type,
                       SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return Fires(Call::kAny, statement)
             ? SQL_ERROR
             : Real().DescribeColW(statement, number, name, capacity, name_length, type, size,
                                   digits, nullable);
}
SQLRETURN DescribeCol(SQLHSTMT statement, SQLUSMALLINT number, SQLCHAR* name, SQLSMALLINT capacity,
                      SQLSMALLINT* name_length, SQLSMALLINT* type, SQLULEN* size,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  return Fires(Call::kAny, statement)
             ? SQL_ERROR
             : Real().DescribeCol(statement, number, name, capacity, name_length, type, size,
                                  digits, nullable);
}
SQLRETURN ColAttributeW(SQLHSTMT statement, SQLUSMALLINT number, SQLUSMALLINT field,
                        SQLPOINTER text, SQLSMALLINT capacity, SQLSMALLINT* length,
                        SQLLEN* numeric) {
  return Fires(Call::kAny, statement)
             ? SQL_ERROR
             : Real().ColAttributeW(statement, number, field, text, capacity, length, numeric);
}
SQLRETURN ColAttribute(SQLHSTMT statement, SQLUSMALLINT number, SQLUSMALLINT field, SQLPOINTER text,
                       SQLSMALLINT capacity, SQLSMALLINT* length, SQLLEN* numeric) {
  return Fires(Call::kAny, statement)
             ? SQL_ERROR
             : Real().ColAttribute(statement, number, field, text, capacity, length, numeric);
}
SQLRETURN Fetch(SQLHSTMT statement) {
  return Fires(Call::kFetch, statement) ? SQL_ERROR : Real().Fetch(statement);
}
SQLRETURN GetData(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type, SQLPOINTER buffer,
                  SQLLEN capacity, SQLLEN* indicator) {
  return Fires(Call::kGetData, statement)
             ? SQL_ERROR
             : Real().GetData(statement, number, c_type, buffer, capacity, indicator);
}
// The failed handle's diagnostics are the injected one, once; every other handle's the
// driver's. For the wide call (Char SQLWCHAR, kReal &OdbcApi::GetDiagRecW) and the narrow one.
template <typename Char, auto kReal>
SQLRETURN GetDiagRec(SQLSMALLINT type, SQLHANDLE handle, SQLSMALLINT record, Char* state,
                     SQLINTEGER* native, Char* message, SQLSMALLINT capacity, SQLSMALLINT* length) {
  if (handle == SQL_NULL_HANDLE || handle != injection.failed_handle) {
    return (Real().*kReal)(type, handle, record, state, native, message, capacity, length);
  }
  if (record > 1) {
    injection.failed_handle = SQL_NULL_HANDLE;
    return SQL_NO_DATA;
  }
  const std::u16string text = kInjectedText;
  for (int i = 0; i < 6; ++i) state[i] = static_cast<Char>(i < 5 ? "HY000"[i] : 0);
  *native = kInjectedNative;
  const std::size_t room = capacity > 0 ? static_cast<std::size_t>(capacity) - 1 : 0;
  const std::size_t copied = std::min(room, text.size());
  for (std::size_t i = 0; i < copied; ++i) message[i] = static_cast<Char>(text[i]);
  if (capacity > 0) message[copied] = 0;
  *length = static_cast<SQLSMALLINT>(text.size());
  return SQL_SUCCESS;
}

// The driver manager's table with every call that can fail replaced; freeing, disconnecting,
// ending a transaction, cancelling and reading diagnostics stay the driver's.
const OdbcApi& FaultyApi() {
  static const OdbcApi faulty = [] {
    OdbcApi api = Real();
    api.AllocHandle = AllocHandle;
    api.SetEnvAttr = SetEnvAttr;
    api.SetConnectAttr = SetConnectAttr;
    api.DriverConnectW = DriverConnectW;
    api.DriverConnect = DriverConnect;
    api.SetStmtAttr = SetStmtAttr;
    api.ExecDirectW = ExecDirectW;
    api.ExecDirect = ExecDirect;
    api.NumResultCols = NumResultCols;
    api.DescribeColW = DescribeColW;
    api.DescribeCol = DescribeCol;
    api.ColAttributeW = ColAttributeW;
    api.ColAttribute = ColAttribute;
    api.Fetch = Fetch;
    api.GetData = GetData;
    api.GetDiagRecW = GetDiagRec<SQLWCHAR, &OdbcApi::GetDiagRecW>;
    api.GetDiagRec = GetDiagRec<SQLCHAR, &OdbcApi::GetDiagRec>;
    return api;
  }();
  return faulty;
}

// A driver that does not say how long a value is: a piece that leaves more reports
// SQL_NO_TOTAL, and the counts of the calls are kept.
int get_data_calls = 0;
SQLRETURN GetDataWithoutTotal(SQLHSTMT statement, SQLUSMALLINT number, SQLSMALLINT c_type,
                              SQLPOINTER buffer, SQLLEN capacity, SQLLEN* indicator) {
  ++get_data_calls;
  const SQLRETURN rc = Real().GetData(statement, number, c_type, buffer, capacity, indicator);
  if (rc == SQL_SUCCESS_WITH_INFO && *indicator >= capacity) *indicator = SQL_NO_TOTAL;
  return rc;
}

OdbcApi WithoutTotals() {
  OdbcApi api = Real();
  api.GetData = GetDataWithoutTotal;
  return api;
}

constexpr const char* kFailurePrefix =
    "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. Description: ";
constexpr const char* kInjectedFailure =
    "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. Description:  "
    "Description: Injected failure</error>\r\n</result>\r\n";

class OdbcFaultTest : public ::testing::Test {
 protected:
  void SetUp() override { injection = Injection{}; }
  void TearDown() override { injection = Injection{}; }

  // Runs `sql` with the `fail_at`-th call of kind `call` failing.
  std::string ExecuteFailing(Call call, int fail_at, const std::string& sql,
                             std::int16_t use_msdtd = 0) {
    injection = Injection{};
    injection.call = call;
    injection.fail_at = fail_at;
    Settings settings;
    settings.UseMSDTD = use_msdtd;
    return ExecuteSQL(*database_, settings, diagnostics, db_.ConnectionString(),
                      testing::DriverLibraryOf(db_.ConnectionString()), sql)
        .Join();
  }

  testing::SqliteDatabase db_{
      "create table t (k integer, v text);"
      "insert into t values (1, 'one'), (2, 'two'), (3, 'three');"};
  // Every call goes through the faulty table, which fails only where the injection says.
  std::unique_ptr<platform::Database> database_ = platform::CreateOdbcDatabase(FaultyApi());
};

TEST_F(OdbcFaultTest, FetchFailingOnTheSecondRowGivesTheFailureDocument) {
  // The first fetch stands the recordset on its first record; the second is GetRows' first.
  EXPECT_EQ(ExecuteFailing(Call::kFetch, 2, "select k, v from t order by k"), kInjectedFailure);
  EXPECT_TRUE(injection.fired);
  // The persisted forms read the rows while saving: the failure reaches them too.
  const std::string converted = ExecuteFailing(Call::kFetch, 2, "select k, v from t", 2);
  EXPECT_EQ(converted.find("<row>"), std::string::npos) << converted;
  EXPECT_NE(converted.find("state=\"failure\""), std::string::npos) << converted;
}

TEST_F(OdbcFaultTest, FailingPieceOfALongValueGivesTheFailureDocument) {
  // A value longer than the first piece is read on in a second SQLGetData call.
  const std::string sql = "select hex(zeroblob(4000)) as h";
  EXPECT_EQ(ExecuteFailing(Call::kGetData, 2, sql), kInjectedFailure);
  EXPECT_TRUE(injection.fired);
  // Without the failure the same value arrives whole.
  const std::string whole = ExecuteFailing(Call::kGetData, 0, sql);
  EXPECT_NE(whole.find(">" + std::string(8000, '0') + "<"), std::string::npos);
}

// The rest of a long value comes in pieces that double when the driver gives no length: the
// whole value in a few calls, not one per kilobyte.
TEST_F(OdbcFaultTest, LongValueOfUnknownLengthArrivesWholeInFewCalls) {
  const OdbcApi api = WithoutTotals();
  const std::unique_ptr<platform::Database> database = platform::CreateOdbcDatabase(api);
  get_data_calls = 0;
  Settings settings;
  settings.UseMSDTD = 0;
  const std::string document = ExecuteSQL(*database, settings, diagnostics, db_.ConnectionString(),
                                          testing::DriverLibraryOf(db_.ConnectionString()),
                                          "select hex(zeroblob(500000)) as h")
                                   .Join();
  EXPECT_EQ(document,
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"h\">" +
                std::string(1'000'000, '0') + "</column>\r\n</row>\r\n</result>\r\n");
  EXPECT_LE(get_data_calls, 12);  // 1 KiB, then 1, 2, 4, ... 512 KiB
}

// Every call of a request fails in turn, N = 1, 2, ... until a run meets no failure: each run
// ends in the success document or a failure document, in every form.
TEST_F(OdbcFaultTest, EveryFailingCallEndsInAWholeDocument) {
  const std::string sql = "select k, v, hex(zeroblob(2000)) as h from t order by k";
  for (std::int16_t form : {std::int16_t{0}, std::int16_t{2}}) {
    const std::string success = ExecuteFailing(Call::kAny, 0, sql, form);
    ASSERT_NE(success.find(">three</column>"), std::string::npos) << success;
    int failures = 0;
    int n = 1;
    for (;; ++n) {
      ASSERT_LT(n, 500) << "a request without end of ODBC calls";
      const std::string document = ExecuteFailing(Call::kAny, n, sql, form);
      if (!injection.fired) break;
      const bool failed = document.rfind(kFailurePrefix, 0) == 0 ||
                          document.find("<result state=\"failure\">") != std::string::npos;
      EXPECT_TRUE(failed || document == success) << "call " << n << ", form " << form << "\n"
                                                 << document;
      if (failed) {
        ++failures;
        EXPECT_EQ(document.substr(document.size() - 11), "</result>\r\n") << "call " << n;
      }
    }
    EXPECT_EQ(ExecuteFailing(Call::kAny, n, sql, form), success);
    EXPECT_GT(failures, 5) << form;
  }
}

TEST(OdbcDatabaseErrorTest, KeepsTheSqlStateAndNativeCode) {
  testing::SqliteDatabase db;
  const auto database = platform::CreateOdbcDatabase();
  auto connection = database->CreateConnection();
  connection->SetConnectionString(u"DRIVER={SQLite3};Database=" +
                                  std::u16string(db.path().begin(), db.path().end()));
  connection->SetDriverLibrary("libsqlite3odbc.so");
  connection->Open(u"", u"", u"", platform::kConnectUnspecified);
  auto command = database->CreateCommand();
  command->SetActiveConnection(connection);
  command->SetCommandText(u"select < 1");
  auto recordset = database->CreateRecordset();
  recordset->SetSource(command);
  automation::VARIANT omitted{};
  omitted.vt = automation::VT_ERROR;
  omitted.scode = automation::DISP_E_PARAMNOTFOUND;
  try {
    recordset->Open(omitted, omitted, platform::kOpenForwardOnly, platform::kLockReadOnly,
                    platform::kCmdText);
    FAIL() << "the statement ran";
  } catch (const platform::DatabaseError& error) {
    EXPECT_EQ(error.code(), automation::E_FAIL);
    EXPECT_EQ(error.sql_state(), "HY000");
    EXPECT_EQ(error.native_error(), 1);  // SQLITE_ERROR
  }
}

}  // namespace
}  // namespace tessaly::server
