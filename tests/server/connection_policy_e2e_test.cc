// The connection policy against the real server and drivers: hostile connection strings and
// SQL get their failure document, load nothing, write nothing, and leave the server serving;
// the strings of every real driver still work; the policy's settings apply at the next
// connection.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr char kMarkerLibrary[] = TESSALY_MARKER_LIBRARY;
constexpr std::string_view kFailureStart =
    "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>";

std::string Ask(std::uint16_t port, const std::string& connection_string,
                const std::string& sql = "select 1 as n") {
  return Exchange(port, RequestDocument(connection_string, sql)).answer;
}

// The log files psqlODBC left in /tmp (it writes there whatever TMPDIR says) for the server
// process `pid`: "psqlodbc_<program>_<user><pid>.log". The whole name is compared: a
// suffix of digits alone would also match another process whose pid ends in the same ones.
std::vector<std::string> PostgresLogsOf(pid_t pid) {
  const passwd* user = getpwuid(geteuid());
  const std::string expected =
      "psqlodbc_tessaly_" + std::string(user ? user->pw_name : "") + std::to_string(pid) + ".log";
  std::vector<std::string> logs;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
    if (entry.path().filename() == expected) logs.push_back(expected);
  }
  return logs;
}

class ConnectionPolicyE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TessalyServerOptions options = GatewayOptions();
    options.settings["DebugLevel"] = "2";
    options.environment["TESSALY_TEST_MARKER"] = marker_;
    server_.emplace(options);
    ASSERT_TRUE(server_->Start());
  }

  TempDir scratch_;
  const std::string marker_ = scratch_.File("loaded");
  const std::string sqlite_ = SqliteConnectionString(scratch_);
  std::optional<TessalyServer> server_;
};

// The marker library really announces itself, so a missing marker means it was not loaded.
TEST_F(ConnectionPolicyE2eTest, TheMarkerLibraryAnnouncesBeingLoaded) {
  TempDir folder;
  ScopedEnv marker("TESSALY_TEST_MARKER", folder.File("loaded"));
  void* library = dlopen(kMarkerLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(std::filesystem::exists(folder.File("loaded")));
  dlclose(library);
}

TEST_F(ConnectionPolicyE2eTest, HostileRequestsAreRefusedAndLoadOrWriteNothing) {
  const std::string library = kMarkerLibrary;
  const std::string trace = scratch_.File("trace.txt");
  const std::string saved = scratch_.File("saved.dsn");
  const std::string database = scratch_.File("gateway.db");
  const struct {
    std::string connection_string;
    std::string sql;
    std::string refusal;
  } cases[] = {
      {"DRIVER=" + library, "select 1", "key DRIVER names a library by its path"},
      {"DRIVER={" + library + "};Database=" + database, "select 1", "key DRIVER names a library"},
      {"DRIVER={SQLite3};SETUP=" + library, "select 1", "key SETUP names a library"},
      {sqlite_ + ";LoadExt=" + library, "select 1", "key LoadExt loads"},
      {sqlite_, "select load_extension('" + library + "')", "SQL refused: the function"},
      {sqlite_, "SELECT Load_Extension('" + library + "', 'sqlite3_extension_init')",
       "SQL refused: the function"},
      {"DSN=x;PWD={a;DRIVER=" + library + "}", "select 1", "key DRIVER names a library"},
      {sqlite_ + ";Tracefile=" + trace, "select 1", "key Tracefile writes"},
      {"DRIVER={SQLite3};Database={" + database + ";tracefile=" + trace + "}", "select 1",
       "key Tracefile writes"},
      {sqlite_ + ";SAVEFILE=" + saved, "select 1", "key SAVEFILE writes"},
      {"FILEDSN=" + saved, "select 1", "key FILEDSN reads"},
      {"DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Debug=1;CommLog=1", "select 1",
       "key Debug writes"},
      {"DRIVER={" + std::string(1001, 'x') + "}", "select 1", "key DRIVER is longer than 255"},
      {"DSN=" + std::string(1001, 'x'), "select 1", "key DSN is longer than 255"},
      {"DRIVER={SQLite3", "select 1", "does not parse"},
  };
  for (const auto& c : cases) {
    const std::string answer = Ask(server_->port(), c.connection_string, c.sql);
    EXPECT_THAT(answer, StartsWith(kFailureStart)) << c.connection_string;
    EXPECT_THAT(answer, HasSubstr(c.refusal)) << c.connection_string;
    EXPECT_TRUE(ServerAnswers(server_->port(), sqlite_)) << "after " << c.connection_string;
  }
  // Nothing but the database: a driver that read a key out of a braced value would have
  // written "trace.txt}", the rest of the value being the name.
  std::vector<std::string> written;
  for (const auto& entry : std::filesystem::directory_iterator(scratch_.path())) {
    written.push_back(entry.path().filename().string());
  }
  EXPECT_THAT(written, ::testing::UnorderedElementsAre("gateway.db")) << "marker " << marker_;
  EXPECT_TRUE(server_->Running());
  // The events name keys, never the values of the requests.
  for (const std::string& text : server_->EventTexts("Tessaly")) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(library))) << text;
    EXPECT_THAT(text, ::testing::Not(HasSubstr(trace))) << text;
  }
  EXPECT_TRUE(server_->WaitForEvent(
      "ExecuteSQL reports Connection refused: key Tracefile writes a trace file on the server"));
}

TEST_F(ConnectionPolicyE2eTest, TheSettingsApplyAtTheNextConnection) {
  server_->SetSetting("Drivers.Allow", "PostgreSQL Unicode");
  EXPECT_THAT(Ask(server_->port(), sqlite_),
              HasSubstr("Connection refused: key DRIVER names a driver outside the setting "
                        "Drivers.Allow"));
  server_->SetSetting("Drivers.Allow", "sqlite3");
  EXPECT_TRUE(ServerAnswers(server_->port(), sqlite_));

  server_->SetSetting("ConnectionString.Deny", "Timeout");
  EXPECT_THAT(Ask(server_->port(), sqlite_ + ";Timeout=100"),
              HasSubstr("Connection refused: key Timeout is refused by the setting "
                        "ConnectionString.Deny"));
  server_->SetSetting("ConnectionString.Deny", std::nullopt);
  EXPECT_EQ(Ask(server_->port(), sqlite_ + ";Timeout=100"), OneValueAnswer("n", "1"));
}

// The tests' odbcinst.ini switches psqlODBC's logs off (cmake/TessalyHelpers.cmake); the
// server adds CommLog=0;Debug=0 to every psqlODBC string, and refuses the keys themselves.
TEST_F(ConnectionPolicyE2eTest, PostgreSqlStillWorksAndLeavesNoLogBehind) {
  if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  PostgresServer postgres;
  ASSERT_TRUE(postgres.started());
  EXPECT_TRUE(ServerAnswers(server_->port(), postgres.ConnectionString()));
  EXPECT_THAT(Ask(server_->port(), postgres.ConnectionString() + ";CommLog=1"),
              HasSubstr("Connection refused: key CommLog writes communication logs"));
  EXPECT_EQ(server_->Stop(), 0);
  EXPECT_THAT(PostgresLogsOf(server_->pid()), ::testing::IsEmpty());
}

TEST(ConnectionPolicyMariaDbTest, MariaDbStillWorks) {
  if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
  MariaDbServer mariadb;
  ASSERT_TRUE(mariadb.started());
  TessalyServerOptions options = GatewayOptions();
  TessalyServer server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(ServerAnswers(server.port(), mariadb.ConnectionString()));
  EXPECT_THAT(Ask(server.port(), mariadb.ConnectionString() + ";PLUGIN_DIR=/tmp"),
              HasSubstr("Connection refused: key PLUGIN_DIR loads client plugins"));
  EXPECT_THAT(Ask(server.port(), mariadb.ConnectionString() + ";OPTION=4"),
              HasSubstr("Connection refused: key OPTION switches the driver's trace file on"));
}

// The MariaDB client library sends the database server any file of the gateway's machine that
// a LOCAL INFILE statement names; the driver cannot switch that off, so none may run, nor
// reach the database server by dynamic SQL, nor may the driver read the server's option files.
TEST(ConnectionPolicyMariaDbTest, NoFileOfTheServersMachineArrivesInTheDatabase) {
  if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
  MariaDbServer mariadb;
  ASSERT_TRUE(mariadb.started());
  ASSERT_TRUE(mariadb.Execute(
      "create table t (line text); create procedure load_from(name text) execute immediate "
      "concat('LOAD DATA LOC', 'AL INFILE ''', name, ''' INTO TABLE t')"));
  TempDir folder;
  const std::string secret = folder.File("secret.txt");
  std::ofstream(secret) << "secret line\n";
  TessalyServer server(GatewayOptions());
  ASSERT_TRUE(server.Start());
  const std::string connection = mariadb.ConnectionString();
  const std::string load = "LOAD DATA LOCAL INFILE '" + secret + "' INTO TABLE t";
  const std::string refusal = "SQL refused: LOCAL INFILE makes the driver send a file";
  const struct {
    std::string connection_string;
    std::string sql;
    std::string failure;
  } cases[] = {
      {connection, load, refusal},
      {connection, "load xml concurrent local\n infile '" + secret + "' into table t", refusal},
      {connection, "LOAD DATA /*!50000 LOCAL */ INFILE '" + secret + "' INTO TABLE t", refusal},
      {connection + ";OPTION=67108864",
       "select 1; LOAD DATA LOCAL -- \nINFILE '" + secret + "' INTO TABLE t", refusal},
      // The driver prepares dynamic SQL, and the database server refuses LOAD in it.
      {connection,
       "EXECUTE IMMEDIATE CONCAT('LOAD DATA LOC', 'AL INFILE ''" + secret + "'' INTO TABLE t')",
       "not supported in the prepared statement protocol"},
      // The client library sends no file for a LOAD that a stored routine runs.
      {connection, "CALL load_from('" + secret + "')", "Load data local infile forbidden"},
      {connection + ";USE_MYCNF=1", "select 1", "key USE_MYCNF makes the driver read"},
      {connection + ";OPTION=65536", "select 1", "key OPTION switches"},
  };
  for (const auto& c : cases) {
    const std::string answer = Ask(server.port(), c.connection_string, c.sql);
    EXPECT_THAT(answer, StartsWith(kFailureStart)) << c.sql;
    EXPECT_THAT(answer, HasSubstr(c.failure)) << c.sql;
  }
  EXPECT_EQ(Ask(server.port(), connection, "select count(*) as n from t"),
            OneValueAnswer("n", "0"));
}

}  // namespace
}  // namespace tessaly::testing
