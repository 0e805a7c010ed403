// Nothing stalls the gateway and nothing weakens it unnoticed: a query that runs past
// SQLTimeout is cancelled by the gateway itself, whatever the driver does with its own time
// limit; settings that cannot be read keep the last good ones.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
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

TEST_F(ServerDeadlinesTest, AResultBeyondMaxResultBytesIsRefusedInEveryForm) {
  TessalyServerOptions options = GatewayOptions();
  options.settings["MaxResultBytes"] = "100000";
  StartServer(options);
  // A 29-byte query whose answer would take 2 MB.
  const std::string big = RequestDocument(cs_, "select hex(zeroblob(1000000)) as h");
  for (const char* form : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    server_->SetSetting("UseMSDTD", form);
    EXPECT_EQ(Exchange(server_->port(), big).answer,
              FailureAnswer("Result exceeds MaxResultBytes (100000 bytes)"));
  }
  server_->SetSetting("UseMSDTD", "0");
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));  // small results pass
}

TEST_F(ServerDeadlinesTest, SettingsThatCannotBeReadKeepTheLastGoodOnesUntilTheyCanAgain) {
  TessalyServerOptions options = GatewayOptions();
  options.settings["IP.Deny"] = "127.0.0.2";
  StartServer(options);
  const std::string path = server_->registry_path();
  const std::string good = ReadFile(path);
  const auto denied_client_refused = [&] {
    ExchangeOptions from_denied;
    from_denied.source_address = "127.0.0.2";
    const ExchangeResult result =
        Exchange(server_->port(), RequestDocument(cs_, "select 1 as n"), from_denied);
    return result.connected && result.closed_by_server && result.answer.empty();
  };
  ASSERT_TRUE(denied_client_refused());
  struct Replacement {
    const char* what;
    std::function<void()> make;
  };
  const Replacement replacements[] = {
      {"removed", [&] { std::filesystem::remove(path); }},
      {"empty", [&] { WriteFile(path, ""); }},
      {"a FIFO",
       [&] {
         std::filesystem::remove(path);
         ::mkfifo(path.c_str(), 0600);
       }},
      {"a folder",
       [&] {
         std::filesystem::remove(path);
         std::filesystem::create_directory(path);
       }},
      {"without the settings key",
       [&] { WriteFile(path, "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\AppID\\Tessaly.EXE]\n"); }},
  };
  for (const Replacement& replacement : replacements) {
    SCOPED_TRACE(replacement.what);
    replacement.make();
    EXPECT_TRUE(ServerAnswers(server_->port(), cs_));  // the listener did not stall
    EXPECT_TRUE(denied_client_refused());              // the filter did not open up
    std::filesystem::remove_all(path);
    WriteFile(path, good);
    EXPECT_TRUE(ServerAnswers(server_->port(), cs_));  // read again: recovered
  }
  // Said once per failure, however many connections came meanwhile.
  const std::vector<std::string> texts = server_->EventTexts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "DoWinsock reports settings cannot be read, keeping the last good ones"),
            std::ssize(replacements));
}

}  // namespace
}  // namespace tessaly::testing
