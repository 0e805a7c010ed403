#pragma once

// A test fixture parameterised by the real database it runs against: a fresh SQLite file per
// test, or a fresh database in one PostgreSQL cluster shared by the test suite.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/database/database.h"
#include "tests/database/database_client.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::testing {

enum class Backend { kSqlite, kPostgres };

std::string BackendName(const ::testing::TestParamInfo<Backend>& info);

class RealDatabaseTest : public ::testing::TestWithParam<Backend> {
 protected:
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Runs setup SQL with the database's own tool.
  bool Execute(const std::string& sql);
  QueryResult Query(const std::string& sql, std::int32_t timeout_seconds = 15);
  const std::string& connection_string() const { return connection_string_; }
  platform::Database& database() { return *database_; }

 private:
  static std::unique_ptr<PostgresServer> postgres_;
  std::unique_ptr<SqliteDatabase> sqlite_;
  std::unique_ptr<platform::Database> database_;
  std::string connection_string_;
};

}  // namespace tessaly::testing
