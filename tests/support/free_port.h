#pragma once

#include <cstdint>

namespace tessaly::testing {

// A TCP port on 127.0.0.1 that nothing is bound to at the moment of the call, chosen at random
// below the kernel's ephemeral range: a socket that connects without binding is never given
// it, so only a test that binds it on purpose can take it before the caller does. Tests that
// start a server retry on a bind failure all the same.
uint16_t FreeLoopbackPort();

// A socket listening on 127.0.0.1 at a port the kernel picks, for stand-ins that tell their
// port rather than being given one; {-1, 0} when it cannot listen.
struct LoopbackListener {
  int socket = -1;
  std::uint16_t port = 0;
};
LoopbackListener ListenOnLoopback(int backlog);

}  // namespace tessaly::testing
