// The server over TCP: how requests are framed and read, what is answered and what is only
// closed, the connection limit, the client address filter and settings that change while
// the server runs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"

namespace tessaly::testing {
namespace {

using ::testing::IsEmpty;

// Each test starts its own server, sends raw bytes to its port and judges the run by what comes
// back, by whether the server closed the connection and by the texts in its event log. StartServer
// must run before anything reads server_. Most requests go through Exchange; a test that holds a
// connection open or times its blocks uses ConnectLoopback with plain socket calls and closes the
// descriptor itself.
constexpr char kInvalidData[] = "ReadWriteSocket reports invalid data received, no SQL executed.";

// True when `wanted` occurs in `texts` in this order (other entries may come between).
bool InOrder(const std::vector<std::string>& texts, const std::vector<std::string>& wanted) {
  // `next` is the index of the text still to be found and moves on only at a match. With texts {a,
  // b, a, c} and wanted {a, c} it goes 0, 1, 1, 1, 2 and the result is true. Testing the bound
  // first keeps wanted[next] in range once everything is found. An empty `wanted` gives true.
  std::size_t next = 0;
  for (const auto& text : texts) {
    if (next < wanted.size() && text == wanted[next]) ++next;
  }
  return next == wanted.size();
}

// Splits `text` into pieces of `size` bytes.
std::vector<std::string> Pieces(const std::string& text, std::size_t size) {
  std::vector<std::string> pieces;
  // The last piece may be shorter: 10 bytes in pieces of 4 give 4, 4 and 2. An empty text gives no
  // pieces, and `size` must be at least 1 or `at` would not move.
  for (std::size_t at = 0; at < text.size(); at += size) pieces.push_back(text.substr(at, size));
  return pieces;
}

// Whether the server has closed `fd` (or sent data) within `timeout`.
bool ClosedWithin(int fd, std::chrono::milliseconds timeout) {
  // End of stream counts as readable, so a caller that must tell a close from data has to call
  // recv, which returns 0 for a close. A timeout of 0 asks for the present state without waiting.
  pollfd wait{fd, POLLIN, 0};
  return poll(&wait, 1, static_cast<int>(timeout.count())) > 0;
}

class ServerProtocolTest : public ::testing::Test {
 protected:
  void StartServer(TessalyServerOptions options = GatewayOptions()) {
    // emplace destroys a server that is already held before it builds the new one, so a test may
    // call this repeatedly.
    server_.emplace(std::move(options));
    ASSERT_TRUE(server_->Start());
  }

  // The order of these members matters: cs_ is built from the folder, and destruction in reverse
  // order ends server_ before the folder object goes.
  TempDir database_folder_;
  const std::string cs_ = SqliteConnectionString(database_folder_);
  std::optional<TessalyServer> server_;
};

TEST_F(ServerProtocolTest, RequestsAreFramedByTheClosingTagAndAnsweredOrOnlyClosed) {
  const std::string one = RequestDocument(cs_, "select 1 as n");
  const std::string cs_element = "<connectionstring>" + cs_ + "</connectionstring>";
  // The filler makes the request longer than 3000 bytes, so 700-byte pieces give at least five
  // blocks while the query still yields 1.
  const std::string long_sql = "select 1 as n /* " + std::string(3000, 'x') + " */";
  const struct {
    const char* name;
    std::vector<std::string> pieces;
    bool half_close;
    std::vector<std::string> events;  // in this order; an empty list: answered
  } cases[] = {
      {"one block", {one}, false, {}},
      {"no declaration and no line breaks",
       {"<request>" + cs_element + "<sql>select 1 as n</sql></request>"},
       false,
       {}},
      {"several blocks, longer than one receive",
       Pieces(RequestDocument(cs_, long_sql), 700),
       false,
       {}},
      {"terminator split across blocks",
       {one.substr(0, one.size() - 5), one.substr(one.size() - 5)},
       false,
       {}},
      {"blank lines after the terminator", {one + "\r\n\r\n"}, false, {}},
      {"half-closed after the request", {one}, true, {}},
      {"other letter case and nesting",
       {"<request><outer><SQL>select 1 as n</SQL></outer><ConnectionString>" + cs_ +
        "</ConnectionString></request>"},
       false,
       {}},
      {"entities in the SQL",
       {RequestDocument(cs_, "select 1 as n where 2 &gt; 1 and 1 &lt;&gt; 2")},
       false,
       {}},
      {"begins with the terminator", {"</request>" + one}, true, {kInvalidData}},
      {"incomplete, then the peer closes", {one.substr(0, 40)}, true, {kInvalidData}},
      {"not well-formed",
       {"<request>" + cs_element + "<sql>select 1 as n</request>"},
       false,
       {"ReadWriteSocket reports receiving invalid XML string", kInvalidData}},
      {"no SQL element",
       {"<request>" + cs_element + "</request>"},
       false,
       {"ReadWriteSocket reports no SQL string found.", kInvalidData}},
      {"no connection string element",
       {"<request><sql>select 1 as n</sql></request>"},
       false,
       {"ReadWriteSocket reports no connection string found.", kInvalidData}},
      {"empty SQL", {RequestDocument(cs_, "")}, false, {kInvalidData}},
      {"empty connection string", {RequestDocument("", "select 1 as n")}, false, {kInvalidData}},
  };
  StartServer();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All rows share one server and one growing log. Only entries after this position count, or
    // kInvalidData from an earlier row would satisfy the present one.
    const std::size_t events_before = server_->EventTexts("Tessaly").size();
    auto events_since = [&] {
      std::vector<std::string> texts = server_->EventTexts("Tessaly");
      return std::vector<std::string>(texts.begin() + events_before, texts.end());
    };
    ExchangeOptions options;
    options.half_close = c.half_close;
    ExchangeResult result = Exchange(server_->port(), c.pieces, options);
    ASSERT_TRUE(result.connected);
    EXPECT_TRUE(result.closed_by_server);
    if (c.events.empty()) {
      EXPECT_EQ(result.answer, OneValueAnswer("n", "1"));
      continue;
    }
    EXPECT_THAT(result.answer, IsEmpty());
    EXPECT_TRUE(WaitUntil([&] { return InOrder(events_since(), c.events); }));
    // An ordinary request after each rejected one shows that the rejection did no lasting harm.
    EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
  }
  // The logged SQL has its entities decoded: `&gt;` arrived and `>` was executed.
  EXPECT_TRUE(
      InOrder(server_->EventTexts("Tessaly"),
              {"ReadWriteSocket reports executing SQL:select 1 as n where 2 > 1 and 1 <> 2"}));
  for (const auto& text : server_->EventTexts()) EXPECT_EQ(text.find(cs_), std::string::npos);
}

// The first block loses everything after its NUL, `select 2` and the terminator included, so the
// server reads on. The second block completes the same request with `select 1`. An answer of 1
// therefore shows both that the tail was dropped and that the connection string before the NUL was
// kept.
TEST_F(ServerProtocolTest, ANulDropsTheRestOfItsBlockOnly) {
  StartServer();
  // A finished send only means that the kernel took the bytes; this log entry is the sign that the
  // server has read a block.
  auto blocks_received = [&] {
    std::size_t count = 0;
    for (const auto& text : server_->EventTexts("Tessaly")) {
      count += text == "ReadWriteSocket reports receiving client data";
    }
    return count;
  };
  int fd = ConnectLoopback(server_->port());
  ASSERT_GE(fd, 0);
  // The NUL is added as a one-character string because inside a literal it would end the text when
  // converted to std::string.
  const std::string first = "<request><connectionstring>" + cs_ + "</connectionstring>" +
                            std::string(1, '\0') + "<sql>select 2 as n</sql></request>";
  ASSERT_EQ(send(fd, first.data(), first.size(), MSG_NOSIGNAL), ssize_t(first.size()));
  // The second block must arrive apart from the first, so wait until the first was read.
  ASSERT_TRUE(WaitUntil([&] { return blocks_received() == 1; }));
  const std::string second = "<sql>select 1 as n</sql></request>";
  ASSERT_EQ(send(fd, second.data(), second.size(), MSG_NOSIGNAL), ssize_t(second.size()));
  std::string answer;
  char buffer[1024];
  // ClosedWithin serves here as a wait for anything readable. The loop ends when recv reports a
  // close or an error, or after ten seconds of silence.
  while (ClosedWithin(fd, std::chrono::seconds(10))) {
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  EXPECT_EQ(answer, OneValueAnswer("n", "1"));
}

TEST_F(ServerProtocolTest, ALongAnswerArrivesWholeAfterTheClientHalfCloses) {
  constexpr int kRows = 20000;
  StartServer();
  // Produces the values 1 to 20000, one per row: x + 1 is added while x is below kRows, so the row
  // for 19999 adds the last one. The less-than sign is an entity because the SQL travels as XML
  // text.
  const std::string sql =
      "with recursive c(x) as (select 1 union all select x + 1 from c where x "
      "&lt; " +
      std::to_string(kRows) + ") select x from c";
  ExchangeOptions options;
  options.half_close = true;
  ExchangeResult result = Exchange(server_->port(), RequestDocument(cs_, sql), options);
  EXPECT_TRUE(result.closed_by_server);
  std::size_t rows = 0;
  for (std::size_t at = result.answer.find("<row>"); at != std::string::npos;
       at = result.answer.find("<row>", at + 1)) {
    ++rows;
  }
  EXPECT_EQ(rows, std::size_t{kRows});
  // The count above would show rows lost in the middle, this ending a cut-off tail. The literal
  // 20000 must change along with kRows.
  EXPECT_THAT(result.answer,
              ::testing::EndsWith("<column>20000</column>\r\n</row>\r\n</result>\r\n"));
}

TEST_F(ServerProtocolTest, DatabaseFailuresAreAnsweredWithAFailureDocument) {
  StartServer();
  ExchangeResult result = Exchange(server_->port(), RequestDocument(cs_, "select from nowhere"));
  EXPECT_THAT(result.answer, ::testing::StartsWith("<?xml version=\"1.0\"?>\r\n<result "
                                                   "state=\"failure\">\r\n<error>ADO Error. "));
  EXPECT_THAT(result.answer, ::testing::EndsWith("</error>\r\n</result>\r\n"));
}

TEST_F(ServerProtocolTest, AtMostMaxThreadCountPlusOneConnectionsAreServedAtOnce) {
  // Ten seconds outlast the three that the refused exchange may take, so the two silent
  // connections are not closed by the timeout while they are being checked.
  TessalyServerOptions options = GatewayOptions(/*socket_timeout_seconds=*/10);
  // With a setting of 1, two connections are served and the third is refused.
  options.settings["MaxThreadCount"] = "1";
  StartServer(options);
  // Connections are accepted in the order they were made.
  int first = ConnectLoopback(server_->port());
  ASSERT_GE(first, 0);
  int second = ConnectLoopback(server_->port());
  ASSERT_GE(second, 0);
  // The third is refused at once: closed without data while the other two stay open.
  ExchangeResult refused =
      Exchange(server_->port(), RequestDocument(cs_, "select 1 as n"),
               {.source_address = "", .half_close = false, .timeout = std::chrono::seconds(3)});
  EXPECT_TRUE(refused.closed_by_server);
  EXPECT_THAT(refused.answer, IsEmpty());
  EXPECT_FALSE(ClosedWithin(first, std::chrono::milliseconds(0)));
  EXPECT_FALSE(ClosedWithin(second, std::chrono::milliseconds(0)));

  // A served connection that ends frees its place at once.
  shutdown(second, SHUT_WR);
  EXPECT_TRUE(ClosedWithin(second, std::chrono::seconds(5)));
  close(second);
  // `first` still holds one of the two places, so an answer needs the one that `second` gave up.
  // The request is retried because one made too early would be refused.
  EXPECT_TRUE(WaitUntil([&] { return ServerAnswers(server_->port(), cs_); }));
  close(first);

  // "-1" compares as the largest unsigned number: no limit.
  server_->SetSetting("MaxThreadCount", "-1");
  // Read as a signed number, -1 would admit nobody. Eight held connections and an answered ninth
  // show that the old limit of two is gone without a restart.
  std::vector<int> held;
  for (int i = 0; i < 8; ++i) held.push_back(ConnectLoopback(server_->port()));
  EXPECT_TRUE(ServerAnswers(server_->port(), cs_));
  for (int fd : held) {
    EXPECT_FALSE(ClosedWithin(fd, std::chrono::milliseconds(0)));
    close(fd);
  }
}

TEST_F(ServerProtocolTest, TheAddressFilterSeesRealSourceAddressesAndItsChangesApplyAtOnce) {
  TessalyServerOptions options = GatewayOptions();
  options.settings["IP.Allow"] = "127.0.0.*";
  options.settings["IP.Deny"] = "127.0.0.3";
  StartServer(options);
  const std::string request = RequestDocument(cs_, "select 1 as n");
  auto from = [&](const char* address) {
    return Exchange(
        server_->port(), request,
        {.source_address = address, .half_close = false, .timeout = std::chrono::seconds(10)});
  };
  ExchangeResult allowed = from("127.0.0.2");
  ASSERT_TRUE(allowed.connected);
  EXPECT_EQ(allowed.answer, OneValueAnswer("n", "1"));
  ExchangeResult refused = from("127.0.0.3");
  // A filtered client still gets its TCP connection; the refusal is a close without data.
  EXPECT_TRUE(refused.connected);
  EXPECT_TRUE(refused.closed_by_server);
  EXPECT_THAT(refused.answer, IsEmpty());
  EXPECT_TRUE(server_->WaitForEvent("Connection rejected (in IP.deny) from: 127.0.0.3"));

  server_->SetSetting("IP.Deny", std::nullopt);
  EXPECT_EQ(from("127.0.0.3").answer, OneValueAnswer("n", "1"));
  server_->SetSetting("IP.Allow", "127.0.0.4");
  EXPECT_THAT(from("127.0.0.3").answer, IsEmpty());
  EXPECT_TRUE(server_->WaitForEvent("Connection rejected (not in IP.allow) from: 127.0.0.3"));
  EXPECT_EQ(from("127.0.0.4").answer, OneValueAnswer("n", "1"));
}

TEST_F(ServerProtocolTest, SilentClientsAreClosedAfterTheSocketTimeout) {
  // A timeout of 0 closes a silent client promptly instead of waiting for ever. With 1, the
  // connection must still be open after 800 ms (1000 - 200, a margin for the two sides starting
  // their clocks apart) and be closed within two seconds more.
  for (int timeout_seconds : {0, 1}) {
    SCOPED_TRACE(timeout_seconds);
    StartServer(GatewayOptions(timeout_seconds));
    int idle = ConnectLoopback(server_->port());
    ASSERT_GE(idle, 0);
    if (timeout_seconds > 0) {
      EXPECT_FALSE(ClosedWithin(idle, std::chrono::milliseconds(timeout_seconds * 1000 - 200)));
    }
    EXPECT_TRUE(ClosedWithin(idle, std::chrono::seconds(2)));
    char byte;
    // ClosedWithin would accept data too; a result of 0 proves a close without an answer.
    EXPECT_EQ(recv(idle, &byte, 1, 0), 0);
    close(idle);
    EXPECT_TRUE(server_->WaitForEvent(kInvalidData));
  }
}

}  // namespace
}  // namespace tessaly::testing
