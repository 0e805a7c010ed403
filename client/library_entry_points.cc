// The four entry points of librowlink.so, with C linkage, found by dlsym.
#include <string>

#include "client/irowlink.h"
#include "client/module_lock.h"
#include "client/registration.h"
#include "client/rowlink_class_factory.h"
#include "platform/automation/class_factory.h"
#include "platform/automation/component_registration.h"
#include "platform/registry/registry_store.h"

TESSALY_COMPONENT_ENTRY tessaly::automation::HRESULT DllGetClassObject(
    tessaly::automation::REFCLSID rclsid, tessaly::automation::REFIID riid, void** ppv) {
  // This test must come before the next line, which writes through the pointer so that a refused
  // class leaves null behind.
  if (ppv == nullptr) return tessaly::automation::E_POINTER;
  *ppv = nullptr;
  if (!(rclsid == tessaly::client::CLSID_Rowlink)) {
    return tessaly::automation::CLASS_E_CLASSNOTAVAILABLE;
  }
  // The factory itself decides whether it supports `riid`, and its result goes back unchanged.
  return tessaly::client::RowlinkClassFactory()->QueryInterface(riid, ppv);
}

TESSALY_COMPONENT_ENTRY tessaly::automation::HRESULT DllCanUnloadNow() {
  return tessaly::client::ModuleLockCount() == 0 ? tessaly::automation::S_OK
                                                 : tessaly::automation::S_FALSE;
}

TESSALY_COMPONENT_ENTRY tessaly::automation::HRESULT DllRegisterServer() {
  // The function passes its own address, so the path found is that of the library holding this
  // code, not of the program that loaded it.
  const std::string path =
      tessaly::automation::ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  // Without a path there is nothing to register, so the registry is not even opened.
  if (path.empty()) return tessaly::automation::SELFREG_E_CLASS;
  auto registry = tessaly::platform::OpenDefaultRegistryStore();
  return tessaly::client::RegisterRowlink(*registry, path);
}

// Needs no module path, because the entries are found by their identifiers.
TESSALY_COMPONENT_ENTRY tessaly::automation::HRESULT DllUnregisterServer() {
  auto registry = tessaly::platform::OpenDefaultRegistryStore();
  return tessaly::client::UnregisterRowlink(*registry);
}
