#include "server/service/production_listener.h"

#include <system_error>
#include <thread>

#include "platform/net/socket_error_codes.h"
#include "server/connection/listener.h"
#include "server/connection/listener_services.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/executor/execute_sql.h"

namespace tessaly::server {

namespace {

// The process's connection table. Never destroyed: detached connection threads may still
// remove their entries while the process ends.
SocketMap& ProcessSocketMap() {
  static SocketMap* const table = new SocketMap;
  return *table;
}

// Reloads the process's settings. Settings that cannot be read are said once (level 3), and
// again only after they could be read in between.
void ReloadProcessSettings() {
  static bool failure_said = false;  // the listener thread's alone
  if (LoadSettings() != SettingsLoad::kKeptLastGood) {
    failure_said = false;
  } else if (!failure_said) {
    failure_said = true;
    LogDiagnostic("DoWinsock reports settings cannot be read, keeping the last good ones",
                  kLevelError);
  }
}

bool StartDetachedThread(std::function<void()> work) {
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

int DoWinsock(std::uint16_t port, const std::atomic<int>* running,
              const std::function<void()>& on_listening) {
  ListenerServices services;
  const std::string address_text = ReadListenerAddress();
  const std::optional<platform::Ipv4Address> address = platform::ParseDottedText(address_text);
  if (!address) {
    LogDiagnostic(
        std::string("DoWinsock reports listener address not valid: ").append(address_text),
        kLevelError);
    platform::SetLastSocketError(platform::wsa::kInvalidArgument);
    return kListenerFailed;
  }
  services.address = *address;
  services.connection.sockets = &platform::PosixSocketApi();
  services.connection.execute_sql = [](std::string_view connection_string, std::string_view sql) {
    return ExecuteSQL(connection_string, sql);
  };
  services.connection.settings = &ServerSettings();
  services.connection.socket_map = &ProcessSocketMap();
  services.reload_settings = ReloadProcessSettings;
  services.start_thread = StartDetachedThread;
  services.on_listening = on_listening;
  return DoWinsock(port, running, services);
}

}  // namespace tessaly::server
