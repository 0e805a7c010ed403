#include "server/service/process_entry.h"

#include <signal.h>

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "manual/tessaly_help.h"
#include "platform/registry/registry_store.h"
#include "platform/tls/tls_context.h"
#include "server/service/command_line.h"
#include "server/service/registration.h"
#include "server/service/service_control.h"
#include "server/settings/settings.h"
#include "server/settings/settings_check.h"
#include "tessaly_version.h"

namespace tessaly::server {
namespace {

int RunSwitch(ServiceModule& module, CommandSwitch command_switch) {
  switch (command_switch) {
    case CommandSwitch::kUnregServer:
      return UnregisterServer(module);
    case CommandSwitch::kRegServer:
      return RegisterServer(module, /*register_type_library=*/true, /*as_service=*/false);
    case CommandSwitch::kService:
      LogServiceEvent("Registering Tessaly Gateway");
      return RegisterServer(module, /*register_type_library=*/true, /*as_service=*/true);
    case CommandSwitch::kNone:
      break;
  }
  return 0;
}

// "tessaly --check [FILE]": one line per problem on the output; 0 when there is none. With
// the values right and a TLS port set, the TLS files are also loaded as the TLS listener
// loads them (the key matching the certificate, the key file's access rights).
int CheckSettingsCommand(const std::string& file, std::ostream& out) {
  std::vector<SettingsProblem> problems = CheckSettingsFile(file);
  if (problems.empty()) {
    const ListenerSettings listeners =
        ReadListenerSettings(*platform::OpenRegistryStore(file)->Snapshot());
    if (listeners.tls_port != 0) {
      const platform::TlsContextResult tls = platform::MakeServerContext(
          {listeners.tls_certificate_file, listeners.tls_key_file, listeners.tls_client_ca_file});
      if (!tls.failure.empty()) {
        problems.push_back({0, "TLS", tls.failure + ": the TLS listener cannot start"});
      }
    }
  }
  for (const SettingsProblem& problem : problems) {
    out << FormatSettingsProblem(file, problem) << '\n';
  }
  if (!problems.empty()) return 1;
  out << file << ": the server reads every setting as written\n";
  return 0;
}

}  // namespace

int ProcessEntry(int argc, const char* const* argv, ServicePlatform platform) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      *platform.out << manual::kTessalyHelp;
      return 0;
    }
    if (argument == "--version") {
      *platform.out << "tessaly " << kTessalyVersion << '\n';
      return 0;
    }
    if (argument == "--check") {
      if (i + 2 < argc) {
        *platform.err << "tessaly: --check takes one settings file at most\n";
        return 1;
      }
      return CheckSettingsCommand(i + 1 < argc ? argv[i + 1] : platform.registry_location,
                                  *platform.out);
    }
  }

  ServiceModule module(std::move(platform));
  CommandSwitch command_switch = ScanCommandLine(JoinCommandLine(argc, argv));
  if (command_switch != CommandSwitch::kNone) return RunSwitch(module, command_switch);

  const platform::RegistryStore& registry = *module.platform.registry;
  if (!registry.KeyExists(platform::Hive::HKEY_CLASSES_ROOT, kAppIdRootKey) ||
      !registry.KeyExists(platform::Hive::HKEY_CLASSES_ROOT, kServerAppIdKey)) {
    *module.platform.err << "tessaly: the server is not registered (HKEY_CLASSES_ROOT\\"
                         << kServerAppIdKey << " is missing in "
                         << module.platform.registry_location
                         << ").\nRegister it first: 'tessaly -RegServer' to run it as a "
                            "process, or 'tessaly -Service' to install it as a systemd "
                            "service.\n";
    return kRegistryKeyNotFound;
  }
  module.service_mode = registry
                            .ReadText(platform::Hive::HKEY_CLASSES_ROOT, kServerAppIdKey,
                                      kLocalServiceValue, kLocalServiceBufferBytes)
                            .has_value();

  // A client that resets the connection while its answer is sent must never end the
  // process; every send asks for no signal, and this covers any write that does not.
  signal(SIGPIPE, SIG_IGN);
  return StartModule(module);
}

}  // namespace tessaly::server
