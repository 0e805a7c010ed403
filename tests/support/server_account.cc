/*
 * Makes passwords for test servers and hands paths to the account a server runs under.
 */
#include "tests/support/server_account.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <random>

namespace tessaly::testing {

std::string RandomPassword() {
  static constexpr char kAlphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device device;
  // Both bounds are inclusive and sizeof counts the terminator: an alphabet of 3 letters has size
  // 4 and gives indexes 0 to 2.
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 2);
  std::string password;
  for (int i = 0; i < 24; ++i) password += kAlphabet[pick(device)];
  return password;
}

bool HandToUser(const std::filesystem::path& path, const char* user) {
  if (geteuid() != 0) return true;
  passwd* account = getpwnam(user);
  if (account == nullptr) {
    ADD_FAILURE() << "no user " << user << " to run the server as";
    return false;
  }
  // Changes path alone, not what a folder already holds, so files written into it later need their
  // own call.
  if (chown(path.c_str(), account->pw_uid, account->pw_gid) != 0) {
    ADD_FAILURE() << "cannot hand " << path << " to " << user;
    return false;
  }
  return true;
}

}  // namespace tessaly::testing
