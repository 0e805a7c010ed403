#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::server {

// The registration switches of the server's command line.
enum class CommandSwitch { kNone, kUnregServer, kRegServer, kService };

// The process's command line: the arguments (program path included) joined with single
// blanks, as one text.
std::string JoinCommandLine(int argc, const char* const* argv);

// The position just after the first character of `text` that is in `set`, or nullopt.
// Characters are stepped through as UTF-8 bytes; "-" and "/" never occur inside a multi-byte
// character, so a set of ASCII characters is found exactly where a character-wise walk
// would find it.
std::optional<std::size_t> FindOneOf(std::string_view text, std::string_view set);

// The switch the command line asks for: the text after some "-" or "/" that equals
// "UnregServer", "RegServer" or "Service" without regard to ASCII letter case, tested in
// that order from the first "-" or "/" on. A switch counts only as the very end of the
// line: nothing, not even a blank, may follow it.
CommandSwitch ScanCommandLine(std::string_view command_line);

}  // namespace tessaly::server
