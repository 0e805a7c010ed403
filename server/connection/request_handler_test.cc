#include "server/connection/request_handler.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/sockerr/socket_error_text.h"
#include "platform/eventlog/memory_event_sink.h"
#include "server/connection/connection_test_support.h"

namespace tessaly::server {
namespace {

using testing::EventLines;
using testing::ReadUntilClosed;
using testing::RequestDocument;
using testing::WriteAll;
using Lines = std::vector<std::string>;

const std::string kReceiving = "1 ReadWriteSocket reports receiving client data";
const std::string kInvalid = "2 ReadWriteSocket reports invalid data received, no SQL executed.";
const std::string kClosing = "1 ReadAndWriteSocket reports closing connection";

std::string Answer(std::string_view sql) { return "<result>" + std::string(sql) + "</result>"; }

// The handler on one end of a socket pair; the test plays the client on the other end.
class RequestHandlerTest : public ::testing::Test {
 protected:
  RequestHandlerTest() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    server_ = fds[0];
    client_ = fds[1];
    settings_.SocketTimeout = 5;
    services_.sockets = &platform::PosixSocketApi();
    services_.settings = &settings_;
    services_.socket_map = &table_;
    services_.execute_sql = [this](std::string_view connection_string, std::string_view sql) {
      std::lock_guard lock(mutex_);
      executed_.push_back(std::string(connection_string) + "|" + std::string(sql));
      if (sql == "throw") throw std::runtime_error("executor failed");
      return Answer(sql);
    };
  }
  ~RequestHandlerTest() override {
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

  // Runs the handler for the entry it was admitted with while this thread reads.
  std::string Run() {
    ConnectionId id = table_.Insert(server_);
    std::thread handler([this, id] { ReadAndWriteSocket(services_, server_, id); });
    std::string answer = ReadUntilClosed(client_);
    ::close(client_);
    client_ = -1;
    handler.join();
    EXPECT_EQ(table_.Size(), 0u);
    return answer;
  }

  Lines Events() const { return EventLines(sink_->Events()); }

  std::shared_ptr<platform::MemoryEventSink> sink_ = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped_sink_{sink_};
  Settings settings_;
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

class RequestShapeTest : public RequestHandlerTest,
                         public ::testing::WithParamInterface<HandlerCase> {};

TEST_P(RequestShapeTest, ServesOrClosesWithTheMessagesInOrder) {
  const HandlerCase& c = GetParam();
  std::string answer = Serve(c.request);
  std::string expected_answer;
  for (const std::string& call : c.executed)
    expected_answer += Answer(call.substr(call.find('|') + 1));
  EXPECT_EQ(executed_, c.executed);
  EXPECT_EQ(answer, expected_answer);
  EXPECT_EQ(Events(), c.events);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestShapeTest, ::testing::ValuesIn(HandlerCases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace tessaly::server
