#pragma once

#include <cstdint>

namespace tessaly::testing {

// A TCP port on 127.0.0.1 that nothing listens on at the moment of the call: the kernel
// picks it for a socket bound to port 0, which is then closed. Another process may take it
// before the caller does; tests that start a server retry on a bind failure.
uint16_t FreeLoopbackPort();

}  // namespace tessaly::testing
