/*
 * Builds the registry changes that register or unregister a component class, applies them, and
 * finds the file path of a loaded library. The two functions that build a batch touch no registry,
 * so their result can be inspected by itself. RegisterComponent and UnregisterComponent hand such
 * a batch to Apply, which maps a store error to an HRESULT and a text.
 */
#include "platform/automation/component_registration.h"

#include <dlfcn.h>

#include <cstdlib>
#include <memory>

namespace tessaly::automation {
namespace {

using platform::Hive;
constexpr Hive kRoot = Hive::HKEY_CLASSES_ROOT;

std::string ClassKey(const ComponentClass& c) { return "CLSID\\" + GuidToString(c.clsid); }

HRESULT Apply(platform::RegistryStore& registry, const platform::RegistryBatch& batch,
              std::string* error) {
  const std::error_code ec = registry.Apply(batch);
  if (!ec) return S_OK;
  if (error != nullptr) *error = "cannot write the registry: " + ec.message();
  return SELFREG_E_CLASS;
}

}  // namespace

platform::RegistryBatch RegistrationChanges(const ComponentClass& c,
                                            const std::string& module_path) {
  const std::string clsid = GuidToString(c.clsid);
  const std::string key = ClassKey(c);
  platform::RegistryBatch batch;
  // The ProgID keys are written over without being deleted first, so other values already under
  // them stay.
  batch.SetDefault(kRoot, c.progid, c.description).SetDefault(kRoot, c.progid + "\\CLSID", clsid);
  if (!c.version_independent_progid.empty()) {
    const std::string& vip = c.version_independent_progid;
    batch.SetDefault(kRoot, vip, c.description)
        .SetDefault(kRoot, vip + "\\CLSID", clsid)
        .SetDefault(kRoot, vip + "\\CurVer", c.progid);
  }
  // The delete has to stand before the entries below it: it drops leftovers of an earlier
  // registration, and placed later it would remove the new values too.
  batch.DeleteKey(kRoot, key)
      .SetDefault(kRoot, key, c.description)
      .SetDefault(kRoot, key + "\\ProgID", c.progid);
  if (!c.version_independent_progid.empty()) {
    batch.SetDefault(kRoot, key + "\\VersionIndependentProgID", c.version_independent_progid);
  }
  // Programmable carries no value; its presence is the information, so the key is created
  // explicitly.
  batch.CreateKey(kRoot, key + "\\Programmable")
      .SetDefault(kRoot, key + "\\InprocServer32", module_path);
  if (!c.threading_model.empty()) {
    batch.SetString(kRoot, key + "\\InprocServer32", "ThreadingModel", c.threading_model);
  }
  if (c.type_library) batch.SetDefault(kRoot, key + "\\TypeLib", GuidToString(*c.type_library));
  return batch;
}

platform::RegistryBatch UnregistrationChanges(const ComponentClass& c) {
  platform::RegistryBatch batch;
  batch.DeleteKey(kRoot, c.progid);
  // Without this check, a class that has no such name would pass an empty key path to DeleteKey.
  if (!c.version_independent_progid.empty()) {
    batch.DeleteKey(kRoot, c.version_independent_progid);
  }
  batch.DeleteKey(kRoot, ClassKey(c));
  return batch;
}

HRESULT RegisterComponent(platform::RegistryStore& registry, const ComponentClass& component,
                          const std::string& module_path, std::string* error) {
  return Apply(registry, RegistrationChanges(component, module_path), error);
}

HRESULT UnregisterComponent(platform::RegistryStore& registry, const ComponentClass& component,
                            std::string* error) {
  return Apply(registry, UnregistrationChanges(component), error);
}

std::string ModulePathOf(const void* address) {
  Dl_info info;
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return "";
  // dli_fname can be relative, for instance for the main program. realpath makes it absolute and
  // resolves symbolic links; given a null buffer it allocates the result with malloc, hence the
  // free deleter. If it fails, the null pointer ends as an empty string.
  const std::unique_ptr<char, decltype(&std::free)> resolved(realpath(info.dli_fname, nullptr),
                                                             &std::free);
  return resolved ? std::string(resolved.get()) : "";
}

}  // namespace tessaly::automation
