#include "server/service/production_listener.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/database/database.h"
#include "platform/net/socket_error_codes.h"
#include "server/connection/listener.h"
#include "server/connection/listener_services.h"
#include "server/service/health_endpoint.h"
#include "server/service/readiness.h"
#include "server/sql/executor/execute_sql.h"
#include "server/sql/policy/connection_policy.h"

namespace tessaly::server {

namespace {

// The event texts of the listener's set-up, which speaks as the accept loop it starts.
constexpr std::string_view kListenerSetupFailedText =
    "DoWinsock reports listener cannot be set up: ";
constexpr std::string_view kListenerAddressInvalidText =
    "DoWinsock reports listener address not valid: ";
constexpr std::string_view kSettingsUnreadableText =
    "DoWinsock reports settings cannot be read, keeping the last good ones";
constexpr std::string_view kMetricsSetupFailedText =
    "DoWinsock reports metrics endpoint cannot be set up: ";
// The readiness check's database probe: its login and its query each wait this long at most.
constexpr std::int32_t kReadyProbeSeconds = 2;

// The connection pool's settings of a version of the settings.
platform::PoolSettings PoolSettingsOf(const Settings& settings) {
  return {.idle_seconds = settings.PoolIdleSeconds,
          .max_idle = settings.PoolMaxIdle,
          .drivers = settings.PoolDrivers};
}

// The monitoring endpoint of Metrics.Port, or none (no port, or one that cannot be bound,
// which is said at level 3: the SQL listener serves regardless).
std::unique_ptr<HealthEndpoint> StartHealthEndpoint(ServerContext& context) {
  const MetricsSettings settings = ReadMetricsSettings(*context.registry);
  if (settings.port == 0) return nullptr;
  // The settings can be read while the file holds the settings key, or while it never has
  // (then every setting has its default): a file that lost its key reads as unreadable.
  auto settings_readable = [&context, seen = std::make_shared<std::atomic<bool>>(false)] {
    const bool key = context.registry->Snapshot()->KeyExists(platform::Hive::HKEY_LOCAL_MACHINE,
                                                             kSettingsKeyPath);
    if (key) seen->store(true);
    return key || !seen->load();
  };
  // "select 1" through Ready.ConnectionString, its login and query each within kProbeSeconds.
  std::function<bool()> probe;
  if (!settings.ready_connection_string.empty()) {
    probe = [&context, connection_string = settings.ready_connection_string] {
      Settings probe_settings;
      probe_settings.SQLTimeout = kReadyProbeSeconds;
      probe_settings.UseMSDTD = 0;
      RequestReport report;
      ExecuteSQL(*context.database, probe_settings, context.diagnostics, connection_string,
                 policy::ResolveDriverLibrary(connection_string, *context.catalog), "select 1",
                 &report);
      return report.outcome == RequestOutcome::kSuccess;
    };
  }
  auto readiness = std::make_shared<Readiness>([&context] { return context.listening.load(); },
                                               std::move(settings_readable), std::move(probe));
  auto endpoint = std::make_unique<HealthEndpoint>(
      HealthEndpoint::Handlers{[&context] {
                                 ScrapedGauges gauges = ProcessGauges();
                                 gauges.pool = context.database->GetPoolCounters();
                                 gauges.cancelled_queries = context.database->CancelledQueries();
                                 return context.metrics.Render(gauges);
                               },
                               [readiness] { return readiness->Ready(); }});
  const std::string why =
      endpoint->Start(settings.address, static_cast<std::uint16_t>(settings.port));
  if (!why.empty()) {
    context.diagnostics.LogDiagnostic(std::string(kMetricsSetupFailedText) + why, kLevelError);
    return nullptr;
  }
  context.diagnostics.LogDiagnostic(std::string("DoWinsock reports metrics and health on ")
                                        .append(settings.address)
                                        .append(":")
                                        .append(std::to_string(endpoint->port())),
                                    kLevelInformation);
  return endpoint;
}

}  // namespace

int RunProductionListener(ServerContext& context, std::uint16_t port,
                          const std::atomic<int>* running,
                          const std::function<void(std::uint16_t port)>& on_listening,
                          std::string* failure) {
  ListenerServices services;
  const ListenerSettings listeners = ReadListenerSettings(*context.registry);
  const auto refuse = [&](std::string why) {
    context.diagnostics.LogDiagnostic(std::string(kListenerSetupFailedText) + why, kLevelError);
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
    context.diagnostics.LogDiagnostic(std::string(kListenerAddressInvalidText).append(address_text),
                                      kLevelError);
    platform::SetLastSocketError(platform::wsa::kInvalidArgument);
    return kListenerFailed;
  }
  services.address = *address;
  services.connection.sockets = &context.sockets;
  services.connection.execute_sql = [&context](const Settings& settings,
                                               std::string_view connection_string,
                                               std::string_view sql, RequestReport& report) {
    return ExecuteSQLWithinPolicy(*context.database, *context.catalog, settings,
                                  context.diagnostics, connection_string, sql, &report)
        .TakePieces();
  };
  services.connection.observer = &context.observer;
  services.connection.settings = &context.settings;
  services.connection.socket_map = &context.socket_map;
  services.connection.diagnostics = &context.diagnostics;
  // Settings that cannot be read are said once (level 3), and again only after they could be
  // read in between. The pool's settings and the threads' idle time reach the database layer
  // and the thread set when a reload makes a new version, before the connection that reloaded
  // it runs. The flag and the version last handed on are the listener thread's alone.
  services.reload_settings = [&context, failure_said = false, pool = platform::PoolSettings{},
                              handed_on = std::shared_ptr<const Settings>()]() mutable {
    const SettingsLoad load = ReloadSettings(*context.registry, context.settings);
    context.observer.SettingsReloaded(load);
    if (load != SettingsLoad::kKeptLastGood) {
      failure_said = false;
    } else if (!failure_said) {
      failure_said = true;
      context.diagnostics.LogDiagnostic(kSettingsUnreadableText, kLevelError);
    }
    std::shared_ptr<const Settings> in_force = context.settings.Current();
    if (in_force == handed_on) return;
    handed_on = std::move(in_force);
    context.connection_threads.SetIdleTime(std::chrono::seconds(handed_on->ThreadIdleSeconds));
    platform::PoolSettings reloaded = PoolSettingsOf(*handed_on);
    if (reloaded != pool) {
      pool = std::move(reloaded);
      context.database->SetPoolSettings(pool);
    }
  };
  services.start_thread = [&context](std::function<void()> work) {
    return context.connection_threads.Run(std::move(work));
  };
  const std::unique_ptr<HealthEndpoint> endpoint = StartHealthEndpoint(context);
  services.on_listening = [&context, &on_listening](std::uint16_t bound) {
    context.listening.store(true);
    if (on_listening) on_listening(bound);
  };
  const int result = DoWinsock(port, running, services);
  context.listening.store(false);
  return result;
}

}  // namespace tessaly::server
