// Creation of a component's object by its ProgID, through the registry file: HKEY_CLASSES_ROOT
// \<ProgID>\CLSID (or, when a version-independent ProgID has none, the ProgID named by its
// CurVer), then \CLSID\{...}\InprocServer32 for the library's absolute path; the library is
// loaded with dlopen (and stays loaded for the life of the process), its DllGetClassObject
// gives the class factory, whose CreateInstance gives the object's IDispatch. Names match
// without regard to case.
#pragma once

#include <string>
#include <string_view>

#include "platform/automation/class_factory.h"
#include "platform/automation/unknown.h"
#include "platform/registry/registry_store.h"

namespace tessaly::automation {

// The CLSID registered for `progid`. CO_E_CLASSSTRING for a name that cannot be a ProgID
// (empty, or holding "\" or a control character); REGDB_E_CLASSNOTREG when it is not
// registered or its CLSID text is not a GUID.
HRESULT ClsidFromProgID(const platform::RegistryStore& registry, std::string_view progid,
                        CLSID* clsid);

// Loads the library registered for `clsid` and asks its class factory for interface `riid`
// of a new object. REGDB_E_CLASSNOTREG when the CLSID has no InprocServer32; CO_E_DLLNOTFOUND
// when the path is not absolute or the library cannot be loaded; CO_E_ERRORINDLL when it lacks
// DllGetClassObject; otherwise what the library's calls answer. `error`, when not null,
// receives a readable text on failure.
HRESULT CreateInstanceOfClass(const platform::RegistryStore& registry, REFCLSID clsid, REFIID riid,
                              void** object, std::string* error);

// Both steps for IDispatch; *out is null on failure and `error` (when not null) tells why,
// naming the registry file and how to register the library where that is the cause.
HRESULT CreateObjectByProgID(const platform::RegistryStore& registry, std::string_view progid,
                             IDispatch** out, std::string* error);

// The same with the registry file every deliverable uses (platform::DefaultRegistryPath()),
// whose path the error text names.
HRESULT CreateObjectByProgID(std::string_view progid, IDispatch** out,
                             std::string* error = nullptr);

// A readable, one-line text for a failure of CreateObjectByProgID(progid): what failed and,
// for a class that is not registered, the command that registers it
// ("regsvr <path to librowlink.so>" for "Rowlink.Rowlink").
std::string DescribeCreateFailure(HRESULT hr, std::string_view progid);

}  // namespace tessaly::automation
