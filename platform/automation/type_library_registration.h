// The registry entries of a type library below HKEY_CLASSES_ROOT\TypeLib, as a program or a
// component library writes them when it registers itself and removes them when it
// unregisters: one version of one library, held in the module file itself.
#pragma once

#include <string>

#include "platform/automation/guid.h"
#include "platform/automation/unknown.h"
#include "platform/registry/registry_store.h"

namespace tessaly::automation {

struct TypeLibrary {
  GUID libid;
  std::string version;    // the version key's name, e.g. "1.0"
  std::string help_text;  // the version key's default value
  LCID locale;            // 0x409 for English (United States), 0 for language-neutral
};

// TypeLib\{libid}\<version>, replaced whole:
//   @=help_text
//   <locale in lower-case hexadecimal>\linux  @=module_path (the file that holds the library)
//   FLAGS                                     @="0"
//   HELPDIR                                   @=the folder of module_path
// The library's key and its other versions stay as they are.
platform::RegistryBatch TypeLibraryRegistration(const TypeLibrary& library,
                                                const std::string& module_path);

// Adds to `batch` the removal of the library's version key, or of the library's whole key
// when `registry` holds no other version of it. Removing what is not there is no failure.
void AddTypeLibraryRemoval(const platform::RegistryStore& registry, const TypeLibrary& library,
                           platform::RegistryBatch& batch);

}  // namespace tessaly::automation
