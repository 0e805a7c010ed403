#include "server/service/registration.h"

#include <algorithm>
#include <string>

#include "platform/automation/type_library_registration.h"

namespace tessaly::server {
namespace {

using platform::Hive;
using platform::RegistryBatch;

constexpr std::string_view kServiceParametersValue = "ServiceParameters";
constexpr std::string_view kLocalServiceName = "Tessaly";
constexpr std::string_view kServiceParameters = "-Service";

// The server's (empty) type library: version 1.0, locale English (United States), held by
// the executable itself.
automation::TypeLibrary ServerTypeLibrary() {
  automation::TypeLibrary library{automation::GUID_NULL, "1.0", "Tessaly Gateway 1.0 Type Library",
                                  0x409};
  automation::GuidFromString(kTypeLibraryId, &library.libid);  // a well-formed constant
  return library;
}

// The service runs as another user than the one registering it, whose default registry file
// would be another one: the unit names the file this registration was written to whenever
// TESSALY_REGISTRY does not already.
platform::ServiceDefinition ServiceToCreate(const ServiceModule& module) {
  platform::ServiceDefinition service =
      ServiceDefinitionFor(module.service_name, module.platform.executable_path);
  const bool named =
      std::any_of(service.environment.begin(), service.environment.end(),
                  [](const auto& variable) { return variable.first == "TESSALY_REGISTRY"; });
  if (!named)
    service.environment.emplace_back("TESSALY_REGISTRY", module.platform.registry_location);
  return service;
}

// The registry script of the server: its AppID and the executable's link to it.
RegistryBatch ScriptEntries() {
  RegistryBatch batch;
  batch.SetDefault(Hive::HKEY_CLASSES_ROOT, std::string(kServerAppIdKey), "Tessaly");
  batch.SetString(Hive::HKEY_CLASSES_ROOT, std::string(kExecutableAppIdKey), "AppID",
                  std::string(kAppId));
  return batch;
}

int RegisterTypeLibrary(ServiceModule& module) {
  return module.platform.registry
      ->Apply(
          automation::TypeLibraryRegistration(ServerTypeLibrary(), module.platform.executable_path))
      .value();
}

}  // namespace

// The service runs with the TESSALY_* variables of the registering process, so that it
// finds the registry file this registration was written to.
platform::ServiceDefinition ServiceDefinitionFor(std::string_view service_name,
                                                 std::string_view executable_path) {
  return {std::string(kServiceUnitName), std::string(service_name), std::string(executable_path),
          platform::TessalyEnvironment()};
}

bool IsInstalled(ServiceModule& module) {
  platform::UnitManager& units = *module.platform.units;
  return units.Open() && units.IsInstalled(std::string(kServiceUnitName));
}

bool Install(ServiceModule& module) {
  LogEvent(module, "In Install method");
  if (IsInstalled(module)) {
    LogEvent(module, "Service is installed");
    return true;
  }
  LogEvent(module, "Service is not installed");
  platform::UnitManager& units = *module.platform.units;
  if (!units.Open()) {
    ShowMessage(module, "Couldn't open service manager");
    return false;
  }
  if (!units.Create(ServiceToCreate(module))) {
    ShowMessage(module, "Couldn't create service");
    return false;
  }
  LogEvent(module, "Service installed");
  return true;
}

bool Uninstall(ServiceModule& module) {
  if (!IsInstalled(module)) return true;
  platform::UnitManager& units = *module.platform.units;
  const std::string unit(kServiceUnitName);
  if (!units.Open()) {
    ShowMessage(module, "Couldn't open service manager");
    return false;
  }
  if (!units.IsInstalled(unit)) {
    ShowMessage(module, "Couldn't open service");
    return false;
  }
  units.Stop(unit);
  if (units.Delete(unit)) return true;
  ShowMessage(module, "Service could not be deleted");
  return false;
}

int RegisterServer(ServiceModule& module, bool register_type_library, bool as_service) {
  platform::RegistryStore& registry = *module.platform.registry;
  LogEvent(module, "RegisterServer Called");
  Uninstall(module);
  if (std::error_code error = registry.Apply(ScriptEntries())) return error.value();
  LogEvent(module, "Adjusted App ID");
  if (!registry.KeyExists(Hive::HKEY_CLASSES_ROOT, kServerAppIdKey)) {
    LogEvent(module, "ERROR: Could not open registry key");
    return static_cast<int>(std::errc::no_such_file_or_directory);
  }
  RegistryBatch service_values;
  service_values.DeleteValue(Hive::HKEY_CLASSES_ROOT, std::string(kServerAppIdKey),
                             std::string(kLocalServiceValue));
  bool installed = true;
  if (as_service) {
    LogEvent(module, "Setting Key Names");
    service_values.SetString(Hive::HKEY_CLASSES_ROOT, std::string(kServerAppIdKey),
                             std::string(kLocalServiceValue), std::string(kLocalServiceName));
    service_values.SetString(Hive::HKEY_CLASSES_ROOT, std::string(kServerAppIdKey),
                             std::string(kServiceParametersValue), std::string(kServiceParameters));
    if (std::error_code error = registry.Apply(service_values)) return error.value();
    installed = Install(module);
  } else {
    if (std::error_code error = registry.Apply(service_values)) return error.value();
    LogEvent(module, "Tessaly Gateway not registered as a service");
  }
  int result = register_type_library ? RegisterTypeLibrary(module) : 0;
  // A service that could not be installed is a failed registration, even though the
  // registry entries were written: the caller must not read it as success.
  if (result == 0 && !installed) result = kServiceNotInstalledResult;
  return result;
}

int UnregisterServer(ServiceModule& module) {
  platform::RegistryStore& registry = *module.platform.registry;
  RegistryBatch script;
  script.DeleteKey(Hive::HKEY_CLASSES_ROOT, std::string(kServerAppIdKey));
  script.DeleteKey(Hive::HKEY_CLASSES_ROOT, std::string(kExecutableAppIdKey));
  if (std::error_code error = registry.Apply(script)) return error.value();
  Uninstall(module);
  RegistryBatch type_library;
  automation::AddTypeLibraryRemoval(registry, ServerTypeLibrary(), type_library);
  return registry.Apply(type_library).value();
}

}  // namespace tessaly::server
