/*
 * Feeds connection strings and SQL to ApplyConnectionPolicy and checks either the refusal or the
 * string handed on. Requests go through one helper, which supplies a fixed in-memory catalog,
 * harmless SQL and the default settings unless a test gives its own. The catalog links driver and
 * data source names to library names, from which the policy tells the SQLite, PostgreSQL and
 * MariaDB families apart. The tests cover refused keys and names, the operator's two settings, and
 * the SQL checks that apply to one family each. No driver or database is involved.
 */
#include "server/sql/policy/connection_policy.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "platform/database/connection_string.h"

namespace tessaly::server::policy {
namespace {

using platform::ParseConnectionString;
using platform::SameKeyword;

// odbcinst.ini and odbc.ini as a Debian machine with the three drivers has them.
class FakeCatalog final : public platform::DriverCatalog {
 public:
  // The library's file name decides the family, so the entries of drivers_ must keep the parts the
  // policy searches for, such as "maodbc" in "libmaodbc.so".
  std::optional<std::string> DriverLibrary(std::string_view name) const override {
    return Find(drivers_, name);
  }
  std::optional<std::string> DataSourceDriver(std::string_view name) const override {
    return Find(data_sources_, name);
  }

 private:
  // Walks the whole table because SameKeyword disregards letter case while the map's own look-up
  // does not: "sqlite3" has to find "SQLite3". An unregistered name gives nullopt, which the
  // policy refuses for DRIVER but leaves to the driver manager for DSN.
  static std::optional<std::string> Find(const std::map<std::string, std::string>& table,
                                         std::string_view name) {
    for (const auto& [key, value] : table) {
      if (SameKeyword(key, name)) return value;
    }
    return std::nullopt;
  }

  std::map<std::string, std::string> drivers_ = {
      {"SQLite3", "libsqlite3odbc.so"},
      {"PostgreSQL Unicode", "psqlodbcw.so"},
      {"MariaDB Unicode", "libmaodbc.so"},
  };
  // A data source may give its driver by registered name, as "shop" does, or by library path, as
  // "reports" does. The policy's ban on paths concerns the request's own DRIVER and SETUP values,
  // so the path here is no ground for refusal.
  std::map<std::string, std::string> data_sources_ = {
      {"shop", "SQLite3"},
      {"reports", "/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so"},
      {"sales", "MariaDB Unicode"},
  };
};

// The settings keep only a view of the list, so the argument must outlive them; the string
// literals passed here do.
PolicySettings Allowing(std::string_view drivers_allow) {
  PolicySettings settings;
  settings.drivers_allow = drivers_allow;
  return settings;
}

// With the default settings "*" admits every registered driver and every data source, and no
// further keys are denied, so just the built-in rules can refuse.
PolicyDecision Apply(std::string_view connection_string, std::string_view sql = "select 1",
                     PolicySettings settings = {}) {
  static const FakeCatalog catalog;
  return ApplyConnectionPolicy(connection_string, sql, settings, catalog);
}

TEST(ConnectionPolicyTest, RefusesWhatCouldLoadCodeWriteFilesOrOverflow) {
  // Far over the limit of 255. The length is checked before the catalog is asked, so the refusal
  // speaks of the length and not of an unregistered driver.
  const std::string long_name(1001, 'x');
  // The OPTION cases test the mask's bits and its form: 67108868 is 67108864 + 4 and 67174400 is
  // 67108864 + 65536, so each holds a refused bit; "0x4" fails at the x, and 99999999999 has
  // eleven digits where ten are the most.
  const struct {
    std::string connection_string;
    std::string refusal;  // a part of the refusal text
  } cases[] = {
      {"DRIVER=/tmp/evil.so;Database=/tmp/a.db", "key DRIVER names a library by its path"},
      {"DRIVER={/tmp/evil.so}", "key DRIVER names a library by its path"},
      {"DRIVER={SQLite3};SETUP=/tmp/evil.so", "key SETUP names a library by its path"},
      {"FILEDSN=/tmp/x.dsn", "key FILEDSN reads a data source file"},
      {"DRIVER={SQLite3};savefile=/tmp/x.dsn", "key SAVEFILE writes a data source file"},
      {"DRIVER={" + long_name + "}", "key DRIVER is longer than 255 characters"},
      {"DSN=" + long_name, "key DSN is longer than 255 characters"},
      {"DRIVER={SQLite3};Database=/tmp/a.db;Tracefile=/root/.ssh/authorized_keys",
       "key Tracefile writes a trace file"},
      {"DRIVER={SQLite3};Database=/tmp/a.db; TRACEFILE =/tmp/t", "key Tracefile writes"},
      {"DRIVER={SQLite3};Database=/tmp/a.db;LoadExt=/tmp/evil.so", "key LoadExt loads"},
      {"DRIVER={PostgreSQL Unicode};Debug=1", "key Debug writes debug logs"},
      {"DRIVER={PostgreSQL Unicode};B2=1", "key B2 writes debug logs"},
      {"DRIVER={PostgreSQL Unicode};commlog=1", "key CommLog writes communication logs"},
      {"DRIVER={PostgreSQL Unicode};B3=1", "key B3 writes communication logs"},
      {"DRIVER={PostgreSQL Unicode};Logdir=/etc", "key Logdir chooses the folder"},
      {"DRIVER={PostgreSQL Unicode};pqopt={sslkey=engine:key}", "key pqopt hands options"},
      {"DRIVER={MariaDB Unicode};PLUGIN_DIR=/tmp", "key PLUGIN_DIR loads client plugins"},
      {"DRIVER={MariaDB Unicode};Trace=1", "key TRACE writes a trace file"},
      {"DRIVER={MariaDB Unicode};OPTION=4", "key OPTION switches the driver's trace file on"},
      {"DRIVER={MariaDB Unicode};options=67108868", "key OPTIONS switches"},
      {"DRIVER={MariaDB Unicode};OPTION=0x4", "key OPTION switches"},
      {"DRIVER={MariaDB Unicode};OPTION=99999999999", "key OPTION switches"},
      {"DRIVER={MariaDB Unicode};OPTION=65536", "key OPTION switches"},
      {"DRIVER={MariaDB Unicode};Option=67174400", "key OPTION switches"},  // 65536 + others
      {"DRIVER={MariaDB Unicode};use_mycnf=1", "key USE_MYCNF makes the driver read"},
      // A driver that splits at every ";" would read these keys out of the braced value.
      {"DRIVER={SQLite3};Database={/tmp/a.db;tracefile=/tmp/t}", "key Tracefile writes"},
      {"DSN=shop;PWD={x;DRIVER=/tmp/evil.so}", "key DRIVER names a library by its path"},
      {"DRIVER={SQLite3};DRIVER={PostgreSQL Unicode}", "key DRIVER is given more than once"},
      {"DSN=shop;dsn=reports", "key DSN is given more than once"},
      {"Database=/tmp/a.db", "names no DRIVER and no DSN"},
      {"DRIVER={No Such Driver}", "key DRIVER names no driver registered in odbcinst.ini"},
      {"DRIVER={SQLite3", "does not parse"},
  };
  for (const auto& c : cases) {
    const PolicyDecision decision = Apply(c.connection_string);
    EXPECT_NE(decision.refusal.find(c.refusal), std::string::npos)
        << c.connection_string << " -> " << decision.refusal;
    // rfind with start position 0 can match only at the very beginning, so this tests the prefix.
    EXPECT_EQ(decision.refusal.rfind("Connection refused: ", 0), 0u) << decision.refusal;
    // A refused request must leave nothing that a caller could hand on by mistake.
    EXPECT_TRUE(decision.connection_string.empty());
  }
}

TEST(ConnectionPolicyTest, RefusalsNeverShowAValue) {
  // The secret stands in a braced value, a library path, the value of a refused key, an
  // unregistered driver name and a string with an unclosed brace, so that several kinds of refusal
  // get the chance to quote it.
  for (const std::string text : {"DRIVER={SQLite3};PWD={s3cret;Tracefile=x}", "DRIVER=/s3cret/x.so",
                                 "DRIVER={SQLite3};PWD=s3cret;LoadExt=s3cret", "DRIVER={s3cret}",
                                 "DSN=s3cret;PWD={s3cret"}) {
    const PolicyDecision decision = Apply(text, "select 1", Allowing("shop"));
    // Without this an accepted request would pass the next check for nothing, as its empty refusal
    // contains no secret.
    ASSERT_FALSE(decision.refusal.empty()) << text;
    EXPECT_EQ(decision.refusal.find("s3cret"), std::string::npos) << decision.refusal;
  }
}

TEST(ConnectionPolicyTest, PassesAllowedStringsOnAndSwitchesPostgreSqlLoggingOff) {
  // The NUL case needs its explicit length of 26 (8 characters, the NUL, 17 more), or the literal
  // would end at the NUL. OPTION=67108867 passes because 67108864 + 2 + 1 holds neither refused
  // bit. Of the PostgreSQL strings, the one ending in "; " gets no second semicolon: blanks are
  // ignored when looking for the last character, but stay in the result.
  const struct {
    std::string connection_string;
    std::string passed_on;
  } cases[] = {
      {"DRIVER={SQLite3};Database=/tmp/a.db", "DRIVER={SQLite3};Database=/tmp/a.db"},
      {"driver={sqlite3};Database=/tmp/a.db;PWD={a;b}}}",
       "driver={sqlite3};Database=/tmp/a.db;PWD={a;b}}}"},
      {"DSN=shop", "DSN=shop"},
      {std::string("DSN=shop\0;Tracefile=/tmp/t", 26), "DSN=shop"},  // the text ends at a NUL
      {"DRIVER={MariaDB Unicode};Server=127.0.0.1", "DRIVER={MariaDB Unicode};Server=127.0.0.1"},
      {"DRIVER={MariaDB Unicode};OPTION=67108867", "DRIVER={MariaDB Unicode};OPTION=67108867"},
      {"DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=5432",
       "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;CommLog=0;Debug=0"},
      {"DRIVER={PostgreSQL Unicode};Server=127.0.0.1; ",
       "DRIVER={PostgreSQL Unicode};Server=127.0.0.1; CommLog=0;Debug=0"},
      {"DSN=reports;UID=u", "DSN=reports;UID=u;CommLog=0;Debug=0"},
      {"DSN=no_such_source", "DSN=no_such_source"},  // the driver manager reports it
  };
  for (const auto& c : cases) {
    const PolicyDecision decision = Apply(c.connection_string);
    EXPECT_EQ(decision.refusal, "") << c.connection_string;
    EXPECT_EQ(decision.connection_string, c.passed_on);
    if (!decision.connection_string.empty()) {
      // The keys added at the end must leave a string that still parses.
      EXPECT_TRUE(ParseConnectionString(decision.connection_string).has_value());
    }
  }
}

TEST(ConnectionPolicyTest, DriversAllowAdmitsOnlyTheListedDriversAndDataSources) {
  // Blanks around names and the empty entry after the last semicolon are dropped, which leaves
  // "sqlite3" and "shop", compared without regard to letter case.
  const PolicySettings only_sqlite = Allowing(" sqlite3 ; shop ;");
  EXPECT_EQ(Apply("DRIVER={SQLite3};Database=/tmp/a.db", "select 1", only_sqlite).refusal, "");
  // A data source is admitted by its own name in the list.
  EXPECT_EQ(Apply("DSN=SHOP", "select 1", only_sqlite).refusal, "");
  EXPECT_NE(Apply("DRIVER={PostgreSQL Unicode}", "select 1", only_sqlite)
                .refusal.find("key DRIVER names a driver outside the setting Drivers.Allow"),
            std::string::npos);
  EXPECT_NE(Apply("DSN=reports", "select 1", only_sqlite)
                .refusal.find("key DSN names a data source outside the setting Drivers.Allow"),
            std::string::npos);
  // A listed data source does not let an unlisted driver in beside it.
  EXPECT_NE(Apply("DSN=shop;DRIVER={MariaDB Unicode}", "select 1", only_sqlite).refusal, "");
  // An empty setting admits nothing, unlike a setting left at its default of "*".
  EXPECT_NE(Apply("DSN=shop", "select 1", Allowing("")).refusal, "");
  // The "*" counts wherever it stands in the list.
  EXPECT_EQ(Apply("DSN=shop", "select 1", Allowing("reports;*")).refusal, "");
}

TEST(ConnectionPolicyTest, ConnectionStringDenyRefusesTheOperatorsKeys) {
  // Drivers.Allow keeps its default "*", so the refusals below can come only from the denied keys.
  const PolicySettings deny{.connection_string_deny = "Timeout; journalmode"};
  // The whole text is compared here: the key appears as the setting spells it, and its value 5
  // does not appear.
  EXPECT_EQ(Apply("DRIVER={SQLite3};Database=/tmp/a.db;Timeout=5", "select 1", deny).refusal,
            "Connection refused: key Timeout is refused by the setting ConnectionString.Deny");
  EXPECT_NE(Apply("DRIVER={SQLite3};JOURNALMODE=wal", "select 1", deny).refusal, "");
  EXPECT_EQ(Apply("DRIVER={SQLite3};Database=/tmp/a.db", "select 1", deny).refusal, "");
}

TEST(ConnectionPolicyTest, RefusesLoadExtensionInSqlForTheSqliteDriverOnly) {
  // The check looks for the bare name anywhere in the text and in any letter case, so a call with
  // a blank before the parenthesis or with the name in quotes is found as well.
  for (const std::string sql :
       {"select load_extension('/tmp/evil.so')", "SELECT LOAD_EXTENSION ('/tmp/evil.so', 'init')",
        "select \"Load_Extension\"('/tmp/evil.so')"}) {
    // The family must be recognised both from a driver named directly and from the one behind a
    // data source.
    for (const std::string connection : {"DRIVER={SQLite3};Database=/tmp/a.db", "DSN=shop"}) {
      EXPECT_EQ(Apply(connection, sql).refusal,
                "SQL refused: the function load_extension loads libraries into the server and is "
                "not allowed with the SQLite driver")
          << connection << " / " << sql;
    }
    EXPECT_EQ(Apply("DRIVER={PostgreSQL Unicode};Server=127.0.0.1", sql).refusal, "") << sql;
  }
  // One letter short: the 14 characters compared are "load_extensio(", which differ from the name
  // in the last place.
  EXPECT_EQ(Apply("DSN=shop", "select load_extensio('x')").refusal, "");
}

TEST(ConnectionPolicyTest, RefusesLocalInfileInSqlForTheMariaDbDriverOnly) {
  const std::string refusal =
      "SQL refused: LOCAL INFILE makes the driver send a file of the server's machine to the "
      "database and is not allowed with the MariaDB driver";
  const struct {
    std::string sql;
    bool refused;
  } cases[] = {
      {"LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE t", true},
      {"load data concurrent local\r\n\tinfile '/etc/passwd' into table t", true},
      {"LOAD XML LOW_PRIORITY LOCAL INFILE '/etc/passwd' INTO TABLE t", true},
      {"LOAD DATA LOCAL/**/INFILE '/etc/passwd' INTO TABLE t", true},
      {"LOAD DATA LOCAL /* INFILE? */ -- or not\n# still\n INFILE '/etc/passwd' INTO TABLE t",
       true},
      // Versioned comments are code to the server.
      {"LOAD DATA /*!50000 LOCAL */ /*!INFILE*/ '/etc/passwd' INTO TABLE t", true},
      {"LOAD DATA LOCAL/*M!100000INFILE*/ '/etc/passwd' INTO TABLE t", true},
      // What is no part of a word separates words to the check.
      {"LOAD DATA LOCAL\xc2\xa0INFILE '/etc/passwd' INTO TABLE t", true},
      {"select 'local infile'", true},  // strings count too: a safe false refusal
      // Reading the database server's own files is the database's business (FILE right).
      {"LOAD DATA INFILE '/var/lib/mysql-files/x' INTO TABLE t", false},
      {"select localinfile, @@local_infile, local1 infile from t", false},
      {"select 1 -- local\n, 2 as infile", false},
  };
  for (const auto& c : cases) {
    for (const std::string connection :
         {"DRIVER={MariaDB Unicode};Server=127.0.0.1", "DSN=sales"}) {
      EXPECT_EQ(Apply(connection, c.sql).refusal, c.refused ? refusal : "")
          << connection << " / " << c.sql;
    }
  }
  // The statement refused above passes for the other two drivers, since the scan runs only for the
  // MariaDB family.
  EXPECT_EQ(Apply("DRIVER={PostgreSQL Unicode};Server=127.0.0.1", cases[0].sql).refusal, "");
  EXPECT_EQ(Apply("DSN=shop", cases[0].sql).refusal, "");
}

// Every LOCAL starts its own look for INFILE; many of them before one far or missing comment
// end must neither take time quadratic in the text's length nor be let through.
TEST(ConnectionPolicyTest, LocalInfileCheckStaysLinearOnLongTexts) {
  const std::string mariadb = "DRIVER={MariaDB Unicode};Server=127.0.0.1";
  // Four mebibytes of harmless SQL must still be accepted. Each 'local' skips just the 4
  // characters up to the word "in", while each repeated piece of 30 characters adds 240 to the
  // budget.
  std::string ordinary = "insert into t values ";
  while (ordinary.size() < (std::size_t{4} << 20)) ordinary += "('local', 'in file /* x */'), ";
  ordinary += "('local', 'x')";
  EXPECT_EQ(Apply(mariadb, ordinary).refusal, "");
  // Ends the comment, but puts four mebibytes of blanks before the next word, so the skip stays
  // long although the comment is closed.
  const std::string far_words = "*/" + std::string(std::size_t{4} << 20, ' ') + "x";
  const struct {
    std::string repeated;
    std::string end;
  } involved_texts[] = {{"LOCAL#", ""}, {"LOCAL/*", ""}, {"LOCAL/*", far_words}};
  // Each early LOCAL skips nearly the whole text, and the budget is 8 times the text's length:
  // eight such skips fit and the ninth runs out, which must give a refusal and not a pass.
  for (const auto& text : involved_texts) {
    std::string involved;
    while (involved.size() < (std::size_t{4} << 20)) involved += text.repeated;
    involved += text.end;
    // On failure the message shows the repeated piece and the length of the ending, not megabytes
    // of SQL.
    EXPECT_NE(Apply(mariadb, involved).refusal.find("too involved to check for LOCAL INFILE"),
              std::string::npos)
        << text.repeated << text.end.size();
  }
}

}  // namespace
}  // namespace tessaly::server::policy
