/*
 * Registers and unregisters the component in two steps: the class entries through the shared
 * component registration, then the type library and interface entries as one batch. Both
 * directions describe the class and library through the same helpers, so removal looks for the
 * same identifiers that registration wrote. The second step runs only if the first succeeded, and
 * the result code tells which of them failed.
 */
#include "client/registration.h"

#include <system_error>

#include "client/irowlink.h"
#include "platform/automation/component_registration.h"
#include "platform/automation/type_library_registration.h"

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

automation::TypeLibrary RowlinkTypeLibrary() {
  return {LIBID_ROWLINKLib, std::string(kTypeLibraryVersion), std::string(kTypeLibraryHelp),
          0};  // language-neutral
}

// The interface's key, which points at the type library that describes it.
std::string InterfaceKey() { return "Interface\\" + automation::GuidToString(IID_IRowlink); }

// The shared last step of both directions. An error code that tests false means success; otherwise
// the reason goes to `error`, if the caller gave one.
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
  // Stopping here leaves the type library untouched. The reverse does not hold: if the later batch
  // fails, nothing here takes the class entries back.
  if (automation::Failed(hr)) return hr;
  const std::string interface = InterfaceKey();
  RegistryBatch batch = automation::TypeLibraryRegistration(RowlinkTypeLibrary(), module_path);
  // The deletion stands before the new values so that nothing from an earlier registration
  // survives under the interface key; placed after them, it would remove what was just set.
  batch.DeleteKey(kClasses, interface)
      .SetDefault(kClasses, interface, std::string(kInterfaceName))
      .SetDefault(kClasses, interface + "\\TypeLib", automation::GuidToString(LIBID_ROWLINKLib))
      .SetString(kClasses, interface + "\\TypeLib", "Version", std::string(kTypeLibraryVersion));
  return ApplyTypeLibraryChanges(registry, batch, error);
}

automation::HRESULT UnregisterRowlink(platform::RegistryStore& registry, std::string* error) {
  const automation::HRESULT hr = automation::UnregisterComponent(registry, RowlinkClass(), error);
  if (automation::Failed(hr)) return hr;
  RegistryBatch batch;
  // The removal is given the registry as well as the batch, since whether the library's own key
  // goes depends on which other versions are still registered.
  automation::AddTypeLibraryRemoval(registry, RowlinkTypeLibrary(), batch);
  batch.DeleteKey(kClasses, InterfaceKey());
  return ApplyTypeLibraryChanges(registry, batch, error);
}

}  // namespace tessaly::client
