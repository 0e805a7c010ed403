// The server's TLS port: the same answers as the plain port inside TLS, client certificates
// and the subjects admitted, refusals of what is not TLS or not modern TLS, the handshake's
// and the answer's deadlines, the checks at start and certificates renewed while the server runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

#include "tests/server/gateway_fixture.h"
#include "tests/support/database_tool.h"
#include "tests/support/free_port.h"
#include "tests/support/notify_socket.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_exchange.h"

namespace tessaly::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Sets the server's TLS port against certificates made on the spot by two test authorities, of
// which the server is told to accept the first for its clients. A test takes its settings from
// Options, changes what it needs, hands them to StartServer and then sends requests as a TLS
// client; server_ is empty until that call. Where both ports are open, the plain one can supply
// the reference answer. A refused client learns little, so the reason is looked up in the event
// log through EventsWith, under WaitUntil where the entry may come later than the refusal.
class TlsTest : public ::testing::Test {
 protected:
  // The server with its TLS port and, unless `client_ca` is false, client certificates of
  // authority_ required.
  TessalyServerOptions Options(bool client_ca = true) {
    TessalyServerOptions options = GatewayOptions();
    // The port is picked when the fixture is built, so a test knows where to connect before the
    // server runs.
    options.settings["TLS.Port"] = std::to_string(tls_port_);
    options.settings["TLS.CertificateFile"] = server_files_.certificate;
    options.settings["TLS.KeyFile"] = server_files_.key;
    // Without this setting, clients that present no certificate are served, which the tests
    // calling Options(false) rely on.
    if (client_ca) options.settings["TLS.ClientCAFile"] = authority_.certificate_file();
    options.settings["DebugLevel"] = "1";
    return options;
  }
  void StartServer(TessalyServerOptions options) {
    server_.emplace(std::move(options));
    ASSERT_TRUE(server_->Start()) << server_->Stderr();
  }
  TlsExchangeOptions AsAlice() const {
    return TlsExchangeOptions(authority_.certificate_file(), alice_);
  }
  // The entries of the event log that contain `part`.
  std::vector<std::string> EventsWith(std::string_view part) const {
    std::vector<std::string> found;
    // The log is fetched anew on each call, so this can be polled until an entry appears.
    for (const std::string& text : server_->EventTexts()) {
      if (text.find(part) != std::string::npos) found.push_back(text);
    }
    return found;
  }

  // The order of the members matters: the authorities and the connection string need the folder,
  // the certificates need authority_, and server_ comes last so that it is destroyed before the
  // files it uses.
  TempDir folder_;
  TestAuthority authority_{folder_, "Test Authority"};
  TestAuthority other_{folder_, "Other Authority"};
  CertificateFiles server_files_ = authority_.IssueServer();
  // Alice has both a name and an e-mail address, and the list of allowed subjects is tested with
  // the address.
  CertificateFiles alice_ =
      authority_.Issue("alice", CertificateRequest("alice").Email("alice@example.org"));
  const std::uint16_t tls_port_ = FreeLoopbackPort();
  const std::string cs_ = SqliteConnectionString(folder_);
  std::optional<TessalyServer> server_;
};

TEST_F(TlsTest, EveryResultFormIsAnsweredByteForByteAsOnThePlainPort) {
  StartServer(Options());
  // The values are chosen for what can go wrong on the way: a letter beyond ASCII, an ampersand
  // and angle brackets that need escaping, a fraction, a null, and a blob with a zero byte.
  const std::string request =
      RequestDocument(cs_, protocol::EscapeSqlText("select 1 as n, 'Zo\u00EB & <b>' as name, 2.5 "
                                                   "as x, null as nothing, x'00ff' as blob"));
  const std::string failing = RequestDocument(cs_, "select * from no_such_table");
  // Three forms, two CDATA settings and two requests make 12 cases; each is asked once on the
  // plain port and twice over TLS.
  for (const char* form : {"0", "1", "2"}) {
    for (const char* cdata : {"0", "1"}) {
      SCOPED_TRACE(std::string("UseMSDTD ") + form + ", UseCDATA " + cdata);
      // The settings are changed while the server runs, so both ports are asked after the change
      // and must agree on the new form.
      server_->SetSetting("UseMSDTD", form);
      server_->SetSetting("UseCDATA", cdata);
      for (const std::string& each : {request, failing}) {
        const std::string plain = Exchange(server_->port(), each).answer;
        // Guards the comparisons below: two empty answers would be equal too.
        ASSERT_THAT(plain, HasSubstr("</result>"));
        const TlsExchangeResult tls = TlsExchange(tls_port_, each, AsAlice());
        EXPECT_EQ(tls.failure, "");
        EXPECT_EQ(tls.answer, plain);
        // The openssl program serves as a second client, so agreement does not hang on the test's
        // own TLS code. It also checks that the certificate is made out to localhost.
        const CommandResult openssl = OpensslClient(
            tls_port_, each,
            {"-CAfile", authority_.certificate_file(), "-cert", alice_.certificate, "-key",
             alice_.key, "-servername", "localhost", "-verify_hostname", "localhost"});
        EXPECT_EQ(openssl.output, plain);
      }
    }
  }
  EXPECT_THAT(EventsWith("ReadWriteSocket reports TLS connection from 127.0.0.1"),
              Contains(HasSubstr("(subject \"alice\"), TLSv1.3")));
}

TEST_F(TlsTest, TheServerAdmitsOnlyCertificatesOfItsAuthorityWithAnAllowedName) {
  StartServer(Options());
  // The list does not contain "alice" by itself, only her e-mail address, so the exchange below
  // succeeds through the address in her certificate. It also has a blank after the semicolon,
  // which must not spoil the match.
  server_->SetSetting("TLS.AllowSubjects", "bob; alice@example.org");
  const std::string request = RequestDocument(cs_, "select 1 as n");
  EXPECT_EQ(TlsExchange(tls_port_, request, AsAlice()).answer, OneValueAnswer("n", "1"));

  // The other authority issues this one under the name "alice": a familiar name must not make up
  // for the wrong issuer. The expected event shows that name.
  const CertificateFiles mallory = other_.Issue("mallory", CertificateRequest("alice"));
  const CertificateFiles carol = authority_.Issue("carol", CertificateRequest("carol"));
  // For the first two cases the reason after "refused: " is left open; for a name that is not
  // allowed the full text is expected.
  const struct Case {
    const char* name;
    CertificateFiles own;
    std::string event;
  } cases[] = {
      {"no certificate", {}, "(no client certificate) refused: "},
      {"another authority", mallory, "(subject \"alice\") refused: "},
      {"a name not allowed", carol,
       "TLS client from 127.0.0.1 (subject \"carol\") refused: subject not in TLS.AllowSubjects"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TlsExchangeOptions options(authority_.certificate_file(), c.own);
    const TlsExchangeResult result = TlsExchange(tls_port_, request, options);
    EXPECT_EQ(result.answer, "");
    // The client may have its empty answer before the refusal is logged, so the event is waited
    // for.
    EXPECT_TRUE(WaitUntil([&] { return !EventsWith(c.event).empty(); })) << c.event;
  }
  // Refusals are warnings, and the event log holds no key material.
  const std::string log = ReadFile(server_->event_log_path());
  EXPECT_THAT(log, Not(HasSubstr("PRIVATE KEY")));
  // Carol was refused a moment ago; the star admits her with the same certificate and without a
  // restart.
  server_->SetSetting("TLS.AllowSubjects", "*");
  EXPECT_EQ(
      TlsExchange(tls_port_, request, TlsExchangeOptions(authority_.certificate_file(), carol))
          .answer,
      OneValueAnswer("n", "1"));
}

TEST_F(TlsTest, WhatIsNotModernTlsIsRefusedAndTheServerGoesOnServing) {
  TessalyServerOptions options = Options(/*client_ca=*/false);
  const std::uint16_t metrics_port = FreeLoopbackPort();
  options.settings["Metrics.Port"] = std::to_string(metrics_port);
  StartServer(std::move(options));
  const std::string request = RequestDocument(cs_, "select 1 as n");
  // A plain request on the TLS port.
  const ExchangeResult plain_on_tls = Exchange(tls_port_, request);
  EXPECT_TRUE(plain_on_tls.closed_by_server);
  // The answer need not be empty, since a TLS server may send back an alert; it must just not be a
  // result.
  EXPECT_THAT(plain_on_tls.answer, Not(HasSubstr("<result")));
  // A TLS hello on the plain port is refused at once, not after SocketTimeout.
  const auto start = Clock::now();
  EXPECT_NE(TlsExchange(server_->port(), request, TlsExchangeOptions(authority_.certificate_file()))
                .failure,
            "");
  // One second is less than the SocketTimeout of 2, so a server that merely waited for the rest of
  // the request would fail here.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
  EXPECT_TRUE(
      server_->WaitForEvent("ReadWriteSocket reports TLS handshake on the plain port, refused"));
  // TLS 1.1 and 1.0, even from a client that would take any suite.
  for (const char* version : {"-tls1_1", "-tls1"}) {
    SCOPED_TRACE(version);
    // The security level is lowered for the client, because a current OpenSSL might otherwise
    // decline these old versions itself and the server's refusal would not be tested.
    const CommandResult old =
        OpensslClient(tls_port_, request, {version, "-cipher", "DEFAULT@SECLEVEL=0"});
    EXPECT_NE(old.exit_code, 0);
    EXPECT_EQ(old.output, "");
  }
  // The log must give the protocol version as the reason, so a handshake that failed for another
  // cause does not pass.
  EXPECT_THAT(EventsWith("ReadWriteSocket reports TLS handshake from 127.0.0.1"),
              Contains(HasSubstr("unsupported protocol")));
  EXPECT_EQ(
      TlsExchange(tls_port_, request, TlsExchangeOptions(authority_.certificate_file())).answer,
      OneValueAnswer("n", "1"));
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
  // The metrics count the TLS port's handshakes: the plain request, TLS 1.1 and 1.0 failed.
  const ToolResult metrics =
      RunTool({"curl", "-sS", "http://127.0.0.1:" + std::to_string(metrics_port) + "/metrics"});
  // The fourth handshake is the good exchange just above, which leaves 3 failures of 4. The hello
  // sent to the plain port is not among them.
  EXPECT_THAT(metrics.output, HasSubstr("\ntessaly_tls_handshakes_total 4\n"));
  EXPECT_THAT(metrics.output, HasSubstr("\ntessaly_tls_handshake_failures_total 3\n"));
}

TEST_F(TlsTest, AStalledHandshakeIsCutOffWithinTheSocketTimeout) {
  StartServer(Options());  // SocketTimeout 2
  // Connects and sends nothing, so the handshake never begins from the client's side.
  const int fd = ConnectLoopback(tls_port_);
  ASSERT_GE(fd, 0);
  const auto start = Clock::now();
  pollfd wait{fd, POLLIN, 0};
  ASSERT_EQ(poll(&wait, 1, 6000), 1);
  char byte;
  // A close gives 0 and a reset gives -1; either counts as being cut off.
  EXPECT_LE(read(fd, &byte, 1), 0);
  // The timeout of 2 seconds plus 1.5 for a slow machine; the 6 seconds of the poll only keep the
  // test from hanging.
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
  close(fd);
  EXPECT_TRUE(WaitUntil([&] { return !EventsWith("refused: timed out").empty(); }));
}

TEST_F(TlsTest, AReturningClientResumesWithItsTicket) {
  StartServer(Options());
  // One client object is used for all three exchanges, since the ticket from an earlier one has to
  // be at hand for the next.
  TlsClient returning(AsAlice(), /*resume=*/true);
  const std::string request = RequestDocument(cs_, "select 1 as n");
  // The first connection has no ticket and needs a full handshake; the two after it must resume.
  for (const bool resumed : {false, true, true}) {
    const TlsExchangeResult result = returning.Exchange(tls_port_, request);
    EXPECT_EQ(result.answer, OneValueAnswer("n", "1"));
    EXPECT_EQ(result.resumed, resumed);
  }
  // Exactly two of the three connections may be logged as resumed, so the server's view has to
  // match the client's.
  EXPECT_EQ(EventsWith(", resumed").size(), 2u);
}

// The send deadline holds inside TLS as on the plain port: a client that takes the start of a
// 20 MB answer and then reads nothing is cut off SocketTimeout after its last progress, well
// before three times that.
TEST_F(TlsTest, AClientThatStopsReadingItsAnswerIsCutOffAfterSocketTimeout) {
  constexpr int kSocketTimeout = 3;
  TessalyServerOptions options = Options();
  options.settings["SocketTimeout"] = std::to_string(kSocketTimeout);
  StartServer(options);
  TlsExchangeOptions alice = AsAlice();
  // The query makes 10000000 zero bytes into 20000000 hex digits, so after 100000 bytes nearly all
  // of the answer is still to come, far more than the buffers in between should swallow.
  alice.read_at_most = 100'000;
  std::optional<Clock::duration> cut_after;
  // Measures from the moment the client stops reading to the server's event. It writes to locals
  // of this test through references, which is sound because they outlive the exchange.
  alice.stalled = [&] {
    const auto stopped = Clock::now();
    const std::string cut = "ReadWriteSocket reports client took no data for " +
                            std::to_string(kSocketTimeout) + " s, answer cut off";
    // The wait of 30 seconds is longer than the 9 allowed below, so a late cut is still measured
    // and reported as too slow; cut_after stays empty only if no cut is seen at all.
    if (server_->WaitForEvent(cut, std::chrono::seconds(30))) {
      cut_after = Clock::now() - stopped;
    }
  };
  const TlsExchangeResult result =
      TlsExchange(tls_port_, RequestDocument(cs_, "select hex(zeroblob(10000000)) as h"), alice);
  ASSERT_EQ(result.failure, "");
  ASSERT_TRUE(cut_after.has_value());
  // The server counts from its own last progress, which can lie a little before the client's stop,
  // hence the 200 ms of slack: 2.8 seconds is the least and anything under 9 passes.
  EXPECT_GE(*cut_after, std::chrono::milliseconds(kSocketTimeout * 1000 - 200));
  EXPECT_LT(*cut_after, std::chrono::seconds(3 * kSocketTimeout));
}

TEST_F(TlsTest, TheServerRunsTlsAloneWithPlainListenerZero) {
  TessalyServerOptions options = Options(false);
  options.settings["PlainListener"] = "0";
  // With the plain listener off, both settings can name the same port without a clash.
  options.settings["ListenerPort"] = std::to_string(tls_port_);  // the port the helper waits on
  StartServer(options);
  EXPECT_EQ(TlsExchange(tls_port_, RequestDocument(cs_, "select 1 as n"),
                        TlsExchangeOptions(authority_.certificate_file()))
                .answer,
            OneValueAnswer("n", "1"));
}

TEST_F(TlsTest, FilesThatCannotBeUsedStopTheStartWithTheirReason) {
  const std::string missing = folder_.File("missing.crt");
  // Both extra pairs come from the right authority, so the issuer cannot be the reason for a
  // refusal.
  const CertificateFiles other = authority_.IssueServer("other");
  const CertificateFiles exposed = authority_.IssueServer("exposed");
  // Mode 0644 lets group and others read the key, and the expected event quotes this very mode.
  ASSERT_EQ(::chmod(exposed.key.c_str(), 0644), 0);
  // Each case lays its settings over working ones and spoils one thing. The exposed key comes with
  // its own certificate so that only its mode is wrong, while the key of another certificate comes
  // alone so that the pair does not match.
  const struct Case {
    const char* name;
    std::map<std::string, std::string> settings;
    std::string reason;
  } cases[] = {
      {"key readable by others",
       {{"TLS.KeyFile", exposed.key}, {"TLS.CertificateFile", exposed.certificate}},
       "key file " + exposed.key + " can be used by others (mode 0644)"},
      {"missing certificate", {{"TLS.CertificateFile", missing}}, "TLS.CertificateFile " + missing},
      {"key of another certificate", {{"TLS.KeyFile", other.key}}, "does not match"},
      {"no listener at all", {{"PlainListener", "0"}, {"TLS.Port", "0"}}, "nothing would listen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TessalyServerOptions options = Options(false);
    for (const auto& [name, value] : c.settings) options.settings[name] = value;
    // Run as a service so that its reports can be seen: a server that cannot listen must never
    // have told systemd it was ready.
    options.service_registration = true;
    options.wait_until_listening = false;
    TempDir sockets;
    NotifySocket notify(sockets.File("notify"));
    options.environment["NOTIFY_SOCKET"] = notify.path();
    TessalyServer server(options);
    ASSERT_TRUE(server.Start());
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(10)), 3);
    // The process has ended by now, so after the drain no report can still be on its way and the
    // absence of READY=1 means something.
    notify.Drain();
    EXPECT_THAT(notify.messages(), Not(Contains(HasSubstr("READY=1"))));
    const std::vector<std::string> events = server.EventTexts();
    // AllOf asks for one single event with both texts; a reason logged apart from the failed start
    // would not do.
    EXPECT_THAT(events, Contains(AllOf(HasSubstr("Cannot listen on port"), HasSubstr(c.reason))));
  }
}

TEST_F(TlsTest, ARenewedCertificateIsServedWithoutARestart) {
  StartServer(Options(false));
  const std::string request = RequestDocument(cs_, "select 1 as n");
  const TlsExchangeOptions renewed_name(authority_.certificate_file(), {}, "renewed.example.org");
  // The control: before the renewal this name is not in the certificate, so the success below can
  // only come from the new one.
  EXPECT_THAT(TlsExchange(tls_port_, request, renewed_name).failure, HasSubstr("mismatch"));
  // Issued again under the name "server", the new pair has to take the place of the files in the
  // running server's settings, or the next exchange would fail as the last one did.
  authority_.Issue("server", CertificateRequest("renewed").Dns("renewed.example.org"));
  EXPECT_EQ(TlsExchange(tls_port_, request, renewed_name).answer, OneValueAnswer("n", "1"));
  // A renewal that cannot be used keeps the last good files.
  WriteFile(server_files_.certificate, "not a certificate");
  EXPECT_EQ(TlsExchange(tls_port_, request, renewed_name).answer, OneValueAnswer("n", "1"));
  // The good answer alone could also mean that the broken file was never looked at; the event
  // shows that it was read and turned down.
  EXPECT_TRUE(WaitUntil([&] { return !EventsWith("keeping the last good ones").empty(); }));
}

}  // namespace
}  // namespace tessaly::testing
