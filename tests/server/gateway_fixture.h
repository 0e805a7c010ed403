#pragma once

// What the end-to-end tests of the server share: a SQLite database to query, the request
// and answer texts of a one-value query, and waiting with a bound.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace tessaly::testing {

// "DRIVER={SQLite3};Database=<file in folder>", the file made empty if missing.
std::string SqliteConnectionString(const TempDir& folder);

// The server's answer to "select <value> as <name>" in the standard form (UseMSDTD 0).
std::string OneValueAnswer(std::string_view name, std::string_view value);

// Settings that make answers exact and waits short: the standard form, every diagnostic
// written, a SocketTimeout of `socket_timeout_seconds`.
TessalyServerOptions GatewayOptions(int socket_timeout_seconds = 2);

// Polls `condition` every 10 ms until it holds (true) or `timeout` passes (false).
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// True when the server at `port` still answers "select 1 as n".
bool ServerAnswers(std::uint16_t port, const std::string& connection_string);

}  // namespace tessaly::testing
