// The registry side of a component library: the HKEY_CLASSES_ROOT entries that its
// DllRegisterServer writes and DllUnregisterServer removes, and the path of the library file
// itself for InprocServer32.
#pragma once

#include <optional>
#include <string>

#include "platform/automation/guid.h"
#include "platform/automation/hresult.h"
#include "platform/registry/registry_store.h"

namespace tessaly::automation {

struct ComponentClass {
  CLSID clsid;
  std::string description;                 // default value of the ProgID and CLSID keys
  std::string progid;                      // version-dependent ProgID, e.g. "Name.Class.1"
  std::string version_independent_progid;  // e.g. "Name.Class"; empty for none
  std::string threading_model;             // InprocServer32's "ThreadingModel"; empty for none
  std::optional<GUID> type_library;        // the TypeLib subkey, when set
};

// Registration: <progid> (default: description, CLSID), <version-independent progid>
// (default: description, CLSID, CurVer), and CLSID\{clsid} replaced whole: default
// description, ProgID, VersionIndependentProgID, Programmable (empty), InprocServer32
// (default: module_path, ThreadingModel) and TypeLib. The shared CLSID key itself is never
// removed.
platform::RegistryBatch RegistrationChanges(const ComponentClass& component,
                                            const std::string& module_path);
// Unregistration: both ProgID keys and CLSID\{clsid}, each whole.
platform::RegistryBatch UnregistrationChanges(const ComponentClass& component);

// Apply the changes above as one step: S_OK, or SELFREG_E_CLASS when the registry cannot be
// written (*error, when not null, says why).
HRESULT RegisterComponent(platform::RegistryStore& registry, const ComponentClass& component,
                          const std::string& module_path, std::string* error = nullptr);
HRESULT UnregisterComponent(platform::RegistryStore& registry, const ComponentClass& component,
                            std::string* error = nullptr);

// The absolute path of the loaded library (or program) that holds `address` (pass the address
// of one of its own functions); empty when it cannot be found.
std::string ModulePathOf(const void* address);

}  // namespace tessaly::automation
