// The connection policy beside the real driver manager, through the recording driver: the
// driver manager loads the driver the policy resolved and hands it the string the policy
// rebuilt, unchanged; and it survives every length the policy lets through, tried in a child
// process so that a crash is seen rather than suffered.

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/odbc/odbc_driver.h"
#include "platform/odbc/odbc_driver_catalog.h"
#include "server/sql/policy/connection_policy.h"
#include "tests/recording_driver/recording_configuration.h"

namespace tessaly::testing {
namespace {

using server::policy::ApplyConnectionPolicy;
using server::policy::ParseConnectionString;
using server::policy::PolicyDecision;

enum class Calls { kNarrow, kWide };

// Hands `connection_string` to SQLDriverConnect (or its wide form, which converts the text).
void Connect(const std::string& connection_string, Calls calls) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (calls == Calls::kNarrow) {
    std::string text = connection_string;
    SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                     static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                     SQL_DRIVER_NOPROMPT);
  } else {
    std::u16string text(connection_string.begin(), connection_string.end());
    SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                      static_cast<SQLSMALLINT>(text.size()), nullptr, 0, nullptr,
                      SQL_DRIVER_NOPROMPT);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// True when a child process that connects with `connection_string` ends normally.
bool DriverManagerSurvives(const std::string& connection_string, Calls calls) {
  const pid_t child = fork();
  if (child == 0) {
    Connect(connection_string, calls);
    _exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

using server::policy::kMaxConnectionStringLength;
using server::policy::kMaxDriverNameLength;
using server::policy::kMaxValueLength;

const std::string kLongDriverName(kMaxDriverNameLength, 'd');
const std::string kLongestSource(SQL_MAX_DSN_LENGTH, 's');
const std::string kLongSource(kMaxDriverNameLength, 's');

class DriverManagerReadingTest : public ::testing::Test {
 protected:
  // One configuration for the whole process: the driver manager reads ODBCSYSINI once.
  static void SetUpTestSuite() {
    odbc_ =
        new RecordingConfiguration(kLongDriverName, "[" + kLongestSource + "]\nDriver=SQLite3\n[" +
                                                        kLongSource + "]\nDriver=SQLite3\n");
  }
  static void TearDownTestSuite() {
    delete odbc_;
    odbc_ = nullptr;
  }

  PolicyDecision Admit(const std::string& connection_string) {
    const PolicyDecision decision =
        ApplyConnectionPolicy(connection_string, "select 1", {}, *catalog_);
    EXPECT_EQ(decision.refusal, "") << connection_string.substr(0, 80);
    return decision;
  }

  static RecordingConfiguration* odbc_;
  const std::unique_ptr<platform::DriverCatalog> catalog_ = platform::NewOdbcDriverCatalog();
};

RecordingConfiguration* DriverManagerReadingTest::odbc_ = nullptr;

// Spellings that two readers could take differently are read one way, and that is the way the
// driver manager acts on: it loads the library the policy resolved, and the driver receives
// exactly the pairs that were judged, through either form of the call.
TEST_F(DriverManagerReadingTest, TheDriverReceivesThePairsThePolicyJudged) {
  for (const std::string text :
       {"DRIVER={SQLite3};Database=/tmp/a.db", " driver = SQLite3 ; Database = {/tmp/a;b}}.db} ",
        "DSN =shop;PWD={a}}b;c}", "Driver={PostgreSQL Unicode};Server=h;Port=5;UID=u;PWD= p w ",
        "DSN=reports", "DSN=sales;OPTION=3;CHARSET=utf8mb4", "DRIVER={Other Driver};SERVER=x",
        "DRIVER={MariaDB Unicode};PWD={{x}}}}};DATABASE=="}) {
    const PolicyDecision decision = Admit(text);
    for (Calls calls : {Calls::kNarrow, Calls::kWide}) {
      Connect(decision.connection_string, calls);
      const std::optional<Recording> seen = odbc_->Take();
      ASSERT_TRUE(seen.has_value()) << text;
      EXPECT_EQ(platform::LibraryFileName(seen->library), decision.driver_library) << text;
      EXPECT_EQ(seen->connection_string, decision.connection_string) << text;
      const auto again = ParseConnectionString(seen->connection_string);
      EXPECT_FALSE(again.fault.has_value()) << text;
      EXPECT_EQ(again.pairs, decision.pairs) << text;
    }
  }
}

// The longest DRIVER and DSN names, the longest values in every place and the longest string
// the policy lets through reach the driver whole, and the driver manager survives them, while
// a longer DRIVER than the driver manager's buffers hold aborts it through the wide calls:
// the reason for the 255-character bound. (The driver manager takes data source names of up
// to 32 characters and refuses longer ones with a diagnostic.)
TEST_F(DriverManagerReadingTest, TheDriverManagerSurvivesTheLongestStringsLetThrough) {
  const std::string value(kMaxValueLength, 'v');
  // Two long values that make the rebuilt string exactly as long as the bound.
  const std::string start = "DRIVER=SQLite3;A=" + value + ";B=";
  const std::string longest =
      start + std::string(kMaxConnectionStringLength - start.size() - 1, 'w') + ";";
  const struct {
    std::string text;
    bool reaches_the_driver;
  } cases[] = {
      {"DRIVER={" + kLongDriverName + "}", true},
      {"DSN=" + kLongestSource, true},
      {"DSN=" + kLongSource, false},
      {"DRIVER={SQLite3};Database=" + value, true},
      {"DSN=shop;UID=u;PWD=" + value, true},
      {"DRIVER={Other Driver};SERVER=" + value, true},
      {longest, true},
  };
  for (const auto& c : cases) {
    // Some strings are outside the key tables; the bounds are what counts here.
    const auto parsed = ParseConnectionString(c.text);
    ASSERT_FALSE(parsed.fault.has_value());
    const std::string rebuilt = server::policy::BuildConnectionString(parsed.pairs);
    ASSERT_LE(rebuilt.size(), kMaxConnectionStringLength);
    for (Calls calls : {Calls::kNarrow, Calls::kWide}) {
      EXPECT_TRUE(DriverManagerSurvives(rebuilt, calls)) << rebuilt.substr(0, 40);
      const std::optional<Recording> seen = odbc_->Take();
      EXPECT_EQ(seen.has_value(), c.reaches_the_driver)
          << rebuilt.substr(0, 40) << " " << static_cast<int>(calls);
      if (seen) {
        EXPECT_EQ(seen->connection_string, rebuilt);
      }
    }
  }
  EXPECT_FALSE(DriverManagerSurvives("DRIVER={" + std::string(1100, 'd') + "}", Calls::kWide));
}

}  // namespace
}  // namespace tessaly::testing
