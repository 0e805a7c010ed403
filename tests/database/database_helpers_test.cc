// The helpers that give tests a real database: they must create, fill and end it.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A test process that dies without its destructors must not leave the cluster running.
TEST(PostgresServerTest, StopsWhenTheTestProcessDies) {
  if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  int port_pipe[2];
  ASSERT_EQ(pipe(port_pipe), 0);
  pid_t child = fork();
  if (child == 0) {
    PostgresServer pg;
    const std::uint16_t port = pg.started() ? pg.port() : 0;
    (void)!write(port_pipe[1], &port, sizeof port);
    _exit(0);  // no destructors
  }
  close(port_pipe[1]);
  std::uint16_t port = 0;
  ASSERT_EQ(read(port_pipe[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
  close(port_pipe[0]);
  waitpid(child, nullptr, 0);
  ASSERT_NE(port, 0);
  bool stopped = false;
  for (int i = 0; i < 100 && !stopped; ++i) {
    stopped =
        RunTool({"pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)}).exit_code != 0;
    if (!stopped) usleep(100 * 1000);
  }
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace tessaly::testing
