// The request line of a running server: one event per finished request in the JSON-lines
// event log, its facts as members of their own, and never the SQL or a connection-string
// value.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/request_document.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The event log's request lines by their outcome (the last one of each).
std::map<std::string, std::string> RequestLines(const TessalyServer& server) {
  std::map<std::string, std::string> lines;
  std::istringstream log(ReadFile(server.event_log_path()));
  for (std::string line; std::getline(log, line);) {
    if (line.find("reports request finished") == std::string::npos) continue;
    const std::size_t at = line.find("\"outcome\":\"");
    if (at == std::string::npos) continue;
    // The 11 is the length of the text searched for, quotes and colon included, so start is the
    // first character of the value; for "outcome":"success" the substring up to the next quote is
    // success.
    const std::size_t start = at + 11;
    // A later line with the same outcome replaces the earlier one, so the size of the map counts
    // distinct outcomes, not requests.
    lines[line.substr(start, line.find('"', start) - start)] = line;
  }
  return lines;
}

TEST(RequestLineE2eTest, EachRequestEndsInOneLineWithItsFieldsAndWithoutItsSecrets) {
  TempDir folder;
  const std::string cs = SqliteConnectionString(folder) + ";PWD=hunter2";
  TessalyServerOptions options = GatewayOptions();
  options.settings["DebugLevel"] = "1";
  options.settings["IP.Allow"] = "127.0.0.1";
  TessalyServer server(options);
  ASSERT_TRUE(server.Start());

  const ExchangeResult answered =
      Exchange(server.port(), RequestDocument(cs, "select 'marker7' as n"));
  // Shows that the query ran and its marker came back, without which the marker's absence from the
  // log would prove little.
  ASSERT_THAT(answered.answer, HasSubstr("marker7"));
  Exchange(server.port(), RequestDocument(cs, "select from nowhere_marker"));
  Exchange(server.port(), "<request>no end");
  ExchangeOptions elsewhere;
  elsewhere.source_address = "127.0.0.2";
  Exchange(server.port(), RequestDocument(cs, "select 1"), elsewhere);

  std::map<std::string, std::string> lines;
  // Four distinct outcomes are awaited, one for each exchange above; lines keeps what the last
  // poll read.
  ASSERT_TRUE(WaitUntil([&] {
    lines = RequestLines(server);
    return lines.size() >= 4;
  })) << ReadFile(server.event_log_path());
  const std::string& success = lines["success"];
  EXPECT_THAT(success, HasSubstr("\"type\":\"information\""));
  EXPECT_THAT(success, HasSubstr("\"client\":\"127.0.0.1\""));
  EXPECT_THAT(success, HasSubstr("\"driver\":\"libsqlite3odbc.so\""));
  EXPECT_THAT(success, HasSubstr("\"form\":\"own\""));
  // The closing comma makes the number match whole: 12 would otherwise also be found in 120.
  EXPECT_THAT(success,
              HasSubstr("\"answer_bytes\":" + std::to_string(answered.answer.size()) + ","));
  EXPECT_THAT(success, ::testing::ContainsRegex("\"milliseconds\":[0-9]+\\}$"));
  EXPECT_THAT(lines["failure"], HasSubstr("\"form\":\"own\""));
  EXPECT_THAT(lines["unusable"], HasSubstr("\"driver\":\"\",\"form\":\"\""));
  EXPECT_THAT(lines["refused_address"], HasSubstr("\"client\":\"127.0.0.2\""));
  for (const auto& [outcome, line] : lines) {
    // The part "marker" covers both the answered and the failed SQL; the password and the folder
    // come from the connection string.
    for (const char* secret : {"marker", "hunter2", folder.path().c_str()}) {
      EXPECT_THAT(line, Not(HasSubstr(secret))) << outcome;
    }
  }
}

}  // namespace
}  // namespace tessaly::testing
