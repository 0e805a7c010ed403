// The regsvr command: registers a component library by calling its DllRegisterServer, or
// unregisters it (-u) by calling DllUnregisterServer.
#pragma once

#include <ostream>
#include <span>
#include <string_view>

namespace tessaly::tools {

// Exit codes, as a user of the command expects them.
inline constexpr int kRegsvrOk = 0;
inline constexpr int kRegsvrFailed = 1;  // not loadable, no entry point, or the entry failed
inline constexpr int kRegsvrUsage = 2;

// Runs the command with `args` (without the program name); reports on `out` (success, help)
// and `err` (failures, usage errors) and returns the exit code.
int RunRegsvr(std::span<const std::string_view> args, std::ostream& out, std::ostream& err);

}  // namespace tessaly::tools
