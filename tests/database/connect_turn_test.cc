// Which connects take the connect turn, and what the locale rules protect: the drivers of a
// connection string, UTF-8 texts across PostgreSQL connects, and connects of other drivers
// running while a PostgreSQL connect holds the turn.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "platform/odbc/odbc_driver.h"
#include "platform/odbc/odbc_driver_catalog.h"
#include "tests/database/database_client.h"
#include "tests/database/real_databases.h"
#include "tests/support/driver_library.h"
#include "tests/support/postgres_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/silent_listener.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Non-ASCII text through the SQLite driver, which has only the narrow calls: it arrives
// intact only while LC_CTYPE is UTF-8.
constexpr char kNonAsciiQuery[] = "select 'Zo\u00EB \u20AC' as t";
const Rows kNonAsciiRows = {{"BSTR:Zo\u00EB \u20AC"}};

TEST(DriverLibrariesTest, ResolvesDriverNamesPathsAndDataSources) {
  TempDir folder;
  const std::string odbc_ini = folder.File("odbc.ini");
  std::ofstream(odbc_ini) << "[shop]\nDriver=SQLite3\nDatabase=/tmp/x.db\n"
                          << "[broken]\nDriver=No Such Driver\n";
  ScopedEnv user_sources("ODBCINI", odbc_ini);
  struct Case {
    std::string connection_string;
    std::string library;
  };
  const Case cases[] = {
      {"DRIVER={SQLite3};Database=/tmp/x.db", "libsqlite3odbc.so"},
      {"Driver={PostgreSQL Unicode};Server=127.0.0.1", "psqlodbcw.so"},
      {"DSN=shop", "libsqlite3odbc.so"},
      // A braced value hides what it holds.
      {"PWD={a;DRIVER=/x/psqlodbcw.so};DRIVER={SQLite3}", "libsqlite3odbc.so"},
      // What the policy refuses resolves to nothing, which the binding treats as unknown: a
      // library by path, a name not registered or defined, no name, both names or one twice,
      // a text outside the grammar.
      {"DRIVER=/usr/lib/x86_64-linux-gnu/odbc/psqlodbca.so", ""},
      {"DRIVER={No Such Driver}", ""},
      {"DSN=broken", ""},
      {"DSN=tessaly_no_such_source", ""},
      {"Database=/tmp/x.db", ""},
      {"DSN=shop;DRIVER={PostgreSQL Unicode}", ""},
      {"driver = {SQLite3} ;DRIVER={PostgreSQL Unicode}", ""},
      {"DRIVER={SQLite3;DSN=shop", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DriverLibraryOf(c.connection_string), c.library) << c.connection_string;
  }
}

class ConnectTurnTest : public PostgresSuiteTest {
 protected:
  QueryResult Sqlite(const std::string& sql) {
    return RunQuery(*database_, sqlite_.ConnectionString(), sql);
  }

  SqliteDatabase sqlite_;
};

// psqlODBC sets the process's LC_CTYPE from the environment in every connect; with LC_ALL=C
// that is ASCII. The SQLite driver's texts are converted with the connection's own UTF-8
// character type and stay whole.
TEST_F(ConnectTurnTest, SqliteTextsStayWholeAfterPostgresConnects) {
  ScopedEnv ascii_environment("LC_ALL", "C");
  QueryResult postgres = RunQuery(*database_, postgres_->ConnectionString(), "select 1");
  ASSERT_TRUE(postgres.ok) << ::testing::PrintToString(postgres.errors);
  QueryResult sqlite = Sqlite(kNonAsciiQuery);
  ASSERT_TRUE(sqlite.ok) << ::testing::PrintToString(sqlite.errors);
  EXPECT_EQ(sqlite.rows, kNonAsciiRows);
}

// A PostgreSQL connect to a server that never answers holds the turn (it has no login limit
// here); SQLite connects do not take the turn and are served meanwhile. Had they to wait for
// it, each would fail after its own login limit.
TEST_F(ConnectTurnTest, ConnectsOfOtherDriversDoNotWaitForTheTurn) {
  ScopedEnv turn_taking_environment("LC_ALL", "C.UTF-8");
  SilentListener silent;
  ASSERT_TRUE(silent.listening());
  constexpr int kStuckConnects = 2;
  std::vector<std::thread> stuck;
  for (int i = 0; i < kStuckConnects; ++i) {
    stuck.emplace_back(
        [&] { RunQuery(*database_, silent.PostgresConnectionString(), "select 1", 0); });
  }
  ASSERT_TRUE(silent.WaitForClient(std::chrono::seconds(10)));
  int served = 0;
  for (int i = 0; i < 10; ++i) {
    QueryResult result = RunQuery(*database_, sqlite_.ConnectionString(), "select 7", 2);
    if (result.ok && result.rows == Rows{{"I4:7"}}) ++served;
  }
  silent.Close();  // ends the stuck connects
  for (std::thread& thread : stuck) thread.join();
  EXPECT_EQ(served, 10);
}

// Both drivers connect and query from many threads at once (run under TSan as well), in an
// environment whose character type is not C (PostgreSQL connects take the turn) and in one
// where it is (they do not): every answer is whole, the non-ASCII ones included.
TEST_F(ConnectTurnTest, MixedDriversConnectConcurrently) {
  for (const char* environment_locale : {"C.UTF-8", "C"}) {
    SCOPED_TRACE(environment_locale);
    ScopedEnv locale("LC_ALL", environment_locale);
    constexpr int kThreads = 8;
    constexpr int kRounds = 8;
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          QueryResult result = t % 2 == 0 ? RunQuery(*database_, postgres_->ConnectionString(),
                                                     "select 'Zo\u00EB \u20AC'::text as t")
                                          : Sqlite(kNonAsciiQuery);
          if (result.ok && result.rows == kNonAsciiRows) ++good;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRounds);
  }
}

}  // namespace
}  // namespace tessaly::testing
