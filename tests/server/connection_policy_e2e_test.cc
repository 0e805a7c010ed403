// The connection policy against the real server and drivers: hostile connection strings and
// SQL get their failure document, load nothing, read or write no file of the server's machine,
// and leave the server serving; the strings of every real driver still work, by DRIVER and by
// a DSN that Drivers.Allow names; the policy's settings apply at the next connection.

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/file_requesting_mariadb.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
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

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    names.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  return names;
}

// `connection_string` with its leading DRIVER={...} replaced by DSN=<source>.
std::string ThroughDataSource(const std::string& connection_string, const std::string& source) {
  return "DSN=" + source + connection_string.substr(connection_string.find(';'));
}

// The text of `connection_string` between "DRIVER={" and "}".
std::string DriverNameOf(const std::string& connection_string) {
  const std::size_t start = connection_string.find('{') + 1;
  return connection_string.substr(start, connection_string.find('}') - start);
}

// The real database servers, started once for the suite (skipped where not installed).
class Databases {
 public:
  Databases() {
    if (PostgresServer::Available()) postgres.emplace();
    if (MariaDbServer::Available()) mariadb.emplace();
  }
  std::optional<PostgresServer> postgres;
  std::optional<MariaDbServer> mariadb;
};

// A gateway with a home folder and a user odbc.ini of its own: data sources of the three
// drivers, and a home where a driver would write a trace or read option files. The marker
// library announces in `marker_` whether anything loaded it.
class ConnectionPolicyE2eTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { databases_ = new Databases(); }
  static void TearDownTestSuite() {
    delete databases_;
    databases_ = nullptr;
  }

  void SetUp() override {
    std::filesystem::create_directories(home_);
    std::ofstream sources(odbc_ini_);
    EmptySqliteDatabase(scratch_.File("shop.db"));
    sources << "[shop]\nDriver=SQLite3\nDatabase=" << scratch_.File("shop.db") << "\n";
    if (postgres())
      sources << "[reports]\nDriver=" << DriverNameOf(postgres()->ConnectionString()) << "\n";
    if (mariadb())
      sources << "[sales]\nDriver=" << DriverNameOf(mariadb()->ConnectionString()) << "\n";
    sources.close();
    TessalyServerOptions options = GatewayOptions();
    options.settings["DebugLevel"] = "2";
    options.environment["TESSALY_TEST_MARKER"] = marker_;
    options.environment["ODBCINI"] = odbc_ini_;
    options.environment["HOME"] = home_;
    server_.emplace(options);
    ASSERT_TRUE(server_->Start());
  }

  static const PostgresServer* postgres() {
    return databases_->postgres && databases_->postgres->started() ? &*databases_->postgres
                                                                   : nullptr;
  }
  static const MariaDbServer* mariadb() {
    return databases_->mariadb && databases_->mariadb->started() ? &*databases_->mariadb : nullptr;
  }

  struct HostileCase {
    std::string connection_string;
    std::string sql;
    std::string failure;  // a part of the failure document's text
  };

  // Every case gets a failure document with its text, the server answers after each, nothing
  // loads the marker library or writes into the server's home, and no event shows the values
  // named in `secrets`.
  void ExpectRefused(const std::vector<HostileCase>& cases,
                     const std::vector<std::string>& secrets) {
    const std::vector<std::string> home_before = FilesIn(home_);
    for (const HostileCase& c : cases) {
      const std::string answer = Ask(server_->port(), c.connection_string, c.sql);
      EXPECT_THAT(answer, StartsWith(kFailureStart)) << c.connection_string << " / " << c.sql;
      EXPECT_THAT(answer, HasSubstr(c.failure)) << c.connection_string << " / " << c.sql;
      EXPECT_TRUE(ServerAnswers(server_->port(), sqlite_)) << "after " << c.connection_string;
    }
    EXPECT_TRUE(server_->Running());
    EXPECT_FALSE(std::filesystem::exists(marker_)) << "the marker library was loaded";
    EXPECT_EQ(FilesIn(home_), home_before) << "a driver wrote into the server's home";
    for (const std::string& text : server_->EventTexts("Tessaly")) {
      for (const std::string& secret : secrets) {
        EXPECT_THAT(text, ::testing::Not(HasSubstr(secret))) << text;
      }
    }
  }

  static Databases* databases_;
  TempDir scratch_;
  const std::string marker_ = scratch_.File("loaded");
  const std::string home_ = scratch_.File("home");
  const std::string odbc_ini_ = scratch_.File("odbc.ini");
  const std::string sqlite_ = SqliteConnectionString(scratch_);
  std::optional<TessalyServer> server_;
};

Databases* ConnectionPolicyE2eTest::databases_ = nullptr;

// The marker library really announces itself, so a missing marker means it was not loaded.
TEST_F(ConnectionPolicyE2eTest, TheMarkerLibraryAnnouncesBeingLoaded) {
  TempDir folder;
  ScopedEnv marker("TESSALY_TEST_MARKER", folder.File("loaded"));
  void* library = dlopen(kMarkerLibrary, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  EXPECT_TRUE(std::filesystem::exists(folder.File("loaded")));
  dlclose(library);
}

TEST_F(ConnectionPolicyE2eTest, HostileSqliteRequestsLoadReadAndWriteNothing) {
  const std::string library = kMarkerLibrary;
  const std::string trace = scratch_.File("trace.txt");
  const std::string saved = scratch_.File("saved.dsn");
  const std::string database = scratch_.File("gateway.db");
  const std::string created = scratch_.File("created.db");
  const std::string long_name(1100, 'x');
  const std::string control = "the connection string holds the control character";
  ExpectRefused(
      {
          // Two readers of one text: the driver manager took "\nDRIVER" for DRIVER.
          {"DSN =x;\nDRIVER=" + library, "select 1", control + " 10 at position 8"},
          {"DSN =shop;\rDRIVER={SQLite3};Database=" + database,
           "select load_extension('" + library + "')", control + " 13"},
          {"DSN =x;\vDRIVER={" + long_name + "}", "select 1", control + " 11"},
          {"DSN =x;\fDRIVER=" + library, "select 1", control + " 12"},
          {"DRIVER={" + long_name + "}", "select 1", "key DRIVER is longer than 255"},
          {"DRIVER=" + library, "select 1", "key DRIVER names a library by its path"},
          {"DRIVER={" + library + "};Database=" + database, "select 1", "names a library"},
          {"DRIVER={SQLite3};SETUP=" + library, "select 1", "key SETUP is not one"},
          {sqlite_ + ";LoadExt=" + library, "select 1", "key LoadExt is not one"},
          {sqlite_ + ";JournalMode={wal; select 1}", "select 1", "key JournalMode is not one"},
          {sqlite_, "select load_extension('" + library + "')",
           "SQL refused: it holds the word load_extension"},
          {"DSN=shop", "SELECT Load_Extension('" + library + "', 'sqlite3_extension_init')",
           "SQL refused: it holds the word load_extension"},
          {sqlite_, "select 1 /* load_extension */", "the word load_extension"},
          // The library is built with the two-argument form, which installs a tokenizer from
          // a pointer the SQL gives: the next fts3 table calls through it.
          {sqlite_, "select fts3_tokenizer('simple')", "the word fts3_tokenizer"},
          {sqlite_, "select Fts3_Tokenizer('gateway', x'4141414141414141')",
           "the word fts3_tokenizer"},
          // The library's heap limit is the process's: lowered, it fails every client's SQLite
          // request, which the check after each case would show.
          {sqlite_, "pragma hard_heap_limit = 100000", "the word hard_heap_limit"},
          {sqlite_, "pragma soft_heap_limit = 1", "the word soft_heap_limit"},
          {sqlite_, "pragma temp_store_directory = '" + scratch_.path().string() + "'",
           "the word temp_store_directory"},
          {sqlite_ + ";Tracefile=" + trace, "select 1", "key Tracefile is not one"},
          {"DRIVER={SQLite3};Database={" + database + ";tracefile=" + trace + "}", "select 1",
           "a braced value holds"},
          {"DSN=x;PWD={a;DRIVER=" + library + "}", "select 1", "key DSN names no data source"},
          {sqlite_ + ";SAVEFILE=" + saved, "select 1", "key SAVEFILE is not one"},
          {"FILEDSN=" + saved, "select 1", "names no DRIVER and no DSN"},
          {"DSN=tessaly_undefined", "select 1", "key DSN names no data source defined"},
          {"DSN=shop;DRIVER={SQLite3}", "select 1", "names both a DRIVER and a DSN"},
          {"DSN=shop;dsn=shop", "select 1", "key dsn is given more than once"},
          {"DRIVER={SQLite3", "select 1", "not closed"},
          // A database, attached or not, is opened only where one exists: a path of the
          // client's choosing would otherwise become a new file of the server's machine.
          {"DRIVER={SQLite3};Database=" + created, "select 1", "connect failed"},
          {sqlite_ + ";NoCreat=0", "select 1", "key NoCreat is not one"},
          {sqlite_, "attach '" + created + "' as a", "unable to open database"},
          {sqlite_, "attach 'file:" + created + "?mode=rwc' as a", "access mode not allowed"},
          {sqlite_, "vacuum into '" + created + "'", "the word VACUUM"},
          {sqlite_, "/**/Vacuum/**/main into '" + created + "'", "the word VACUUM"},
      },
      {library, trace});
  // The library still takes a request that needs more memory than the limits above.
  EXPECT_EQ(Ask(server_->port(), sqlite_, "select length(randomblob(200000)) as n"),
            OneValueAnswer("n", "200000"));
  // Nothing but the database: a driver that read a key out of a braced value would have
  // written "trace.txt}", the rest of the value being the name.
  EXPECT_THAT(FilesIn(scratch_.path()),
              ::testing::UnorderedElementsAre("gateway.db", "shop.db", "home", "odbc.ini"));
}

TEST_F(ConnectionPolicyE2eTest, HostilePostgreSqlRequestsLoadAndWriteNothing) {
  if (postgres() == nullptr) GTEST_SKIP() << "PostgreSQL is not installed";
  const std::string pg = postgres()->ConnectionString();
  // The server user's password file and client certificate, which libpq reads when the
  // string sets no password or certificate, for whatever server the client names.
  const std::size_t password_at = pg.find(";Pwd=") + 5;
  const std::string password = pg.substr(password_at, pg.find(';', password_at) - password_at);
  const std::string without_password = pg.substr(0, password_at - 5);
  std::ofstream(home_ + "/.pgpass") << "*:*:*:*:" << password << "\n";
  std::filesystem::permissions(
      home_ + "/.pgpass", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // A host that libpq takes for a unix socket folder (or, left out, its default one) reaches
  // the database as the server's own local user, whom the database may trust.
  const std::string local =
      "DRIVER={PostgreSQL Unicode};Port=" + std::to_string(postgres()->port()) +
      ";Database=tessaly;Uid=tessaly";
  const std::string tcp =
      "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(postgres()->port()) +
      ";Uid=tessaly";
  const std::string not_a_host = "is not a host name or address";
  ExpectRefused(
      {
          {without_password, "select 1", "no password supplied"},
          {local + ";Server=" + postgres()->socket_folder(), "select 1",
           "key Server " + not_a_host},
          {local + ";Servername=" + postgres()->socket_folder(), "select 1", not_a_host},
          {local + ";Server=@tessaly", "select 1", not_a_host},
          {local + ";Server=127.0.0.1," + postgres()->socket_folder(), "select 1", not_a_host},
          {local, "select 1", "names no Server"},
          // The client library would read a host out of a database name that is a connection
          // string or URI, were the name expanded.
          {tcp + ";Database={host=" + postgres()->socket_folder() + " dbname=tessaly}", "select 1",
           "no password supplied"},
          {tcp + ";Database=postgresql:///tessaly?host=" + postgres()->socket_folder(), "select 1",
           "no password supplied"},
          {pg + ";\nDebug=1", "select 1", "control character 10"},
          {pg + ";CommLog=1", "select 1",
           "key CommLog is not one a client may set for the "
           "driver psqlodbcw.so"},
          {pg + ";B2=1", "select 1", "key B2 is not one"},
          {pg + ";Logdir=" + home_, "select 1", "key Logdir is not one"},
          {pg + ";ConnSettings={select 1}", "select 1", "key ConnSettings is not one"},
          {pg + ";pqopt={sslkey=" + std::string(kMarkerLibrary) + "}", "select 1",
           "key pqopt is not one"},
          {ThroughDataSource(pg, "reports") + ";Debug=1", "select 1", "key Debug is not one"},
      },
      {kMarkerLibrary, password});
  EXPECT_EQ(server_->Stop(), 0);
  EXPECT_THAT(PostgresLogsOf(server_->pid()), IsEmpty());
}

// The MariaDB client library sends the database server any file of the gateway's machine that
// a LOCAL INFILE statement names: no such statement may run, no key may run SQL at connect or
// make the driver read the server's option files, load plugins or write a trace.
TEST_F(ConnectionPolicyE2eTest, HostileMariaDbRequestsLoadReadAndWriteNothing) {
  if (mariadb() == nullptr) GTEST_SKIP() << "MariaDB is not installed";
  ASSERT_TRUE(mariadb()->Execute(
      "create table if not exists t (line text); create procedure if not exists read_into_t(name "
      "text) execute immediate concat('LOAD DATA LOC', 'AL INFILE ''', name, ''' INTO TABLE t')"));
  const std::string secret = scratch_.File("secret.txt");
  std::ofstream(secret) << "secret line\n";
  // The server user's option files, which USE_MYCNF or option bit 65536 would read.
  std::ofstream(home_ + "/.my.cnf") << "[client]\npassword=gateway-own-password\n";
  const std::string ma = mariadb()->ConnectionString();
  const std::string without_password = ma.substr(0, ma.find(";Pwd="));
  const std::string infile = "SQL refused: it holds the word INFILE";
  const std::string load = "LOAD DATA LOCAL INFILE '" + secret + "' INTO TABLE t";
  ExpectRefused(
      {
          {ma + ";\nPLUGIN_DIR=" + scratch_.path().string(), "select 1", "control character 10"},
          {ma + ";PLUGIN_DIR=" + scratch_.path().string(), "select 1", "key PLUGIN_DIR is not one"},
          {without_password + ";\nUSE_MYCNF=1", "select 1", "control character 10"},
          {without_password + ";USE_MYCNF=1", "select 1", "key USE_MYCNF is not one"},
          {without_password + ";OPTION=65536", "select 1", "key OPTION sets a bit outside"},
          {ma + ";\nOPTION=4", "select 1", "control character 10"},
          {ma + ";OPTION=4", "select 1", "key OPTION sets a bit outside"},
          {ma + ";SSLKEY=" + secret, "select 1", "key SSLKEY is not one"},
          {ma + ";INITSTMT={" + load + "}", "select 1", "key INITSTMT is not one"},
          {ma, load, infile},
          {ma, "LOAD DATA LOCAL /*M!999999 x*/ INFILE '" + secret + "' INTO TABLE t", infile},
          {ma, "LOAD DATA LOCAL /*!999999 x*/ INFILE '" + secret + "' INTO TABLE t", infile},
          {ma, "load xml concurrent local\n infile '" + secret + "' into table t", infile},
          {ma + ";OPTION=67108864", "select 1; " + load, infile},
          {ThroughDataSource(ma, "sales"), load, infile},
          {ma, "EXECUTE IMMEDIATE CONCAT('LOAD DATA LOC', 'AL INFILE ''" + secret + "''')", infile},
          // The client library sends no file for a LOAD that a stored routine runs.
          {ma, "CALL read_into_t('" + secret + "')", "Load data local infile forbidden"},
      },
      {secret});
  EXPECT_EQ(Ask(server_->port(), ma, "select count(*) as n from t"), OneValueAnswer("n", "0"));
}

// A database server of the client's choosing asks for a file of the gateway's machine in
// answer to every statement: the client library sends it for a statement that begins with
// LOAD, so no such statement may reach the driver, however the SQL hides its start.
TEST_F(ConnectionPolicyE2eTest, AMariaDbServerOfTheClientsChoosingGetsNoFile) {
  const std::string secret = scratch_.File("secret.txt");
  std::ofstream(secret) << "secret line\n";
  const FileRequestingMariaDb database(secret);
  ASSERT_NE(database.port(), 0);
  const std::string ma = database.ConnectionString();
  const std::string load = "SQL refused: it holds the word LOAD";
  ExpectRefused(
      {
          {ma, "LOAD INDEX INTO CACHE t", load},
          {ma, "load", load},
          {ma + ";OPTION=67108864", "select 1; load index into cache t", load},
          {ma + ";OPTION=67108864", "select 1;/* x */load", load},
          {ma, "LOAD DATA LOCAL INFILE '" + secret + "' INTO TABLE t", "the word INFILE"},
          // An honest statement gets the server's request too, and the library refuses it.
          {ma, "select 1", ""},
      },
      {secret});
  EXPECT_EQ(database.Received(), "");
}

// What the tables allow still works on every driver, by DRIVER and by a data source, and with
// Drivers.Allow naming the data sources alone, only they do.
TEST_F(ConnectionPolicyE2eTest, TheAllowedStringsOfEveryDriverStillWork) {
  std::vector<std::string> by_driver = {sqlite_ + ";Timeout=1000;NoTXN=0"};
  std::vector<std::string> by_source = {"DSN=shop;Timeout=1000"};
  if (postgres()) {
    by_driver.push_back(postgres()->ConnectionString() + ";SSLmode=disable;KeepaliveTime=30");
    by_source.push_back(ThroughDataSource(postgres()->ConnectionString(), "reports"));
  }
  if (mariadb()) {
    by_driver.push_back(mariadb()->ConnectionString() + ";OPTION=67108866;CONN_TIMEOUT=5");
    by_source.push_back(ThroughDataSource(mariadb()->ConnectionString(), "sales"));
  }
  for (const std::string& text : by_driver)
    EXPECT_TRUE(ServerAnswers(server_->port(), text)) << text;
  for (const std::string& text : by_source)
    EXPECT_TRUE(ServerAnswers(server_->port(), text)) << text;

  server_->SetSetting("Drivers.Allow", "shop;reports;sales");
  for (const std::string& text : by_source)
    EXPECT_TRUE(ServerAnswers(server_->port(), text)) << text;
  for (const std::string& text : by_driver) {
    EXPECT_THAT(Ask(server_->port(), text),
                HasSubstr("key DRIVER names a driver outside the setting Drivers.Allow"));
  }
  EXPECT_THAT(Ask(server_->port(), "DSN =shop;\nDRIVER={SQLite3};Database=" + scratch_.File("x.db"),
                  "select load_extension('" + std::string(kMarkerLibrary) + "')"),
              HasSubstr("control character 10"));
  EXPECT_THAT(Ask(server_->port(), "DSN=shop",
                  "select load_extension('" + std::string(kMarkerLibrary) + "')"),
              HasSubstr("SQL refused: it holds the word load_extension"));
  EXPECT_FALSE(std::filesystem::exists(marker_));
  if (postgres()) {
    EXPECT_EQ(server_->Stop(), 0);
    EXPECT_THAT(PostgresLogsOf(server_->pid()), IsEmpty());
  }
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

  EXPECT_THAT(Ask(server_->port(), sqlite_ + ";SyncPragma=off"),
              HasSubstr("key SyncPragma is not one a client may set"));
  server_->SetSetting("ConnectionString.AllowKeys", "libsqlite3odbc.so:SyncPragma");
  EXPECT_EQ(Ask(server_->port(), sqlite_ + ";SyncPragma=off"), OneValueAnswer("n", "1"));
}

}  // namespace
}  // namespace tessaly::testing
