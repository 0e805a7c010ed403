#include "client/registration.h"

#include <filesystem>
#include <system_error>

#include "client/irowlink.h"
#include "platform/automation/component_registration.h"

namespace tessaly::client {
namespace {

using platform::Hive;
using platform::RegistryBatch;

constexpr Hive kClasses = Hive::HKEY_CLASSES_ROOT;

automation::ComponentClass RowlinkClass() {
  return {CLSID_Rowlink,
          std::string(kClassDescription),
          std::string(kRowlinkProgId),
          std::string(kRowlinkVersionIndependentProgId),
          "Apartment",
          LIBID_ROWLINKLib};
}

struct TypeLibraryKeys {
  std::string libid = automation::GuidToString(LIBID_ROWLINKLib);
  std::string library = "TypeLib\\" + libid;
  std::string version = library + "\\" + std::string(kTypeLibraryVersion);
  std::string interface = "Interface\\" + automation::GuidToString(IID_IRowlink);
};

automation::HRESULT ApplyTypeLibraryChanges(platform::RegistryStore& registry,
                                            const RegistryBatch& batch, std::string* error) {
  const std::error_code failure = registry.Apply(batch);
  if (!failure) return automation::S_OK;
  if (error != nullptr) *error = "cannot write the type library's entries: " + failure.message();
  return automation::SELFREG_E_TYPELIB;
}

}  // namespace

automation::HRESULT RegisterRowlink(platform::RegistryStore& registry,
                                    const std::string& module_path, std::string* error) {
  const automation::HRESULT hr =
      automation::RegisterComponent(registry, RowlinkClass(), module_path, error);
  if (automation::Failed(hr)) return hr;
  const TypeLibraryKeys keys;
  RegistryBatch batch;
  batch.DeleteKey(kClasses, keys.version)
      .SetDefault(kClasses, keys.version, std::string(kTypeLibraryHelp))
      .SetDefault(kClasses, keys.version + "\\FLAGS", "0")
      .SetDefault(kClasses, keys.version + "\\HELPDIR",
                  std::filesystem::path(module_path).parent_path().string())
      .SetDefault(kClasses, keys.version + "\\0\\linux", module_path)
      .DeleteKey(kClasses, keys.interface)
      .SetDefault(kClasses, keys.interface, std::string(kInterfaceName))
      .SetDefault(kClasses, keys.interface + "\\TypeLib", keys.libid)
      .SetString(kClasses, keys.interface + "\\TypeLib", "Version",
                 std::string(kTypeLibraryVersion));
  return ApplyTypeLibraryChanges(registry, batch, error);
}

automation::HRESULT UnregisterRowlink(platform::RegistryStore& registry, std::string* error) {
  const automation::HRESULT hr = automation::UnregisterComponent(registry, RowlinkClass(), error);
  if (automation::Failed(hr)) return hr;
  const TypeLibraryKeys keys;
  RegistryBatch batch;
  batch.DeleteKey(kClasses, keys.version).DeleteKey(kClasses, keys.interface);
  bool other_versions = false;
  for (const std::string& version : registry.ListSubkeys(kClasses, keys.library)) {
    if (version != kTypeLibraryVersion) other_versions = true;
  }
  if (!other_versions) batch.DeleteKey(kClasses, keys.library);
  return ApplyTypeLibraryChanges(registry, batch, error);
}

}  // namespace tessaly::client
