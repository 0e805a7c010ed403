// Nothing stalls the gateway: a query that runs past SQLTimeout is cancelled by the gateway
// itself, whatever the driver does with its own time limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/server/gateway_fixture.h"

namespace tessaly::testing {
namespace {

// Runs on one core for as long as it is let: the SQLite driver ignores the query time limit.
constexpr char kEndlessQuery[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

std::string FailureAnswer(std::string_view error) {
  return "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>" + std::string(error) +
         "</error>\r\n</result>\r\n";
}

class ServerDeadlinesTest : public ::testing::Test {
 protected:
  void StartServer(TessalyServerOptions options) {
    server_.emplace(std::move(options));
    ASSERT_TRUE(server_->Start());
  }

  TempDir database_folder_;
  const std::string cs_ = SqliteConnectionString(database_folder_);
  std::optional<TessalyServer> server_;
};

TEST_F(ServerDeadlinesTest, AQueryPastSQLTimeoutIsCancelledInEveryForm) {
  TessalyServerOptions options = GatewayOptions();
  options.settings["SQLTimeout"] = "1";
  StartServer(options);
  for (const char* form : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    server_->SetSetting("UseMSDTD", form);
    ExchangeOptions bounded;
    bounded.timeout = std::chrono::seconds(20);
    const ExchangeResult result =
        Exchange(server_->port(), RequestDocument(cs_, kEndlessQuery), bounded);
    EXPECT_TRUE(result.closed_by_server);
    EXPECT_EQ(result.answer,
              FailureAnswer("ADO Error. Description:  Description: [SQLite]interrupted (9)"));
  }
  // The threads are free again: a quick query is answered at once.
  server_->SetSetting("UseMSDTD", "0");
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
}

TEST_F(ServerDeadlinesTest, ASQLTimeoutOfZeroSetsNoLimit) {
  TessalyServerOptions options = GatewayOptions();
  options.settings["SQLTimeout"] = "0";
  StartServer(options);
  // Runs past a one-second limit (about 2 s), short enough for a test.
  const std::string sql =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x != 10000000) "
      "SELECT count(*) AS n FROM c";
  ExchangeOptions bounded;
  bounded.timeout = std::chrono::seconds(60);
  EXPECT_EQ(Exchange(server_->port(), RequestDocument(cs_, sql), bounded).answer,
            OneValueAnswer("n", "10000000"));
}

}  // namespace
}  // namespace tessaly::testing
