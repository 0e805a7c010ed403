#pragma once

#include <cstdint>

namespace tessaly::protocol {

// The TCP port the server listens on, and the clients connect to, unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 9628;

}  // namespace tessaly::protocol
