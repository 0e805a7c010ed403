// IClassFactory and the entry points every component library exports with C linkage.
#pragma once

#include <cstdint>

#include "platform/automation/unknown.h"

namespace tessaly::automation {

class IClassFactory : public IUnknown {
 public:
  // Creates an object and hands out its interface `riid`. A component that cannot be part of
  // an aggregate answers CLASS_E_NOAGGREGATION when pUnkOuter is not null.
  virtual HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppvObject) = 0;
  // fLock true takes a lock on the library (it stays loaded), false gives one back.
  virtual HRESULT LockServer(bool fLock) = 0;

 protected:
  ~IClassFactory() = default;
};

// The entry points of a component library, looked up with dlsym by these names:
//   extern "C" HRESULT DllGetClassObject(const CLSID&, const IID&, void**);
//   extern "C" HRESULT DllCanUnloadNow();      // S_OK when nothing holds the library
//   extern "C" HRESULT DllRegisterServer();    // writes its registry entries
//   extern "C" HRESULT DllUnregisterServer();  // removes them
using DllGetClassObjectFunction = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

// Declares one of the entry points above in a component library, exported with C linkage even
// when the library hides its other symbols.
#define TESSALY_COMPONENT_ENTRY extern "C" __attribute__((visibility("default")))

inline constexpr const char* kDllGetClassObjectName = "DllGetClassObject";
inline constexpr const char* kDllCanUnloadNowName = "DllCanUnloadNow";
inline constexpr const char* kDllRegisterServerName = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServerName = "DllUnregisterServer";

}  // namespace tessaly::automation
