#include "server/service/registration.h"

#include <filesystem>
#include <string>

namespace tessaly::server {
namespace {

using platform::Hive;
using platform::RegistryBatch;

constexpr std::string_view kServiceParametersValue = "ServiceParameters";
constexpr std::string_view kLocalServiceName = "Tessaly";
constexpr std::string_view kServiceParameters = "-Service";

// The type library's registration: version 1.0, locale English (United States) (0x409),
// the executable as the file that holds it (under the platform subkey "linux", as the
// client component's library registers its own), no flags, its folder as the help folder.
constexpr std::string_view kTypeLibraryVersion = "1.0";
constexpr std::string_view kTypeLibraryHelpText = "Tessaly Gateway 1.0 Type Library";
constexpr std::string_view kTypeLibraryFileSubkey = "409\\linux";

std::string TypeLibraryKey() { return "TypeLib\\" + std::string(kTypeLibraryId); }

std::string TypeLibraryVersionKey() {
  return TypeLibraryKey() + "\\" + std::string(kTypeLibraryVersion);
}

platform::ServiceDefinition ServiceToCreate(const ServiceModule& module) {
  return {std::string(kServiceUnitName), module.service_name, module.platform.executable_path};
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
  const std::string version_key = TypeLibraryVersionKey();
  const std::string& executable = module.platform.executable_path;
  RegistryBatch batch;
  batch.DeleteKey(Hive::HKEY_CLASSES_ROOT, version_key);  // replaced whole
  batch.SetDefault(Hive::HKEY_CLASSES_ROOT, version_key, std::string(kTypeLibraryHelpText));
  batch.SetDefault(Hive::HKEY_CLASSES_ROOT,
                   version_key + "\\" + std::string(kTypeLibraryFileSubkey), executable);
  batch.SetDefault(Hive::HKEY_CLASSES_ROOT, version_key + "\\FLAGS", "0");
  batch.SetDefault(Hive::HKEY_CLASSES_ROOT, version_key + "\\HELPDIR",
                   std::filesystem::path(executable).parent_path().string());
  return module.platform.registry->Apply(batch).value();
}

// Removes this version's entries, and the library's key when no other version is left.
void AddTypeLibraryRemoval(const platform::RegistryStore& registry, RegistryBatch& batch) {
  bool other_versions = false;
  for (const std::string& version :
       registry.ListSubkeys(Hive::HKEY_CLASSES_ROOT, TypeLibraryKey())) {
    if (version != kTypeLibraryVersion) other_versions = true;
  }
  batch.DeleteKey(Hive::HKEY_CLASSES_ROOT,
                  other_versions ? TypeLibraryVersionKey() : TypeLibraryKey());
}

}  // namespace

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
  AddTypeLibraryRemoval(registry, type_library);
  return registry.Apply(type_library).value();
}

}  // namespace tessaly::server
