// The helpers that give tests a real database: they must create, fill and end it.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/database_tool.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/quiet_odbc_config.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::testing {
namespace {

// Starts a Server in a child process that then ends without running destructors, as a
// crashed test does; gives the server's port (0 when it did not start).
template <typename Server>
std::uint16_t PortOfAServerWhoseProcessDied() {
  int port_pipe[2];
  if (pipe(port_pipe) != 0) return 0;
  pid_t child = fork();
  if (child == 0) {
    Server server;
    const std::uint16_t port = server.started() ? server.port() : 0;
    (void)!write(port_pipe[1], &port, sizeof port);
    _exit(0);  // no destructors
  }
  close(port_pipe[1]);
  std::uint16_t port = 0;
  if (read(port_pipe[0], &port, sizeof port) != static_cast<ssize_t>(sizeof port)) port = 0;
  close(port_pipe[0]);
  waitpid(child, nullptr, 0);
  return port;
}

// Whether `holds` becomes true within ten seconds, asked every 100 ms.
template <typename Condition>
bool BecomesTrue(Condition holds) {
  for (int i = 0; i < 100; ++i) {
    if (holds()) return true;
    usleep(100 * 1000);
  }
  return holds();
}

bool LoopbackPortAccepts(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool accepted =
      fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (fd >= 0) close(fd);
  return accepted;
}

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
  const std::uint16_t port = PortOfAServerWhoseProcessDied<PostgresServer>();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(BecomesTrue([port] {
    return RunTool({"pg_isready", "-q", "-h", "127.0.0.1", "-p", std::to_string(port)}).exit_code !=
           0;
  }));
}

TEST(QuietOdbcConfigurationTest, SwitchesEveryDriverLogOffAndKeepsTheRest) {
  EXPECT_EQ(WithoutDriverLogs("[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=1\nCommLog=1\n"
                              "  commlog = yes\nCommLogs=1\nDescription=Debug=1\n"),
            "[PostgreSQL Unicode]\nDriver=psqlodbcw.so\nDebug=0\nCommLog=0\n"
            "  commlog =0\nCommLogs=1\nDescription=Debug=1\n");
  const char* before = std::getenv("ODBCSYSINI");
  {
    QuietOdbcConfiguration quiet;
    EXPECT_EQ(std::getenv("ODBCSYSINI"), quiet.folder());
    EXPECT_EQ(ReadFile(quiet.folder() + "/odbcinst.ini"), WithoutDriverLogs(DriverListInForce()));
  }
  EXPECT_EQ(std::getenv("ODBCSYSINI") == nullptr, before == nullptr);
}

TEST(MariaDbServerTest, StartsAcceptsSqlRegistersItsDriverAndStops) {
  if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
  // Registered before anything used the driver manager, with the system's drivers kept.
  const std::string folder = MariaDbServer::OdbcSysIni();
  ASSERT_NE(std::getenv("ODBCSYSINI"), nullptr);
  EXPECT_EQ(std::getenv("ODBCSYSINI"), folder);
  const std::string drivers = ReadFile(folder + "/odbcinst.ini");
  EXPECT_NE(drivers.find(std::string("[") + MariaDbServer::kDriverName + "]\nDriver=/"),
            std::string::npos);
  EXPECT_NE(drivers.find("[SQLite3]"), std::string::npos) << drivers;
  EXPECT_EQ(drivers, WithoutDriverLogs(drivers)) << "a driver would leave logs behind";
  std::uint16_t port;
  {
    MariaDbServer db;
    ASSERT_TRUE(db.started());
    port = db.port();
    EXPECT_TRUE(db.Execute("create table t (id int); insert into t values (1);"));
    EXPECT_TRUE(LoopbackPortAccepts(port));
    EXPECT_NE(db.ConnectionString().find(";Port=" + std::to_string(port) + ";"), std::string::npos);
  }
  EXPECT_FALSE(LoopbackPortAccepts(port));
}

// A test process that dies without its destructors must not leave the server running.
TEST(MariaDbServerTest, StopsWhenTheTestProcessDies) {
  if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
  const std::uint16_t port = PortOfAServerWhoseProcessDied<MariaDbServer>();
  ASSERT_NE(port, 0);
  EXPECT_TRUE(BecomesTrue([port] { return !LoopbackPortAccepts(port); }));
}

}  // namespace
}  // namespace tessaly::testing
