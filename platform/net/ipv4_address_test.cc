/*
 * Checks both directions of the address conversion: a table pairs texts with the address or
 * nullopt that reading them must give, and a few direct expectations cover writing.
 */
#include "platform/net/ipv4_address.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::platform {
namespace {

TEST(Ipv4AddressTest, ReadsNumbersAndDotsForms) {
  struct Case {
    // A std::string keeps the bytes after an embedded NUL, which the nine-byte row needs.
    std::string text;
    std::optional<Ipv4Address> address;
  };
  // The last part fills the bytes that are left: 258 is 1 * 256 + 2, so "10.0.258" ends in 1.2,
  // and 3232235777 is 0xC0A80101, or 192.168.1.1.
  const Case cases[] = {
      {"127.0.0.1", kIpv4Loopback},
      {"192.168.1.20", Ipv4Address{{192, 168, 1, 20}}},
      {"255.255.255.255", kIpv4Broadcast},
      {"0.0.0.0", kIpv4Any},
      {"127.1", kIpv4Loopback},
      {"10.0.258", Ipv4Address{{10, 0, 1, 2}}},
      {"0x7f.0.0.010", Ipv4Address{{127, 0, 0, 8}}},
      {"3232235777", Ipv4Address{{192, 168, 1, 1}}},
      {"", std::nullopt},
      {"256.0.0.1", std::nullopt},
      {"1.2.3.4.5", std::nullopt},
      {" 1.2.3.4", std::nullopt},
      {"1.2.3.4 junk", std::nullopt},
      {std::string("1.2.3.4\0x", 9), std::nullopt},
      {"host.example", std::nullopt},
      {"1..2.3", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDottedText(c.text), c.address) << c.text;
}

TEST(Ipv4AddressTest, WritesDottedDecimal) {
  EXPECT_EQ(ToDottedText(Ipv4Address{{192, 168, 0, 7}}), "192.168.0.7");
  EXPECT_EQ(ToDottedText(kIpv4Broadcast), "255.255.255.255");
  EXPECT_EQ(ToDottedText(kIpv4Any), "0.0.0.0");
}

}  // namespace
}  // namespace tessaly::platform
