#pragma once

// Installation of the service (a systemd unit) and the registration of the server in the
// registry: the AppID entries, the service values that choose service mode, and the server's
// type library under HKEY_CLASSES_ROOT\TypeLib.

#include <string_view>

#include "platform/systemd/unit_manager.h"
#include "server/service/service_module.h"

namespace tessaly::server {

// Result code of a registration whose service could not be installed (the reason was
// shown as a message).
inline constexpr int kServiceNotInstalledResult = 1;

// The service that Install creates for the server at `executable_path`. The package's unit
// is made from it as well (tessaly_unit_file), so both run the server the same way.
platform::ServiceDefinition ServiceDefinitionFor(std::string_view service_name,
                                                 std::string_view executable_path);

// Whether the service's unit exists. False when the service manager cannot be opened.
bool IsInstalled(ServiceModule& module);

// Creates the service (the executable with no arguments) unless it exists; false after a
// message when the manager cannot be opened or the service not created.
bool Install(ServiceModule& module);

// Stops and deletes the service when it exists; false after a message when that fails.
bool Uninstall(ServiceModule& module);

// Registers the server: any existing service is removed first, the AppID entries are
// written, the LocalService value is removed, and `as_service` writes LocalService and
// ServiceParameters and installs the service anew. `register_type_library` writes the
// type library entries. 0 on success; otherwise the error of the registry write that
// failed, or kServiceNotInstalledResult.
int RegisterServer(ServiceModule& module, bool register_type_library, bool as_service);

// Removes the AppID entries (the AppID key itself and its other subkeys stay), the service
// and the type library entries. 0 on success, otherwise the error of the registry write.
int UnregisterServer(ServiceModule& module);

}  // namespace tessaly::server
