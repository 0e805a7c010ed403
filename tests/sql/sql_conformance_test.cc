// ExecuteSQL through the ODBC binding against real databases: the SQLite ODBC driver on a
// temporary file, a private PostgreSQL cluster through psqlODBC and a private MariaDB server
// through its ODBC driver. A table of values (integers at their limits, decimals, floating
// values, booleans and bits, dates, times and timestamps with fractions, bytes with zeros,
// non-ASCII text, an empty string and nulls; MariaDB's also unsigned integers, a decimal of
// scale 30, YEAR, ENUM and JSON) is read in each document form, whole documents are compared
// byte for byte, and each is read by a real XML parser too.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/database/database.h"
#include "platform/odbc/odbc_database.h"
#include "server/settings/settings.h"
#include "server/sql/executor/execute_sql.h"
#include "testing/database_without_columns.h"
#include "testing/every_level_diagnostics.h"
#include "tests/support/driver_library.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/xml_check.h"

namespace tessaly::server {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

constexpr std::int16_t kOwnWriter = 0;
constexpr std::int16_t kPassThrough = 1;
constexpr std::int16_t kConverted = 2;

// One column of the value table: its name and the texts of its value in the first record
// (the second record holds nulls but for `k`).
struct Column {
  std::string name;
  std::string own_text;                  // the own writer's column text
  std::optional<std::string> persisted;  // the persisted attribute value; none for null
};

// The values as both databases give them back. SQLite keeps a numeric(20,4) as a double and
// its driver gives 15 digits of it, so SQLite's table holds a numeric that fits; its REAL is
// a double (VT_R8).
// MariaDB's table: FLOAT's text has six digits, so its values come from the binary; BIT(1) is
// a boolean and BIT(8) bytes; a decimal beyond 96 bits or with 30 fraction digits, a time
// beyond 24 hours and a year-1 timestamp stay text (in the persisted forms without their
// fraction's zeros).
std::vector<Column> MariaDbColumns() {
  return {
      {"k", "1", "1"},
      {"i", "-2147483648", "-2147483648"},
      {"iu", "4294967295", "4294967295"},
      {"bs", "-9223372036854775808", "-9223372036854775808"},
      {"bu", "18446744073709551615", "18446744073709551615"},
      {"tu", "255", "255"},
      {"n", "-1234567890123456789012345678.0123456789", "-1234567890123456789012345678.0123456789"},
      {"n30", "1.500000000000000000000000000000", "1.500000000000000000000000000000"},
      {"f", "1.677722e+007", "16777216"},
      {"f2", "1.234568e+005", "123456.79"},
      {"f3", "1.000000e-010", "1e-10"},
      {"d", "0.10000", "0.1"},
      {"b1", "TRUE", "True"},
      {"b0", "FALSE", "False"},
      {"b8", "<![CDATA[aa]]>", "aa"},
      {"dt", "2000-3-24 0:0:0", "2000-03-24"},
      {"ts", "2000-3-24 9:5:8", "2000-03-24T09:05:07.75"},
      {"tz", "0001-01-01 00:00:00.000000", "0001-01-01T00:00:00"},
      {"tm", "838:59:59", "838:59:59"},
      {"y", "2024", "2024"},
      {"tx", "Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
       "Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
      {"bl", "<![CDATA[00ff00]]>", "00ff00"},
      {"en", "b", "b"},
      {"j", "{\"a\": [1, \"&lt;\"]}", "{&quot;a&quot;: [1, &quot;&lt;&quot;]}"},
      {"e", "", ""},
      {"z", "", std::nullopt},
  };
}

std::vector<Column> Columns(const std::string& backend) {
  if (backend == "mariadb") return MariaDbColumns();
  std::vector<Column> columns = {
      {"k", "1", "1"},
      {"i", "9007199254740993", "9007199254740993"},
      {"b", "-9223372036854775808", "-9223372036854775808"},
      {"n", "-1234567890123456.7891", "-1234567890123456.7891"},
      {"r", "1.500000e+000", "1.5"},
      {"d", "0.10000", "0.1"},
      {"f", "TRUE", "True"},
      {"dt", "2000-3-24 0:0:0", "2000-03-24"},
      {"tm", "1899-12-30 9:5:7", "09:05:07"},
      {"ts", "2000-3-24 9:5:7", "2000-03-24T09:05:07.25"},
      {"bl", "<![CDATA[00ff00]]>", "00ff00"},
      {"tx", "Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC",
       "Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC"},
      {"e", "", ""},
      {"z", "", std::nullopt},
  };
  if (backend == "sqlite") {
    columns[3] = {"n", "-1234.56780", "-1234.5678"};
    columns[4] = {"r", "1.50000", "1.5"};
  }
  return columns;
}

std::string ValueQuery(const std::string& backend) {
  std::string query = "select ";
  for (const Column& c : Columns(backend)) query += (c.name == "k" ? "" : ", ") + c.name;
  return query + " from v order by k";
}

std::string OwnWriterDocument(const std::string& backend) {
  std::string document = "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n";
  for (const Column& c : Columns(backend)) {
    document += "<column name=\"" + c.name + "\">" + c.own_text + "</column>\r\n";
  }
  document += "</row>\r\n<row>\r\n";
  for (const Column& c : Columns(backend)) {
    document += "<column>" + std::string(c.name == "k" ? "2" : "") + "</column>\r\n";
  }
  return document + "</row>\r\n</result>\r\n";
}

std::string ConvertedDocument(const std::string& backend) {
  const std::vector<Column> columns = Columns(backend);
  std::vector<const Column*> by_name;
  for (const Column& c : columns) {
    if (c.persisted) by_name.push_back(&c);
  }
  std::sort(by_name.begin(), by_name.end(),
            [](const Column* a, const Column* b) { return a->name < b->name; });
  std::string document = "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n";
  for (const Column* c : by_name) {
    document += "<column name=\"" + c->name + "\">" + *c->persisted + "</column>\r\n";
  }
  return document + "</row>\r\n<row>\r\n<column name=\"k\">2</column>\r\n</row>\r\n</result>\r\n";
}

// The data section of the persisted text, as the pass-through form ends.
std::string PassThroughDataSection(const std::string& backend) {
  std::string row = "\t<z:row";
  for (const Column& c : Columns(backend)) {
    if (c.persisted) row += " " + c.name + "='" + *c.persisted + "'";
  }
  return "<rs:data>\r\n" + row + "/>\r\n\t<z:row k='2'/>\r\n</rs:data>\r\n</xml>\r\n\r\n";
}

std::string Failure(const std::string& description) {
  return "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. "
         "Description:  Description: " +
         description + "</error>\r\n</result>\r\n";
}

constexpr std::string_view kEmptySuccess =
    "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n</result>\r\n";

// What differs between the databases: how they are reached and the texts of their errors.
struct Backend {
  std::string connection_string;
  std::string syntax_error_description;   // for "select < 1"
  std::string missing_table_description;  // for "select * from missing"
};

constexpr const char* kSqliteSetup =
    "create table v (k integer, i integer, b bigint, n numeric(20,4), r real, d double, "
    "f boolean, dt date, tm time, ts timestamp, bl blob, tx text, e text, z text);\n"
    "insert into v values (1, 9007199254740993, -9223372036854775808, -1234.5678, 1.5, 0.1, 1, "
    "'2000-03-24', '09:05:07', '2000-03-24 09:05:07.25', x'00ff00', "
    "'Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC', '', null);\n"
    "insert into v (k) values (2);\n";

constexpr const char* kPostgresSetup =
    "create table v (k integer, i bigint, b bigint, n numeric(20,4), r real, "
    "d double precision, f boolean, dt date, tm time, ts timestamp, bl bytea, tx text, "
    "e text, z text);\n"
    "insert into v values (1, 9007199254740993, -9223372036854775808, -1234567890123456.7891, "
    "1.5, 0.1, true, '2000-03-24', '09:05:07', '2000-03-24 09:05:07.25', '\\x00ff00', "
    "'Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC', '', null);\n"
    "insert into v (k) values (2);\n";

constexpr const char* kMariaDbSetup =
    "create table v (k int, i int, iu int unsigned, bs bigint, bu bigint unsigned, "
    "tu tinyint unsigned, n decimal(38,10), n30 decimal(65,30), f float, f2 float, f3 float, "
    "d double, b1 bit(1), b0 bit(1), b8 bit(8), dt date, ts datetime(6), tz datetime(6), "
    "tm time, y year, tx text, bl blob, en enum('a','b'), j json, e varchar(10), z text);\n"
    "insert into v values (1, -2147483648, 4294967295, -9223372036854775808, "
    "18446744073709551615, 255, -1234567890123456789012345678.0123456789, 1.5, 16777216, "
    "123456.7890625, 1e-10, 0.1, 1, 0, b'10101010', '2000-03-24', '2000-03-24 09:05:07.75', "
    "'0001-01-01 00:00:00', '838:59:59', 2024, "
    "'Zo\xC3\xAB \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E', x'00ff00', 'b', "
    "'{\"a\": [1, \"<\"]}', '', null);\n"
    "insert into v (k) values (2);\n";

// A document that real XML parsers read; the first refusing parser's message otherwise.
void ExpectWellFormed(const std::string& document) {
  static const bool available = testing::XmlParserAvailable();
  ASSERT_TRUE(available) << "python3 is needed to read the documents";
  EXPECT_EQ(testing::XmlParseError(document), "") << document;
}

class SqlConformanceTest : public ::testing::TestWithParam<std::string> {
 protected:
  // Each database is made on first use, so that a run of one database's cases (ctest runs
  // every case in a process of its own) starts only that one.
  void SetUp() override {
    if (database_ == nullptr) database_ = platform::CreateOdbcDatabase().release();
    if (GetParam() == "sqlite") {
      if (sqlite_ == nullptr) sqlite_ = new testing::SqliteDatabase(kSqliteSetup);
      return;
    }
    if (GetParam() == "mariadb") {
      if (!testing::MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
      if (mariadb_ == nullptr) {
        mariadb_ = new testing::MariaDbServer();
        if (mariadb_->started()) mariadb_->Execute(kMariaDbSetup);
      }
      ASSERT_TRUE(mariadb_->started());
      return;
    }
    if (!testing::PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
    if (postgres_ == nullptr) {
      postgres_ = new testing::PostgresServer();
      if (postgres_->started()) postgres_->Execute(kPostgresSetup);
    }
    ASSERT_TRUE(postgres_->started());
  }

  static void TearDownTestSuite() {
    delete database_;
    delete postgres_;
    delete mariadb_;
    delete sqlite_;
    database_ = nullptr;
    postgres_ = nullptr;
    mariadb_ = nullptr;
    sqlite_ = nullptr;
  }

  Backend backend() const {
    if (GetParam() == "mariadb") {
      const std::string tags = MariaDbTags();
      return {mariadb_->ConnectionString(),
              tags +
                  "You have an error in your SQL syntax; check the manual that corresponds to "
                  "your MariaDB server version for the right syntax to use near '&lt; 1' at "
                  "line 1",
              tags + "Table 'tessaly.missing' doesn't exist"};
    }
    if (GetParam() == "sqlite") {
      return {sqlite_->ConnectionString(), "[SQLite]near \"&lt;\": syntax error (1)",
              "[SQLite]no such table: missing (1)"};
    }
    return {postgres_->ConnectionString(),
            "ERROR: syntax error at or near \"&lt;\";\nError while executing the query",
            "ERROR: relation \"missing\" does not exist;\nError while executing the query"};
  }

  // Every document is read by real XML parsers too, but in the tests that set
  // `holds_characters_xml_cannot_carry_`.
  std::string Execute(std::string_view sql, std::int16_t use_msdtd = kOwnWriter) {
    Settings settings;
    settings.UseMSDTD = use_msdtd;
    std::string document =
        ExecuteSQL(*database_, settings, diagnostics, backend().connection_string,
                   testing::DriverLibraryOf(backend().connection_string), sql)
            .Join();
    if (!holds_characters_xml_cannot_carry_) ExpectWellFormed(document);
    if (use_msdtd == kConverted) {
      // Written straight from the records; the same from the persisted text, byte for byte.
      const std::unique_ptr<platform::Database> saving =
          platform::DatabaseWithoutColumns(*database_);
      EXPECT_EQ(ExecuteSQL(*saving, settings, diagnostics, backend().connection_string,
                           testing::DriverLibraryOf(backend().connection_string), sql)
                    .Join(),
                document)
          << sql;
    }
    return document;
  }

  bool holds_characters_xml_cannot_carry_ = false;

  // The driver's and the server's version, as MariaDB's messages begin:
  // "[ma-3.1.15][10.11.19-MariaDB-0+deb12u1]". Taken from a failure's text, checked by form.
  std::string MariaDbTags() const {
    Settings settings;
    const std::string document =
        ExecuteSQL(*database_, settings, diagnostics, mariadb_->ConnectionString(),
                   testing::DriverLibraryOf(mariadb_->ConnectionString()), "selec 1")
            .Join();
    static const std::regex kTags(
        R"(Description: (\[ma-[0-9.]+\]\[[0-9][^\]]*-MariaDB[^\]]*\])You )");
    std::smatch match;
    EXPECT_TRUE(std::regex_search(document, match, kTags)) << document;
    return match.size() > 1 ? match[1].str() : "";
  }

  static testing::SqliteDatabase* sqlite_;
  static testing::PostgresServer* postgres_;
  static testing::MariaDbServer* mariadb_;
  static platform::Database* database_;
};

testing::SqliteDatabase* SqlConformanceTest::sqlite_ = nullptr;
testing::PostgresServer* SqlConformanceTest::postgres_ = nullptr;
testing::MariaDbServer* SqlConformanceTest::mariadb_ = nullptr;
platform::Database* SqlConformanceTest::database_ = nullptr;

TEST_P(SqlConformanceTest, OwnWriterGivesEveryValueExactly) {
  const std::string document = Execute(ValueQuery(GetParam()), kOwnWriter);
  EXPECT_EQ(document, OwnWriterDocument(GetParam()));
  ExpectWellFormed(document);
}

TEST_P(SqlConformanceTest, ConvertedFormGivesEveryValueExactly) {
  const std::string document = Execute(ValueQuery(GetParam()), kConverted);
  EXPECT_EQ(document, ConvertedDocument(GetParam()));
  ExpectWellFormed(document);
}

TEST_P(SqlConformanceTest, PassThroughFormIsThePersistedText) {
  const std::string document = Execute(ValueQuery(GetParam()), kPassThrough);
  ExpectWellFormed(document);
  EXPECT_EQ(document.rfind("<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\r\n", 0), 0u)
      << document;
  const std::string data = PassThroughDataSection(GetParam());
  ASSERT_GE(document.size(), data.size());
  EXPECT_EQ(document.substr(document.size() - data.size()), data);
  EXPECT_EQ(document.find("</result>"), std::string::npos);
}

TEST_P(SqlConformanceTest, StatementsWithoutRowsGiveTheEmptySuccessInEveryForm) {
  for (std::int16_t form : {kOwnWriter, kPassThrough, kConverted}) {
    EXPECT_EQ(Execute("select k from v where k < 0", form), kEmptySuccess) << form;
    EXPECT_EQ(Execute("update v set e = '' where k = 1", form), kEmptySuccess) << form;
  }
}

TEST_P(SqlConformanceTest, DatabaseFailuresGiveFailureDocumentsInEveryForm) {
  const Backend b = backend();
  for (std::int16_t form : {kOwnWriter, kPassThrough, kConverted}) {
    const std::string syntax_error = Execute("select < 1", form);
    EXPECT_EQ(syntax_error, Failure(b.syntax_error_description)) << form;
    ExpectWellFormed(syntax_error);
    EXPECT_EQ(Execute("select * from missing", form), Failure(b.missing_table_description)) << form;
  }
}

TEST_P(SqlConformanceTest, InsertedRowReadsBack) {
  EXPECT_EQ(Execute("insert into v (k, tx) values (3, 'a<b&c')"), kEmptySuccess);
  EXPECT_EQ(Execute("select tx from v where k = 3"),
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"tx\">a&lt;b&amp;c</column>\r\n</row>\r\n</result>\r\n");
  EXPECT_EQ(Execute("delete from v where k = 3"), kEmptySuccess);
}

// Requests run at once, one connection each, in two forms: every answer is whole and right
// (drivers that cannot connect concurrently on a shared environment crash or hang here).
TEST_P(SqlConformanceTest, ConcurrentRequestsEachGetTheirOwnDocument) {
  constexpr int kThreads = 12;
  constexpr int kCallsPerThread = 4;
  auto form = [](int thread, int call) {
    return (thread + call) % 2 == 0 ? kOwnWriter : kConverted;
  };
  std::vector<std::vector<std::string>> answers(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int call = 0; call < kCallsPerThread; ++call) {
          answers[t].push_back(Execute(ValueQuery(GetParam()), form(t, call)));
        }
      });
    }
  }
  for (int t = 0; t < kThreads; ++t) {
    for (int call = 0; call < kCallsPerThread; ++call) {
      EXPECT_EQ(answers[t][call], form(t, call) == kOwnWriter ? OwnWriterDocument(GetParam())
                                                              : ConvertedDocument(GetParam()))
          << "thread " << t << ", call " << call;
    }
  }
}

// Column names that are not ASCII stay themselves in every form; a name that XML allows keeps
// itself in the persisted forms too.
TEST_P(SqlConformanceTest, NonAsciiColumnNamesStayThemselves) {
  const char quote = GetParam() == "mariadb" ? '`' : '"';
  const std::string sql = std::string("select 1 as ") + quote +
                          "gr\xC3\xB6\xC3\x9F"
                          "e" +
                          quote + ", 2 as " + quote + "\xE5\x90\x8D\xE5\x89\x8D" + quote;
  const std::string own = Execute(sql, kOwnWriter);
  EXPECT_EQ(own,
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"gr\xC3\xB6\xC3\x9F"
            "e\">1</column>\r\n"
            "<column name=\"\xE5\x90\x8D\xE5\x89\x8D\">2</column>\r\n</row>\r\n</result>\r\n");
  ExpectWellFormed(own);
  const std::string converted = Execute(sql, kConverted);
  EXPECT_EQ(converted,
            "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"gr\xC3\xB6\xC3\x9F"
            "e\">1</column>\r\n"
            "<column name=\"\xE5\x90\x8D\xE5\x89\x8D\">2</column>\r\n</row>\r\n</result>\r\n");
  ExpectWellFormed(converted);
  ExpectWellFormed(Execute(sql, kPassThrough));
}

// A character beyond the Basic Multilingual Plane (an emoji), beside BMP ones, crosses whole
// in the SQL text, in a value, in a column alias and in an error text. A persisted attribute
// name cannot hold it (older XML editions refuse it in names), so the persisted forms name
// such a column c0 and keep the name itself in the schema. MariaDB refuses these characters
// in names: its alias is the BMP part.
TEST_P(SqlConformanceTest, CharactersBeyondTheBasicPlaneCrossWhole) {
  const char quote = GetParam() == "mariadb" ? '`' : '"';
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string text = "a" + emoji + " Zo\xC3\xAB \xF0\x9F\x8E\x89 \xE2\x82\xAC";
  const std::string name = "n\xC3\xAB" + (GetParam() == "mariadb" ? "" : emoji);
  const std::string persisted_name = GetParam() == "mariadb" ? name : "c0";
  const std::string sql = "select '" + text + "' as " + quote + name + quote;
  EXPECT_EQ(Execute(sql, kOwnWriter),
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n<column name=\"" +
                name + "\">" + text + "</column>\r\n</row>\r\n</result>\r\n");
  EXPECT_EQ(Execute(sql, kConverted),
            "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"" +
                persisted_name + "\">" + text + "</column>\r\n</row>\r\n</result>\r\n");
  const std::string passed = Execute(sql, kPassThrough);
  ExpectWellFormed(passed);
  if (persisted_name != name) {
    EXPECT_NE(passed.find("rs:name='" + name + "'"), std::string::npos) << passed;
  }
  EXPECT_NE(passed.find("<z:row " + persisted_name + "='" + text + "'/>"), std::string::npos)
      << passed;

  // MariaDB keeps error texts in a character set without such characters ("?" stands for
  // them): its text, from SIGNAL, holds the BMP part.
  const std::string missing =
      "missing Zo\xC3\xAB" + (GetParam() == "mariadb" ? std::string() : emoji);
  const std::string failing = GetParam() == "mariadb"
                                  ? "signal sqlstate '45000' set message_text = '" + missing + "'"
                                  : "select * from \"" + missing + "\"";
  const std::string failure = Execute(failing);
  EXPECT_EQ(failure.rfind("<?xml version=\"1.0\"?>\r\n<result state=\"failure\">", 0), 0u)
      << failure;
  EXPECT_NE(failure.find(missing), std::string::npos) << failure;
}

// Control characters that XML 1.0 cannot carry are kept by each form's rule: raw in the own
// form, as character references in the persisted forms; either way a conforming parser refuses
// the document. Tab stays allowed.
TEST_P(SqlConformanceTest, ControlCharactersFollowEachFormsRule) {
  holds_characters_xml_cannot_carry_ = true;
  const std::string expression = GetParam() == "sqlite" ? "'a' || char(1) || 'b' || char(9)"
                                 : GetParam() == "postgres"
                                     ? "'a' || chr(1) || 'b' || chr(9)"
                                     : "convert(concat('a', char(1), 'b', char(9)) using utf8mb4)";
  const std::string sql = "select " + expression + " as t";
  const std::string own = Execute(sql, kOwnWriter);
  EXPECT_EQ(own,
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"t\">a\x01"
            "b\t</column>\r\n</row>\r\n</result>\r\n");
  const std::string converted = Execute(sql, kConverted);
  EXPECT_EQ(converted,
            "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"t\">a&#x01;b&#x9;</column>\r\n</row>\r\n</result>\r\n");
  if (testing::XmlParserAvailable()) {
    EXPECT_NE(testing::XmlParseError(own), "");
    EXPECT_NE(testing::XmlParseError(converted), "");
  }
}

// A long text arrives whole in every form (read on in one call, not in small pieces).
TEST_P(SqlConformanceTest, LongTextArrivesWholeInEveryForm) {
  std::string text;
  while (text.size() < 1'000'000) text += "ab\xE2\x82\xAC\xE6\x97\xA5 ";
  const std::string sql = "select '" + text + "' as t";
  const std::string row = "<row>\r\n<column name=\"t\">" + text + "</column>\r\n</row>\r\n";
  EXPECT_EQ(Execute(sql, kOwnWriter),
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n" + row + "</result>\r\n");
  EXPECT_EQ(Execute(sql, kConverted),
            "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n" + row + "</result>\r\n");
}

INSTANTIATE_TEST_SUITE_P(Databases, SqlConformanceTest,
                         ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return info.param; });

// What only MariaDB has, or only its driver gives.
class MariaDbConformanceTest : public SqlConformanceTest {};

TEST_P(MariaDbConformanceTest, UnsignedColumnsDeclareUnsignedTypes) {
  const std::string document = Execute(ValueQuery(GetParam()), kPassThrough);
  for (auto [column, type] : {std::pair{"iu", "ui4"}, {"bu", "ui8"}, {"tu", "ui1"}, {"y", "ui2"}}) {
    const std::size_t at = document.find(std::string("<s:AttributeType name='") + column + "'");
    ASSERT_NE(at, std::string::npos) << column;
    EXPECT_EQ(document.find("dt:type=", at),
              document.find(std::string("dt:type='") + type + "'", at))
        << column;
  }
}

// The error texts of the server hold the SQL, non-ASCII characters included: no NUL may follow
// them (the driver reports the length in bytes), in any form.
TEST_P(MariaDbConformanceTest, ErrorTextsWithNonAsciiCharactersAreWhole) {
  const std::string expected = Failure(
      MariaDbTags() +
      "You have an error in your SQL syntax; check the manual that corresponds to your "
      "MariaDB server version for the right syntax to use near 'selec 'Zo\xC3\xAB'' at line 1");
  for (std::int16_t form : {kOwnWriter, kPassThrough, kConverted}) {
    const std::string document = Execute("selec 'Zo\xC3\xAB'", form);
    EXPECT_EQ(document, expected) << form;
    ExpectWellFormed(document);
  }
}

TEST_P(MariaDbConformanceTest, WrongPasswordGivesTheServersRefusal) {
  std::string connection_string = mariadb_->ConnectionString();
  const std::size_t password = connection_string.find(";Pwd=") + 5;
  connection_string.replace(password, connection_string.find(';', password) - password, "wrong");
  const std::string tags = MariaDbTags();
  const std::string driver_tag = tags.substr(0, tags.find(']') + 1);
  Settings settings;
  for (std::int16_t form : {kOwnWriter, kPassThrough, kConverted}) {
    settings.UseMSDTD = form;
    const std::string document = ExecuteSQL(*database_, settings, diagnostics, connection_string,
                                            testing::DriverLibraryOf(connection_string), "select 1")
                                     .Join();
    EXPECT_EQ(document, Failure(driver_tag + "Access denied for user 'tessaly'@'127.0.0.1' "
                                             "(using password: YES)"))
        << form;
    ExpectWellFormed(document);
  }
}

// The driver gives a text with a NUL inside whole in its narrow form. XML cannot carry a NUL:
// the own writer writes it raw and the persisted forms as a character reference, as they write
// every control character.
TEST_P(MariaDbConformanceTest, TextWithANulInsideArrivesWhole) {
  holds_characters_xml_cannot_carry_ = true;
  const std::string sql = "select convert(concat('a', char(0), 'b') using utf8mb4) as t";
  EXPECT_EQ(Execute(sql, kOwnWriter),
            std::string("<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
                        "<column name=\"t\">a\0b</column>\r\n</row>\r\n</result>\r\n",
                        106));
  EXPECT_EQ(Execute(sql, kConverted),
            "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n"
            "<column name=\"t\">a&#x00;b</column>\r\n</row>\r\n</result>\r\n");
}

// A MEDIUMTEXT of 1 MB from a table, and a BLOB of zero bytes beside it.
TEST_P(MariaDbConformanceTest, LongTextAndZeroBytesFromATable) {
  ASSERT_TRUE(mariadb_->Execute(
      "create table long_values (t mediumtext, b blob);\n"
      "insert into long_values values (repeat('x\xE2\x82\xAC', 250000), repeat(x'00', 1000));\n"));
  std::string text;
  for (int i = 0; i < 250000; ++i) text += "x\xE2\x82\xAC";
  const std::string zeros(2000, '0');
  EXPECT_EQ(
      Execute("select t, b from long_values", kOwnWriter),
      "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n<column name=\"t\">" +
          text + "</column>\r\n<column name=\"b\"><![CDATA[" + zeros +
          "]]></column>\r\n</row>\r\n</result>\r\n");
  EXPECT_EQ(
      Execute("select t, b from long_values", kConverted),
      "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n<column name=\"b\">" +
          zeros + "</column>\r\n<column name=\"t\">" + text +
          "</column>\r\n</row>\r\n</result>\r\n");
  ASSERT_TRUE(mariadb_->Execute("drop table long_values;\n"));
}

INSTANTIATE_TEST_SUITE_P(MariaDb, MariaDbConformanceTest, ::testing::Values("mariadb"),
                         [](const auto& info) { return info.param; });

TEST(SqlConformanceFailureTest, UnknownDataSourceGivesTheDriverManagerText) {
  const std::unique_ptr<platform::Database> database = platform::CreateOdbcDatabase();
  Settings settings;
  EXPECT_EQ(
      ExecuteSQL(*database, settings, diagnostics, "DSN=tessaly_no_such_source", "", "select 1")
          .Join(),
      Failure("[unixODBC][Driver Manager]Data source name not found and no default "
              "driver specified"));
}

TEST(SqlConformanceTimeoutTest, QueryPastTheTimeoutIsCancelled) {
  if (!testing::PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  testing::PostgresServer postgres;
  ASSERT_TRUE(postgres.started());
  const std::unique_ptr<platform::Database> database = platform::CreateOdbcDatabase();
  Settings settings;
  settings.SQLTimeout = 1;
  const std::string document =
      ExecuteSQL(*database, settings, diagnostics, postgres.ConnectionString(),
                 testing::DriverLibraryOf(postgres.ConnectionString()), "select pg_sleep(5)")
          .Join();
  EXPECT_EQ(document.rfind("<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO "
                           "Error. Description:  Description: ",
                           0),
            0u)
      << document;
  EXPECT_NE(document.find("cancel"), std::string::npos) << document;
}

}  // namespace
}  // namespace tessaly::server
