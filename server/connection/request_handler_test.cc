#include "server/connection/request_handler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket_error_text.h"
#include "protocol/request_limits.h"
#include "testing/memory_event_sink.h"
#include "tests/support/connection_test_support.h"

namespace tessaly::server {
namespace {

using namespace testing;  // the connection tests' helpers

const std::string kReceiving = "1 ReadWriteSocket reports receiving client data";
const std::string kInvalid = "2 ReadWriteSocket reports invalid data received, no SQL executed.";
const std::string kClosing = "1 ReadAndWriteSocket reports closing connection";

// The handler on one end of a socket pair; the test plays the client on the other end. The
// events of the handler go to this connection's memory sink while it exists.
struct HandlerConnection {
  HandlerConnection() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server_ = fds[0];
    client_ = fds[1];
    settings_.SocketTimeout = 5;
    services_.sockets = &platform::PosixSocketApi();
    services_.settings = &published_;
    services_.socket_map = &table_;
    services_.diagnostics = &diagnostics_;
    services_.execute_sql = [this](const Settings&, std::string_view connection_string,
                                   std::string_view sql, RequestReport&) {
      std::lock_guard lock(mutex_);
      executed_.push_back(std::string(connection_string) + "|" + std::string(sql));
      if (sql == "throw") throw std::runtime_error("executor failed");
      return AnswerPieces(sql);
    };
  }
  ~HandlerConnection() {
    if (client_ >= 0) ::close(client_);
  }

  // Writes `request` (and half-closes when asked) before the handler starts, so blocks
  // arrive in whole 1024-byte pieces; then runs the handler and reads the answer until the
  // server closes, and closes the client's end.
  std::string Serve(std::string_view request, bool half_close = true) {
    EXPECT_TRUE(WriteAll(client_, request));
    if (half_close) ::shutdown(client_, SHUT_WR);
    return Run();
  }

  // Runs the handler for the entry it was admitted with while this thread reads, and
  // `peer` (when given) on a thread of its own with the client's end, for a client that
  // writes while the answer is read. The client's end is closed only after both are done.
  std::string Run(std::function<void(int client)> peer = {}) {
    published_.Publish(settings_);
    ConnectionId id = table_.Insert(server_);
    std::thread handler([this, id] { ReadAndWriteSocket(services_, server_, id); });
    std::thread peer_thread;
    if (peer) peer_thread = std::thread(peer, client_);
    std::string answer = ReadUntilClosed(client_);
    if (peer_thread.joinable()) peer_thread.join();
    ::close(client_);
    client_ = -1;
    handler.join();
    EXPECT_EQ(table_.Size(), 0u);
    return answer;
  }

  Lines Events() const { return EventLines(sink_->Events()); }

  std::shared_ptr<platform::MemoryEventSink> sink_ = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped_sink_{sink_};
  Settings settings_;  // published for the connection when it starts
  PublishedSettings published_;
  const Diagnostics diagnostics_{published_.debug_level(), sink_};
  SocketMap table_;
  ConnectionServices services_;
  int server_ = -1;
  int client_ = -1;
  std::mutex mutex_;
  Lines executed_;
};

struct HandlerCase {
  std::string name;
  std::string request;
  Lines executed;  // "connection string|sql"
  Lines events;
};

void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

// A request whose "</request>" begins four bytes before the end of the first block.
std::string StraddlingRequest() {
  const std::size_t frame = RequestDocument("DSN=x", "").size();
  const std::size_t total = 1024 - 4 + std::string_view("</request>\r\n").size();
  return RequestDocument("DSN=x", std::string(total - frame, 'q'));
}

// "select 1", a NUL and filler up to the end of the first block; the second block holds
// the rest of the document.
std::string RequestWithNul() {
  std::string block = "<request><connectionstring>DSN=x</connectionstring><sql>select 1";
  block += '\0';
  block += "</sql></request>";  // dropped with the rest of the block
  block.resize(1024, 'z');
  return block + "</sql></request>";
}

std::vector<HandlerCase> HandlerCases() {
  const std::string simple = RequestDocument("DSN=x", "select 1");
  const std::string straddling = StraddlingRequest();
  const std::string straddling_sql(straddling.size() - RequestDocument("DSN=x", "").size(), 'q');
  return {
      {"OneBlock",
       simple,
       {"DSN=x|select 1"},
       {kReceiving, "1 ReadWriteSocket reports executing SQL:select 1", kClosing}},
      {"TerminatorAcrossBlocks",
       straddling,
       {"DSN=x|" + straddling_sql},
       {kReceiving, kReceiving, "1 ReadWriteSocket reports executing SQL:" + straddling_sql,
        kClosing}},
      {"BytesAfterTerminatorGoToTheParser",
       simple + "<trailer>not looked at",
       {"DSN=x|select 1"},
       {kReceiving, "1 ReadWriteSocket reports executing SQL:select 1", kClosing}},
      {"NulEndsItsBlock",
       RequestWithNul(),
       {"DSN=x|select 1"},
       {kReceiving, kReceiving, "1 ReadWriteSocket reports executing SQL:select 1", kClosing}},
      {"BeginsWithTerminator", "</request>" + simple, {}, {kReceiving, kInvalid, kClosing}},
      {"NothingSent", "", {}, {kInvalid, kClosing}},
      {"Incomplete", "<request><sql>select 1</sql>", {}, {kReceiving, kInvalid, kClosing}},
      {"Unparsable",
       "<request><sql>select 1</request>",
       {},
       {kReceiving, "2 ReadWriteSocket reports receiving invalid XML string", kInvalid, kClosing}},
      {"ParserThrows",
       "<a><![CDATA[</request>]]><",
       {},
       {kReceiving, "2 ReadAndWriteSocket reports Tiller Parser exception.", kInvalid, kClosing}},
      {"NoConnectionString",
       "<request><sql>select 1</sql></request>",
       {},
       {kReceiving, "2 ReadWriteSocket reports no connection string found.", kInvalid, kClosing}},
      {"NoSql",
       "<request><connectionstring>DSN=x</connectionstring></request>",
       {},
       {kReceiving, "2 ReadWriteSocket reports no SQL string found.", kInvalid, kClosing}},
      {"EmptySql", RequestDocument("DSN=x", ""), {}, {kReceiving, kInvalid, kClosing}},
      {"EmptyConnectionString",
       RequestDocument("", "select 1"),
       {},
       {kReceiving, kInvalid, kClosing}},
      {"OtherLetterCaseNestedAnyOrder",
       "<Query><inner><SQL>select 2</SQL></inner><ConnectionString>DSN=y</ConnectionString>"
       "</Query></request>",
       {"DSN=y|select 2"},
       {kReceiving, "1 ReadWriteSocket reports executing SQL:select 2", kClosing}},
      {"EntitiesDecodedAmpersandLast",
       RequestDocument("DSN=a&amp;b", "a &lt; b &gt; c &amp;&amp;lt; &quot;"),
       {"DSN=a&amp;b|a < b > c &&lt; &quot;"},
       {kReceiving, "1 ReadWriteSocket reports executing SQL:a < b > c &&lt; &quot;", kClosing}},
  };
}

class RequestShapeTest : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(RequestShapeTest, ServesOrClosesWithTheMessagesInOrder) {
  const HandlerCase& c = GetParam();
  HandlerConnection connection;
  std::string answer = connection.Serve(c.request);
  std::string expected_answer;
  for (const std::string& call : c.executed)
    expected_answer += Answer(call.substr(call.find('|') + 1));
  EXPECT_EQ(connection.executed_, c.executed);
  EXPECT_EQ(answer, expected_answer);
  EXPECT_EQ(connection.Events(), c.events);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestShapeTest, ::testing::ValuesIn(HandlerCases()),
                         [](const auto& info) { return info.param.name; });

TEST(RequestHandlerTest, AnswersAClientThatKeepsItsSendingSideOpen) {
  HandlerConnection connection;
  EXPECT_EQ(connection.Serve(RequestDocument("DSN=x", "select 1"), /*half_close=*/false),
            Answer("select 1"));
}

// SocketTimeout 0 makes every wait a poll: only a request that is already there is served;
// a silent client is closed at once. A longer SocketTimeout waits that long.
TEST(RequestHandlerTest, SocketTimeoutBoundsEveryWait) {
  struct TimeoutCase {
    int socket_timeout;
    std::string request;
    std::string answer;
  };
  const TimeoutCase cases[] = {
      {0, RequestDocument("DSN=x", "select 1"), Answer("select 1")},
      {0, "", ""},
      {1, "", ""},
  };
  for (const TimeoutCase& c : cases) {
    SCOPED_TRACE(c.socket_timeout);
    HandlerConnection connection;
    connection.settings_.SocketTimeout = c.socket_timeout;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(connection.Serve(c.request, /*half_close=*/false), c.answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(c.socket_timeout));
    if (c.answer.empty()) {
      EXPECT_EQ(connection.Events(), (Lines{kInvalid, kClosing}));
    }
  }
}

// A request may be protocol::kMaxRequestBytes long up to the end of its terminator; one byte more
// and the connection is closed without an answer, like any unusable request.
TEST(RequestHandlerTest, RequestTextIsBounded) {
  const std::size_t frame = RequestDocument("DSN=x", "").size() - 2;  // without the "\r\n"
  for (std::size_t size : {protocol::kMaxRequestBytes, protocol::kMaxRequestBytes + 1}) {
    SCOPED_TRACE(size);
    HandlerConnection connection;
    const std::string sql(size - frame, 's');
    std::string request = RequestDocument("DSN=x", sql);
    request.resize(size);
    const std::string answer = connection.Run([&request](int client) {
      WriteAll(client, request);
      ::shutdown(client, SHUT_WR);
    });
    const bool fits = size <= protocol::kMaxRequestBytes;
    EXPECT_EQ(answer.size(), fits ? Answer(sql).size() : 0u);
    EXPECT_EQ(connection.executed_.size(), fits ? 1u : 0u);
    Lines events = connection.Events();
    EXPECT_EQ(events.back(), kClosing);
    EXPECT_EQ(std::count(events.begin(), events.end(), kInvalid), fits ? 0 : 1);
  }
}

TEST(RequestHandlerTest, ExecutorExceptionClosesWithoutTheInvalidDataMessage) {
  HandlerConnection connection;
  EXPECT_EQ(connection.Serve(RequestDocument("DSN=x", "throw")), "");
  EXPECT_EQ(connection.Events(),
            (Lines{kReceiving, "1 ReadWriteSocket reports executing SQL:throw",
                   "2 ReadAndWriteSocket reports fatal exception reading data.", kClosing}));
}

// Sends that take part of the answer, and one send (by count) that takes nothing or fails.
class ShortSendSockets : public platform::SocketApiWrapper {
 public:
  ShortSendSockets(std::size_t most_per_send, int failing_send, ssize_t failure)
      : SocketApiWrapper(platform::PosixSocketApi()),
        most_per_send_(most_per_send),
        failing_send_(failing_send),
        failure_(failure) {}
  ssize_t Send(platform::SocketHandle socket, const char* data, std::size_t size) override {
    if (++sends_ == failing_send_) {
      platform::SetLastSocketError(10054);
      return failure_;
    }
    return target().Send(socket, data, std::min(size, most_per_send_));
  }

 private:
  std::size_t most_per_send_;
  int failing_send_;
  ssize_t failure_;
  int sends_ = 0;
};

TEST(RequestHandlerTest, AnswerPiecesAreSentInOrderUntilASendTakesNothing) {
  struct SendCase {
    std::size_t most_per_send;
    int failing_send;  // 0: none
    ssize_t failure;
    std::size_t answer_bytes;
  };
  const std::string full = Answer("select 1");
  const SendCase cases[] = {
      {3, 0, 0, full.size()},
      {3, 2, -1, 3},
      {3, 4, -1, 8},  // the first piece went whole, the second takes nothing
      {4096, 1, 0, 0},
  };
  for (const SendCase& c : cases) {
    SCOPED_TRACE(c.failing_send);
    HandlerConnection connection;
    ShortSendSockets sockets(c.most_per_send, c.failing_send, c.failure);
    connection.services_.sockets = &sockets;
    EXPECT_EQ(connection.Serve(RequestDocument("DSN=x", "select 1")),
              full.substr(0, c.answer_bytes));
    Lines events = connection.Events();
    EXPECT_EQ(
        std::count(events.begin(), events.end(), "1 ReadWriteSocket reports no data to return"),
        c.failing_send != 0 ? 1 : 0);
    EXPECT_EQ(events.back(), kClosing);
  }
}

TEST(RequestHandlerTest, BytesArrivingDuringTheCloseAreDiscardedBlockByBlock) {
  HandlerConnection connection;
  const std::string sql(1024 - RequestDocument("DSN=x", "").size(), 'p');
  const std::string request = RequestDocument("DSN=x", sql);  // exactly one block
  EXPECT_EQ(connection.Serve(request + std::string(2048, 'x')), Answer(sql));
  const std::string incoming =
      "2 Shutdown connection reports incoming bytes while terminating connection";
  Lines events = connection.Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(Lines(events.end() - 3, events.end()), (Lines{incoming, incoming, kClosing}));
}

// A close that reports a failure (the socket is released anyway).
class FailingCloseSockets : public platform::SocketApiWrapper {
 public:
  FailingCloseSockets() : SocketApiWrapper(platform::PosixSocketApi()) {}
  bool Close(platform::SocketHandle socket) override {
    target().Close(socket);
    platform::SetLastSocketError(10038);
    return false;
  }
};

TEST(RequestHandlerTest, FailedCloseIsReportedAndTheEntryStillGoes) {
  HandlerConnection connection;
  FailingCloseSockets sockets;
  connection.services_.sockets = &sockets;
  connection.Serve(RequestDocument("DSN=x", "select 1"));  // checks the table is empty
  Lines events = connection.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(Lines(events.end() - 2, events.end()),
            (Lines{"1 Socket Error in closesocket function",
                   "2 " + platform::ComposeSocketErrorText("shutdown connection", 10038)}));
}

// When the same socket value has been entered again for a newer connection, the finished
// connection leaves that entry alone.
TEST(RequestHandlerTest, RemovesOnlyItsOwnEntry) {
  HandlerConnection connection;
  ConnectionId own = connection.table_.Insert(connection.server_);
  connection.table_.Insert(connection.server_);  // the value, entered for a newer connection
  ::shutdown(connection.client_, SHUT_WR);
  std::thread handler(
      [&connection, own] { ReadAndWriteSocket(connection.services_, connection.server_, own); });
  ReadUntilClosed(connection.client_);
  handler.join();
  EXPECT_EQ(connection.table_.Size(), 1u);
}

}  // namespace
}  // namespace tessaly::server
