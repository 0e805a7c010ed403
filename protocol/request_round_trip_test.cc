// The request document from the writer's side to the reader's: what a client sends is what the
// server executes, byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "protocol/request_reader.h"
#include "protocol/request_writer.h"

namespace tessaly::protocol {
namespace {

using namespace std::string_literals;

TEST(RequestRoundTripTest, SqlTextsComeBackExactlyAsWritten) {
  const std::string sql_texts[] = {
      "select 1",
      "select * from t where a < b & c > d",
      "select '&amp;' as entity, '&lt;&gt;' as pair, '&&lt;' as mixed",
      "select ']]>' as cdata_end, '<![CDATA[x]]>' as cdata",
      "select 'Zo\xC3\xAB', '\xE6\x97\xA5\xE6\x9C\xAC', '\xF0\x9F\x98\x80'",
      "select '\"q\"', 'it''s'",
      "select 1\r\n  from t\twhere x = '</sql></request>'",
      // The server's handler ends a received block at a NUL; the document itself carries it.
      "select 'a\0b'"s,
  };
  for (const std::string& sql : sql_texts) {
    SCOPED_TRACE(sql);
    const RequestReading reading = ReadRequest(BuildRequestDocument("DSN=x", EscapeSqlText(sql)));
    ASSERT_TRUE(reading.request.has_value());
    EXPECT_EQ(reading.fault, RequestFault::kNone);
    EXPECT_EQ(reading.request->sql, sql);
    EXPECT_EQ(reading.request->connection_string, "DSN=x");
    EXPECT_EQ(DecodeSqlText(EscapeSqlText(sql)), sql);
  }
}

// The connection string goes out unescaped and is read back undecoded, so it arrives as the
// parser takes character data: entities stay as written, a ">" is dropped, and a "<" is
// markup that makes the request unusable.
TEST(RequestRoundTripTest, ConnectionTextsArriveAsCharacterDataOrTheRequestIsRefused) {
  const struct {
    std::string connection_string;
    RequestFault fault;
    std::string arrives;
  } cases[] = {
      {"DSN=x;PWD=a&b", RequestFault::kNone, "DSN=x;PWD=a&b"},
      {"DSN=x;PWD=&amp;", RequestFault::kNone, "DSN=x;PWD=&amp;"},
      {"Driver={SQLite3};Database=/tmp/caf\xC3\xA9.db", RequestFault::kNone,
       "Driver={SQLite3};Database=/tmp/caf\xC3\xA9.db"},
      {"DSN=x;PWD=]]>", RequestFault::kNone, "DSN=x;PWD=]]"},
      {"DSN=x;PWD=a\0b"s, RequestFault::kNone, "DSN=x;PWD=a\0b"s},
      {"DSN=x;PWD=a<b", RequestFault::kInvalidXml, ""},
      {"", RequestFault::kEmptyText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.connection_string);
    const RequestReading reading =
        ReadRequest(BuildRequestDocument(c.connection_string, "select 1"));
    EXPECT_EQ(reading.fault, c.fault);
    ASSERT_EQ(reading.request.has_value(), c.fault == RequestFault::kNone);
    if (reading.request) {
      EXPECT_EQ(reading.request->connection_string, c.arrives);
    }
  }
}

TEST(RequestRoundTripTest, FaultsAreFoundInTheirOrder) {
  const struct {
    std::string text;
    RequestFault fault;
  } cases[] = {
      {"", RequestFault::kInvalidXml},
      {"<request><sql>x</sql>", RequestFault::kInvalidXml},
      {"<request><sql>x</sql></request>", RequestFault::kNoConnectionString},
      {"<request><connectionstring>x</connectionstring></request>", RequestFault::kNoSql},
      {"<request><connectionstring>x</connectionstring><sql></sql></request>",
       RequestFault::kEmptyText},
      {"<request><SQL>b</SQL><ConnectionString>a</ConnectionString></request>",
       RequestFault::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReadRequest(c.text).fault, c.fault) << c.text;
  }
}

}  // namespace
}  // namespace tessaly::protocol
