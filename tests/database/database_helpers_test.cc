// The helpers that give tests a real database: they must create, fill and end it.

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/database_tool.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::testing {
namespace {

TEST(DatabaseToolTest, GathersOutputAndExitCode) {
  ToolResult echo = RunTool({"sh", "-c", "cat; echo err >&2; exit 3"}, "in\n");
  EXPECT_EQ(echo.exit_code, 3);
  EXPECT_EQ(echo.output, "in\nerr\n");
  EXPECT_EQ(RunTool({"/nonexistent/tool"}).exit_code, 127);
  EXPECT_EQ(RunTool({"sleep", "10"}, "", std::chrono::milliseconds(200)).exit_code, -1);
  // A tool that ends without reading its input must not take the caller down.
  EXPECT_EQ(RunTool({"true"}, std::string(1 << 20, 'x')).exit_code, 0);
}

TEST(SqliteDatabaseTest, CreatesFileAndRunsSql) {
  std::string path;
  {
    SqliteDatabase db("create table t (id integer); insert into t values (1);");
    path = db.path();
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(db.ConnectionString(), "DRIVER={SQLite3};Database=" + path);
    EXPECT_TRUE(db.Execute("insert into t values (2);"));
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(PostgresServerTest, StartsAcceptsSqlAndStops) {
  if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  std::uint16_t port;
  {
    PostgresServer pg;
    ASSERT_TRUE(pg.started());
    port = pg.port();
    EXPECT_TRUE(pg.Execute("create table t (id int); insert into t values (1);"));
    EXPECT_NE(pg.ConnectionString().find(";Port=" + std::to_string(port) + ";"), std::string::npos);
  }
  // Stopped: nothing accepts on the port any more.
  EXPECT_NE(RunTool({"pg_isready", "-h", "127.0.0.1", "-p", std::to_string(port)}).exit_code, 0);
}

}  // namespace
}  // namespace tessaly::testing
