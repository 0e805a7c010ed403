/*
 * Builds the settings and exact answer texts that the end-to-end tests compare against, and bounds
 * their waits with a steady clock.
 */
#include "tests/server/gateway_fixture.h"

#include <thread>

#include "tests/support/sqlite_database.h"

namespace tessaly::testing {

std::string SqliteConnectionString(const TempDir& folder) {
  return EmptySqliteDatabase(folder.File("gateway.db"));
}

std::string OneValueAnswer(std::string_view name, std::string_view value) {
  // Name and value go in unescaped, so the caller passes text already fit for XML.
  return "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n<column name=\"" +
         std::string(name) + "\">" + std::string(value) + "</column>\r\n</row>\r\n</result>\r\n";
}

TessalyServerOptions GatewayOptions(int socket_timeout_seconds) {
  TessalyServerOptions options;
  options.settings = {{"UseMSDTD", "0"},
                      {"DebugLevel", "1"},
                      {"SocketTimeout", std::to_string(socket_timeout_seconds)}};
  return options;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    // Checked only after the condition fails, so a zero timeout still tries it once, and a slow
    // condition can overrun the timeout.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

bool ServerAnswers(std::uint16_t port, const std::string& connection_string) {
  // The whole answer must match byte for byte, so this relies on the UseMSDTD 0 form that
  // GatewayOptions sets.
  return Exchange(port, RequestDocument(connection_string, "select 1 as n")).answer ==
         OneValueAnswer("n", "1");
}

}  // namespace tessaly::testing
