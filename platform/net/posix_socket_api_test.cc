/*
 * Runs the POSIX SocketApi against real sockets on the loopback address, with no fakes. The
 * fixture builds a listener, a client and the accepted server side in one thread; its tests then
 * move bytes, close one end or fill the buffers. The remaining tests open their own sockets or use
 * an invalid handle. Expected errors are written as Winsock numbers, and where a stale code could
 * pass for the expected one the last error is reset to 0 first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/net/socket_api.h"
#include "tests/support/free_port.h"

namespace tessaly::platform {
namespace {

using ::tessaly::testing::FreeLoopbackPort;

// A listening loopback socket and one accepted connection to it, closed at the end.
class LoopbackPair : public ::testing::Test {
 protected:
  // Connect can come before Accept in the same thread because the kernel completes the handshake
  // for a listening socket and queues the connection in its backlog.
  void SetUp() override {
    listener_ = api_.OpenTcpSocket();
    ASSERT_NE(listener_, kInvalidSocket);
    ASSERT_TRUE(api_.SetReuseAddress(listener_));
    // Another process may take the port between its choice and the Bind, so up to 20 ports are
    // tried. A failed Bind leaves the socket unbound and usable for the next try.
    for (int attempt = 0; attempt < 20 && port_ == 0; ++attempt) {
      std::uint16_t port = FreeLoopbackPort();
      if (api_.Bind(listener_, kIpv4Loopback, port)) port_ = port;
    }
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(api_.Listen(listener_, 8));
    client_ = api_.OpenTcpSocket();
    ASSERT_TRUE(api_.Connect(client_, kIpv4Loopback, port_));
    server_ = api_.Accept(listener_, &peer_);
    ASSERT_NE(server_, kInvalidSocket);
  }
  // Runs even when an assertion in SetUp fails, so handles that were not opened, or that a test
  // has closed and reset, are skipped.
  void TearDown() override {
    for (SocketHandle socket : {client_, server_, listener_}) {
      if (socket != kInvalidSocket) api_.Close(socket);
    }
  }

  SocketApi& api_ = PosixSocketApi();
  SocketHandle listener_ = kInvalidSocket;
  SocketHandle client_ = kInvalidSocket;
  SocketHandle server_ = kInvalidSocket;
  // Stays 0 until a Bind succeeds, which is what ends the loop in SetUp.
  std::uint16_t port_ = 0;
  Ipv4Address peer_;
};

TEST_F(LoopbackPair, CarriesBytesBothWaysAndSeesThePeer) {
  EXPECT_EQ(peer_, kIpv4Loopback);
  EXPECT_EQ(api_.LocalPort(listener_), port_);
  // An accepted socket shares its listener's local port.
  EXPECT_EQ(api_.LocalPort(server_), port_);
  // Nothing has been sent yet, so a zero wait must report the timeout at once.
  EXPECT_EQ(api_.WaitReadable(server_, 0), WaitResult::kTimedOut);
  // The explicit length of 21 keeps the NUL and what follows it; without it the string would end
  // after the 9 bytes of "<request>". It shows that data is carried by count, not as a C string.
  const std::string request("<request>\0x</request>", 21);
  ASSERT_EQ(api_.Send(client_, request.data(), request.size()),
            static_cast<ssize_t>(request.size()));
  ASSERT_EQ(api_.WaitReadable(server_, 5), WaitResult::kReadable);
  char buffer[64];
  ASSERT_EQ(api_.Receive(server_, buffer, sizeof buffer), static_cast<ssize_t>(request.size()));
  EXPECT_EQ(std::string(buffer, request.size()), request);

  ASSERT_TRUE(api_.ShutdownSend(server_));
  // The peer's end of data makes the socket readable, with a Receive of 0 bytes to follow.
  ASSERT_EQ(api_.WaitReadable(client_, 5), WaitResult::kReadable);
  EXPECT_EQ(api_.Receive(client_, buffer, sizeof buffer), 0);  // end of data
}

TEST_F(LoopbackPair, SocketsAreCloseOnExec) {
  // The three handles cover both ways a socket is made: opened directly and returned by Accept.
  for (SocketHandle socket : {listener_, client_, server_}) {
    EXPECT_TRUE(::fcntl(socket, F_GETFD) & FD_CLOEXEC);
  }
}

// Writing to a peer that has gone must fail with an error code, never raise SIGPIPE (the
// default action of which would end this test process).
TEST_F(LoopbackPair, SendToAGonePeerFailsWithoutASignal) {
  ASSERT_TRUE(api_.Close(client_));
  // Keeps TearDown from closing the same number twice, which by then could belong to another
  // descriptor.
  client_ = kInvalidSocket;
  const char block[4096] = {};
  ssize_t sent = 0;
  // The first sends may still succeed, since the kernel merely queues the data; the failure shows
  // once the peer's reset has come back. Hence up to 1000 blocks of 4096 bytes rather than a
  // single send.
  for (int i = 0; i < 1000 && sent >= 0; ++i) sent = api_.Send(server_, block, sizeof block);
  EXPECT_EQ(sent, -1);
  // Which of the two codes comes first depends on when the reset arrives, so either passes.
  EXPECT_TRUE(LastSocketError() == 10054 || LastSocketError() == 10058) << LastSocketError();
}

// A send never waits: once the peer reads nothing and the buffers are full it takes nothing
// and says would-block; the bytes held unacknowledged show, and reading makes room again.
TEST_F(LoopbackPair, SendNeverWaitsAndTheHeldBytesShow) {
  // Establishes the baseline: a fresh connection holds nothing.
  ASSERT_EQ(api_.UnacknowledgedBytes(server_), std::optional<std::size_t>(0));
  EXPECT_EQ(api_.WaitWritable(server_, std::chrono::milliseconds(0)), WaitResult::kReadable);
  const std::string block(65536, 'x');
  std::size_t sent_in_all = 0;
  ssize_t sent = 0;
  while ((sent = api_.Send(server_, block.data(), block.size())) > 0) sent_in_all += sent;
  EXPECT_EQ(sent, -1);
  EXPECT_EQ(LastSocketError(), 10035);  // would block
  // The client has read nothing, so no room appears and the whole 50 ms pass.
  EXPECT_EQ(api_.WaitWritable(server_, std::chrono::milliseconds(50)), WaitResult::kTimedOut);
  const std::optional<std::size_t> held = api_.UnacknowledgedBytes(server_);
  ASSERT_TRUE(held.has_value());
  EXPECT_GT(*held, 0u);
  EXPECT_LT(*held, sent_in_all);  // what the peer's buffer took is acknowledged
  char buffer[65536];
  // Reads exactly as much as was sent; the 5 second waits make lost bytes fail the test instead of
  // hanging it.
  for (std::size_t read = 0; read < sent_in_all;) {
    ASSERT_EQ(api_.WaitReadable(client_, 5), WaitResult::kReadable);
    const ssize_t got = api_.Receive(client_, buffer, sizeof buffer);
    ASSERT_GT(got, 0);
    read += static_cast<std::size_t>(got);
  }
  // Waiting without limit is fine here because the client has just emptied the connection.
  EXPECT_EQ(api_.WaitWritable(server_, std::nullopt), WaitResult::kReadable);
  // The last acknowledgement may still be on its way.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (api_.UnacknowledgedBytes(server_) != std::optional<std::size_t>(0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(api_.UnacknowledgedBytes(server_), std::optional<std::size_t>(0));
}

TEST_F(LoopbackPair, WaitRejectsANegativeTime) {
  SetLastSocketError(0);
  EXPECT_EQ(api_.WaitReadable(server_, -1), WaitResult::kFailed);
  EXPECT_EQ(LastSocketError(), 10022);
  // The same socket still waits properly after the refused call; this takes a full second, as
  // nobody sends.
  EXPECT_EQ(api_.WaitReadable(server_, 1), WaitResult::kTimedOut);
}

TEST_F(LoopbackPair, SecondListenerOnThePortIsRefused) {
  SocketHandle second = api_.OpenTcpSocket();
  // The fixture's listener holds the port, so the second Bind must fail with address in use, even
  // though the first one set address reuse.
  EXPECT_FALSE(api_.Bind(second, kIpv4Loopback, port_));
  EXPECT_EQ(LastSocketError(), 10048);
  api_.Close(second);
}

TEST(PosixSocketApiTest, ConnectToAClosedPortIsRefused) {
  SocketApi& api = PosixSocketApi();
  SocketHandle socket = api.OpenTcpSocket();
  // Relies on nobody listening on the port just found, so that the kernel answers with a refusal.
  EXPECT_FALSE(api.Connect(socket, kIpv4Loopback, FreeLoopbackPort()));
  EXPECT_EQ(LastSocketError(), 10061);
  api.Close(socket);
}

TEST(PosixSocketApiTest, FailuresOnABadHandleSetTheLastError) {
  SocketApi& api = PosixSocketApi();
  char byte;
  SetLastSocketError(0);
  EXPECT_EQ(api.Receive(kInvalidSocket, &byte, 1), -1);
  EXPECT_EQ(LastSocketError(), 10009);
  SetLastSocketError(0);
  // Here the code comes from the wait's own check: poll ignores a negative descriptor and would
  // have reported a timeout.
  EXPECT_EQ(api.WaitReadable(kInvalidSocket, 0), WaitResult::kFailed);
  EXPECT_EQ(LastSocketError(), 10009);
  SetLastSocketError(0);
  EXPECT_EQ(api.LocalPort(kInvalidSocket), std::nullopt);
  EXPECT_EQ(LastSocketError(), 10009);
  SetLastSocketError(0);
  EXPECT_FALSE(api.Close(kInvalidSocket));
  EXPECT_EQ(LastSocketError(), 10009);
}

TEST(PosixSocketApiTest, PortZeroBindsAPortTheSystemChoosesAndLocalPortNamesIt) {
  SocketApi& api = PosixSocketApi();
  SocketHandle listener = api.OpenTcpSocket();
  ASSERT_TRUE(api.Bind(listener, kIpv4Loopback, 0));
  ASSERT_TRUE(api.Listen(listener, 1));
  const std::optional<std::uint16_t> port = api.LocalPort(listener);
  ASSERT_TRUE(port.has_value());
  EXPECT_NE(*port, 0);
  SocketHandle client = api.OpenTcpSocket();
  // Connecting proves that the reported port is the one really bound, and in the right byte order.
  EXPECT_TRUE(api.Connect(client, kIpv4Loopback, *port));
  api.Close(client);
  api.Close(listener);
}

TEST(PosixSocketApiTest, LooksUpLocalNames) {
  SocketApi& api = PosixSocketApi();
  EXPECT_EQ(api.LookupHost("127.0.0.1"), kIpv4Loopback);
  // The short numeric form fills the missing bytes: the last part, 1, covers three of them, giving
  // 127.0.0.1.
  EXPECT_EQ(api.LookupHost("127.1"), kIpv4Loopback);
  EXPECT_EQ(api.LookupHost("localhost"), kIpv4Loopback);
  // The length of 11 keeps the NUL and the "x" in the name. A lookup cut at the NUL would wrongly
  // find localhost.
  for (std::string_view name : {std::string_view(""), std::string_view("localhost\0x", 11)}) {
    SetLastSocketError(0);
    EXPECT_EQ(api.LookupHost(name), std::nullopt);
    EXPECT_EQ(LastSocketError(), 11001);
  }
}

}  // namespace
}  // namespace tessaly::platform
