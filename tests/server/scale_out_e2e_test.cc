// Scaling out: two tessaly instances on one machine (each with its own lock folder, port and
// registry file) behind HAProxy in TCP mode with a TCP health check. Clients through HAProxy
// get byte-identical answers from both, and once the check has marked a stopped instance
// down, no request is lost.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/haproxy.h"

namespace tessaly::testing {
namespace {

class ScaleOutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Haproxy::Available()) GTEST_SKIP() << "HAProxy is not installed";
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
