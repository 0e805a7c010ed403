#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

// An IPv4 address; octets[0] is the first number of the dotted text. Aligned as a 32-bit
// word, so that a std::atomic of it is lock-free with every compiler (clang otherwise calls
// libatomic).
struct alignas(4) Ipv4Address {
  std::array<std::uint8_t, 4> octets{};
  bool operator==(const Ipv4Address&) const = default;
};

inline constexpr Ipv4Address kIpv4Any{{0, 0, 0, 0}};
inline constexpr Ipv4Address kIpv4Loopback{{127, 0, 0, 1}};
inline constexpr Ipv4Address kIpv4Broadcast{{255, 255, 255, 255}};

// "a.b.c.d" in decimal without leading zeros, e.g. "192.168.1.20".
std::string ToDottedText(Ipv4Address address);

// Reads the classic numbers-and-dots forms: "a.b.c.d", and also "a.b.c", "a.b", "a" with the
// last part filling the remaining bytes, each part decimal, octal (leading 0) or hex (0x).
// "255.255.255.255" is an address like any other. nullopt for anything else (including
// surrounding blanks or an empty text). Does not touch the last socket error.
std::optional<Ipv4Address> ParseDottedText(std::string_view text);

}  // namespace tessaly::platform
