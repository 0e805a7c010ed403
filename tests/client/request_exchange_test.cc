// The client's exchange against a scripted stand-in server on loopback: the request bytes,
// the answer framing, every local failure document and the events of a call.
#include "client/request_exchange.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/net/socket_error.h"
#include "testing/memory_event_sink.h"
#include "tests/client/scripted_server.h"
#include "tests/support/free_port.h"

namespace tessaly::client {
namespace {

using platform::EventType;
using platform::RecordedEvent;
using testing::Hold;
using testing::Pause;
using testing::ScriptedServer;
using testing::Send;
using testing::ServerStep;

// The marker `</result>` ends this answer except for one CRLF behind it. Tests that expect the
// whole constant back therefore also check that bytes arriving together with the marker are kept,
// not cut off at it.
constexpr std::string_view kAnswer =
    "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row/>\r\n</result>\r\n";

// ExecSQL is handed no sink; it reports to the process default, which this fixture replaces for
// the length of one test. Each test gets a new fixture and so starts with no events, but a test
// that loops over cases shares one sink between them.
class RequestExchangeTest : public ::testing::Test {
 protected:
  // The setting holds the port as a signed 16-bit number, so a port above 32767 is stored
  // negative: 40000 becomes -25536. PortIsUsedAsAnUnsignedNumber covers the way back. The short
  // timeout bounds the cases in which the server stays silent. The connection string's length
  // enters the expected request size in the long-SQL test.
  ExchangeSettings SettingsFor(std::uint16_t port) {
    ExchangeSettings settings;
    settings.host_name = "127.0.0.1";
    settings.port = static_cast<std::int16_t>(port);
    settings.connection_string = "DRIVER={SQLite3};Database=/tmp/x.db";
    settings.socket_timeout = 1;
    return settings;
  }

  // Drops the source and type of each event, for tests that care only about the wording, order or
  // number of reports.
  std::vector<std::string> EventTexts() {
    std::vector<std::string> texts;
    for (const RecordedEvent& event : events_->Events()) texts.push_back(event.text);
    return texts;
  }

  // Must stay declared before `scoped_sink_`, which is initialised from it. Members are destroyed
  // in reverse order, so the default sink is also given up before the fixture lets go of its
  // events.
  std::shared_ptr<platform::MemoryEventSink> events_ =
      std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped_sink_{events_};
};

// Only the SQL is escaped, and only `<`, `>` and `&`; quotes and UTF-8 bytes pass as they are.
// Text that already looks escaped is escaped again, so `&amp;` is sent as `&amp;amp;`. The
// connection string goes out raw, which is why `Pwd=a&b<c` has no second, escaped form here.
struct RequestCase {
  std::string sql;
  std::string connection_string;
  std::string sent_sql;  // the SQL as it must appear on the wire
};

TEST_F(RequestExchangeTest, SendsTheExactRequestAndReturnsTheAnswerWithThreeEvents) {
  const std::vector<RequestCase> cases = {
      {"SELECT 1", "DSN=x", "SELECT 1"},
      {"a<b & c>d", "DSN=x", "a&lt;b &amp; c&gt;d"},
      {"x = '&amp;' and \"q\"", "DSN=x", "x = '&amp;amp;' and \"q\""},
      {"SELECT 'Zo\xC3\xAB', '\xE6\x97\xA5'", "Pwd=a&b<c", "SELECT 'Zo\xC3\xAB', '\xE6\x97\xA5'"},
      {"SELECT 2", "", "SELECT 2"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.sql);
    // Without this the second case would also see the first case's three events, and the exact
    // comparison below would fail.
    events_->Clear();
    ScriptedServer server({Send(std::string(kAnswer))});
    ExchangeSettings settings = SettingsFor(server.port());
    settings.connection_string = c.connection_string;
    EXPECT_EQ(ExecSQL(platform::PosixSocketApi(), c.sql, settings), kAnswer);
    const std::string request = server.Served().request;
    EXPECT_EQ(request, "<?xml version=\"1.0\"?>\r\n<request>\r\n<connectionstring>" +
                           c.connection_string + "</connectionstring>\r\n<sql>" + c.sent_sql +
                           "</sql>\r\n</request>\r\n");
    // The fixed text around the two values is 98 bytes. Sizes count bytes after escaping: `a<b &
    // c>d` grows from 9 to 19, so with `DSN=x` the request is 98 + 5 + 19 = 122 bytes.
    EXPECT_EQ(request.size(), 98 + c.connection_string.size() + c.sent_sql.size());
    // The list is compared whole, so a successful call must report these three and nothing after
    // them. The first message carries the SQL as the caller gave it, not the escaped form sent on
    // the wire.
    const std::vector<RecordedEvent> expected = {
        {"Rowlink", EventType::kInformation, "ExecSQL reports initializing with SQL: " + c.sql},
        {"Rowlink", EventType::kInformation,
         "ExecSQL reports attempting to connect to host: 127.0.0.1"},
        {"Rowlink", EventType::kInformation, "ExecSQL reports connected to host: 127.0.0.1"},
    };
    EXPECT_EQ(events_->Events(), expected);
  }
}

struct AnswerCase {
  std::string name;
  std::vector<ServerStep> steps;
  std::int16_t socket_timeout;
  std::string expected;
};

TEST_F(RequestExchangeTest, FramesTheAnswerAsItArrives) {
  const std::string timeout(kTimeoutDocument);
  const std::string no_answer(kNoAnswerDocument);
  const std::string long_answer = "<result>" + std::string(300000, 'r') + "</result>";
  // One read brings the marker and more than a step behind it: the answer ends with the
  // step of kAnswerStepBytes that holds the marker's last byte, as step-sized reads give it.
  const std::string marker_then_tail = "<result>x</result>" + std::string(3000, 't');
  // The first step ends with `</res` and the second begins with `ult>`, so a search confined to
  // one step would miss the marker. The expected result is two full steps: the marker's last 4
  // bytes are followed by kAnswerStepBytes - 4 of the `t` bytes.
  const std::string marker_across_steps =
      std::string(kAnswerStepBytes - 5, 'a') + "</result>" + std::string(3000, 't');
  // Texts that share the marker's first byte and its eighth, a step before the marker.
  const std::string near_misses = std::string(16, '<') + std::string(16, 't') +
                                  std::string(kAnswerStepBytes, 'a') + "</result>" +
                                  std::string(3000, 'x');
  // A trailing Hold() keeps the server from closing, so an expected answer there shows that the
  // marker ended the reading; otherwise the timeout document would come back. Cases without it end
  // by the server's close. Text received before a close is returned even if incomplete, while text
  // received before a silence is discarded in favour of the timeout document.
  const std::vector<AnswerCase> cases = {
      {"marker split across reads",
       {Send("<result>a</res"), Pause(), Send("ult>"), Pause(), Send("never read"), Hold()},
       1,
       "<result>a</result>"},
      {"bytes behind the marker in the same read",
       {Send("<result/>x</result>\r\ntail"), Pause(), Send("later"), Hold()},
       1,
       "<result/>x</result>\r\ntail"},
      {"marker at the very first byte does not end the answer, nor does a later one",
       {Send("</result>"), Pause(), Send("more"), Pause(), Send("</result>"), Pause(),
        Send("tail")},
       1,
       "</result>more</result>tail"},
      {"answer without a marker is read until the server closes",
       {Send("<xml>pass-through"), Pause(), Send(" form</xml>")},
       1,
       "<xml>pass-through form</xml>"},
      {"long answer over many reads, marker at its end",
       {Send(long_answer), Hold()},
       1,
       long_answer},
      {"bytes behind the marker up to the end of its step",
       {Send(marker_then_tail), Hold()},
       1,
       marker_then_tail.substr(0, kAnswerStepBytes)},
      {"near misses before the marker do not end the answer, the marker does",
       {Send(near_misses), Hold()},
       1,
       near_misses.substr(0, 2 * kAnswerStepBytes)},
      {"marker across a step boundary ends with the second step",
       {Send(marker_across_steps), Hold()},
       1,
       marker_across_steps.substr(0, 2 * kAnswerStepBytes)},
      {"half an answer, then close",
       {Send("<result state=\"success\">")},
       1,
       "<result state=\"success\">"},
      {"close without data", {}, 1, no_answer},
      {"silence", {Hold()}, 1, timeout},
      {"part of an answer, then silence", {Send("<result>"), Hold()}, 1, timeout},
      {"negative timeout rejected by the wait", {Pause(), Send(std::string(kAnswer))}, -1, timeout},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.steps);
    ExchangeSettings settings = SettingsFor(server.port());
    settings.socket_timeout = c.socket_timeout;
    EXPECT_EQ(ExecSQL(platform::PosixSocketApi(), "SELECT 1", settings), c.expected);
    server.Served();
  }
}

// The server has an answer ready, yet the result is empty because nothing is sent. A failed send
// returns empty text too; the events tell them apart, with three here and a fourth, a warning,
// there.
TEST_F(RequestExchangeTest, EmptySqlConnectsButSendsNothing) {
  ScriptedServer server({Send(std::string(kAnswer))});
  EXPECT_EQ(ExecSQL(platform::PosixSocketApi(), "", SettingsFor(server.port())), "");
  EXPECT_EQ(server.Served().request, "");
  EXPECT_EQ(EventTexts().size(), 3u);
}

// After the answer the client shuts down its sending side and waits for the server to close. The
// server holds on for 4 seconds, so the wait must end sooner, and giving up must not cost the
// caller the answer already received.
TEST_F(RequestExchangeTest, ClosingDrainGivesUpOnAServerThatNeverCloses) {
  ScriptedServer server({Send(std::string(kAnswer)), Pause(std::chrono::seconds(4))});
  EXPECT_EQ(ExecSQL(platform::PosixSocketApi(), "SELECT 1", SettingsFor(server.port())), kAnswer);
  // Has to be checked right after the call: once the 4 seconds have passed, a client that waited
  // for the close and one that gave up would look the same.
  EXPECT_FALSE(server.closed());  // the call returned while the server still held on
  server.Served();
}

// An overlong message is dropped whole, not shortened, and the two later reports still appear. The
// limit touches only the event: the request carries all 2002 bytes of SQL.
TEST_F(RequestExchangeTest, InitializingMessageLongerThanTheLimitIsNotReported) {
  ScriptedServer server({Send(std::string(kAnswer))});
  const std::string sql(2002, 'x');  // with the 39-byte prefix: 2041 bytes
  EXPECT_EQ(ExecSQL(platform::PosixSocketApi(), sql, SettingsFor(server.port())), kAnswer);
  // The port plays no part here; SettingsFor(0) only supplies the connection string, 35 bytes
  // long, which makes 98 + 35 + 2002 = 2135.
  EXPECT_EQ(server.Served().request.size(), 98 + SettingsFor(0).connection_string.size() + 2002);
  EXPECT_EQ(EventTexts(),
            (std::vector<std::string>{"ExecSQL reports attempting to connect to host: 127.0.0.1",
                                      "ExecSQL reports connected to host: 127.0.0.1"}));
}

// An empty text in `last_event` means that the wording is left open and only the event's type and
// its leading operation name are checked. The source in `last_event` is not compared.
struct FailureCase {
  std::string host;
  bool port_free;  // true: a port nothing listens on; false: port 0
  std::string expected;
  RecordedEvent last_event;
};

TEST_F(RequestExchangeTest, LookupAndConnectFailuresGiveTheirDocuments) {
  const std::string lookup = std::string(kXmlDeclaration) + std::string(kLookupFailedDocument);
  const std::string connect = std::string(kXmlDeclaration) + std::string(kConnectFailedDocument);
  const std::vector<FailureCase> cases = {
      {"127.0.0.1",
       true,
       connect,
       {"Rowlink", EventType::kError, "connect to server: Connection refused (10061)"}},
      {"127.0.0.1", false, connect, {"Rowlink", EventType::kError, ""}},
      {"255.255.255.255", true, lookup, {"Rowlink", EventType::kWarning, ""}},
      {"no-such-host.invalid", true, lookup, {"Rowlink", EventType::kWarning, ""}},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.host);
    events_->Clear();
    ExchangeSettings settings = SettingsFor(c.port_free ? testing::FreeLoopbackPort() : 0);
    settings.host_name = c.host;
    EXPECT_EQ(ExecSQL(platform::PosixSocketApi(), "SELECT 1", settings), c.expected);
    const std::vector<RecordedEvent> events = events_->Events();
    // Fatal on purpose, since back() on an empty vector is undefined.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().type, c.last_event.type);
    // Taken from the expected document, so the document returned and the operation named in the
    // event must agree. The rfind at position 0 below is a starts-with test.
    const std::string operation = c.expected == lookup ? "lookup address: " : "connect to server: ";
    EXPECT_EQ(events.back().text.rfind(operation, 0), 0u) << events.back().text;
    if (!c.last_event.text.empty()) {
      EXPECT_EQ(events.back().text, c.last_event.text);
    }
  }
}

// Records the port of each connect and fails it as a refused connection.
class ConnectRecorder : public platform::SocketApiWrapper {
 public:
  using SocketApiWrapper::SocketApiWrapper;
  // Does not pass the call on, so no connection is attempted to the ports under test. The error is
  // set before returning because the caller learns the cause only from the last socket error.
  bool Connect(platform::SocketHandle, platform::Ipv4Address, std::uint16_t port) override {
    ports.push_back(port);
    platform::SetLastSocketError(10061);
    return false;
  }
  std::vector<std::uint16_t> ports;
};

// The same 16 bits are read without a sign: -1 gives 65535, -32768 gives 32768, and 9628 stays as
// it is. Comparing the whole list also shows that each call tries to connect exactly once.
TEST_F(RequestExchangeTest, PortIsUsedAsAnUnsignedNumber) {
  ConnectRecorder sockets(platform::PosixSocketApi());
  ExchangeSettings settings = SettingsFor(0);
  for (std::int16_t port : {std::int16_t{-1}, std::int16_t{-32768}, std::int16_t{9628}}) {
    settings.port = port;
    ExecSQL(sockets, "SELECT 1", settings);
  }
  EXPECT_EQ(sockets.ports, (std::vector<std::uint16_t>{65535, 32768, 9628}));
}

// Fails every send as a reset connection.
class FailingSend : public platform::SocketApiWrapper {
 public:
  using SocketApiWrapper::SocketApiWrapper;
  ssize_t Send(platform::SocketHandle, const char*, std::size_t) override {
    platform::SetLastSocketError(10054);
    return -1;
  }
};

TEST_F(RequestExchangeTest, FailedSendGivesEmptyTextAndAWarning) {
  ScriptedServer server({Send(std::string(kAnswer))});
  FailingSend sockets(platform::PosixSocketApi());
  EXPECT_EQ(ExecSQL(sockets, "SELECT 1", SettingsFor(server.port())), "");
  const std::vector<RecordedEvent> events = events_->Events();
  // Three progress reports come first, since the connection itself succeeds; the warning is the
  // fourth. The check is fatal because the next line indexes the list.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[3], (RecordedEvent{"Rowlink", EventType::kWarning,
                                      "ReadAndWriteToSocket reports socket write error"}));
  server.Served();
}

// Fails the Nth socket call of any kind (counting from 1) as a reset connection, and counts
// the sockets opened and closed. A failed Close still releases the socket, as the real one
// does.
class FailNthCall : public platform::SocketApiWrapper {
 public:
  FailNthCall(SocketApi& target, int fail_at) : SocketApiWrapper(target), fail_at_(fail_at) {}

  platform::SocketHandle OpenTcpSocket() override {
    if (FailsNow()) return platform::kInvalidSocket;
    ++opened;
    return target().OpenTcpSocket();
  }
  bool Connect(platform::SocketHandle s, platform::Ipv4Address a, std::uint16_t p) override {
    // FailsNow() comes first in this and the other overrides, so that every call is counted and a
    // failing one never reaches the real socket.
    return !FailsNow() && target().Connect(s, a, p);
  }
  platform::WaitResult WaitReadable(platform::SocketHandle s, int seconds) override {
    return FailsNow() ? platform::WaitResult::kFailed : target().WaitReadable(s, seconds);
  }
  ssize_t Send(platform::SocketHandle s, const char* data, std::size_t size) override {
    return FailsNow() ? -1 : target().Send(s, data, size);
  }
  ssize_t Receive(platform::SocketHandle s, char* buffer, std::size_t size) override {
    return FailsNow() ? -1 : target().Receive(s, buffer, size);
  }
  bool ShutdownSend(platform::SocketHandle s) override {
    return !FailsNow() && target().ShutdownSend(s);
  }
  bool Close(platform::SocketHandle s) override {
    ++closed;
    // Counted before the real close but applied after it. Written as `!FailsNow() &&
    // target().Close(s)`, like ShutdownSend, a failing close would leave the real socket open.
    const bool fails = FailsNow();
    return target().Close(s) && !fails;
  }

  int opened = 0;
  int closed = 0;

 private:
  // The count goes on past `fail_at_`, so exactly one call fails and later ones work again. With
  // `fail_at_` 3, open and connect pass, the send fails, and a following close succeeds. A number
  // beyond the last call fails nothing.
  bool FailsNow() {
    if (++calls_ != fail_at_) return false;
    platform::SetLastSocketError(10054);
    return true;
  }
  int calls_ = 0;
  int fail_at_;
};

// Once the answer has been received, at call 5, a failure in the shutdown, the closing wait, the
// last receive or the close no longer changes the result. A failed wait before that gives the same
// document as a timeout.
TEST_F(RequestExchangeTest, EverySocketCallFailingEndsInItsDocumentedResult) {
  const std::string answer(kAnswer);
  const std::string connect = std::string(kXmlDeclaration) + std::string(kConnectFailedDocument);
  // The calls of a whole exchange: open, connect, send, wait, receive (the whole answer),
  // shutdown, wait, receive (the close), close; 10 fails nothing.
  const std::vector<std::string> expected = {connect,
                                             connect,
                                             "",
                                             std::string(kTimeoutDocument),
                                             std::string(kNoAnswerDocument),
                                             answer,
                                             answer,
                                             answer,
                                             answer,
                                             answer};
  // Call numbers start at 1 and the table at 0, hence `n - 1`. The table's size sets the range, so
  // a change in the exchange's sequence of socket calls means changing the table with it.
  for (int n = 1; n <= static_cast<int>(expected.size()); ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " fails");
    ScriptedServer server({Send(answer), Hold()});
    FailNthCall sockets(platform::PosixSocketApi(), n);
    EXPECT_EQ(ExecSQL(sockets, "SELECT 1", SettingsFor(server.port())), expected[n - 1]);
    // No socket may leak whichever call fails. When the open itself fails both counts must be 0,
    // so an invalid handle must not be closed; after a failed connect the socket must still be
    // closed, giving 1 and 1.
    EXPECT_EQ(sockets.opened, sockets.closed);
  }
}

}  // namespace
}  // namespace tessaly::client
