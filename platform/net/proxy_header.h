#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/net/byte_stream.h"
#include "platform/net/ipv4_address.h"

namespace tessaly::platform {

// The PROXY protocol header (versions 1 and 2) that a load balancer sends at the start of a
// connection to name the client it forwards.
struct ProxyHeader {
  // The client's address; nullopt for a connection of the balancer's own (version 2's LOCAL
  // command, version 1's UNKNOWN), such as a health check.
  std::optional<Ipv4Address> client;
};

struct ProxyHeaderRead {
  std::optional<ProxyHeader> header;
  std::string failure;  // why there is none: one line
};

// Reads the header at the start of `stream`, and not a byte more, so that what follows (a
// request, a TLS handshake) is read after it as if it came first; every wait ends by
// `deadline`. Refuses what is no header, a header longer than the protocol allows, and a
// client that is no IPv4 address (an IPv4 address mapped into IPv6 is taken as that IPv4
// address).
ProxyHeaderRead ReadProxyHeader(ByteStream& stream, std::chrono::steady_clock::time_point deadline);

// Whether `bytes`, the start of a connection, begin as a PROXY header of either version (at
// least as many bytes as tell it from a request: "PROXY ", or version 2's first five).
bool StartsAsProxyHeader(std::string_view bytes);

}  // namespace tessaly::platform
