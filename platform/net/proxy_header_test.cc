/*
 * Feeds ReadProxyHeader scripted byte streams and checks one of three outcomes for each header: a
 * client address, a connection of the balancer's own, or a refusal whose text holds a given
 * phrase. Version 1 headers are literals, version 2 headers are put together by Version2 and
 * Bytes. The start of a request follows each of them, so what a ScriptedStream has left afterwards
 * shows whether the reader stopped at the header's end. A second test gives StartsAsProxyHeader
 * opening bytes alone.
 */
#include "platform/net/proxy_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A stream that hands out its bytes at most `step` at a time and then ends.
class ScriptedStream final : public ByteStream {
 public:
  ScriptedStream(std::string bytes, std::size_t step) : bytes_(std::move(bytes)), step_(step) {}
  StreamRead Read(char* buffer, std::size_t size, int) override {
    if (at_ == bytes_.size()) return {StreamReadStatus::kEnd};
    // With a step of 1 a reader that asks for more still gets one byte, so it has to assemble the
    // header from many short reads.
    const std::size_t n = std::min({size, step_, bytes_.size() - at_});
    bytes_.copy(buffer, n, at_);
    at_ += n;
    return {StreamReadStatus::kData, n};
  }
  ssize_t Write(const char*, std::size_t size) override { return static_cast<ssize_t>(size); }
  StreamWait WaitWritable(std::optional<std::chrono::milliseconds>) override {
    return StreamWait::kReady;
  }
  std::optional<std::uint64_t> BytesTaken() override { return std::nullopt; }
  bool ShutdownSend() override { return true; }
  std::string Rest() const { return bytes_.substr(at_); }

 private:
  std::string bytes_;
  std::size_t step_;
  std::size_t at_ = 0;
};

// The length field is taken from `addresses`, so a shortened address block still makes a header
// whose length is true, but with too few bytes for its family.
std::string Version2(std::uint8_t command, std::uint8_t family, std::string addresses) {
  // The explicit length keeps the NUL that is the fifth byte; without it the string would end
  // after four.
  std::string header("\r\n\r\n\0\r\nQUIT\n", 12);
  // The high half of the byte is the version, the low half the command: command 1 gives 0x21.
  header += static_cast<char>(0x20 | command);
  header += static_cast<char>(family);
  // High byte first: the 12 bytes of `v4` give 0x00 0x0C.
  header += static_cast<char>(addresses.size() >> 8);
  header += static_cast<char>(addresses.size() & 0xFF);
  return header + addresses;
}

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (int value : values) bytes += static_cast<char>(value);
  return bytes;
}

TEST(ProxyHeaderTest, ReadsExactlyTheHeaderOfEitherVersion) {
  // Source address, destination address, then their ports, high byte first: 0x3039 is 12345 and
  // 0x25AC is 9644.
  const std::string v4 = Bytes({192, 0, 2, 7, 10, 0, 0, 1, 0x30, 0x39, 0x25, 0xAC});
  const std::string mapped = Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 0, 2, 8}) +
                             std::string(16, '\0') + Bytes({0x30, 0x39, 0x25, 0xAC});
  // 4 + 32 = 36 bytes, as many as `mapped` has, so the length cannot be why this one is refused.
  const std::string ipv6 = Bytes({0x20, 0x01, 0x0d, 0xb8}) + std::string(32, '\1');
  const struct Case {
    const char* name;
    std::string header;
    std::string client;  // empty: the balancer's own; "!" + part of the failure: refused
  } cases[] = {
      {"v1 TCP4", "PROXY TCP4 192.0.2.7 10.0.0.1 12345 9644\r\n", "192.0.2.7"},
      {"v1 UNKNOWN", "PROXY UNKNOWN\r\n", ""},
      {"v1 UNKNOWN with addresses", "PROXY UNKNOWN ::1 ::1 1 2\r\n", ""},
      {"v1 TCP6", "PROXY TCP6 2001:db8::1 2001:db8::2 1 2\r\n", "!IPv6"},
      {"v1 address not canonical", "PROXY TCP4 0300.0.2.7 10.0.0.1 1 2\r\n", "!malformed"},
      {"v1 field missing", "PROXY TCP4 192.0.2.7 10.0.0.1 1\r\n", "!malformed"},
      {"v1 field too many", "PROXY TCP4 192.0.2.7 10.0.0.1 1 2 3\r\n", "!malformed"},
      {"v1 without line end", "PROXY TCP4 192.0.2.7 " + std::string(120, '1'), "!too long"},
      {"v1 cut off", "PROXY TCP4 192.0.2.7", "!did not arrive"},
      {"v2 PROXY over IPv4", Version2(1, 0x11, v4), "192.0.2.7"},
      {"v2 PROXY with a TLV", Version2(1, 0x11, v4 + Bytes({0x04, 0, 1, 'x'})), "192.0.2.7"},
      {"v2 mapped IPv6", Version2(1, 0x21, mapped), "192.0.2.8"},
      {"v2 IPv6", Version2(1, 0x21, ipv6), "!IPv6"},
      {"v2 LOCAL", Version2(0, 0x00, ""), ""},
      {"v2 UNSPEC", Version2(1, 0x00, ""), "!no TCP client"},
      {"v2 unknown command", Version2(2, 0x11, v4), "!malformed"},
      {"v2 address cut", Version2(1, 0x11, v4.substr(0, 6)), "!no TCP client"},
      {"a request", "<?xml version=\"1.0\"?>\r\n<request>", "!no PROXY header"},
      {"a TLS hello", Bytes({0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc}), "!no PROXY"},
  };
  // Must hold no line end: "v1 cut off" runs on into it, and its 20 + 21 bytes have to end without
  // one for the header to count as not arrived.
  const std::string after = "<?xml version=\"1.0\"?>";
  for (const Case& c : cases) {
    for (std::size_t step : {std::size_t{1}, std::size_t{4096}}) {
      SCOPED_TRACE(std::string(c.name) + ", read " + std::to_string(step) + " at a time");
      ScriptedStream stream(c.header + after, step);
      const ProxyHeaderRead read = ReadProxyHeader(stream, Clock::now() + std::chrono::seconds(1));
      if (c.client.starts_with("!")) {
        EXPECT_FALSE(read.header.has_value());
        EXPECT_NE(read.failure.find(c.client.substr(1)), std::string::npos) << read.failure;
        // How much of the stream a refusal has used up is left unchecked.
        continue;
      }
      ASSERT_TRUE(read.header.has_value()) << read.failure;
      EXPECT_EQ(read.header->client ? ToDottedText(*read.header->client) : "", c.client);
      EXPECT_EQ(stream.Rest(), after);  // not a byte of what follows was taken
    }
  }
}

TEST(ProxyHeaderTest, TellsAHeaderFromARequestByItsFirstBytes) {
  EXPECT_TRUE(StartsAsProxyHeader("PROXY TCP4"));
  EXPECT_TRUE(StartsAsProxyHeader(std::string("\r\n\r\n\0\r\n", 7)));
  // The fourth start shares its first four bytes with version 2's signature and differs only in
  // the fifth.
  for (std::string_view start : {"", "PROX", "<?xml", "\r\n\r\n<?xml", "proxy tcp4"}) {
    EXPECT_FALSE(StartsAsProxyHeader(start)) << start;
  }
}

}  // namespace
}  // namespace tessaly::platform
