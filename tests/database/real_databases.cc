/*
 * Prepares the chosen backend for each test and sends the test's SQL to it. SetUp picks the
 * backend from the test parameter and stores its connection string. Execute then passes statements
 * to that backend's own helper, while Query goes through the ODBC binding. The SQLite file lives
 * for one test; the servers sit in static pointers, are started by the first test that needs them
 * and are emptied before each later one.
 */
#include "tests/database/real_databases.h"

#include "platform/odbc/odbc_database.h"

namespace tessaly::testing {

std::unique_ptr<PostgresServer> RealDatabaseTest::postgres_;
std::unique_ptr<MariaDbServer> RealDatabaseTest::mariadb_;

// GoogleTest appends this to the test's name, so it may hold only letters, digits and underscores.
std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  switch (info.param) {
    case Backend::kSqlite:
      return "SQLite";
    case Backend::kPostgres:
      return "PostgreSQL";
    case Backend::kMariaDb:
      return "MariaDB";
  }
  return "unknown";
}

// Clearing the pointers also lets a later suite start its own server, since SetUp creates one only
// when the pointer is null.
void RealDatabaseTest::TearDownTestSuite() {
  postgres_.reset();
  mariadb_.reset();
}

void RealDatabaseTest::SetUp() {
  database_ = platform::CreateOdbcDatabase();
  if (GetParam() == Backend::kSqlite) {
    sqlite_ = std::make_unique<SqliteDatabase>();
    connection_string_ = sqlite_->ConnectionString();
    return;
  }
  if (GetParam() == Backend::kMariaDb) {
    if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
    if (!mariadb_) mariadb_ = std::make_unique<MariaDbServer>();
    // A server that failed to start stays in the pointer, so later tests fail here too instead of
    // trying another start.
    ASSERT_TRUE(mariadb_->started());
    // Each test starts from an empty database.
    ASSERT_TRUE(
        mariadb_->Execute("drop database tessaly; create database tessaly character set utf8mb4;"));
    connection_string_ = mariadb_->ConnectionString();
    return;
  }
  if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  if (!postgres_) postgres_ = std::make_unique<PostgresServer>();
  ASSERT_TRUE(postgres_->started());
  // Each test starts from an empty schema.
  ASSERT_TRUE(postgres_->Execute("drop schema public cascade; create schema public;"));
  connection_string_ = postgres_->ConnectionString();
}

void RealDatabaseTest::TearDown() { sqlite_.reset(); }

bool RealDatabaseTest::Execute(const std::string& sql) {
  switch (GetParam()) {
    case Backend::kSqlite:
      return sqlite_->Execute(sql);
    case Backend::kPostgres:
      return postgres_->Execute(sql);
    case Backend::kMariaDb:
      return mariadb_->Execute(sql);
  }
  return false;
}

QueryResult RealDatabaseTest::Query(const std::string& sql, std::int32_t timeout_seconds) {
  QueryResult result = RunQuery(*database_, connection_string_, sql, timeout_seconds);
  // A query's records handed one value at a time are the same values, whatever form each
  // takes (run again only for a query: a statement without rows may change the data).
  if (result.ok && result.state == platform::kStateOpen) {
    const QueryResult handed = ReadQuery(*database_, connection_string_, sql, timeout_seconds);
    // These checks do not stop the test: the caller still gets the first run's result.
    EXPECT_TRUE(handed.ok) << sql;
    EXPECT_EQ(handed.rows, result.rows) << sql;
  }
  return result;
}

std::unique_ptr<PostgresServer> PostgresSuiteTest::postgres_;

void PostgresSuiteTest::SetUpTestSuite() {
  // A pointer left null here is what tells SetUp to skip.
  if (PostgresServer::Available()) postgres_ = std::make_unique<PostgresServer>();
}

void PostgresSuiteTest::TearDownTestSuite() { postgres_.reset(); }

void PostgresSuiteTest::SetUp() {
  if (!postgres_) GTEST_SKIP() << "PostgreSQL is not installed";
  ASSERT_TRUE(postgres_->started());
}

}  // namespace tessaly::testing
