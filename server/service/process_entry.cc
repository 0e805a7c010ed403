#include "server/service/process_entry.h"

#include <signal.h>

#include <string_view>

#include "server/service/command_line.h"
#include "server/service/registration.h"
#include "server/service/service_control.h"

#ifndef TESSALY_VERSION
#define TESSALY_VERSION "unknown"
#endif

namespace tessaly::server {
namespace {

constexpr std::string_view kUsage =
    "Usage: tessaly [-RegServer | -Service | -UnregServer]\n"
    "\n"
    "Tessaly Gateway answers SQL requests that arrive over TCP with XML result documents.\n"
    "\n"
    "Without a switch the server runs: as a systemd service when it was registered with\n"
    "-Service and systemd started it, otherwise as an ordinary process (stop it with Ctrl+C\n"
    "or SIGTERM).\n"
    "\n"
    "  -RegServer    register the server to run as a process\n"
    "  -Service      register the server and install the systemd unit\n"
    "                tessaly-gateway.service\n"
    "  -UnregServer  remove the registration and the systemd unit\n"
    "  -h, --help    show this help and exit\n"
    "  --version     show the version and exit\n"
    "\n"
    "A switch may begin with \"-\" or \"/\", is matched in any letter case and counts only as\n"
    "the last word of the command line.\n"
    "\n"
    "Settings are string values under HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly in the registry\n"
    "file. Environment:\n"
    "  TESSALY_REGISTRY  the registry file (default /etc/tessaly/registry.reg for root,\n"
    "                    ${XDG_CONFIG_HOME:-$HOME/.config}/tessaly/registry.reg otherwise)\n"
    "  TESSALY_EVENTLOG  where events go: journal, stderr or an absolute file path\n"
    "  TESSALY_UNIT_DIR  where -Service installs the unit (default /etc/systemd/system)\n"
    "  TESSALY_LOCK_DIR  the folder of the single-instance lock\n";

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

}  // namespace

int ProcessEntry(int argc, const char* const* argv, ServicePlatform platform) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--help" || argument == "-h") {
      *platform.out << kUsage;
      return 0;
    }
    if (argument == "--version") {
      *platform.out << "tessaly " << TESSALY_VERSION << '\n';
      return 0;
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
