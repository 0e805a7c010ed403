#pragma once

// A real tessaly server for tests: build/bin/tessaly run as a child process with a private
// registry file, event log file, lock folder and unit folder, listening on a free loopback
// port. Also the plain TCP exchange that tests use to talk to it.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/request_document.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {

// The identifiers the server's registration uses.
inline constexpr std::string_view kTessalyAppId = "{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}";

struct TessalyServerOptions {
  // Values under HKEY_LOCAL_MACHINE\SOFTWARE\Tessaly, written as strings ("DebugLevel",
  // "MaxThreadCount", "IP.Allow", ...). "ListenerPort" is set by the helper unless given here.
  std::map<std::string, std::string> settings;
  // Writes the AppID registration the server needs to start at all.
  bool register_app_id = true;
  // Adds the LocalService value, so the server chooses service mode.
  bool service_registration = false;
  // Arguments after the program path.
  std::vector<std::string> arguments;
  // The program to run (e.g. a link to the server under another name); empty: the built one.
  std::string executable;
  // Extra environment of the child (e.g. NOTIFY_SOCKET); an empty value unsets the variable.
  // TESSALY_REGISTRY, TESSALY_EVENTLOG, TESSALY_LOCK_DIR, TESSALY_UNIT_DIR and TMPDIR point
  // into the helper's folder unless given here; NOTIFY_SOCKET is unset unless given here.
  std::map<std::string, std::string> environment;
  // Start waits until the port is listening (retrying with another port when it is taken).
  // Off for runs that are expected to exit or never listen (switches, a second instance).
  bool wait_until_listening = true;
  // Writes the registry file at Start(). Off: the server finds the file as earlier runs
  // (or its own switches) left it; the port is then the "ListenerPort" given in `settings`.
  bool write_registry = true;
  // Run in this folder instead of a fresh one (e.g. to share the registry and lock folder of
  // another TessalyServer). Not owned.
  const TempDir* shared_folder = nullptr;
};

// One tessaly child process. Start() launches it; the destructor stops it (SIGTERM, then
// SIGKILL after 5 seconds). Failures of the helper itself are reported as test failures.
class TessalyServer {
 public:
  explicit TessalyServer(TessalyServerOptions options = {});
  ~TessalyServer();
  TessalyServer(const TessalyServer&) = delete;
  TessalyServer& operator=(const TessalyServer&) = delete;

  // Writes the registry file and launches the server. With wait_until_listening, true once
  // the port accepts connections (false after 10 seconds or when the child exited);
  // otherwise true once the child was launched.
  bool Start();

  // SIGTERM, then the exit status (as WaitForExit). SIGKILL after `grace`.
  std::optional<int> Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  // Sends `signal` to the child.
  void Signal(int signal) const;
  // The exit code once the child has ended within `timeout` (128 + signal number for a
  // child ended by a signal), nullopt while it still runs.
  std::optional<int> WaitForExit(std::chrono::milliseconds timeout);
  bool Running();

  // Changes (or with nullopt, removes) one setting and rewrites the registry file
  // atomically; the server picks it up at its next connection.
  void SetSetting(const std::string& name, std::optional<std::string> value);

  // Polls the event log until an entry's text equals `text` (true) or `timeout` passes.
  bool WaitForEvent(std::string_view text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;
  // The texts of the event log entries so far, in order (JSON decoded).
  std::vector<std::string> EventTexts() const;
  // Same for entries of one source ("Tessaly", "Tessaly Gateway").
  std::vector<std::string> EventTexts(std::string_view source) const;

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const std::string& registry_path() const { return registry_path_; }
  const std::string& event_log_path() const { return event_log_path_; }
  const std::string& unit_dir() const { return unit_dir_; }
  // The folder that holds the registry, event log, lock and unit folder.
  const TempDir& folder() const { return *folder_; }
  // What the child wrote to standard output / standard error so far.
  std::string Stdout() const;
  std::string Stderr() const;

 private:
  void WriteRegistry() const;
  bool Launch();
  bool WaitUntilListening(std::chrono::milliseconds timeout);

  TessalyServerOptions options_;
  std::optional<TempDir> own_folder_;
  const TempDir* folder_;
  std::string registry_path_;
  std::string event_log_path_;
  std::string unit_dir_;
  std::string stdout_path_;
  std::string stderr_path_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

// The path of the server executable: $TESSALY_BUILD_DIR/bin/tessaly (ctest sets it).
std::string TessalyExecutablePath();

struct ExchangeOptions {
  // Local address to bind before connecting ("127.0.0.2"); empty: any.
  std::string source_address;
  // Shut down sending after the request (a half-close).
  bool half_close = false;
  // Gives up reading after this long without the server closing.
  std::chrono::milliseconds timeout = std::chrono::seconds(10);
};

struct ExchangeResult {
  bool connected = false;
  // Everything the server sent before it closed (or before the time-out).
  std::string answer;
  // The server closed the connection (an orderly close or a reset) within the time-out.
  bool closed_by_server = false;
};

// Connects to 127.0.0.1:`port`, sends `request` (possibly in several pieces: each element of
// `pieces` is sent with a short pause before the next), then reads until the server closes.
ExchangeResult Exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                        const ExchangeOptions& options = {});
ExchangeResult Exchange(std::uint16_t port, std::string_view request,
                        const ExchangeOptions& options = {});

// A connected TCP socket to 127.0.0.1:`port`, optionally bound to `source_address` first;
// -1 on failure. The caller closes it.
int ConnectLoopback(std::uint16_t port, const std::string& source_address = "");

}  // namespace tessaly::testing
