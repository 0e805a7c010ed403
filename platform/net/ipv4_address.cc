#include "platform/net/ipv4_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tessaly::platform {

std::string ToDottedText(Ipv4Address address) {
  std::string text;
  for (std::size_t i = 0; i < address.octets.size(); ++i) {
    if (i > 0) text.push_back('.');
    text.append(std::to_string(address.octets[i]));
  }
  return text;
}

std::optional<Ipv4Address> ParseDottedText(std::string_view text) {
  // inet_aton reads the classic forms but stops quietly at a blank ("1.2.3.4 junk" passes)
  // and cannot see past a NUL byte, so both are turned away first.
  const bool clean = !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return c == '\0' || std::isspace(static_cast<unsigned char>(c));
  });
  if (!clean) return std::nullopt;
  in_addr parsed{};
  if (inet_aton(std::string(text).c_str(), &parsed) == 0) return std::nullopt;
  Ipv4Address address;
  std::memcpy(address.octets.data(), &parsed.s_addr, address.octets.size());
  return address;
}

}  // namespace tessaly::platform
