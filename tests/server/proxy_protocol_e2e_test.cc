// The server behind HAProxy with send-proxy-v2: from a trusted balancer (ProxyProtocol.From)
// the address filter and the per-address limit judge the client the PROXY header names, on the
// plain and the TLS port alike; a header from any other address is refused.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/haproxy.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_exchange.h"

namespace tessaly::testing {
namespace {

using ::testing::Contains;

// An exchange from the local address `source`.
ExchangeOptions From(const char* source) {
  ExchangeOptions options;
  options.source_address = source;
  return options;
}

class ProxyProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Haproxy::Available()) GTEST_SKIP() << "HAProxy is not installed";
    TessalyServerOptions options = GatewayOptions(3);
    // The clients come from 127.0.0.2 and .3, the balancer from 127.0.0.1.
    options.settings["IP.Allow"] = "127.0.0.2;127.0.0.3";
    options.settings["ProxyProtocol.From"] = "127.0.0.1";
    options.settings["TLS.Port"] = std::to_string(tls_port_);
    options.settings["TLS.CertificateFile"] = server_files_.certificate;
    options.settings["TLS.KeyFile"] = server_files_.key;
    server_.emplace(options);
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
    for (auto [balancer, port] : {std::pair{&plain_, server_->port()}, {&tls_, tls_port_}}) {
      balancer->emplace(std::vector<std::uint16_t>{port}, "send-proxy-v2 check-send-proxy");
      // Listening, and its health check has marked the server up.
      // A copy of the structured binding: clang 14 cannot capture one by reference.
      ASSERT_TRUE(WaitUntil([&, balancer = balancer] {
        return (*balancer)->Log().find("UP") != std::string::npos || Reachable((*balancer)->port());
      })) << (*balancer)->Log();
    }
    ASSERT_TRUE(WaitUntil([&] {
      return Exchange(plain_->port(), RequestDocument(cs_, "select 1 as n"), From("127.0.0.2"))
                 .answer == OneValueAnswer("n", "1");
    })) << plain_->Log();
  }

  static bool Reachable(std::uint16_t port) {
    const int fd = ConnectLoopback(port);
    if (fd >= 0) ::close(fd);
    return fd >= 0;
  }

  TempDir folder_;
  TestAuthority authority_{folder_, "Test Authority"};
  CertificateFiles server_files_ = authority_.IssueServer();
  const std::uint16_t tls_port_ = FreeLoopbackPort();
  const std::string cs_ = SqliteConnectionString(folder_);
  std::optional<TessalyServer> server_;
  std::optional<Haproxy> plain_, tls_;
};

TEST_F(ProxyProtocolTest, TheFilterJudgesTheClientTheBalancerNames) {
  const std::string request = RequestDocument(cs_, "select 1 as n");
  const std::string answer = OneValueAnswer("n", "1");
  const struct Case {
    const char* source;
    bool admitted;
  } cases[] = {
      {"127.0.0.2", true}, {"127.0.0.3", true}, {"127.0.0.1", false}, {"127.0.0.4", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const ExchangeResult plain = Exchange(plain_->port(), request, From(c.source));
    EXPECT_EQ(plain.answer == answer, c.admitted) << plain.answer;
  }
  EXPECT_THAT(
      server_->EventTexts(),
      Contains("ReadWriteSocket reports connection from 127.0.0.2 through balancer 127.0.0.1"));
  EXPECT_THAT(server_->EventTexts(),
              Contains("Connection rejected (not in IP.allow) from: 127.0.0.4"));
  // The request line names the client and how its request ended.
  EXPECT_THAT(server_->EventTexts(),
              Contains(::testing::StartsWith(
                  "ReadAndWriteSocket reports request finished: client 127.0.0.4, outcome "
                  "refused_address,")));
  EXPECT_THAT(server_->EventTexts(),
              Contains(::testing::StartsWith(
                  "ReadAndWriteSocket reports request finished: client 127.0.0.2, driver ")));
}

TEST_F(ProxyProtocolTest, TheTlsPortJudgesTheNamedClientToo) {
  const std::string request = RequestDocument(cs_, "select 1 as n");
  // Through the TLS balancer every client comes from 127.0.0.1, which the filter refuses:
  // the header, not the balancer's address, is what the filter judged.
  server_->SetSetting("IP.Allow", "127.0.0.2");
  EXPECT_EQ(
      TlsExchange(tls_->port(), request, TlsExchangeOptions(authority_.certificate_file())).answer,
      "");
  EXPECT_TRUE(server_->WaitForEvent("Connection rejected (not in IP.allow) from: 127.0.0.1"));
  server_->SetSetting("IP.Allow", "127.0.0.1");
  EXPECT_EQ(
      TlsExchange(tls_->port(), request, TlsExchangeOptions(authority_.certificate_file())).answer,
      OneValueAnswer("n", "1"));
  EXPECT_TRUE(server_->WaitForEvent(
      "ReadWriteSocket reports connection from 127.0.0.1 through balancer 127.0.0.1"));
}

TEST_F(ProxyProtocolTest, AHeaderFromAnAddressNotTrustedIsRefused) {
  const std::string header = "PROXY TCP4 127.0.0.2 127.0.0.1 5000 9628\r\n";
  const std::string request = RequestDocument(cs_, "select 1 as n");
  const ExchangeResult result = Exchange(server_->port(), header + request, From("127.0.0.3"));
  EXPECT_EQ(result.answer, "");
  EXPECT_TRUE(result.closed_by_server);
  EXPECT_TRUE(server_->WaitForEvent(
      "ReadWriteSocket reports PROXY header from an address not in ProxyProtocol.From, refused"));
  // The per-address limit counts the named client: two at once from 127.0.0.2 through the
  // balancer, with a limit of one, leave the second refused. The limit is set once the first
  // is in: the connection of SetUp may still be closing (its client has read the whole answer,
  // the server has yet to see the balancer close), and the limit counts it until then.
  const auto named = [&] {
    const std::vector<std::string> texts = server_->EventTexts();
    return std::count(texts.begin(), texts.end(),
                      "ReadWriteSocket reports connection from 127.0.0.2 through balancer "
                      "127.0.0.1");
  };
  const auto named_before = named();
  const int held = ConnectLoopback(plain_->port(), "127.0.0.2");  // sends nothing yet
  ASSERT_GE(held, 0);
  ASSERT_TRUE(WaitUntil([&] { return named() > named_before; }));
  server_->SetSetting("MaxConnectionsPerAddress", "1");
  EXPECT_EQ(Exchange(plain_->port(), request, From("127.0.0.2")).answer, "");
  EXPECT_TRUE(server_->WaitForEvent("ReadWriteSocket reports too many connections from127.0.0.2"))
      << ::testing::PrintToString(server_->EventTexts());
  ::close(held);
}

}  // namespace
}  // namespace tessaly::testing
