// Statements, failures, time limits, saving and concurrent connections through the real
// drivers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/odbc/odbc_call.h"
#include "platform/odbc/odbc_database.h"
#include "tests/database/database_client.h"
#include "tests/database/real_databases.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {
namespace {

using ::testing::AnyOf;
using ::testing::HasSubstr;

// Each test runs once per backend. A test that is neither pg() nor maria() is running on SQLite,
// which is why the expectations below treat SQLite as the last case.
class OdbcBehaviourTest : public RealDatabaseTest {
 protected:
  bool pg() const { return GetParam() == Backend::kPostgres; }
  bool maria() const { return GetParam() == Backend::kMariaDb; }
  // A quoted identifier in the database's own quotes.
  std::string Quoted(const std::string& name) const {
    // MariaDB by default reads double quotes as string quotes, hence the backticks. The name is
    // not escaped, so it must not contain the quote character itself.
    return maria() ? "`" + name + "`" : "\"" + name + "\"";
  }
};

TEST_P(OdbcBehaviourTest, StatementsWithAndWithoutRows) {
  ASSERT_TRUE(Execute("create table t (id integer, name varchar(20));"));
  struct Case {
    std::string sql;
    std::int32_t state;
    std::vector<std::vector<std::string>> rows;
  };
  // The order matters: the last select reads the row that the first case inserts. The update
  // matches no record and the first select finds none, yet one must be closed and the other open.
  // The state thus tells whether a statement has a result set, not whether it touched any rows.
  const Case cases[] = {
      {"insert into t values (1, 'a')", platform::kStateClosed, {}},
      {"update t set name = 'b' where id = 42", platform::kStateClosed, {}},
      {"select id, name from t where id = 42", platform::kStateOpen, {}},
      {"select id, name from t", platform::kStateOpen, {{"I4:1", "BSTR:a"}}},
  };
  for (const Case& c : cases) {
    QueryResult result = Query(c.sql);
    // Stops at the first failure, as later cases build on the table left by earlier ones.
    ASSERT_TRUE(result.ok) << c.sql << ::testing::PrintToString(result.errors);
    EXPECT_EQ(result.state, c.state) << c.sql;
    EXPECT_EQ(result.rows, c.rows) << c.sql;
  }
  // The column names must come back as the query gives them, an alias with a space included.
  EXPECT_EQ(Query("select id as " + Quoted("a b") + ", name from t").names,
            (std::vector<std::string>{"a b", "name"}));
}

// The SQL text reaches the driver as written, also through a driver that has only the narrow
// calls: a WHERE on a non-ASCII value matches and a non-ASCII literal comes back whole.
TEST_P(OdbcBehaviourTest, NonAsciiSqlTextReachesTheDriverIntact) {
  // The second row must not match the WHERE below, so a condition that let everything through
  // would show up as an extra row.
  ASSERT_TRUE(
      Execute("create table n (id integer, name varchar(20));"
              "insert into n values (1, 'Zo\u00EB'), (2, 'plain');"));
  // Damage on the way in has two visible effects: a broken WHERE value finds no row, and a broken
  // literal comes back as different text.
  QueryResult result =
      Query("select id, '\u20AC \u65E5\u672C\u8A9E' as sign from n where name = 'Zo\u00EB'");
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  EXPECT_EQ(result.rows,
            (std::vector<std::vector<std::string>>{{"I4:1", "BSTR:\u20AC \u65E5\u672C\u8A9E"}}));
}

TEST_P(OdbcBehaviourTest, FailuresCarryTheDriversDiagnostics) {
  struct Case {
    std::string sql;
    std::string sqlite_text;
    std::string pg_text;
    std::string mariadb_text;
  };
  // A misspelt keyword, a missing table and a statement that stops too early. The texts are
  // fragments, because drivers put their own words around the message.
  const Case cases[] = {
      {"selec 1", "near \"selec\": syntax error", "syntax error at or near \"selec\"",
       "for the right syntax to use near 'selec 1' at line 1"},
      {"select * from missing", "no such table: missing", "relation \"missing\" does not exist",
       "Table 'tessaly.missing' doesn't exist"},
      {"select 1 from", "incomplete input", "syntax error at end of input",
       "for the right syntax to use near '' at line 1"},
  };
  for (const Case& c : cases) {
    QueryResult result = Query(c.sql);
    EXPECT_FALSE(result.ok) << c.sql;
    // The code is the same for every case, so only the error text tells one failure from another.
    EXPECT_EQ(result.code, automation::E_FAIL) << c.sql;
    // Must end the test when there is no error, since the next check reads the first element.
    ASSERT_FALSE(result.errors.empty()) << c.sql;
    EXPECT_THAT(result.errors[0], HasSubstr(pg()      ? c.pg_text
                                            : maria() ? c.mariadb_text
                                                      : c.sqlite_text));
  }
}

TEST_P(OdbcBehaviourTest, SavesThePersistedXml) {
  // The columns cover a NOT NULL integer, a name with a space and a nullable text that holds an
  // apostrophe and angle brackets; the second record has nulls in both nullable columns. MariaDB
  // gets datetime because its timestamp type is converted by the session's time zone.
  ASSERT_TRUE(Execute("create table t (id integer not null, " + Quoted("Order Date") +
                      (maria() ? " datetime" : " timestamp") +
                      ", note varchar(20));"
                      "insert into t values (1, '2000-03-24 09:05:07', 'it''s <new>');"
                      "insert into t values (2, null, null);"));
  TempDir dir;
  const std::string path = dir.File("DTZsaved");
  QueryResult result =
      SaveQuery(database(), connection_string(), "select * from t order by id", path);
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  // The drivers differ only in what they report of the columns: SQLite knows no NOT NULL of
  // a result column, and each gives timestamps its own size.
  const bool knows_not_null = pg() || maria();
  // A column known to be NOT NULL loses rs:nullable and gains rs:maybenull='false'; otherwise it
  // is the other way round. Exactly one of these two strings is therefore empty.
  const std::string id_nulls = knows_not_null ? "" : " rs:nullable='true'";
  const std::string id_maybenull = knows_not_null ? " rs:maybenull='false'" : "";
  // ODBC counts a timestamp's size in characters: "yyyy-mm-dd hh:mm:ss" takes 19, and a point with
  // six decimals makes it 26.
  const std::string timestamp_size = pg()      ? "rs:scale='6' rs:precision='26'"
                                     : maria() ? "rs:scale='0' rs:precision='19'"
                                               : "rs:scale='0' rs:precision='32'";
  // The whole document is compared, so attribute order and white space count too. "Order Date" is
  // no valid XML attribute name; the rows therefore use c1, and rs:name holds the real name. Null
  // values are left out of their row, so the second record has only its id.
  EXPECT_EQ(ReadFile(path),
            "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
            "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
            "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
            "\txmlns:z='#RowsetSchema'>\n"
            "<s:Schema id='RowsetSchema'>\n"
            "\t<s:ElementType name='row' content='eltOnly'>\n"
            "\t\t<s:AttributeType name='id' rs:number='1'" +
                id_nulls +
                " rs:writeunknown='true' rs:basetable='t' rs:basecolumn='id'>\n"
                "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' "
                "rs:fixedlength='true'" +
                id_maybenull +
                "/>\n"
                "\t\t</s:AttributeType>\n"
                "\t\t<s:AttributeType name='c1' rs:name='Order Date' rs:number='2' "
                "rs:nullable='true' rs:writeunknown='true' rs:basetable='t' "
                "rs:basecolumn='Order Date'>\n"
                "\t\t\t<s:datatype dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' " +
                timestamp_size +
                " rs:fixedlength='true'/>\n"
                "\t\t</s:AttributeType>\n"
                "\t\t<s:AttributeType name='note' rs:number='3' rs:nullable='true' "
                "rs:writeunknown='true' rs:basetable='t' rs:basecolumn='note'>\n"
                "\t\t\t<s:datatype dt:type='string' dt:maxLength='20'/>\n"
                "\t\t</s:AttributeType>\n"
                "\t\t<s:extends type='rs:rowbase'/>\n"
                "\t</s:ElementType>\n"
                "</s:Schema>\n"
                "<rs:data>\n"
                "\t<z:row id='1' c1='2000-03-24T09:05:07' note='it&apos;s &lt;new&gt;'/>\n"
                "\t<z:row id='2'/>\n"
                "</rs:data>\n"
                "</xml>\n");
  // A path that cannot be written is a failure, not an empty success.
  EXPECT_FALSE(
      SaveQuery(database(), connection_string(), "select * from t", "/nonexistent/dir/x").ok);
}

// One record holds a value of each common type, chosen so that a detour through a less exact type
// would change the saved text.
TEST_P(OdbcBehaviourTest, SavedValuesKeepTheirExactText) {
  // The bigint is the lowest 64-bit value. The 20-digit numeric has more digits than a double can
  // hold, and 0.1 has no exact binary form, so it must be written in its shortest text. MariaDB
  // needs datetime(3), because its plain datetime drops the milliseconds. The blob has zero bytes
  // at its start and in the middle, which would cut it short if it were handled as a C string.
  ASSERT_TRUE(Execute(
      maria() ? "create table v (k integer, big bigint, n numeric(20,4), r real, d double,"
                " b boolean, dt date, tm time, ts datetime(3), bl blob, t text);"
                "insert into v values (1, -9223372036854775808, -1234567890123456.7891, 1.5, 0.1,"
                " true, '2024-02-29', '13:14:15', '2024-02-29 13:14:15.123', x'00ff0041',"
                " 'Zoë <&> ''q'' \"d\"');"
      : pg() ? "create table v (k integer, big bigint, n numeric(20,4), r real, d double precision,"
               " b boolean, dt date, tm time, ts timestamp, bl bytea, t text);"
               "insert into v values (1, -9223372036854775808, -1234567890123456.7891, 1.5, 0.1,"
               " true, '2024-02-29', '13:14:15', '2024-02-29 13:14:15.123', '\\x00ff0041',"
               " 'Zoë <&> ''q'' \"d\"');"
             : "create table v (k integer, big integer, n numeric(20,4), r real, d double,"
               " b boolean, dt date, tm time, ts timestamp, bl blob, t text);"
               "insert into v values (1, -9223372036854775808, '-1234.5678', 1.5, 0.1, 1,"
               " '2024-02-29', '13:14:15', '2024-02-29 13:14:15.123', x'00ff0041',"
               " 'Zoë <&> ''q'' \"d\"');"));
  TempDir dir;
  const std::string path = dir.File("saved");
  QueryResult result = SaveQuery(database(), connection_string(), "select * from v", path);
  ASSERT_TRUE(result.ok) << ::testing::PrintToString(result.errors);
  // SQLite stores a numeric with decimals as a double, which cannot keep 20 digits, so its record
  // has a shorter number.
  const std::string number = pg() || maria() ? "-1234567890123456.7891" : "-1234.5678";
  // MariaDB's boolean is a TINYINT(1): its values are the integers 1 and 0.
  const std::string truth = maria() ? "1" : "True";
  // Only the data section is checked here. Blobs are saved as lower-case hex, and a T separates
  // date and time. Both kinds of quotes are escaped along with the angle brackets and the
  // ampersand.
  EXPECT_THAT(ReadFile(path),
              HasSubstr("<rs:data>\n\t<z:row k='1' big='-9223372036854775808' n='" + number +
                        "' r='1.5' d='0.1' b='" + truth +
                        "' dt='2024-02-29' tm='13:14:15'"
                        " ts='2024-02-29T13:14:15.123' bl='00ff0041'"
                        " t='Zoë &lt;&amp;&gt; &apos;q&apos; &quot;d&quot;'/>\n</rs:data>\n"));
}

TEST_P(OdbcBehaviourTest, ManyConcurrentConnections) {
  ASSERT_TRUE(Execute("create table t (id integer); insert into t values (7);"));
  constexpr int kThreads = 16;
  constexpr int kRounds = 10;
  // The threads only count their successes and the main thread does the check. A failed query or a
  // wrong row shows as a total below 16 * 10 = 160.
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        QueryResult result = Query("select id from t");
        if (result.ok && result.rows == std::vector<std::vector<std::string>>{{"I4:7"}}) ++good;
      }
    });
  }
  // All threads must end before the total is read and before the locals they captured by reference
  // go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(good.load(), kThreads * kRounds);
}

// Without this the TEST_P cases above would have no backend to run on; BackendName supplies the
// readable suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Drivers, OdbcBehaviourTest,
                         ::testing::Values(Backend::kSqlite, Backend::kPostgres, Backend::kMariaDb),
                         BackendName);

// Needs no database server: the driver manager itself fails to find the source. Comparing the
// whole list also proves that the error is reported once.
TEST(OdbcConnectTest, UnknownDataSourceGivesTheDriverManagersText) {
  auto database = platform::CreateOdbcDatabase();
  QueryResult result = RunQuery(*database, "DSN=tessaly_no_such_source", "select 1");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.errors,
            std::vector<std::string>{"[unixODBC][Driver Manager]Data source name not found and "
                                     "no default driver specified"});
}

// ODBC passes the length of this string as a signed 16-bit number, at most 32767, and 40004
// characters do not fit. The refusal has its own code, E_INVALIDARG, and a text without any driver
// prefix.
TEST(OdbcConnectTest, OverlongConnectionStringIsRefused) {
  auto database = platform::CreateOdbcDatabase();
  QueryResult result = RunQuery(*database, "DSN=" + std::string(40000, 'x'), "select 1");
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.code, automation::E_INVALIDARG);
  EXPECT_EQ(result.errors, std::vector<std::string>{"The connection string is too long"});
}

TEST(OdbcConnectTest, UserAndPasswordBelongInTheConnectionString) {
  auto connection = platform::CreateOdbcDatabase()->CreateConnection();
  connection->SetConnectionString(u"DSN=tessaly_no_such_source");
  // Each pair sets just one of the two, so a check that looked only at the user, or only at the
  // password, would fail here.
  for (auto [user, password] : {std::pair{u"me", u""}, std::pair{u"", u"secret"}}) {
    try {
      connection->Open(u"", user, password, platform::kConnectUnspecified);
      // Records the failure without leaving the loop, so the second pair is still tried.
      ADD_FAILURE() << "a separate user or password must be refused";
    } catch (const platform::DatabaseError& e) {
      EXPECT_EQ(e.code(), automation::E_INVALIDARG);
    }
  }
}

// A server that accepts connections but never answers: the login time limit ends the wait,
// also for connects that wait for their turn behind one another.
TEST(OdbcConnectTest, LoginPastItsTimeLimitFails) {
  SilentListener listener;
  ASSERT_TRUE(listener.listening());
  const std::string connection = listener.PostgresConnectionString();
  auto database = platform::CreateOdbcDatabase();
  constexpr int kConnects = 4;
  // Sized before any thread starts, so the elements never move and each thread writes to its own
  // one without a lock.
  std::vector<QueryResult> results(kConnects);
  // One clock reading spans all the connects. In turn they would need at least 4 * 2 = 8 s, well
  // above the 5 s allowed below, so the bound holds only if their waits overlap.
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (QueryResult& result : results) {
    // Capturing the loop's reference captures the element it refers to, so the thread may go on
    // using it after the loop has moved on. The last argument is the 1 s limit.
    threads.emplace_back([&] { result = RunQuery(*database, connection, "select 1", 1); });
  }
  for (std::thread& thread : threads) thread.join();
  const auto elapsed = std::chrono::steady_clock::now() - start;
  for (const QueryResult& result : results) {
    EXPECT_FALSE(result.ok);
    // Exactly one error is expected, and the check must stop the test before the first element is
    // read.
    ASSERT_EQ(result.errors.size(), 1u);
    EXPECT_THAT(result.errors[0], ::testing::ContainsRegex("timeout expired|Login timeout"));
  }
  // One after another they would take at least 4 times the driver's shortest limit (2 s).
  EXPECT_LT(elapsed, std::chrono::seconds(5));
}

using PostgresOnlyTest = PostgresSuiteTest;

// The sleep of 5 s is longer than the 4 s allowed at the end, so a statement that ran to its
// natural end would also fail the time check. The limit of 1 s leaves 3 s for the login and the
// cancel.
TEST_F(PostgresOnlyTest, StatementPastItsTimeLimitIsCancelled) {
  const auto start = std::chrono::steady_clock::now();
  QueryResult result = RunQuery(*database_, postgres_->ConnectionString(), "select pg_sleep(5)", 1);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(result.ok);
  ASSERT_FALSE(result.errors.empty());
  // The driver's own statement timeout and the binding's watchdog share the one limit, so
  // either may end the statement first. A cancel that reaches the driver just as its own limit
  // ends the statement can leave the failed call without a text of the driver's (or with the
  // driver manager's sequence error): the binding then names the cancel itself.
  EXPECT_THAT(result.errors[0], AnyOf(HasSubstr("canceling statement due to statement timeout"),
                                      HasSubstr("canceling statement due to user request"),
                                      ::testing::StrEq("query cancelled after 1 s")));
  EXPECT_LT(elapsed, std::chrono::seconds(4));
}

TEST_F(PostgresOnlyTest, WrongPasswordFailsTheLogin) {
  std::string connection = postgres_->ConnectionString();
  // Swaps the first character of the password, which starts 5 characters after the match:
  // ";Pwd=abc" becomes ";Pwd=#bc". This relies on the string having that key and on a password
  // that does not already start with "#".
  connection.replace(connection.find(";Pwd=") + 5, 1, "#");
  QueryResult result = RunQuery(*database_, connection, "select 1");
  EXPECT_FALSE(result.ok);
  ASSERT_FALSE(result.errors.empty());
  // The text is the server's own, which shows that the login got as far as the password check and
  // did not fail earlier, for example on the address.
  EXPECT_THAT(result.errors[0], HasSubstr("password authentication failed"));
}

}  // namespace
}  // namespace tessaly::testing
