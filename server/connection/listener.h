#pragma once

#include <atomic>
#include <cstdint>

namespace tessaly::server {

// DoWinsock's results.
inline constexpr int kListenerStopped = 0;  // the running flag was seen cleared
inline constexpr int kListenerFailed = 3;   // the listening socket could not be set up or used

// The server's accept loop, run on the listener thread: listens at `port` (host order) on
// the IPv4 address of the ListenerAddress setting (read once, at start) and, for each accepted
// connection, reloads the settings, applies the connection limit (more entries in the connection
// table than MaxThreadCount, compared unsigned, refuses) and the client address filter, enters the
// connection in the table and serves it on a thread of its own. Refused connections are closed at
// once, without data.
//
// `*running` is read before each accept; once it is seen cleared, the connections still in
// the table are shut down (their threads close them) and the result is kListenerStopped.
// kListenerFailed when the socket cannot be created or bound, ListenerAddress is no IPv4
// address (then nothing listens rather than every address), or the listening socket
// becomes unusable; transient accept failures are logged and the loop goes on.
//
// The loop is DoWinsock in listener_services.h, which takes its services from the caller;
// the service's production_listener.h wires the production ones.

// Wakes a DoWinsock that waits in accept on `port`, so that it sees a cleared running flag
// without waiting for the next client: connects to the port on the address it listens on
// (the loopback address when it listens on every one) and closes again. Clear the flag first. Safe
// from any thread (not from a signal handler); does nothing when nothing listens.
void WakeListener(std::uint16_t port);

}  // namespace tessaly::server
