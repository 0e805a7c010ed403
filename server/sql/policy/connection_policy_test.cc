/*
 * Checks the connection policy from outside: each test hands a connection string, and where it
 * matters an SQL text and operator lists, to ApplyConnectionPolicy and compares the decision it
 * returns, apart from one that asks AllowedKeysOf directly. Requests go through Apply, which
 * supplies an in-memory catalog, so no installed driver or ini file is needed. Lists holds the
 * operator's lists as owned strings and turns into the PolicySettings views that the policy takes.
 * The larger tests are tables of cases, where a refusal is compared by part of its text or whole
 * and an accepted request by the string, pairs and library handed on.
 */
#include "server/sql/policy/connection_policy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/settings/settings.h"

namespace tessaly::server::policy {
namespace {

// odbcinst.ini and odbc.ini as a Debian machine with the three drivers has them.
class FakeCatalog final : public platform::DriverCatalog {
 public:
  // Returns the library exactly as the table has it, with its folder if there is one. "Other
  // Driver" gives /opt/other/libother.so here, while the tests expect libother.so in the decision,
  // so dropping the folder is left to the policy.
  std::optional<std::string> DriverLibrary(std::string_view name) const override {
    return Find(drivers_, name);
  }
  // The value is either the name of a registered driver or the path of a library, and the policy
  // has to resolve both. "shop" gives SQLite3, which needs a second look-up in the drivers, while
  // "reports" leads straight to a path.
  std::optional<std::string> DataSourceDriver(std::string_view name) const override {
    return Find(data_sources_, name);
  }

 private:
  // Scans the whole table with SameKey instead of calling map::find, which compares bytes and
  // would miss the spellings the tests use, such as {sqlite3} for SQLite3 or SHOP for shop. If two
  // entries differed only in a way SameKey ignores, the first in map order would win.
  static std::optional<std::string> Find(const std::map<std::string, std::string>& table,
                                         std::string_view name) {
    for (const auto& [key, value] : table) {
      if (SameKey(key, name)) return value;
    }
    return std::nullopt;
  }

  // The last entry belongs to none of the three driver families, so requests for it meet the
  // minimal key table and no forbidden words. It also carries a folder, unlike the others.
  std::map<std::string, std::string> drivers_ = {
      {"SQLite3", "libsqlite3odbc.so"},
      {"PostgreSQL Unicode", "psqlodbcw.so"},
      {"MariaDB Unicode", "libmaodbc.so"},
      {"Other Driver", "/opt/other/libother.so"},
  };
  // "orphan" is defined but its driver is absent from drivers_, which gives the refusal for a data
  // source whose driver is not registered. That differs from the refusal for a DSN that is not
  // defined at all.
  std::map<std::string, std::string> data_sources_ = {
      {"shop", "SQLite3"},
      {"reports", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"},
      {"sales", "MariaDB Unicode"},
      {"orphan", "No Such Driver"},
  };
};

// The policy's lists as a load of the settings' texts holds them.
struct Lists {
  // Starts from "*", so a test that sets only the key lists still admits every driver and data
  // source.
  std::vector<std::string> drivers_allow = SplitSettingsList("*");
  std::vector<std::string> allow_keys;
  std::vector<std::string> deny;

  // Implicit, so that a Lists can be passed wherever Apply expects settings. The result only views
  // this object's vectors and must not outlive it. A temporary such as Allowing("shop") written
  // inside the call is fine, since it lives until the full expression ends; a PolicySettings
  // stored from a temporary would dangle.
  operator PolicySettings() const {
    return {.drivers_allow = drivers_allow,
            .connection_string_allow_keys = allow_keys,
            .connection_string_deny = deny};
  }
};

Lists Allowing(std::string_view drivers_allow) {
  Lists lists;
  lists.drivers_allow = SplitSettingsList(drivers_allow);
  return lists;
}

// Without settings, the default PolicySettings applies: every driver admitted, no extra keys and
// none denied. Taking the settings by value copies the views and not the strings, so the caller's
// Lists must live through the call.
PolicyDecision Apply(std::string_view connection_string, std::string_view sql = "select 1",
                     PolicySettings settings = {}) {
  // Built on the first call and shared by all tests, which is sound because it is const and its
  // look-ups change nothing.
  static const FakeCatalog catalog;
  return ApplyConnectionPolicy(connection_string, sql, settings, catalog);
}

TEST(ConnectionPolicyTest, RefusesWhatCouldLoadCodeReadOrWriteFilesOrOverflow) {
  // Well above the 255 characters allowed for a name, yet far below the 16384 allowed for the
  // whole string, so the refusal has to come from the name's own limit.
  const std::string long_name(1100, 'x');
  // Several cases sit at a boundary. PWD with 8193 characters is one over the value limit in a
  // string of 8214, while 16400 makes the string 16421 long and is refused for that instead.
  // OPTION=67108868 is 67108864 + 4 and fails like a plain 4, whereas 67108867, which is 67108864
  // + 3, is accepted in the test of rebuilt strings. Positions in messages count from 1: the brace
  // in "DRIVER={SQLite3" is at index 7 and reported as 8.
  const struct {
    std::string connection_string;
    std::string refusal;  // a part of the refusal text
  } cases[] = {
      // Two readers of one text: the policy's and the driver manager's must never differ.
      {"DSN =shop;\nDRIVER=/tmp/evil.so", "holds the control character 10"},
      {"DSN =shop;\r\nDRIVER={SQLite3};Database=/tmp/a.db", "holds the control character 13"},
      {"DSN =x;\nDRIVER={" + long_name + "}", "holds the control character 10"},
      {"DRIVER=/tmp/evil.so;Database=/tmp/a.db", "key DRIVER names a library by its path"},
      {"DRIVER={" + long_name + "}", "key DRIVER is longer than 255 characters"},
      {"DSN=" + long_name, "key DSN is longer than 255 characters"},
      {"DRIVER={SQLite3};PWD=" + std::string(8193, 'x'), "key PWD has a value longer than 8192"},
      {"DRIVER={SQLite3};PWD=" + std::string(16400, 'x'), "longer than 16384 characters"},
      {"DRIVER={No Such Driver}", "key DRIVER names no driver registered in odbcinst.ini"},
      {"DSN=no_such_source", "key DSN names no data source defined in odbc.ini"},
      {"DSN=orphan", "key DSN names a data source whose driver is not registered"},
      {"Database=/tmp/a.db", "names no DRIVER and no DSN"},
      {"dsn=   ", "key dsn is empty"},
      {"DRIVER={};Database=/tmp/a.db", "key DRIVER is empty"},
      {"DSN=shop;DRIVER={MariaDB Unicode}", "names both a DRIVER and a DSN"},
      // A key twice, in any spelling: the driver manager takes the last DRIVER.
      {"DRIVER={SQLite3}; driver ={PostgreSQL Unicode}", "key driver is given more than once"},
      {"DSN=shop;dsn=reports", "key dsn is given more than once"},
      // Keys outside the driver's table are refused by name.
      {"FILEDSN=/tmp/x.dsn;DRIVER={SQLite3}", "key FILEDSN is not one a client may set"},
      {"DRIVER={SQLite3};savefile=/tmp/x.dsn", "key savefile is not one"},
      {"DRIVER={SQLite3};SETUP=/tmp/evil.so", "key SETUP is not one"},
      {"DRIVER={SQLite3};Tracefile=/root/.ssh/authorized_keys", "key Tracefile is not one"},
      {"DRIVER={SQLite3};LoadExt=/tmp/evil.so", "key LoadExt is not one"},
      {"DRIVER={SQLite3};JournalMode={wal; select 1}", "key JournalMode is not one"},
      {"DRIVER={PostgreSQL Unicode};Debug=1",
       "key Debug is not one a client may set for the "
       "driver psqlodbcw.so"},
      {"DRIVER={PostgreSQL Unicode};B3=1", "key B3 is not one"},
      // A unix socket folder, the abstract namespace, an empty host, a list with one, none.
      {"DRIVER={PostgreSQL Unicode};Server=/var/run/postgresql", "key Server is not a host"},
      {"DRIVER={PostgreSQL Unicode};servername=@pg", "key servername is not a host"},
      {"DRIVER={PostgreSQL Unicode};Server=", "key Server is not a host"},
      {"DRIVER={PostgreSQL Unicode};Server=h,", "key Server is not a host"},
      {"DRIVER={PostgreSQL Unicode};Port=5432", "names no Server"},
      {"DSN=reports;Server={ /tmp}", "key Server is not a host"},
      {"DRIVER={PostgreSQL Unicode};ConnSettings={set x=1}", "key ConnSettings is not one"},
      {"DRIVER={PostgreSQL Unicode};pqopt={sslkey=engine:key}", "key pqopt is not one"},
      {"DSN=reports;Logdir=/etc", "key Logdir is not one"},
      {"DRIVER={MariaDB Unicode};PLUGIN_DIR=/tmp",
       "key PLUGIN_DIR is not one a client may set "
       "for the driver libmaodbc.so"},
      {"DRIVER={MariaDB Unicode};USE_MYCNF=1", "key USE_MYCNF is not one"},
      {"DRIVER={MariaDB Unicode};INITSTMT={LOAD DATA LOCAL INFILE '/x' INTO TABLE t}",
       "key INITSTMT is not one"},
      {"DSN=sales;SSLKEY=/home/tessaly/.ssh/id_rsa", "key SSLKEY is not one"},
      {"DRIVER={Other Driver};Timeout=5",
       "key Timeout is not one a client may set for the "
       "driver libother.so"},
      // MariaDB's option bits outside the safe mask.
      {"DRIVER={MariaDB Unicode};OPTION=4", "key OPTION sets a bit outside the safe mask"},
      {"DRIVER={MariaDB Unicode};options=67108868", "key options sets a bit"},
      {"DRIVER={MariaDB Unicode};OPTION=65536", "key OPTION sets a bit"},
      {"DRIVER={MariaDB Unicode};OPTION=524288", "key OPTION sets a bit"},
      {"DRIVER={MariaDB Unicode};OPTION=8192", "key OPTION sets a bit"},
      {"DRIVER={MariaDB Unicode};OPTION=4294967296", "key OPTION sets a bit"},
      {"DRIVER={MariaDB Unicode};OPTION=0x4", "key OPTION sets a bit"},
      {"DRIVER={MariaDB Unicode};OPTION=", "key OPTION sets a bit"},
      // A driver that splits at every ";" would read these keys out of the braced value.
      {"DRIVER={SQLite3};Database={/tmp/a.db;tracefile=/tmp/t}", "a braced value holds"},
      {"DRIVER={SQLite3};PWD={x;PWD=y}", "a braced value holds"},
      {"DSN=shop;PWD={x;DRIVER=SQLite3}", "a braced value holds"},
      {"DRIVER={PostgreSQL Unicode};PWD={x;DSN=reports}", "a braced value holds"},
      {"DRIVER={SQLite3", "the connection string has a brace at position 8 not closed"},
  };
  for (const auto& c : cases) {
    const PolicyDecision decision = Apply(c.connection_string);
    // Looks for a part of the message, so the wording around it may change, but the reason may
    // not. Where a request has several faults, the case thereby also fixes which one is reported:
    // "\r\n" must be named by its 13, which comes first.
    EXPECT_NE(decision.refusal.find(c.refusal), std::string::npos)
        << c.connection_string.substr(0, 80) << " -> " << decision.refusal;
    // rfind with position 0 can match only at the start, so this checks the prefix without
    // searching the rest of the text.
    EXPECT_EQ(decision.refusal.rfind("Connection refused: ", 0), 0u) << decision.refusal;
    // A refused request must leave nothing that a caller could pass to a driver by mistake,
    // neither the string nor the pairs.
    EXPECT_TRUE(decision.connection_string.empty());
    EXPECT_TRUE(decision.pairs.empty());
  }
}

TEST(ConnectionPolicyTest, RefusalsNeverShowAValue) {
  // The word s3cret stands in a different place each time: a password, a path, a driver or data
  // source name, an unclosed brace. In {x;s3cret=1} it looks like a key, and refusals do name
  // keys, so the policy must still treat it as part of the value.
  for (const std::string text :
       {"DRIVER={SQLite3};PWD={s3cret;Tracefile=x}", "DRIVER=/s3cret/x.so",
        "DRIVER={SQLite3};PWD=s3cret;LoadExt=s3cret", "DRIVER={s3cret}", "DSN=s3cret;PWD={s3cret",
        "DSN=shop;PWD=s3cret\n", "DSN=shop;PWD={x;s3cret=1}", "DSN=shop;PWD={s3cret}x"}) {
    const PolicyDecision decision = Apply(text, "select 1", Allowing("shop"));
    // Must come before the search below, because an empty refusal holds no s3cret and would pass
    // it without proving anything.
    ASSERT_FALSE(decision.refusal.empty()) << text;
    EXPECT_EQ(decision.refusal.find("s3cret"), std::string::npos) << decision.refusal;
  }
}

// What is passed on is rebuilt from the pairs judged, whatever the client's spelling, with the
// keys that switch psqlODBC's logs off added; and the driver library is the one odbcinst.ini
// gives the DRIVER or odbc.ini the DSN.
TEST(ConnectionPolicyTest, PassesOnTheRebuiltStringOfTheJudgedPairs) {
  // The second case shows most of the rebuilding. Spaces around keys and values go, the client's
  // spelling of the key stays, and {sqlite3} loses braces it does not need. In {a;b}}} the doubled
  // brace stands for one, so the value is a;b} and is braced again because of its semicolon; the
  // empty pairs at the end vanish. DSN=reports passes without a Server, although a DRIVER leading
  // to the same library is refused without one.
  const struct {
    std::string connection_string;
    std::string passed_on;
    std::string library;
  } cases[] = {
      {"DRIVER={SQLite3};Database=/tmp/a.db", "DRIVER=SQLite3;Database=/tmp/a.db;NoCreat=1;",
       "libsqlite3odbc.so"},
      {" driver = {sqlite3} ;Database= /tmp/a.db ;PWD={a;b}}};;",
       "driver=sqlite3;Database=/tmp/a.db;PWD={a;b}}};NoCreat=1;", "libsqlite3odbc.so"},
      {"DSN =shop", "DSN=shop;NoCreat=1;", "libsqlite3odbc.so"},
      {"DRIVER={MariaDB Unicode};Server=127.0.0.1;OPTION=67108867;CHARSET=utf8mb4",
       "DRIVER=MariaDB Unicode;Server=127.0.0.1;OPTION=67108867;CHARSET=utf8mb4;", "libmaodbc.so"},
      {"DSN=sales;UID=u;PWD={p w}", "DSN=sales;UID=u;PWD=p w;", "libmaodbc.so"},
      {"DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;SSLmode=require",
       "DRIVER=PostgreSQL Unicode;Server=127.0.0.1;Port=5432;SSLmode=require;CommLog=0;Debug=0;"
       "pqopt=passfile=/dev/null/none sslcert=/dev/null/none sslkey=/dev/null/none;",
       "psqlodbcw.so"},
      {"DSN=reports;UID=u",
       "DSN=reports;UID=u;CommLog=0;Debug=0;pqopt=passfile=/dev/null/none sslcert=/dev/null/none "
       "sslkey=/dev/null/none;",
       "psqlodbcw.so"},
      {"DRIVER={Other Driver};SERVER=h;Port=1;uid=u;pwd=p;Database=d",
       "DRIVER=Other Driver;SERVER=h;Port=1;uid=u;pwd=p;Database=d;", "libother.so"},
  };
  for (const auto& c : cases) {
    const PolicyDecision decision = Apply(c.connection_string);
    EXPECT_EQ(decision.refusal, "") << c.connection_string;
    EXPECT_EQ(decision.connection_string, c.passed_on);
    EXPECT_EQ(decision.driver_library, c.library) << c.connection_string;
    // Ties the two results together: the pairs must describe the string handed on, including those
    // the server added.
    EXPECT_EQ(decision.connection_string, BuildConnectionString(decision.pairs));
  }
}

TEST(ConnectionPolicyTest, DriversAllowAdmitsOnlyTheListedDriversAndDataSources) {
  // The spaces, the lower case and the trailing semicolon are deliberate: the entries must still
  // match SQLite3 and SHOP, and the empty last entry must admit nothing.
  const Lists only_sqlite = Allowing(" sqlite3 ; shop ;");
  EXPECT_EQ(Apply("DRIVER={SQLite3};Database=/tmp/a.db", "select 1", only_sqlite).refusal, "");
  EXPECT_EQ(Apply("DSN=SHOP", "select 1", only_sqlite).refusal, "");
  // This request also lacks the Server that psqlODBC needs, so the expected text shows that
  // Drivers.Allow is judged before that rule.
  EXPECT_NE(Apply("DRIVER={PostgreSQL Unicode}", "select 1", only_sqlite)
                .refusal.find("key DRIVER names a driver outside the setting Drivers.Allow"),
            std::string::npos);
  EXPECT_NE(Apply("DSN=reports", "select 1", only_sqlite)
                .refusal.find("key DSN names a data source outside the setting Drivers.Allow"),
            std::string::npos);
  // An empty list admits nothing; it does not fall back to "*". In the next line "*" admits shop
  // although it is not the only entry and the other one does not match.
  EXPECT_NE(Apply("DSN=shop", "select 1", Allowing("")).refusal, "");
  EXPECT_EQ(Apply("DSN=shop", "select 1", Allowing("reports;*")).refusal, "");
}

// ConnectionString.AllowKeys widens one library's table, ConnectionString.Deny narrows every
// table, and Deny wins.
TEST(ConnectionPolicyTest, TheOperatorWidensAndNarrowsTheKeyTables) {
  // SSLCA is both allowed and denied, to show which list wins, and its spelling differs between
  // the lists and the request. "bad" has no library and colon, so it must not open a key called
  // bad. BoolsAsChar is granted to psqlodbcw.so alone, which is why the SQLite request for it is
  // refused.
  const Lists settings{
      .allow_keys = SplitSettingsList(" psqlodbcw.so : BoolsAsChar ;libmaodbc.so:SSLCA; bad "),
      .deny = SplitSettingsList("Timeout; sslca")};
  const struct {
    std::string connection_string;
    std::string refusal;
  } cases[] = {
      {"DRIVER={PostgreSQL Unicode};Server=h;boolsaschar=0", ""},
      {"DSN=reports;BoolsAsChar=0", ""},
      {"DRIVER={SQLite3};BoolsAsChar=0", "key BoolsAsChar is not one a client may set"},
      {"DRIVER={SQLite3};Timeout=5",
       "Connection refused: key Timeout is refused by the setting ConnectionString.Deny"},
      {"DRIVER={MariaDB Unicode};SSLCA=/etc/ssl/ca.pem",
       "Connection refused: key SSLCA is refused by the setting ConnectionString.Deny"},
      {"DRIVER={SQLite3};bad=1", "key bad is not one"},
  };
  for (const auto& c : cases) {
    const std::string refusal = Apply(c.connection_string, "select 1", settings).refusal;
    // An empty expectation needs its own comparison: find("") succeeds at position 0 of any text,
    // so the search below would accept every refusal.
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "") << c.connection_string;
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.connection_string << refusal;
    }
  }
}

TEST(ConnectionPolicyTest, TablesKeepTheMinimalKeysForDriversWithoutOne) {
  // Compares the list with its order, and gives the library with a folder to show that only the
  // file name counts.
  EXPECT_EQ(
      AllowedKeysOf("/opt/x/libother.so"),
      (std::vector<std::string_view>{"DRIVER", "DSN", "UID", "PWD", "DATABASE", "SERVER", "PORT"}));
  for (std::string_view library : {"libsqlite3odbc.so", "psqlodbca.so", "libmaodbc.so"}) {
    const std::vector<std::string_view> keys = AllowedKeysOf(library);
    // Exactly one, so a table that lists the key twice fails as well as one that leaves it out.
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "DRIVER"), 1) << library;
    EXPECT_EQ(std::count(keys.begin(), keys.end(), "DSN"), 1) << library;
  }
}

// The word anywhere refuses: in any letter case, inside strings, identifiers and comments of
// every kind, since the database's own reading of comments and quotes is not the policy's.
TEST(ConnectionPolicyTest, RefusesTheForbiddenWordOfTheDriverAnywhereInTheSql) {
  // These texts are compared whole, unlike the connection refusals above, so a change of wording
  // in the policy has to be made here too. They begin with "SQL refused: " and name the word in
  // the policy's spelling, not the request's.
  const std::string load_extension =
      "SQL refused: it holds the word load_extension, which loads a library into the server "
      "with the SQLite driver";
  const std::string infile =
      "SQL refused: it holds the word INFILE, which makes the MariaDB driver send a file of the "
      "server's machine to the database";
  const std::string load =
      "SQL refused: it holds the word LOAD, which at the start of a statement makes the MariaDB "
      "driver send any file of the server's machine that the database server asks for";
  const std::string process_wide =
      ", which changes the SQLite library's state for every connection of the server";
  const std::string sqlite = "DRIVER={SQLite3};Database=/tmp/a.db";
  const std::string mariadb = "DRIVER={MariaDB Unicode};Server=127.0.0.1";
  const std::string postgres = "DRIVER={PostgreSQL Unicode};Server=127.0.0.1";
  // The MariaDB cases fix how the words match. A statement holding both LOAD and INFILE is
  // reported for INFILE. LOAD counts where a word begins, even if the word goes on: loaded_at is
  // refused, while payload, download and x$load pass. 'in file' passes because the letters are not
  // adjacent. Each driver has its own words, so LOAD DATA LOCAL INFILE passes for SQLite, and
  // PostgreSQL accepts text that holds the words of both others.
  const struct {
    std::string connection_string;
    std::string sql;
    std::string refusal;
  } cases[] = {
      {sqlite, "select load_extension('/tmp/evil.so')", load_extension},
      {"DSN=shop", "SELECT \"LOAD_EXTENSION\" ('/tmp/evil.so', 'init')", load_extension},
      {sqlite, "select 1 /* load_Extension */", load_extension},
      {sqlite, "select load_extensio('x')", ""},
      {sqlite, "PRAGMA main.Hard_Heap_Limit = 1",
       "SQL refused: it holds the word hard_heap_limit" + process_wide},
      {sqlite, "pragma temp_store_directory = '/tmp'",
       "SQL refused: it holds the word temp_store_directory" + process_wide},
      {sqlite, "select FTS3_tokenizer('simple')",
       "SQL refused: it holds the word fts3_tokenizer"
       ", which makes the SQLite driver call code at an "
       "address the SQL gives"},
      {sqlite, "LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t", ""},
      {mariadb, "LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t", infile},
      {"DSN=sales", "load xml local infile '/etc/passwd' into table t", infile},
      // A versioned comment the server drops whole, and one it runs.
      {mariadb, "LOAD DATA LOCAL /*M!999999 x*/ INFILE '/etc/passwd' INTO TABLE t", infile},
      {mariadb, "LOAD DATA LOCAL /*!999999 x*/ INFILE '/etc/passwd' INTO TABLE t", infile},
      {mariadb, "LOAD DATA /*!50000 LOCAL */ /*!INFILE*/ '/etc/passwd' INTO TABLE t", infile},
      {mariadb, "LOAD DATA INFILE '/var/lib/mysql-files/x' INTO TABLE t", infile},
      {mariadb, "select 'an infile' as localinfile", infile},
      {mariadb, "select payload, download, x$load, 'in file' from t", ""},
      // Whatever part of the text the driver sends as a statement may begin with the word.
      {mariadb, "LOAD INDEX INTO CACHE t", load},
      {"DSN=sales", "load", load},
      {mariadb, "select 1;load index into cache t", load},
      {mariadb, "/* x */Load index into cache t", load},
      {mariadb, "select loaded_at from t", load},
      {mariadb, "select `load`, '\xc3\xa9load' from t", load},
      {postgres, "select 'LOCAL INFILE', 'load_extension'", ""},
      {"DRIVER={Other Driver}", "select 'LOCAL INFILE', 'load_extension'", ""},
  };
  for (const auto& c : cases) {
    const PolicyDecision decision = Apply(c.connection_string, c.sql);
    EXPECT_EQ(decision.refusal, c.refusal) << c.connection_string << " / " << c.sql;
    // A refusal caused by the SQL withholds the connection string too, even though the string
    // itself was acceptable.
    EXPECT_EQ(decision.connection_string.empty(), !c.refusal.empty());
  }
  // The SQL is judged up to its first NUL, as far as it is handed on.
  EXPECT_EQ(Apply(mariadb, std::string("select 1\0 INFILE", 16)).refusal, "");
}

// The check looks at every character once per word, however long the text.
TEST(ConnectionPolicyTest, TheWordCheckReadsLongTextsThrough) {
  // Repeats a harmless row until the text reaches at least 4 MiB (4194304 bytes). The row holds
  // 'local' and 'in file', near misses that must not be taken for INFILE however often they recur.
  std::string sql = "insert into t values ";
  while (sql.size() < (std::size_t{4} << 20)) sql += "('local', 'in file /* x */'), ";
  const std::string mariadb = "DRIVER={MariaDB Unicode};Server=127.0.0.1";
  EXPECT_EQ(Apply(mariadb, sql + "('x')").refusal, "");
  // The word stands in the very last row, so it is found only if the check reads to the end and
  // does not stop at some length.
  EXPECT_NE(Apply(mariadb, sql + "('infile')").refusal, "");
}

}  // namespace
}  // namespace tessaly::server::policy
