/*
 * Creates a component object from its ProgID. The registry maps the ProgID to a CLSID and the
 * CLSID to a library path; the library is loaded, its exported entry point gives a class factory,
 * and the factory makes the object. The failing step's HRESULT goes back to the caller, and
 * DescribeFailure turns it, with any detail collected on the way, into a message for the user.
 * Both CreateObjectByProgID overloads share CreateWithDetail and differ in where the registry
 * comes from.
 */
#include "platform/automation/create_object.h"

#include <dlfcn.h>

#include <cctype>

#include "platform/automation/hresult_text.h"

namespace tessaly::automation {
namespace {

using platform::Hive;

// Registry texts longer than this (a path longer than PATH_MAX) are not a usable entry.
constexpr std::size_t kMaxRegistryTextBytes = 4096;

std::optional<std::string> ReadDefault(const platform::RegistryStore& registry,
                                       const std::string& key_path) {
  return registry.ReadText(Hive::HKEY_CLASSES_ROOT, key_path, "", kMaxRegistryTextBytes);
}

// A ProgID is one registry key name: a "\" would reach into another key.
bool IsValidProgID(std::string_view progid) {
  if (progid.empty()) return false;
  for (const char c : progid) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and count as below 0x20;
    // the cast lets non-ASCII names through.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

// A missing entry and a malformed GUID both give false, so the caller goes on to CurVer in either
// case.
bool ReadClsid(const platform::RegistryStore& registry, std::string_view progid, CLSID* clsid) {
  const std::optional<std::string> text = ReadDefault(registry, std::string(progid) + "\\CLSID");
  return text && GuidFromString(*text, clsid);
}

// "librowlink.so" for "Rowlink.Rowlink.1": the library name the project gives a component.
std::string LibraryNameHint(std::string_view progid) {
  std::string name = "lib";
  // Without a dot, find returns npos and substr takes the whole ProgID.
  for (const char c : progid.substr(0, progid.find('.'))) {
    name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return name + ".so";
}

// The text for a failure of creating `progid`; `registry_name` names the registry file,
// `detail` is what the failing step said (may be empty).
std::string DescribeFailure(HRESULT hr, std::string_view progid, const std::string& registry_name,
                            const std::string& detail) {
  const std::string subject = "Cannot create \"" + std::string(progid) + "\": ";
  // These two codes get fixed wording and ignore detail, since the user needs to correct the name
  // or register the library. The other codes show the detail, or the general message when it is
  // empty, followed by the code.
  if (hr == CO_E_CLASSSTRING) return subject + "this is not a valid ProgID.";
  if (hr == REGDB_E_CLASSNOTREG) {
    return subject + "the component is not registered in " + registry_name +
           ". Register its library with: regsvr <path to " + LibraryNameHint(progid) + ">";
  }
  std::string text =
      subject + (detail.empty() ? HresultMessage(hr) : detail) + " (" + HresultCodeText(hr) + ")";
  // Here an entry exists but its library cannot be loaded or lacks the entry point, so registering
  // again may repair the path.
  if (hr == CO_E_DLLNOTFOUND || hr == CO_E_ERRORINDLL) {
    text += ". Register the component's library again with: regsvr <path to " +
            LibraryNameHint(progid) + ">";
  }
  return text;
}

HRESULT CreateWithDetail(const platform::RegistryStore& registry, std::string_view progid,
                         IDispatch** out, std::string* detail) {
  CLSID clsid;
  const HRESULT hr = ClsidFromProgID(registry, progid, &clsid);
  if (Failed(hr)) return hr;
  // The object arrives as a void* and is cast afterwards, because passing out itself as a void**
  // would access an IDispatch* through the wrong type. *out is written only on success.
  void* object = nullptr;
  const HRESULT created = CreateInstanceOfClass(registry, clsid, IID_IDispatch, &object, detail);
  if (Succeeded(created)) *out = static_cast<IDispatch*>(object);
  return created;
}

}  // namespace

HRESULT ClsidFromProgID(const platform::RegistryStore& registry, std::string_view progid,
                        CLSID* clsid) {
  if (clsid == nullptr) return E_POINTER;
  if (!IsValidProgID(progid)) return CO_E_CLASSSTRING;
  if (ReadClsid(registry, progid, clsid)) return S_OK;
  // A version-independent ProgID may name its current version instead of a CLSID.
  const std::optional<std::string> current =
      ReadDefault(registry, std::string(progid) + "\\CurVer");
  // CurVer is registry text that becomes part of a key path, so it must pass the same check as the
  // caller's ProgID. It is followed for one step only; entries that name each other cannot cause a
  // loop.
  if (current && IsValidProgID(*current) && ReadClsid(registry, *current, clsid)) return S_OK;
  return REGDB_E_CLASSNOTREG;
}

// On success the caller owns one reference to *object; on each failure after the null check
// *object is null. The error text is optional, the HRESULT is not affected by it.
HRESULT CreateInstanceOfClass(const platform::RegistryStore& registry, REFCLSID clsid, REFIID riid,
                              void** object, std::string* error) {
  const auto fail = [&](HRESULT hr, std::string why) {
    if (error != nullptr) *error = std::move(why);
    return hr;
  };
  if (object == nullptr) return fail(E_POINTER, "no place for the object");
  *object = nullptr;
  const std::string clsid_text = GuidToString(clsid);
  const std::optional<std::string> path =
      ReadDefault(registry, "CLSID\\" + clsid_text + "\\InprocServer32");
  if (!path || path->empty()) {
    return fail(REGDB_E_CLASSNOTREG, "the class " + clsid_text + " has no library registered");
  }
  // Only an absolute path: a relative one would load whatever the current folder or the
  // library search path happens to offer.
  if ((*path)[0] != '/') {
    return fail(CO_E_DLLNOTFOUND, "the registered library path \"" + *path + "\" is not absolute");
  }
  // The library stays loaded for the life of the process: its objects' code lives in it.
  void* library = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  // RTLD_NOW makes unresolved symbols fail here, with a text from dlerror, and not later in the
  // middle of a call.
  if (library == nullptr) {
    const char* why = dlerror();
    return fail(CO_E_DLLNOTFOUND,
                "cannot load the library " + *path + ": " + (why != nullptr ? why : "unknown"));
  }
  // Component libraries all export this same name; looking it up through the handle finds the one
  // that belongs to this library.
  const auto get_class_object =
      reinterpret_cast<DllGetClassObjectFunction>(dlsym(library, kDllGetClassObjectName));
  if (get_class_object == nullptr) {
    return fail(CO_E_ERRORINDLL, "the library " + *path + " has no " + kDllGetClassObjectName);
  }
  void* factory_pointer = nullptr;
  HRESULT hr = get_class_object(clsid, IID_IClassFactory, &factory_pointer);
  // A library may report success and still hand out no factory. That becomes E_UNEXPECTED, as
  // returning its success code would tell the caller that an object exists.
  if (Failed(hr) || factory_pointer == nullptr) {
    return fail(Failed(hr) ? hr : E_UNEXPECTED,
                "the library " + *path + " gives no class factory for " + clsid_text + ": " +
                    HresultMessage(Failed(hr) ? hr : E_UNEXPECTED));
  }
  IClassFactory* factory = static_cast<IClassFactory*>(factory_pointer);
  hr = factory->CreateInstance(nullptr, riid, object);
  // The factory is released before the result is looked at, so neither outcome leaks it; a created
  // object holds its own reference.
  factory->Release();
  if (Failed(hr) || *object == nullptr) {
    *object = nullptr;
    return fail(Failed(hr) ? hr : E_UNEXPECTED,
                "the class factory of " + clsid_text +
                    " cannot create the object: " + HresultMessage(Failed(hr) ? hr : E_UNEXPECTED));
  }
  return S_OK;
}

HRESULT CreateObjectByProgID(const platform::RegistryStore& registry, std::string_view progid,
                             IDispatch** out, std::string* error) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  std::string detail;
  // detail starts empty and is filled only by CreateInstanceOfClass, so a failed ProgID lookup is
  // described from its code alone.
  const HRESULT hr = CreateWithDetail(registry, progid, out, &detail);
  if (Failed(hr) && error != nullptr) *error = DescribeFailure(hr, progid, "the registry", detail);
  return hr;
}

HRESULT CreateObjectByProgID(std::string_view progid, IDispatch** out, std::string* error) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Kept in a variable so that a failure message names the same file that was opened. The store is
  // opened anew for each call and closed on return.
  const std::filesystem::path path = platform::DefaultRegistryPath();
  const std::unique_ptr<platform::RegistryStore> registry = platform::OpenRegistryStore(path);
  std::string detail;
  const HRESULT hr = CreateWithDetail(*registry, progid, out, &detail);
  if (Failed(hr) && error != nullptr) {
    *error = DescribeFailure(hr, progid, "the registry file " + path.string(), detail);
  }
  return hr;
}

// For callers that have only the HRESULT left: with no detail, the text comes from the code and
// the ProgID.
std::string DescribeCreateFailure(HRESULT hr, std::string_view progid) {
  return DescribeFailure(hr, progid,
                         "the registry file " + platform::DefaultRegistryPath().string(), "");
}

}  // namespace tessaly::automation
