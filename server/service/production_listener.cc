#include "server/service/production_listener.h"

#include <chrono>
#include <functional>
#include <utility>

#include "platform/net/socket_error_codes.h"
#include "server/connection/listener.h"
#include "server/connection/listener_services.h"
#include "server/sql/executor/execute_sql.h"

namespace tessaly::server {

int DoWinsock(ServerContext& context, std::uint16_t port, const std::atomic<int>* running,
              const std::function<void(std::uint16_t port)>& on_listening, std::string* failure) {
  ListenerServices services;
  const ListenerSettings listeners = ReadListenerSettings(*context.registry);
  const auto refuse = [&](std::string why) {
    context.diagnostics.LogDiagnostic("DoWinsock reports listener cannot be set up: " + why,
                                      kLevelError);
    platform::SetLastSocketError(platform::wsa::kInvalidArgument);
    if (failure != nullptr) *failure = std::move(why);
    return kListenerFailed;
  };
  services.plain_listener = listeners.plain_listener;
  if (!listeners.plain_listener && listeners.tls_port == 0) {
    return refuse("PlainListener is 0 and TLS.Port is not set, so nothing would listen");
  }
  if (listeners.tls_port != 0) {
    context.tls = std::make_unique<platform::ReloadingServerContext>(platform::TlsServerFiles{
        listeners.tls_certificate_file, listeners.tls_key_file, listeners.tls_client_ca_file});
    if (std::string why = context.tls->Load(); !why.empty()) return refuse(why);
    services.tls_port = static_cast<std::uint16_t>(listeners.tls_port);
    services.tls = context.tls.get();
  }
  const std::string address_text = ReadListenerAddress(*context.registry);
  const std::optional<platform::Ipv4Address> address = platform::ParseDottedText(address_text);
  if (!address) {
    context.diagnostics.LogDiagnostic(
        std::string("DoWinsock reports listener address not valid: ").append(address_text),
        kLevelError);
    platform::SetLastSocketError(platform::wsa::kInvalidArgument);
    return kListenerFailed;
  }
  services.address = *address;
  services.connection.sockets = &context.sockets;
  services.connection.execute_sql = [&context](std::string_view connection_string,
                                               std::string_view sql) {
    return ExecuteSQLWithinPolicy(*context.database, *context.catalog, context.settings,
                                  context.diagnostics, connection_string, sql)
        .TakePieces();
  };
  services.connection.settings = &context.settings;
  services.connection.socket_map = &context.socket_map;
  services.connection.diagnostics = &context.diagnostics;
  // Settings that cannot be read are said once (level 3), and again only after they could be
  // read in between. The flag is the listener thread's alone.
  services.reload_settings = [&context, failure_said = false]() mutable {
    if (ReloadSettings(*context.registry, context.settings) != SettingsLoad::kKeptLastGood) {
      failure_said = false;
    } else if (!failure_said) {
      failure_said = true;
      context.diagnostics.LogDiagnostic(
          "DoWinsock reports settings cannot be read, keeping the last good ones", kLevelError);
    }
  };
  // The settings were reloaded for this connection just before.
  services.start_thread = [&context](std::function<void()> work) {
    context.connection_threads.SetIdleTime(
        std::chrono::seconds(context.settings.ThreadIdleSeconds));
    return context.connection_threads.Run(std::move(work));
  };
  services.on_listening = on_listening;
  return DoWinsock(port, running, services);
}

}  // namespace tessaly::server
