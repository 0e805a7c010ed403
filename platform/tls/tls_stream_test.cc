/*
 * Runs real handshakes and transfers between a server and a client TlsStream joined by local
 * sockets. The fixture issues certificates from two authorities, so a test can choose a peer that
 * the other side trusts or one that it does not. Both sides must progress together, so the shared
 * Handshake helper runs the server on a second thread and returns both results. The tests cover
 * data and closing, time limits, refusal on either side, and resumption.
 */
#include "platform/tls/tls_stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <string>

#include "platform/net/byte_stream.h"
#include "platform/tls/tls_context.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_certificates.h"

namespace tessaly::platform {
namespace {

using testing::CertificateFiles;
using testing::CertificateRequest;
using ::testing::HasSubstr;
using testing::TempDir;
using testing::TestAuthority;
using Clock = std::chrono::steady_clock;

// A connected pair of sockets, each with its stream.
class SocketPair {
 public:
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_), 0); }
  ~SocketPair() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  SocketStream& server() { return server_; }
  SocketStream& client() { return client_; }

 private:
  struct Fds {
    Fds() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fd), 0); }
    int fd[2] = {-1, -1};
  };
  Fds pair_;
  int* fds_ = pair_.fd;
  SocketStream server_{PosixSocketApi(), fds_[0]};
  SocketStream client_{PosixSocketApi(), fds_[1]};
};

// What each side's Handshake returned; an empty text means that side succeeded.
struct HandshakeResults {
  std::string server;
  std::string client;
};

class TlsStreamTest : public ::testing::Test {
 protected:
  // Naming a client authority makes the server demand a certificate; the default asks for none.
  TlsContext Server(const std::string& client_ca = "") {
    TlsContextResult made =
        MakeServerContext({server_files_.certificate, server_files_.key, client_ca});
    EXPECT_EQ(made.failure, "");
    return made.context;
  }
  // The default `own` has empty paths, so the client presents no certificate.
  TlsContext Client(const std::string& ca, const CertificateFiles& own = {}) {
    TlsContextResult made = MakeClientContext({ca, own.certificate, own.key});
    EXPECT_EQ(made.failure, "");
    return made.context;
  }

  // Both handshakes at once, the server's on a thread of its own.
  static HandshakeResults Handshake(TlsStream& server, TlsStream& client,
                                    std::chrono::seconds limit = std::chrono::seconds(5)) {
    const auto deadline = Clock::now() + limit;
    // Each side waits for the other's messages, so running them one after the other on one thread
    // would stall until the deadline.
    auto server_side = std::async(std::launch::async, [&] {
      std::string result = server.Handshake(deadline);
      // A refused handshake closes the connection, as the server does.
      if (!result.empty()) server.ShutdownSend();
      return result;
    });
    std::string client_result = client.Handshake(deadline);
    // Closing after a refusal lets the other side finish at once instead of waiting out its limit.
    if (!client_result.empty()) client.ShutdownSend();
    // Waiting for the result here also ends the thread's use of the streams and the deadline,
    // which it holds by reference.
    return {server_side.get(), client_result};
  }

  TempDir folder_;
  TestAuthority authority_{folder_, "Test Authority"};
  // An authority that neither context trusts in these tests, for certificates that must be
  // refused.
  TestAuthority other_{folder_, "Other Authority"};
  CertificateFiles server_files_ = authority_.IssueServer();
};

TEST_F(TlsStreamTest, CarriesBytesBothWaysAndEndsWithTheClosingAlert) {
  SocketPair pair;
  TlsContext server_context = Server(), client_context = Client(authority_.certificate_file());
  TlsStream server(server_context.get(), TlsStream::Role::kServer, pair.server());
  TlsStream client(client_context.get(), TlsStream::Role::kClient, pair.client());
  ASSERT_TRUE(client.ExpectServerName("localhost"));
  const HandshakeResults results = Handshake(server, client);
  ASSERT_EQ(results.server, "");
  ASSERT_EQ(results.client, "");
  EXPECT_THAT(client.Version(), ::testing::AnyOf("TLSv1.2", "TLSv1.3"));

  // More than a socket buffer and many records: the sender runs beside the reader.
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The pattern runs 0, 131, 11 and repeats every 251 bytes. A full record of 16384 bytes is no
  // multiple of that (69 remain), so a lost record shifts the pattern and shows in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  // With no reader beside it, the sender would fill the socket's buffer and stall. Its shutdown
  // gives the reading loop its end.
  auto sent = std::async(std::launch::async, [&] {
    const SendOutcome outcome = SendAll(server, big);
    server.ShutdownSend();
    return outcome;
  });
  std::string received;
  char buffer[65536];
  for (;;) {
    const StreamRead read = client.Read(buffer, sizeof buffer, 5);
    if (read.status != StreamReadStatus::kData) {
      EXPECT_EQ(read.status, StreamReadStatus::kEnd);
      break;
    }
    received.append(buffer, read.size);
  }
  // Waiting here also ends the other thread's use of `server`, which this thread reads from below.
  EXPECT_EQ(sent.get(), SendOutcome::kSent);
  // Compared as a plain truth value so that a failure does not print 3 MiB of bytes.
  EXPECT_TRUE(received == big);

  // The server closed only its sending direction, so the client can still send to it.
  ASSERT_EQ(SendAll(client, "back"), SendOutcome::kSent);
  const StreamRead read = server.Read(buffer, sizeof buffer, 5);
  ASSERT_EQ(read.status, StreamReadStatus::kData);
  EXPECT_EQ(std::string(buffer, read.size), "back");
}

TEST_F(TlsStreamTest, AReadWaitsAtMostItsTime) {
  SocketPair pair;
  TlsContext server_context = Server(), client_context = Client(authority_.certificate_file());
  TlsStream server(server_context.get(), TlsStream::Role::kServer, pair.server());
  TlsStream client(client_context.get(), TlsStream::Role::kClient, pair.client());
  client.ExpectServerName("localhost");
  ASSERT_EQ(Handshake(server, client).client, "");
  char buffer[16];
  const auto start = Clock::now();
  // The client has sent no application data, so the full second passes. The bound of three seconds
  // below leaves room for a slow machine.
  EXPECT_EQ(server.Read(buffer, sizeof buffer, 1).status, StreamReadStatus::kNoData);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // The session goes on after a wait that found nothing.
  ASSERT_EQ(SendAll(client, "late"), SendOutcome::kSent);
  EXPECT_EQ(server.Read(buffer, sizeof buffer, 5).status, StreamReadStatus::kData);
}

TEST_F(TlsStreamTest, AStalledHandshakeEndsAtItsDeadline) {
  SocketPair pair;  // the client side never speaks
  TlsContext server_context = Server();
  TlsStream server(server_context.get(), TlsStream::Role::kServer, pair.server());
  const auto start = Clock::now();
  // The first read waits for a client greeting that never comes, which ends the handshake without
  // another round.
  EXPECT_EQ(server.Handshake(start + std::chrono::seconds(1)), "timed out");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// Each case breaks one condition of the client's verification and expects OpenSSL's own text for
// it, not a general failure.
TEST_F(TlsStreamTest, TheClientRefusesAServerItCannotVerify) {
  const struct Case {
    const char* name;
    CertificateFiles files;
    std::string expected_name;
    std::string reason;
  } cases[] = {
      {"wrong authority", other_.IssueServer("other"), "localhost", "unable to get local issuer"},
      {"wrong name", server_files_, "db.example.org", "mismatch"},
      {"wrong address", server_files_, "127.0.0.2", "mismatch"},
      {"expired",
       authority_.Issue("expired", CertificateRequest("localhost").Dns("localhost").Expired()),
       "localhost", "expired"},
      {"self-signed",
       authority_.Issue("self", CertificateRequest("localhost").Dns("localhost").SelfSigned()),
       "localhost", "self-signed"},
  };
  TlsContext client_context = Client(authority_.certificate_file());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server can load all of these certificates; the fault is only for the client to find.
    TlsContextResult server_context = MakeServerContext({c.files.certificate, c.files.key, ""});
    ASSERT_EQ(server_context.failure, "");
    SocketPair pair;
    TlsStream server(server_context.context.get(), TlsStream::Role::kServer, pair.server());
    TlsStream client(client_context.get(), TlsStream::Role::kClient, pair.client());
    ASSERT_TRUE(client.ExpectServerName(c.expected_name));
    const HandshakeResults results = Handshake(server, client);
    EXPECT_THAT(results.client, HasSubstr(c.reason));
    // The client gives up before sending its final message, so the server's handshake cannot
    // complete either.
    EXPECT_NE(results.server, "");
  }
}

TEST_F(TlsStreamTest, TheServerAsksForAClientCertificateOfItsAuthority) {
  const CertificateFiles alice = authority_.Issue(
      "alice", CertificateRequest("alice").Dns("alice.example.org").Email("alice@example.org"));
  // Carries the same common name as the admitted client but comes from the other authority, so
  // this case shows that the name alone does not admit.
  const CertificateFiles mallory = other_.Issue("mallory", CertificateRequest("alice"));
  TlsContext server_context = Server(authority_.certificate_file());
  const struct Case {
    const char* name;
    CertificateFiles own;
    bool admitted;
  } cases[] = {
      {"none", {}, false}, {"other authority", mallory, false}, {"own authority", alice, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsContext client_context = Client(authority_.certificate_file(), c.own);
    SocketPair pair;
    TlsStream server(server_context.get(), TlsStream::Role::kServer, pair.server());
    TlsStream client(client_context.get(), TlsStream::Role::kClient, pair.client());
    client.ExpectServerName("localhost");
    const HandshakeResults results = Handshake(server, client);
    // Only the server's result is checked: in TLS 1.3 the client can finish its handshake before
    // the server has judged its certificate.
    EXPECT_EQ(results.server.empty(), c.admitted) << results.server;
    if (!c.admitted) continue;
    EXPECT_EQ(server.PeerCommonName(), "alice");
    // One name from each source: the common name, the DNS entry and the e-mail entry.
    for (const char* name : {"alice", "alice.example.org", "alice@example.org"}) {
      EXPECT_TRUE(server.PeerHasName(name)) << name;
    }
    // Near misses: an empty name, a stranger, the parent domain of alice.example.org, and a
    // different case.
    for (const char* name : {"", "bob", "example.org", "ALICE"}) {
      EXPECT_FALSE(server.PeerHasName(name)) << name;
    }
  }
}

TEST_F(TlsStreamTest, AReturningClientResumesItsSession) {
  // Both contexts outlive the rounds, since the server must still hold the ticket keys with which
  // it issued the first ticket.
  TlsContext server_context = Server(), client_context = Client(authority_.certificate_file());
  SSL_SESSION* session = nullptr;
  for (int round = 0; round < 2; ++round) {
    SocketPair pair;
    TlsStream server(server_context.get(), TlsStream::Role::kServer, pair.server());
    TlsStream client(client_context.get(), TlsStream::Role::kClient, pair.client());
    client.ExpectServerName("localhost");
    // Null in the first round, which leads to a full handshake; the second offers the session
    // saved from the first.
    client.OfferSession(session);
    ASSERT_EQ(Handshake(server, client).client, "");
    EXPECT_EQ(client.Resumed(), round == 1);
    // The ticket of TLS 1.3 comes after the handshake, with the server's first data.
    ASSERT_EQ(SendAll(server, "answer"), SendOutcome::kSent);
    char buffer[16];
    // This read also takes in the ticket that precedes the data; without it the saved session
    // could not be resumed under TLS 1.3.
    ASSERT_EQ(client.Read(buffer, sizeof buffer, 5).status, StreamReadStatus::kData);
    // A session that was not closed with the closing alert cannot be resumed.
    client.ShutdownSend();
    // Drops the reference from the previous round before a new one is stored; freeing null in the
    // first round does nothing.
    SSL_SESSION_free(session);
    session = client.TakeSession();
  }
  // The session taken in the last round is still owned here.
  SSL_SESSION_free(session);
}

}  // namespace
}  // namespace tessaly::platform
