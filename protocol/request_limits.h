#pragma once

#include <cstddef>

namespace tessaly::protocol {

// The server receives a request in blocks of this size.
inline constexpr std::size_t kReceiveBlockBytes = 1024;

// A request text that would grow beyond this without being complete is unusable: the
// server closes the connection without an answer, so one client cannot take its memory.
inline constexpr std::size_t kMaxRequestBytes = std::size_t{16} << 20;

}  // namespace tessaly::protocol
