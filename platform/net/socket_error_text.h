#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessaly::platform {

// A composed socket error message is cut to this many bytes.
inline constexpr std::size_t kMaxSocketErrorTextBytes = 255;

// The fixed English text of a Winsock error code ("Connection refused" for 10061, "No error"
// for 0), or an empty view when the code has no entry.
std::string_view SocketErrorDescription(int code);

// "<operation>: <text> (<code>)", e.g. "connect to server: Connection refused (10061)", with
// "unknown error" as the text of a code without an entry, cut to its first
// kMaxSocketErrorTextBytes bytes.
std::string ComposeSocketErrorText(std::string_view operation, int code);

// ComposeSocketErrorText for the calling thread's last socket error (platform/net). Call it
// right after the failing socket call, before any other socket call. Thread-safe.
std::string SocketErrorText(std::string_view operation);

}  // namespace tessaly::platform
