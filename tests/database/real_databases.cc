#include "tests/database/real_databases.h"

namespace tessaly::testing {

std::unique_ptr<PostgresServer> RealDatabaseTest::postgres_;

std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSqlite ? "SQLite" : "PostgreSQL";
}

void RealDatabaseTest::TearDownTestSuite() { postgres_.reset(); }

void RealDatabaseTest::SetUp() {
  database_ = platform::CreateOdbcDatabase();
  if (GetParam() == Backend::kSqlite) {
    sqlite_ = std::make_unique<SqliteDatabase>();
    connection_string_ = sqlite_->ConnectionString();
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
  return GetParam() == Backend::kSqlite ? sqlite_->Execute(sql) : postgres_->Execute(sql);
}

QueryResult RealDatabaseTest::Query(const std::string& sql, std::int32_t timeout_seconds) {
  return RunQuery(*database_, connection_string_, sql, timeout_seconds);
}

std::unique_ptr<PostgresServer> PostgresSuiteTest::postgres_;

void PostgresSuiteTest::SetUpTestSuite() {
  if (PostgresServer::Available()) postgres_ = std::make_unique<PostgresServer>();
}

void PostgresSuiteTest::TearDownTestSuite() { postgres_.reset(); }

void PostgresSuiteTest::SetUp() {
  if (!postgres_) GTEST_SKIP() << "PostgreSQL is not installed";
  ASSERT_TRUE(postgres_->started());
}

}  // namespace tessaly::testing
