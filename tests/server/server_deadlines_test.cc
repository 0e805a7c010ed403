// Nothing stalls the gateway and nothing weakens it unnoticed: a query that runs past
// SQLTimeout is cancelled by the gateway itself, whatever the driver does with its own time
// limit; settings that cannot be read keep the last good ones.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/mariadb_server.h"
#include "tests/support/postgres_server.h"

namespace tessaly::testing {
namespace {

// Runs on one core for as long as it is let: the SQLite driver ignores the query time limit.
constexpr char kEndlessQuery[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c";

std::string FailureAnswer(std::string_view error) {
  return "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>" + std::string(error) +
         "</error>\r\n</result>\r\n";
}

// Whether the server has closed `fd` (or sent data) within `timeout`.
bool ReadableWithin(int fd, std::chrono::milliseconds timeout) {
  pollfd wait{fd, POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(timeout.count())) > 0;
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

// The MariaDB driver ignores the query time limit as well; the cancel interrupts the sleep.
TEST_F(ServerDeadlinesTest, AMariaDbQueryPastSQLTimeoutIsCancelled) {
  if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
  MariaDbServer mariadb;
  ASSERT_TRUE(mariadb.started());
  TessalyServerOptions options = GatewayOptions();
  options.settings["SQLTimeout"] = "1";
  StartServer(options);
  ExchangeOptions bounded;
  bounded.timeout = std::chrono::seconds(20);
  const std::string answer =
      Exchange(server_->port(),
               RequestDocument(mariadb.ConnectionString(), "select sleep(30) as s"), bounded)
          .answer;
  // The driver's and the server's versions lead the text: "[ma-3.1.15][10.11.6-MariaDB]".
  EXPECT_THAT(answer,
              ::testing::StartsWith("<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n"
                                    "<error>ADO Error. Description:  Description: ["));
  EXPECT_THAT(answer,
              ::testing::EndsWith("]Query execution was interrupted</error>\r\n</result>\r\n"));
}

// The limit covers the fetch: with a server-side cursor each row is fetched by a query of its
// own, none of which runs past the driver's own limit, but all of them together do.
TEST_F(ServerDeadlinesTest, AFetchThatRunsPastSQLTimeoutIsCancelled) {
  if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
  PostgresServer postgres;
  ASSERT_TRUE(postgres.started());
  TessalyServerOptions options = GatewayOptions();
  options.settings["SQLTimeout"] = "2";
  StartServer(options);
  const std::string request =
      RequestDocument(postgres.ConnectionString() + ";UseDeclareFetch=1;Fetch=1",
                      "select pg_sleep(0.4) as s from generate_series(1, 50)");
  // The cancel closes the cursor; the fetch that follows has no text of the driver's own.
  for (const char* form : {"0", "1", "2"}) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    server_->SetSetting("UseMSDTD", form);
    ExchangeOptions bounded;
    bounded.timeout = std::chrono::seconds(30);
    EXPECT_EQ(Exchange(server_->port(), request, bounded).answer,
              FailureAnswer("ADO Error. Description:  Description: query cancelled after 2 s"));
  }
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

// One deadline for the whole request: a client that sends a byte every 200 ms never runs
// into a per-receive wait of 2 s, but its request does not arrive within 2 s of the accept.
TEST_F(ServerDeadlinesTest, ARequestTrickledPastSocketTimeoutIsClosedWithoutAnAnswer) {
  StartServer(GatewayOptions(/*socket_timeout_seconds=*/2));
  const std::string request = RequestDocument(cs_, "select 1 as n");
  ASSERT_GT(request.size(), 40u);  // 40 bytes at 5 a second take 8 s
  const int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  bool cut_off = false;
  for (char byte : request) {
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1 ||
        ReadableWithin(fd, std::chrono::milliseconds(200))) {
      cut_off = true;
      break;
    }
  }
  EXPECT_TRUE(cut_off);
  char byte;
  EXPECT_LE(recv(fd, &byte, 1, 0), 0);  // closed, nothing answered
  close(fd);
  EXPECT_TRUE(
      server_->WaitForEvent("ReadWriteSocket reports invalid data received, no SQL executed."));
}

// After the answer the server waits at most 2 s for the client to close, not SocketTimeout:
// a client that keeps sending and never closes finds the connection gone (reset) soon after.
TEST_F(ServerDeadlinesTest, TheClosingDrainEndsAfterTwoSecondsWhateverTheClientKeepsSending) {
  StartServer(GatewayOptions(/*socket_timeout_seconds=*/30));
  const int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  const std::string request = RequestDocument(cs_, "select 1 as n");
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  bool end_of_answer = false;
  bool connection_gone = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!connection_gone && std::chrono::steady_clock::now() < until) {
    connection_gone = send(fd, "x", 1, MSG_NOSIGNAL) < 0;  // chatters, never closes
    if (end_of_answer || !ReadableWithin(fd, std::chrono::milliseconds(100))) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    char buffer[4096];
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got > 0) answer.append(buffer, static_cast<std::size_t>(got));
    end_of_answer = got == 0;
    connection_gone = connection_gone || got < 0;
  }
  close(fd);
  EXPECT_EQ(answer, OneValueAnswer("n", "1"));
  EXPECT_TRUE(end_of_answer);
  EXPECT_TRUE(connection_gone);  // within 15 s, half of SocketTimeout
  EXPECT_TRUE(server_->WaitForEvent("ReadAndWriteSocket reports closing connection"));
}

TEST_F(ServerDeadlinesTest, AClientThatTakesNoneOfItsAnswerIsCutOffAfterSocketTimeout) {
  StartServer(GatewayOptions(/*socket_timeout_seconds=*/2));
  const int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  const int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // About 40 MB, far beyond what the socket buffers hold.
  const std::string request = RequestDocument(cs_, "select hex(zeroblob(20000000)) as h");
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  EXPECT_TRUE(
      server_->WaitForEvent("ReadWriteSocket reports client took no data for 2 s, answer cut off",
                            std::chrono::seconds(30)));
  close(fd);
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
}

// A client with the system's default buffers takes the start of a 20 MB answer, then reads
// nothing: the server's send buffer keeps growing for a while and so takes writes from a
// client that takes nothing. The cut comes within SocketTimeout and a second of the client's
// last progress; the bound checked leaves room for a loaded machine, short of three times
// SocketTimeout.
TEST_F(ServerDeadlinesTest, AClientThatStopsReadingIsCutOffSocketTimeoutAfterItsLastProgress) {
  constexpr int kSocketTimeout = 3;
  StartServer(GatewayOptions(kSocketTimeout));
  const int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  const std::string request = RequestDocument(cs_, "select hex(zeroblob(10000000)) as h");
  ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string start;
  char buffer[65536];
  while (start.size() < 100'000 && ReadableWithin(fd, std::chrono::seconds(30))) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    start.append(buffer, static_cast<std::size_t>(got));
  }
  ASSERT_GE(start.size(), 100'000u);
  const auto stopped = std::chrono::steady_clock::now();
  const std::string cut = "ReadWriteSocket reports client took no data for " +
                          std::to_string(kSocketTimeout) + " s, answer cut off";
  ASSERT_TRUE(server_->WaitForEvent(cut, std::chrono::seconds(30)));
  const auto after = std::chrono::steady_clock::now() - stopped;
  EXPECT_GE(after, std::chrono::milliseconds(kSocketTimeout * 1000 - 200));
  EXPECT_LT(after, std::chrono::seconds(3 * kSocketTimeout));
  close(fd);
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
}

// Six idle connections from one address would fill every place (MaxThreadCount 5 admits six);
// with MaxConnectionsPerAddress 2 the third and later are refused at once and another address
// is still served.
TEST_F(ServerDeadlinesTest, MaxConnectionsPerAddressKeepsOneSourceFromTakingEveryPlace) {
  TessalyServerOptions options = GatewayOptions(/*socket_timeout_seconds=*/20);
  options.settings["MaxConnectionsPerAddress"] = "2";
  StartServer(options);
  std::vector<int> idle;
  for (int i = 0; i < 6; ++i) {
    idle.push_back(ConnectLoopback(server_->port(), "127.0.0.2"));
    ASSERT_GE(idle.back(), 0);
    // Wait until the server has taken this one in (or turned it away).
    EXPECT_EQ(ReadableWithin(idle.back(), std::chrono::milliseconds(i < 2 ? 300 : 5000)), i >= 2)
        << "connection " << i;
  }
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
  for (int fd : idle) close(fd);
}

// A port that another socket holds: the server says why and exits with a failure, instead of
// running on without a listener.
TEST_F(ServerDeadlinesTest, ATakenPortEndsTheServerWithAFailureAndSaysWhy) {
  const int holder = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(holder, 1), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));

  TessalyServerOptions options = GatewayOptions();
  options.settings["ListenerPort"] = port;
  options.wait_until_listening = false;
  TessalyServer server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(server.WaitForExit(std::chrono::seconds(10)), 3);
  EXPECT_THAT(server.Stderr(), ::testing::HasSubstr("Tessaly Gateway: Cannot listen on port " +
                                                    port + ": establish listener: "));
  close(holder);
}

TEST_F(ServerDeadlinesTest, SighupIsLoggedAndTheServerGoesOn) {
  StartServer(GatewayOptions());
  server_->Signal(SIGHUP);
  // A process run by hand says it on standard output, like its other service messages.
  EXPECT_TRUE(WaitUntil([&] {
    return server_->Stdout().find("Settings change noticed: they are read for every connection") !=
           std::string::npos;
  }));
  EXPECT_TRUE(server_->Running());
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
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
  // The deny line replaced by `line`: read as far as they go, the files below would admit
  // the denied client.
  const std::string deny_line = "\"IP.Deny\"=\"127.0.0.2\"\n";
  const std::size_t deny_at = good.find(deny_line);
  ASSERT_NE(deny_at, std::string::npos);
  const auto deny_line_as = [&](const std::string& line) {
    return std::string(good).replace(deny_at, deny_line.size(), line);
  };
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
      {"cut off in mid-value", [&] { WriteFile(path, good.substr(0, deny_at + 15)); }},
      {"with a line that does not parse",
       [&] { WriteFile(path, deny_line_as("\"IP.Deny\"=127.0.0.2\n")); }},
      {"above 1 MiB",
       [&] { WriteFile(path, deny_line_as(";" + std::string(1 << 20, 'x') + "\n")); }},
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
