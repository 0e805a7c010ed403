#pragma once

// A test fixture parameterised by the real database it runs against: a fresh SQLite file per
// test, or a fresh database in one PostgreSQL cluster or one MariaDB server shared by the test
// suite.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/database/database.h"
#include "platform/odbc/odbc_database.h"
#include "tests/database/database_client.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::testing {

enum class Backend { kSqlite, kPostgres, kMariaDb };

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

class RealDatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Runs setup SQL with the database's own tool.
  bool Execute(const std::string& sql);
  // RunQuery on the test's database; the rows of a query are read by ReadQuery as well, and a
  // difference fails the test.
  QueryResult Query(const std::string& sql, std::int32_t timeout_seconds = 15);
  const std::string& connection_string() const { return connection_string_; }
  platform::Database& database() { return *database_; }

 private:
  static std::unique_ptr<PostgresServer> postgres_;
  static std::unique_ptr<MariaDbServer> mariadb_;
  std::unique_ptr<SqliteDatabase> sqlite_;
  std::unique_ptr<platform::Database> database_;
  std::string connection_string_;
};

// A fixture whose test suite shares one PostgreSQL cluster (postgres_), started before the
// suite's first test and stopped after its last; the tests are skipped where PostgreSQL is
// not installed. database_ is a fresh ODBC binding per test.
class PostgresSuiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static std::unique_ptr<PostgresServer> postgres_;
  std::unique_ptr<platform::Database> database_ = platform::CreateOdbcDatabase();
};

}  // namespace tessaly::testing
