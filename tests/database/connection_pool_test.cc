// The connection pool against real servers: what a reset clears, dead connections, the key,
// idle time and the idle limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/database/database.h"
#include "platform/odbc/odbc_database.h"
#include "tests/database/database_client.h"
#include "tests/database/real_databases.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"

namespace tessaly::testing {
namespace {

using Rows = std::vector<std::vector<std::string>>;

class PostgresPoolTest : public PostgresSuiteTest {
 protected:
  void SetUp() override {
    PostgresSuiteTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 64, .drivers = {}});
  }
  // Switching the pool off closes what it keeps, so every test starts with none.
  void TearDown() override { database_->SetPoolSettings({}); }

  QueryResult Query(const std::string& sql, const std::string& connection_string = "") {
    return RunQuery(*database_,
                    connection_string.empty() ? postgres_->ConnectionString() : connection_string,
                    sql);
  }
  std::string Single(const std::string& sql, const std::string& connection_string = "") {
    QueryResult result = Query(sql, connection_string);
    EXPECT_TRUE(result.ok) << sql << ::testing::PrintToString(result.errors);
    return result.rows.size() == 1 && result.rows[0].size() == 1 ? result.rows[0][0] : "";
  }
  // Backends of the test's login other than the asking one, asked on a connection string of
  // its own (a trailing ";" makes another pool key for the same database).
  int OtherBackends() {
    const std::string count = Single(
        "select count(*)::int from pg_stat_activity where usename = 'tessaly' and "
        "backend_type = 'client backend' and pid <> pg_backend_pid() and "
        "query not like '%pg_stat_activity%'",
        postgres_->ConnectionString() + ";");
    return count.starts_with("I4:") ? std::stoi(count.substr(3)) : -1;
  }

  // Backends end a moment after their client closed: waits (at most 10 s) until no more
  // than `most` others are left, and gives how many are.
  int OtherBackendsAfterClosing(int most) {
    int others = OtherBackends();
    for (int poll = 0; poll < 100 && others > most; ++poll) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      others = OtherBackends();
    }
    return others;
  }
};

// A temporary table, a SET and an open BEGIN of one request are gone in the next request on
// the same connection, and the open transaction's rows were not committed.
TEST_F(PostgresPoolTest, ReusedConnectionStartsClean) {
  ASSERT_TRUE(postgres_->Execute("create table if not exists kept (x int); truncate kept;"));
  const std::string backend = Single("select pg_backend_pid()");
  QueryResult dirty = Query(
      "create temp table scratch (x int); set work_mem = '1234kB'; begin; "
      "insert into kept values (1)");
  ASSERT_TRUE(dirty.ok) << ::testing::PrintToString(dirty.errors);
  QueryResult clean = Query(
      "select pg_backend_pid(), current_setting('work_mem'), "
      "(select count(*)::int from pg_class where relname = 'scratch'), "
      "(select count(*)::int from kept)");
  ASSERT_TRUE(clean.ok) << ::testing::PrintToString(clean.errors);
  EXPECT_EQ(clean.rows, (Rows{{backend, "BSTR:4MB", "I4:0", "I4:0"}}));
  EXPECT_GE(database_->GetPoolCounters().hits, 2u);
}

TEST_F(PostgresPoolTest, BackendEndedWhileIdleCostsTheNextRequestNothing) {
  const std::string backend = Single("select pg_backend_pid()");
  ASSERT_TRUE(backend.starts_with("I4:"));
  ASSERT_TRUE(postgres_->Execute("select pg_terminate_backend(" + backend.substr(3) + ")"));
  QueryResult next = Query("select 7");
  ASSERT_TRUE(next.ok) << ::testing::PrintToString(next.errors);
  EXPECT_EQ(next.rows, (Rows{{"I4:7"}}));
  EXPECT_NE(Single("select pg_backend_pid()"), backend);
}

TEST_F(PostgresPoolTest, ConnectionStringsThatDifferOnlyInTheUserNeverShare) {
  ASSERT_TRUE(postgres_->Execute(
      "do $$ begin if not exists (select from pg_roles where rolname = 'other') then "
      "create role other login password 'other-secret'; end if; end $$; "
      "grant connect on database tessaly to other;"));
  std::string other = postgres_->ConnectionString();
  const std::size_t user = other.find(";Uid=");
  other = other.substr(0, user) + ";Uid=other;Pwd=other-secret" +
          other.substr(other.find(';', other.find(";Pwd=") + 1));
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(Single("select current_user::text"), "BSTR:tessaly");
    EXPECT_EQ(Single("select current_user::text", other), "BSTR:other");
  }
}

TEST_F(PostgresPoolTest, IdleConnectionsCloseOnTime) {
  database_->SetPoolSettings({.idle_seconds = 1, .max_idle = 64, .drivers = {}});
  ASSERT_TRUE(Query("select 1").ok);
  ASSERT_EQ(OtherBackends(), 1);
  EXPECT_EQ(OtherBackendsAfterClosing(0), 0);
}

// Many requests at once keep no more than the idle limit open afterwards, and lowering the
// limit closes the surplus at once.
TEST_F(PostgresPoolTest, IdleLimitBoundsTheConnectionsKept) {
  constexpr int kThreads = 12;
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 4, .drivers = {}});
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 10; ++round) {
        if (Query("select 42").rows == Rows{{"I4:42"}}) ++good;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * 10);
  EXPECT_LE(database_->GetPoolCounters().idle, 4u);
  EXPECT_LE(OtherBackendsAfterClosing(4), 4);
  database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 1, .drivers = {}});
  EXPECT_LE(OtherBackendsAfterClosing(1), 1);  // one kept, the others closed
}

// A driver without a known reset is pooled only when the operator lists it.
TEST_F(PostgresPoolTest, OnlyTheListedDriversArePooled) {
  database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 64, .drivers = {"libmaodbc.so"}});
  const std::string first = Single("select pg_backend_pid()");
  EXPECT_NE(Single("select pg_backend_pid()"), first);
  database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 64, .drivers = {"psqlodbcw.so"}});
  const std::string kept = Single("select pg_backend_pid()");
  EXPECT_EQ(Single("select pg_backend_pid()"), kept);
}

class MariaDbPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
    ASSERT_TRUE(server_.started());
    database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 64, .drivers = {}});
  }
  void TearDown() override { database_->SetPoolSettings({}); }
  // With several statements in one request (the driver's multi-statement option).
  QueryResult Query(const std::string& sql) {
    return RunQuery(*database_, server_.ConnectionString() + ";OPTION=67108864", sql);
  }

  MariaDbServer server_;
  std::unique_ptr<platform::Database> database_ = platform::CreateOdbcDatabase();
};

// The MariaDB driver has no working session reset: by default its connections are not
// pooled, so nothing one request leaves reaches the next. Listed by the operator, they are,
// and then what the session holds survives (what the README warns of), but never an open
// transaction's rows.
TEST_F(MariaDbPoolTest, PooledOnlyWhenListedAndThenOnlyTransactionsEnd) {
  ASSERT_TRUE(server_.Execute("create table kept (x int) engine=InnoDB;"));
  const QueryResult mark = Query("set @mark = 'dirty'");
  ASSERT_TRUE(mark.ok) << ::testing::PrintToString(mark.errors);
  EXPECT_EQ(Query("select @mark").rows, (Rows{{"NULL"}}));
  EXPECT_NE(Query("select connection_id()").rows, Query("select connection_id()").rows);

  database_->SetPoolSettings({.idle_seconds = 60, .max_idle = 64, .drivers = {"libmaodbc.so"}});
  const Rows connection = Query("select connection_id()").rows;
  ASSERT_TRUE(Query("set @mark = 'dirty'").ok);
  EXPECT_EQ(Query("select @mark").rows, (Rows{{"BSTR:dirty"}}));
  EXPECT_EQ(Query("select connection_id()").rows, connection);
  ASSERT_TRUE(Query("start transaction; insert into kept values (1)").ok);
  EXPECT_THAT(Query("select count(*) from kept").rows[0][0], ::testing::EndsWith(":0"));
}

}  // namespace
}  // namespace tessaly::testing
