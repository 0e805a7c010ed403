#pragma once

// What the database servers that tests start share: a fresh password per server (nothing is
// built in), and a folder handed to the user the server runs as when the test runs as root.

#include <filesystem>
#include <string>

namespace tessaly::testing {

// 24 letters and digits from the system's random source.
std::string RandomPassword();

// When this process runs as root, makes `user` the owner of `path`; otherwise does nothing.
// False (and the current test failed) when the user is unknown or the change fails.
bool HandToUser(const std::filesystem::path& path, const char* user);

}  // namespace tessaly::testing
