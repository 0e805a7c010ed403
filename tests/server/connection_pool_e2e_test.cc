// The connection pool through a real server: its settings are read per connection, 64
// clients at once get byte-identical answers from pooled PostgreSQL connections, and no more
// connections than PoolMaxIdle stay open afterwards; the idle ones close at the stop.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/postgres_server.h"

namespace tessaly::testing {
namespace {

using Clock = std::chrono::steady_clock;

class ConnectionPoolE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
    ASSERT_TRUE(postgres_.started());
    ASSERT_TRUE(postgres_.Execute("create table kept (x int); insert into kept values (7);"));
  }
  // The backends of the test's login, counted by psql (which is not one of them).
  int GatewayBackends() {
    const std::optional<std::string> count = postgres_.QueryValue(
        "select count(*) from pg_stat_activity where usename = 'tessaly' and "
        "backend_type = 'client backend' and pid <> pg_backend_pid()");
    return count ? std::stoi(*count) : -1;
  }

  PostgresServer postgres_;
};

TEST_F(ConnectionPoolE2eTest, ManyClientsShareFewConnectionsAndGetTheSameAnswers) {
  constexpr int kMaxIdle = 8;
  TessalyServerOptions options = GatewayOptions(5);
  options.settings["MaxThreadCount"] = "200";
  options.settings["PoolIdleSeconds"] = "60";
  options.settings["PoolMaxIdle"] = std::to_string(kMaxIdle);
  TessalyServer server(options);
  ASSERT_TRUE(server.Start());
  const std::string request =
      RequestDocument(postgres_.ConnectionString(), "select x, 'Zo\u00EB' as name from kept");
  const std::string expected = Exchange(server.port(), request).answer;
  ASSERT_THAT(expected, ::testing::HasSubstr("Zo\u00EB"));

  constexpr int kClients = 64;
  std::atomic<int> same{0}, different{0};
  const auto end = Clock::now() + std::chrono::seconds(4);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&] {
      while (Clock::now() < end) {
        (Exchange(server.port(), request).answer == expected ? same : different)++;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(different.load(), 0);
  EXPECT_GT(same.load(), kClients);
  EXPECT_TRUE(WaitUntil([&] { return GatewayBackends() <= kMaxIdle; }));
  EXPECT_GE(GatewayBackends(), 1);  // kept, not closed after each request
  EXPECT_THAT(server.EventTexts(),
              ::testing::Contains(::testing::HasSubstr("ExecuteSQL reports connection pool: ")));

  // Lowering the limit applies from the next connection and closes the surplus.
  server.SetSetting("PoolMaxIdle", "1");
  ASSERT_EQ(Exchange(server.port(), request).answer, expected);
  EXPECT_TRUE(WaitUntil([&] { return GatewayBackends() <= 1; }));
  EXPECT_EQ(server.Stop(), 0);
  EXPECT_TRUE(WaitUntil([&] { return GatewayBackends() == 0; }));
}

TEST_F(ConnectionPoolE2eTest, WithoutThePoolEveryRequestClosesItsConnection) {
  TessalyServer server(GatewayOptions(5));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ServerAnswers(server.port(), postgres_.ConnectionString()));
  EXPECT_TRUE(WaitUntil([&] { return GatewayBackends() == 0; }));
}

}  // namespace
}  // namespace tessaly::testing
