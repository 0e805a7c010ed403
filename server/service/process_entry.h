#pragma once

// The process entry of the tessaly executable.

#include "server/service/service_module.h"

namespace tessaly::server {

// Registry error code of a missing AppID registration (the key cannot be opened).
inline constexpr int kRegistryKeyNotFound = 2;

// Runs the server's process: "--help" (or "-h") and "--version" anywhere after the program path
// print to the platform's output and return 0. "--check [FILE]" checks the settings of FILE
// (default: the platform's registry file), prints each problem on one line and returns 1
// when there is any, 0 otherwise. Otherwise the arguments are joined with
// single blanks and scanned for a switch (ScanCommandLine), whose action's result is
// returned. Without a switch the AppID registration decides the mode (LocalService
// present: service mode); a missing registration returns kRegistryKeyNotFound after saying
// on the error output how to register. Then the module runs (StartModule) and its exit code
// is returned.
int ProcessEntry(int argc, const char* const* argv, ServicePlatform platform);

}  // namespace tessaly::server
