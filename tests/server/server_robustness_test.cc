// The server under load and abuse: many clients at once, crowds of silent connections and
// hostile request texts. After each, the server must still answer, byte for byte, and give
// back the threads and descriptors it took.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/server/gateway_fixture.h"

namespace tessaly::testing {
namespace {

// Loads a running server process from outside and judges it by its answers and by what /proc shows
// of it. The fixture starts a fresh server before a test and proves that it answers. A test that
// looks for leaks takes its baseline of threads and descriptors before the load, and SettlesTo
// then waits for the counts to come back down, because a server gives such things up some time
// after the last client has gone. A final request or a look at the process shows that it outlived
// the load.
std::size_t CountEntries(const std::string& folder) {
  std::error_code error;
  std::size_t count = 0;
  // The error_code forms do not throw when the folder is missing or vanishes with its process: the
  // loop ends and the entries counted so far are returned, 0 for a folder that was never there.
  for (auto it = std::filesystem::directory_iterator(folder, error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
    ++count;
  }
  return count;
}

struct ProcessCounts {
  std::size_t threads, descriptors;
};

ProcessCounts CountsOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {CountEntries(proc + "/task"), CountEntries(proc + "/fd")};
}

// Resident memory of `pid` in KiB.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The 6 characters of the label are cut off; stol then skips the blanks before the number and
    // stops at the unit behind it. Without such a line the result is -1.
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class ServerRobustnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TessalyServerOptions options = GatewayOptions(/*socket_timeout_seconds=*/2);
    options.settings["MaxThreadCount"] = "1000";
    options.settings["ThreadIdleSeconds"] = "1";  // parked threads end soon after the load
    options.settings["DebugLevel"] = "2";  // failures only: the load is not slowed by logging
    server_.emplace(options);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(ServerAnswers(server_->port(), cs_));
  }

  // Waits until the server holds no more threads and descriptors than in `baseline`.
  bool SettlesTo(const ProcessCounts& baseline) {
    return WaitUntil(
        [&] {
          ProcessCounts now = CountsOf(server_->pid());
          // Fewer is as good as equal: a thread that was parked when the baseline was taken may
          // have ended since.
          return now.threads <= baseline.threads && now.descriptors <= baseline.descriptors;
        },
        std::chrono::seconds(15));
  }

  // The order of the members matters: cs_ is built from the folder, and server_ comes last so that
  // it is destroyed before the folder its database lies in.
  TempDir database_folder_;
  const std::string cs_ = SqliteConnectionString(database_folder_);
  std::optional<TessalyServer> server_;
};

TEST_F(ServerRobustnessTest, ManyClientsAtOnceGetExactAnswersAndNothingLeaks) {
  constexpr int kClients = 200;
  constexpr int kRequestsPerClient = 50;
  const ProcessCounts baseline = CountsOf(server_->pid());
  const std::string request = RequestDocument(cs_, "select 1 as n");
  const std::string answer = OneValueAnswer("n", "1");
  // The client threads only count their mismatches, 200 x 50 = 10000 exchanges in all; the check
  // is made once, after the joins, which also keep the captured locals alive long enough.
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      for (int r = 0; r < kRequestsPerClient; ++r) {
        if (Exchange(
                server_->port(), request,
                {.source_address = "", .half_close = false, .timeout = std::chrono::seconds(30)})
                .answer != answer) {
          ++wrong;
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_TRUE(SettlesTo(baseline))
      << "threads " << CountsOf(server_->pid()).threads << " of " << baseline.threads
      << ", descriptors " << CountsOf(server_->pid()).descriptors << " of " << baseline.descriptors;
}

TEST_F(ServerRobustnessTest, SilentConnectionsDoNotKeepOthersWaitingAndAreClosedInTime) {
  constexpr int kSilent = 300;
  const ProcessCounts baseline = CountsOf(server_->pid());
  std::vector<int> silent;
  for (int i = 0; i < kSilent; ++i) {
    int fd = ConnectLoopback(server_->port());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  // Asked while all 300 silent connections are still held open by this test.
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
  // SocketTimeout is 2 seconds: every silent connection is closed well within 6.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  int closed = 0;
  for (int fd : silent) {
    // The deadline is shared, so a descriptor gets what the earlier ones left over. Once it has
    // passed, the wait is 0 and poll merely looks at the present state.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd wait{fd, POLLIN, 0};
    char byte;
    // Only an orderly close counts, where recv returns 0; a reset would give -1.
    if (poll(&wait, 1, std::max<int>(0, static_cast<int>(left.count()))) > 0 &&
        recv(fd, &byte, 1, 0) == 0) {
      ++closed;
    }
    close(fd);
  }
  EXPECT_EQ(closed, kSilent);
  EXPECT_TRUE(SettlesTo(baseline));
}

TEST_F(ServerRobustnessTest, HostileRequestsAreClosedWithoutAnAnswer) {
  // A fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 random(20261222);
  std::string noise(256 * 1024, '\0');
  for (char& byte : noise) byte = static_cast<char>(random());
  // About 350000 elements are opened and none is closed, so the text is very deep and also not
  // well formed at its end.
  std::string nested = "<request>";
  while (nested.size() < 1024 * 1024) nested += "<a>";
  nested += "</request>";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"1 MB of nested elements", nested},
      {"20 MiB without a terminator", std::string(20 * 1024 * 1024, 'x')},
      {"random bytes", noise},
  };
  // Measured in KiB before the first text, so the limit of 64 * 1024 at the end is 64 MiB of
  // growth for all three cases together.
  const long resident_before = ResidentKib(server_->pid());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExchangeResult result =
        Exchange(server_->port(), c.text,
                 {.source_address = "", .half_close = true, .timeout = std::chrono::seconds(30)});
    EXPECT_TRUE(result.closed_by_server);
    EXPECT_EQ(result.answer, "");
    EXPECT_TRUE(server_->Running());
    EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
  }
  // The bounded request text is given back once its connection ends.
  EXPECT_LT(ResidentKib(server_->pid()) - resident_before, 64 * 1024);
}

TEST_F(ServerRobustnessTest, ClientsThatResetDuringTheAnswerDoNotHurtTheServer) {
  // The query yields the rows 1 to 50000, an answer long enough to be interrupted. The "less than"
  // is written as an entity because the statement is placed inside an XML document.
  const std::string request = RequestDocument(
      cs_,
      "with recursive c(x) as (select 1 union all select x + 1 from c where x &lt; 50000) "
      "select x from c");
  for (int i = 0; i < 20; ++i) {
    int fd = ConnectLoopback(server_->port());
    ASSERT_GE(fd, 0);
    // With MSG_NOSIGNAL a connection the server has already closed fails this assertion instead of
    // ending the test process with SIGPIPE.
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL), ssize_t(request.size()));
    pollfd wait{fd, POLLIN, 0};
    poll(&wait, 1, 5000);  // the answer has begun
    // Closing with unread data and a zero linger time resets the connection.
    linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    close(fd);
  }
  EXPECT_TRUE(server_->Running());
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
}

}  // namespace
}  // namespace tessaly::testing
