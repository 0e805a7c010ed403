// The registry entries of the component below HKEY_CLASSES_ROOT, as DllRegisterServer writes
// and DllUnregisterServer removes them: its class with both ProgIDs (the shared component
// registration of the automation layer), then its type library.
#pragma once

#include <string>

#include "platform/automation/hresult.h"
#include "platform/registry/registry_store.h"

namespace tessaly::client {

// Writes the class entries (Rowlink.Rowlink.1, Rowlink.Rowlink with CurVer, and
// CLSID\{7B3E9D12-...} replaced whole with InprocServer32 = `module_path`, the library's
// absolute path, ThreadingModel "Apartment", Programmable and TypeLib), then registers the
// type library, replacing whole:
//   TypeLib\{7B3E9D05-...}\1.0    @="Rowlink 1.0 Type Library"; 0\linux @=`module_path`;
//                                 FLAGS @="0"; HELPDIR @=the folder of `module_path`
//   Interface\{7B3E9D11-...}      @="IRowlink"; TypeLib @={7B3E9D05-...}, Version="1.0"
// S_OK; SELFREG_E_CLASS when the class entries cannot be written, SELFREG_E_TYPELIB when the
// type library's cannot. `error` (when not null) says why.
automation::HRESULT RegisterRowlink(platform::RegistryStore& registry,
                                    const std::string& module_path, std::string* error = nullptr);

// Removes the class entries (the shared CLSID key stays), then the type library's version
// 1.0 (with its TypeLib\{LIBID} key when no other version is left) and
// Interface\{7B3E9D11-...}. Removing what is not there is no failure. Results as above.
automation::HRESULT UnregisterRowlink(platform::RegistryStore& registry,
                                      std::string* error = nullptr);

}  // namespace tessaly::client
