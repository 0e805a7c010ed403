/*
 * Checks the wording, the size limit and the per-thread source of socket error messages. The same
 * table of cases runs through the composer directly and through the thread's stored error, so both
 * routes must give identical text.
 */
#include "platform/net/socket_error_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/net/socket_error.h"

namespace tessaly::platform {
namespace {

TEST(SocketErrorTextTest, ComposesOperationTextAndCode) {
  struct Case {
    const char* operation;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"connect to server", 10061, "connect to server: Connection refused (10061)"},
      {"lookup address", 11001, "lookup address: Host not found (11001)"},
      {"accept connection", 0, "accept connection: No error (0)"},
      {"establish listener", 10100, "establish listener: unknown error (10100)"},
      {"shutdown connection", 6, "shutdown connection: Event object handle not valid (6)"},
      {"shutdown connection", -1, "shutdown connection: unknown error (-1)"},
      {"", 10048, ": Address already in use (10048)"},
      {"x", 10069, "x: Disc quota exceeded (10069)"},
      {"x", 10052, "x: Net connection reset (10052)"},
      {"x", 10059, "x: Too many references, can't splice (10059)"},
      {"x", 11004, "x: Valid name, no data record of requested type (11004)"},
      {"x", 8, "x: Insufficient memory available (8)"},
      {"x", 10000, "x: unknown error (10000)"},
      {"x", -2147483647 - 1, "x: unknown error (-2147483648)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComposeSocketErrorText(c.operation, c.code), c.message);
    // Storing the row's code first makes the second check independent of what earlier rows or
    // tests left in this thread.
    platform::SetLastSocketError(c.code);
    EXPECT_EQ(SocketErrorText(c.operation), c.message);
  }
}

TEST(SocketErrorTextTest, DescribesFiftyNineDistinctCodes) {
  int described = 0;
  // The range takes in the small codes such as 6 and 8, the 10000 and 11000 groups, and negative
  // numbers. A code entered twice counts once, so the total would fall below 59.
  for (int code = -100; code < 20000; ++code) {
    if (!SocketErrorDescription(code).empty()) ++described;
  }
  EXPECT_EQ(described, 59);
}

TEST(SocketErrorTextTest, CutsTo255Bytes) {
  const std::string long_operation(300, 'o');
  // The operation alone exceeds the limit, so neither text nor code remains.
  EXPECT_EQ(ComposeSocketErrorText(long_operation, 10061), long_operation.substr(0, 255));
  // An operation that leaves room for part of the text is cut inside it.
  const std::string op(240, 'p');
  // 240 bytes of operation leave 15 for the rest, which ends inside "refused".
  EXPECT_EQ(ComposeSocketErrorText(op, 10061), op + ": Connection re");
  // Exactly 255 bytes stay whole.
  const std::string fits(255 - std::string(": No error (0)").size(), 'f');
  // The suffix is 14 bytes, so the operation has 241 and the sum is exactly 255, which the limit
  // check lets through.
  EXPECT_EQ(ComposeSocketErrorText(fits, 0), fits + ": No error (0)");
}

TEST(SocketErrorTextTest, ReadsTheCallingThreadsOwnError) {
  platform::SetLastSocketError(10061);
  std::string other;
  // Both threads store a code before either message is composed. If they shared one variable, the
  // last check would report 11001 instead of 10061.
  std::thread([&] {
    platform::SetLastSocketError(11001);
    other = SocketErrorText("lookup address");
  }).join();
  EXPECT_EQ(other, "lookup address: Host not found (11001)");
  EXPECT_EQ(SocketErrorText("connect to server"), "connect to server: Connection refused (10061)");
}

}  // namespace
}  // namespace tessaly::platform
