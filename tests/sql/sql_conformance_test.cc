// ExecuteSQL through the ODBC binding against real databases: the SQLite ODBC driver on a
// temporary file and a private PostgreSQL cluster through psqlODBC. The same table of values
// (integers beyond 2^53 and at the bigint limit, a numeric(20,4), real, double, boolean,
// date, time, timestamp with a fraction, bytes with zeros, non-ASCII text, an empty string and
// nulls) is read in each document form, and whole documents are compared byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/database/database.h"
#include "server/settings/settings.h"
#include "server/sql/executor/execute_sql.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::server {
namespace {

constexpr std::int16_t kOwnWriter = 0;
constexpr std::int16_t kPassThrough = 1;
constexpr std::int16_t kConverted = 2;

// One column of the value table: its name and the texts of its value in the first record
// (the second record holds nulls but for `k`).
struct Column {
  std::string name;
  std::string own_text;                  // the own writer's column text
  std::optional<std::string> persisted;  // the persisted attribute value; none for null
};

// The values as both databases give them back. SQLite keeps a numeric(20,4) as a double and
// its driver gives 15 digits of it, so SQLite's table holds a numeric that fits; its REAL is
// a double (VT_R8).
std::vector<Column> Columns(const std::string& backend) {
  std::vector<Column> columns = {
      {"k", "1", "1"},
      {"i", "9007199254740993", "9007199254740993"},
      {"b", "-9223372036854775808", "-9223372036854775808"},
      {"n", "-1234567890123456.7891", "-1234567890123456.7891"},
      {"r", "1.500000e+000", "1.5"},
      {"d", "0.10000", "0.1"},
      {"f", "TRUE", "True"},
      {"dt", "2000-3-24 0:0:0", "2000-03-24"},
      {"tm", "1899-12-30 9:5:7", "09:05:07"},
      {"ts", "2000-3-24 9:5:7", "2000-03-24T09:05:07.25"},
      {"bl", "<![CDATA[00ff00]]>", "00ff00"},
      {"tx", "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC",
       "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC"},
      {"e", "", ""},
      {"z", "", std::nullopt},
  };
  if (backend == "sqlite") {
    columns[3] = {"n", "-1234.56780", "-1234.5678"};
    columns[4] = {"r", "1.50000", "1.5"};
  }
  return columns;
}

constexpr const char* kValueQuery =
    "select k, i, b, n, r, d, f, dt, tm, ts, bl, tx, e, z from v order by k";

std::string OwnWriterDocument(const std::string& backend) {
  std::string document = "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n";
  for (const Column& c : Columns(backend)) {
    document += "<column name=\"" + c.name + "\">" + c.own_text + "</column>\r\n";
  }
  document += "</row>\r\n<row>\r\n";
  for (const Column& c : Columns(backend)) {
    document += "<column>" + std::string(c.name == "k" ? "2" : "") + "</column>\r\n";
  }
  return document + "</row>\r\n</result>\r\n";
}

std::string ConvertedDocument(const std::string& backend) {
  const std::vector<Column> columns = Columns(backend);
  std::vector<const Column*> by_name;
  for (const Column& c : columns) {
    if (c.persisted) by_name.push_back(&c);
  }
  std::sort(by_name.begin(), by_name.end(),
            [](const Column* a, const Column* b) { return a->name < b->name; });
  std::string document = "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n";
  for (const Column* c : by_name) {
    document += "<column name=\"" + c->name + "\">" + *c->persisted + "</column>\r\n";
  }
  return document + "</row>\r\n<row>\r\n<column name=\"k\">2</column>\r\n</row>\r\n</result>\r\n";
}

// The data section of the persisted text, as the pass-through form ends.
std::string PassThroughDataSection(const std::string& backend) {
  std::string row = "\t<z:row";
  for (const Column& c : Columns(backend)) {
    if (c.persisted) row += " " + c.name + "='" + *c.persisted + "'";
  }
  return "<rs:data>\r\n" + row + "/>\r\n\t<z:row k='2'/>\r\n</rs:data>\r\n</xml>\r\n\r\n";
}

std::string Failure(const std::string& description) {
  return "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. "
         "Description:  Description: " +
         description + "</error>\r\n</result>\r\n";
}

constexpr std::string_view kEmptySuccess =
    "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n</result>\r\n";

// What differs between the databases: how they are reached and the texts of their errors.
struct Backend {
  std::string connection_string;
  std::string syntax_error_description;   // for "select < 1"
  std::string missing_table_description;  // for "select * from missing"
};

constexpr const char* kSqliteSetup =
    "create table v (k integer, i integer, b bigint, n numeric(20,4), r real, d double, "
    "f boolean, dt date, tm time, ts timestamp, bl blob, tx text, e text, z text);\n"
    "insert into v values (1, 9007199254740993, -9223372036854775808, -1234.5678, 1.5, 0.1, 1, "
    "'2000-03-24', '09:05:07', '2000-03-24 09:05:07.25', x'00ff00', "
    "'Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC', '', null);\n"
    "insert into v (k) values (2);\n";

constexpr const char* kPostgresSetup =
    "create table v (k integer, i bigint, b bigint, n numeric(20,4), r real, "
    "d double precision, f boolean, dt date, tm time, ts timestamp, bl bytea, tx text, "
    "e text, z text);\n"
    "insert into v values (1, 9007199254740993, -9223372036854775808, -1234567890123456.7891, "
    "1.5, 0.1, true, '2000-03-24', '09:05:07', '2000-03-24 09:05:07.25', '\\x00ff00', "
    "'Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC', '', null);\n"
    "insert into v (k) values (2);\n";

class SqlConformanceTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Each database is made on first use, so that a run of one database's cases (ctest runs
  // every case in a process of its own) starts only that one.
  void SetUp() override {
    if (database_ == nullptr) database_ = platform::CreateOdbcDatabase().release();
    if (GetParam() == "sqlite") {
      if (sqlite_ == nullptr) sqlite_ = new testing::SqliteDatabase(kSqliteSetup);
      return;
    }
    if (!testing::PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
    if (postgres_ == nullptr) {
      postgres_ = new testing::PostgresServer();
      if (postgres_->started()) postgres_->Execute(kPostgresSetup);
    }
    ASSERT_TRUE(postgres_->started());
  }

  static void TearDownTestSuite() {
    delete database_;
    delete postgres_;
    delete sqlite_;
    database_ = nullptr;
    postgres_ = nullptr;
    sqlite_ = nullptr;
  }

  Backend backend() const {
    if (GetParam() == "sqlite") {
      return {sqlite_->ConnectionString(), "[SQLite]near \"&lt;\": syntax error (1)",
              "[SQLite]no such table: missing (1)"};
    }
    return {postgres_->ConnectionString(),
            "ERROR: syntax error at or near \"&lt;\";\nError while executing the query",
            "ERROR: relation \"missing\" does not exist;\nError while executing the query"};
  }

  std::string Execute(std::string_view sql, std::int16_t use_msdtd = kOwnWriter) {
    Settings settings;
    settings.UseMSDTD.store(use_msdtd);
    return ExecuteSQL(*database_, settings, backend().connection_string, sql);
  }

  static testing::SqliteDatabase* sqlite_;
  static testing::PostgresServer* postgres_;
  static platform::Database* database_;
};

testing::SqliteDatabase* SqlConformanceTest::sqlite_ = nullptr;
testing::PostgresServer* SqlConformanceTest::postgres_ = nullptr;
platform::Database* SqlConformanceTest::database_ = nullptr;

TEST_P(SqlConformanceTest, OwnWriterGivesEveryValueExactly) {
  EXPECT_EQ(Execute(kValueQuery, kOwnWriter), OwnWriterDocument(GetParam()));
}

TEST_P(SqlConformanceTest, ConvertedFormGivesEveryValueExactly) {
  EXPECT_EQ(Execute(kValueQuery, kConverted), ConvertedDocument(GetParam()));
}

TEST_P(SqlConformanceTest, PassThroughFormIsThePersistedText) {
  const std::string document = Execute(kValueQuery, kPassThrough);
  EXPECT_EQ(document.rfind("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\r\n", 0), 0u)
      << document;
  const std::string data = PassThroughDataSection(GetParam());
  ASSERT_GE(document.size(), data.size());
  EXPECT_EQ(document.substr(document.size() - data.size()), data);
  EXPECT_EQ(document.find("</result>"), std::string::npos);
}

TEST_P(SqlConformanceTest, StatementsWithoutRowsGiveTheEmptySuccessInEveryForm) {
  for (std::int16_t form : {kOwnWriter, kPassThrough, kConverted}) {
    EXPECT_EQ(Execute("select k from v where k < 0", form), kEmptySuccess) << form;
    EXPECT_EQ(Execute("update v set e = '' where k = 1", form), kEmptySuccess) << form;
  }
}

TEST_P(SqlConformanceTest, DatabaseFailuresGiveFailureDocumentsInEveryForm) {
  const Backend b = backend();
  for (std::int16_t form : {kOwnWriter, kPassThrough, kConverted}) {
    EXPECT_EQ(Execute("select < 1", form), Failure(b.syntax_error_description)) << form;
    EXPECT_EQ(Execute("select * from missing", form), Failure(b.missing_table_description)) << form;
  }
}

TEST_P(SqlConformanceTest, InsertedRowReadsBack) {
  EXPECT_EQ(Execute("insert into v (k, tx) values (3, 'a<b&c')"), kEmptySuccess);
  EXPECT_EQ(Execute("select tx from v where k = 3"),
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"tx\">a&lt;b&amp;c</column>\r\n</row>\r\n</result>\r\n");
  EXPECT_EQ(Execute("delete from v where k = 3"), kEmptySuccess);
}

// Requests run at once, one connection each, in two forms: every answer is whole and right
// (drivers that cannot connect concurrently on a shared environment crash or hang here).
TEST_P(SqlConformanceTest, ConcurrentRequestsEachGetTheirOwnDocument) {
  constexpr int kThreads = 12;
  constexpr int kCallsPerThread = 4;
  auto form = [](int thread, int call) {
    return (thread + call) % 2 == 0 ? kOwnWriter : kConverted;
  };
  std::vector<std::vector<std::string>> answers(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int call = 0; call < kCallsPerThread; ++call) {
          answers[t].push_back(Execute(kValueQuery, form(t, call)));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int call = 0; call < kCallsPerThread; ++call) {
      EXPECT_EQ(answers[t][call], form(t, call) == kOwnWriter ? OwnWriterDocument(GetParam())
                                                              : ConvertedDocument(GetParam()))
          << "thread " << t << ", call " << call;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlConformanceTest, ::testing::Values("sqlite", "postgres"),
                         [](const auto& info) { return info.param; });

TEST(SqlConformanceFailureTest, UnknownDataSourceGivesTheDriverManagerText) {
  const std::unique_ptr<platform::Database> database = platform::CreateOdbcDatabase();
  Settings settings;
  EXPECT_EQ(ExecuteSQL(*database, settings, "DSN=tessaly_no_such_source", "select 1"),
            Failure("[unixODBC][Driver Manager]Data source name not found and no default "
                    "driver specified"));
}

TEST(SqlConformanceTimeoutTest, QueryPastTheTimeoutIsCancelled) {
  if (!testing::PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  testing::PostgresServer postgres;
  ASSERT_TRUE(postgres.started());
  const std::unique_ptr<platform::Database> database = platform::CreateOdbcDatabase();
  Settings settings;
  settings.SQLTimeout.store(1);
  const std::string document =
      ExecuteSQL(*database, settings, postgres.ConnectionString(), "select pg_sleep(5)");
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO "
                           "Error. Description:  Description: ",
                           0),
            0u)
      << document;
  EXPECT_NE(document.find("cancel"), std::string::npos) << document;
}

}  // namespace
}  // namespace tessaly::server
