// The monitoring endpoint of a running server: /live, /ready and /metrics over HTTP, the
// counters against a table of requests of each outcome, the text checked by promtool, and a
// real Prometheus scraping it.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/database_tool.h"
#include "tests/support/free_port.h"
#include "tests/support/prometheus_server.h"
#include "tests/support/request_document.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;

struct HttpAnswer {
  int status = 0;  // 0: no answer
  std::string body;
};

HttpAnswer Get(std::uint16_t port, const std::string& path) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  const httplib::Result result = client.Get(path.c_str());
  if (!result) return {};
  return {result->status, result->body};
}

// tessaly_requests_total by outcome, from a scrape.
std::map<std::string, double> RequestCounts(const std::string& metrics) {
  std::map<std::string, double> counts;
  static const std::regex kSample(R"re(tessaly_requests_total\{outcome="([a-z_]+)"\} ([0-9]+))re");
  for (std::sregex_iterator it(metrics.begin(), metrics.end(), kSample), end; it != end; ++it) {
    counts[(*it)[1].str()] = std::stod((*it)[2].str());
  }
  return counts;
}

class MetricsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TessalyServerOptions options = GatewayOptions();
    options.settings["Metrics.Port"] = std::to_string(metrics_port_);
    options.settings["IP.Allow"] = "127.0.0.1";
    server_.emplace(options);
    ASSERT_TRUE(server_->Start());
    ASSERT_TRUE(WaitUntil([&] { return Get(metrics_port_, "/live").status == 200; }))
        << server_->Stderr();
  }

  TempDir folder_;
  const std::string cs_ = SqliteConnectionString(folder_);
  const std::uint16_t metrics_port_ = FreeLoopbackPort();
  std::optional<TessalyServer> server_;
};

TEST_F(MetricsE2eTest, CountersMatchTheRequestsOfEachOutcomeAndPassPromtool) {
  const std::map<std::string, double> before = RequestCounts(Get(metrics_port_, "/metrics").body);
  ExchangeOptions elsewhere;
  elsewhere.source_address = "127.0.0.2";
  // A connection held open while `send` runs; it then sends its request and reads the answer
  // (a success). `send` sets the limit it tests only once the held connection is in: the
  // connection of the case before may still be closing (its client has read the whole answer,
  // the server has yet to see it go), and the limits count it until then.
  const auto holding = [&](const std::function<void()>& send) {
    const int held = ConnectLoopback(server_->port());
    ASSERT_GE(held, 0);
    ASSERT_TRUE(WaitUntil([&] {
      return Get(metrics_port_, "/metrics").body.find("tessaly_connections_open 1\n") !=
             std::string::npos;
    }));
    send();
    const std::string request = RequestDocument(cs_, "select 1 as n");
    ASSERT_EQ(::send(held, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    char buffer[4096];
    while (::recv(held, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(held);
  };
  struct Case {
    std::vector<std::string> outcomes;  // of the connections the case makes
    std::function<void()> send;
  };
  const Case cases[] = {
      {{"success"}, [&] { Exchange(server_->port(), RequestDocument(cs_, "select 1 as n")); }},
      {{"failure"}, [&] { Exchange(server_->port(), RequestDocument(cs_, "select from x")); }},
      {{"refused_policy"},
       [&] { Exchange(server_->port(), RequestDocument("DRIVER=/tmp/any.so", "select 1")); }},
      {{"unusable"}, [&] { Exchange(server_->port(), "<request></request>"); }},
      {{"refused_address"},
       [&] { Exchange(server_->port(), RequestDocument(cs_, "select 1"), elsewhere); }},
      {{"refused_bound"},
       [&] {
         server_->SetSetting("MaxResultBytes", "10");
         Exchange(server_->port(), RequestDocument(cs_, "select 'more than ten bytes' as n"));
         server_->SetSetting("MaxResultBytes", std::nullopt);
       }},
      // MaxThreadCount 0 admits one connection at a time.
      {{"refused_connection_limit", "success"},
       [&] {
         holding([&] {
           server_->SetSetting("MaxThreadCount", "0");
           Exchange(server_->port(), RequestDocument(cs_, "select 1"));
         });
         server_->SetSetting("MaxThreadCount", std::nullopt);
       }},
      {{"refused_address_limit", "success"},
       [&] {
         holding([&] {
           server_->SetSetting("MaxConnectionsPerAddress", "1");
           Exchange(server_->port(), RequestDocument(cs_, "select 1"));
         });
         server_->SetSetting("MaxConnectionsPerAddress", std::nullopt);
       }},
      // A client that takes none of a long answer is cut off after SocketTimeout (2 s).
      {{"client_cut_off"},
       [&] {
         const int fd = ConnectLoopback(server_->port());
         const std::string request = RequestDocument(cs_, "select hex(zeroblob(20000000)) as n");
         ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
         EXPECT_TRUE(WaitUntil(
             [&] {
               return RequestCounts(Get(metrics_port_, "/metrics").body)["client_cut_off"] >
                      before.at("client_cut_off");
             },
             std::chrono::seconds(15)));
         ::close(fd);
       }},
  };
  std::map<std::string, double> expected = before;
  for (const Case& c : cases) {
    c.send();
    for (const std::string& outcome : c.outcomes) ++expected[outcome];
  }
  const std::string metrics = Get(metrics_port_, "/metrics").body;
  EXPECT_EQ(RequestCounts(metrics), expected);
  EXPECT_THAT(metrics, HasSubstr("tessaly_connections_open 0\n"));
  EXPECT_THAT(metrics, ::testing::ContainsRegex("tessaly_process_threads [1-9]"));
  EXPECT_THAT(metrics, ::testing::ContainsRegex("tessaly_process_resident_memory_bytes [1-9]"));

  const ToolResult promtool = RunTool({"promtool", "check", "metrics"}, metrics);
  EXPECT_EQ(promtool.exit_code, 0) << promtool.output << metrics;
  EXPECT_EQ(Get(metrics_port_, "/nothing").status, 404);
}

TEST_F(MetricsE2eTest, ReadyTurnsNotReadyWhileTheSettingsCannotBeRead) {
  EXPECT_EQ(Get(metrics_port_, "/ready").status, 200);
  {
    std::ofstream registry(server_->registry_path(), std::ios::app);
    registry << "a line outside the grammar\n";
  }
  EXPECT_EQ(Get(metrics_port_, "/ready").status, 503);
  EXPECT_EQ(Get(metrics_port_, "/live").status, 200);
  server_->SetSetting("SQLTimeout", "15");  // the file written whole again
  EXPECT_EQ(Get(metrics_port_, "/ready").status, 200);
}

TEST_F(MetricsE2eTest, APrometheusScrapesTheGatewayAndSeesItsRequests) {
  ASSERT_TRUE(PrometheusServer::Available()) << "prometheus is not installed";
  PrometheusServer prometheus(metrics_port_);
  const std::string successes = "tessaly_requests_total{job=\"tessaly\",outcome=\"success\"}";
  std::optional<double> first;
  ASSERT_TRUE(WaitUntil(
      [&] {
        first = prometheus.Query(successes);
        return prometheus.Query("up{job=\"tessaly\"}") == 1.0 && first.has_value();
      },
      std::chrono::seconds(60)))
      << prometheus.Log();
  for (int i = 0; i < 5; ++i) {
    Exchange(server_->port(), RequestDocument(cs_, "select 1 as n"));
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::optional<double> now = prometheus.Query(successes);
        return now && *now >= *first + 5;
      },
      std::chrono::seconds(30)))
      << prometheus.Query(successes).value_or(-1) << " after " << *first;
}

}  // namespace
}  // namespace tessaly::testing
