// Scaling out: two tessaly instances on one machine (each with its own lock folder, port and
// registry file) behind HAProxy in TCP mode with a TCP health check. Clients through HAProxy
// get byte-identical answers from both, and once the check has marked a stopped instance
// down, no request is lost.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/free_port.h"

namespace tessaly::testing {
namespace {

constexpr char kHaproxy[] = "/usr/sbin/haproxy";

// HAProxy in front of `backends`, run in the foreground from a generated configuration in a
// folder of its own; its warnings ("Server gateway/s0 is DOWN") go to a file. Stopped
// (SIGTERM, then SIGKILL) on destruction.
class Haproxy {
 public:
  explicit Haproxy(const std::vector<std::uint16_t>& backends) {
    port_ = FreeLoopbackPort();
    std::ofstream config(folder_.File("haproxy.cfg"));
    config << "global\n  maxconn 1024\n"
           << "defaults\n  mode tcp\n  timeout connect 2s\n  timeout client 10s\n"
           << "  timeout server 10s\n"
           << "frontend clients\n  bind 127.0.0.1:" << port_ << "\n  default_backend gateway\n"
           << "backend gateway\n  balance roundrobin\n";
    for (std::size_t i = 0; i < backends.size(); ++i) {
      config << "  server s" << i << " 127.0.0.1:" << backends[i]
             << " check inter 100ms fall 1 rise 1\n";
    }
    config.close();
    pid_ = fork();
    if (pid_ == 0) {
      const std::string log = folder_.File("haproxy.log");
      const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      const std::string path = folder_.File("haproxy.cfg");
      execl(kHaproxy, kHaproxy, "-db", "-f", path.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
  }
  ~Haproxy() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    for (int i = 0; i < 50 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Log() const {
    std::ifstream in(folder_.File("haproxy.log"));
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  TempDir folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(kHaproxy)) GTEST_SKIP() << "HAProxy is not installed";
    TessalyServerOptions options = GatewayOptions(5);
    options.settings["MaxThreadCount"] = "100";
    for (auto& instance : instances_) {
      instance = std::make_unique<TessalyServer>(options);
      ASSERT_TRUE(instance->Start());
    }
    haproxy_ = std::make_unique<Haproxy>(
        std::vector<std::uint16_t>{instances_[0]->port(), instances_[1]->port()});
    request_ = RequestDocument(SqliteConnectionString(folder_), "select 'Zo\u00EB' as name");
    expected_ = Exchange(instances_[0]->port(), request_).answer;
    ASSERT_THAT(expected_, ::testing::HasSubstr("Zo\u00EB"));
    ASSERT_TRUE(WaitUntil([&] { return Exchange(haproxy_->port(), request_).answer == expected_; }))
        << haproxy_->Log();
  }

  // `clients` threads send `rounds` requests each through HAProxy; the answers that differ
  // from the expected one.
  int WrongAnswers(int clients, int rounds) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int r = 0; r < rounds; ++r) {
          if (Exchange(haproxy_->port(), request_).answer != expected_) ++wrong;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    return wrong.load();
  }

  TempDir folder_;
  std::unique_ptr<TessalyServer> instances_[2];
  std::unique_ptr<Haproxy> haproxy_;
  std::string request_, expected_;
};

TEST_F(ScaleOutTest, ClientsThroughTheBalancerGetTheSameAnswersFromBothInstances) {
  EXPECT_EQ(WrongAnswers(8, 20), 0);
  // Round robin: both instances served (each logs its accepted connections).
  for (const auto& instance : instances_) {
    const std::vector<std::string> texts = instance->EventTexts();
    EXPECT_GT(std::count_if(texts.begin(), texts.end(),
                            [](const std::string& text) {
                              return text.starts_with("DoWinsock reports connection established");
                            }),
              20);
  }
}

TEST_F(ScaleOutTest, NoRequestIsLostOnceAStoppedInstanceIsMarkedDown) {
  EXPECT_EQ(instances_[1]->Stop(), 0);
  ASSERT_TRUE(WaitUntil([&] { return haproxy_->Log().find("s1 is DOWN") != std::string::npos; },
                        std::chrono::seconds(10)))
      << haproxy_->Log();
  EXPECT_EQ(WrongAnswers(8, 20), 0);
}

}  // namespace
}  // namespace tessaly::testing
