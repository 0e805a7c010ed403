/*
 * Builds the registry changes that register or remove one type library version; nothing is written
 * until the caller applies the batch. Both directions derive their keys from the same helpers, so
 * removal aims at the key that registration fills.
 */
#include "platform/automation/type_library_registration.h"

#include <array>
#include <charconv>
#include <filesystem>

namespace tessaly::automation {
namespace {

using platform::Hive;
constexpr Hive kRoot = Hive::HKEY_CLASSES_ROOT;

std::string LibraryKey(const TypeLibrary& library) {
  return "TypeLib\\" + GuidToString(library.libid);
}

std::string VersionKey(const TypeLibrary& library) {
  return LibraryKey(library) + "\\" + library.version;
}

// The locale as the name of the subkey that holds the file: hexadecimal without leading
// zeros ("409", "0").
std::string LocaleSubkey(LCID locale) {
  // Two digits per byte hold the largest LCID, so to_chars cannot run out of room. It writes no
  // terminator, hence the string ends at result.ptr.
  std::array<char, 2 * sizeof(LCID)> digits;
  const auto result = std::to_chars(digits.data(), digits.data() + digits.size(), locale, 16);
  return std::string(digits.data(), result.ptr);
}

}  // namespace

platform::RegistryBatch TypeLibraryRegistration(const TypeLibrary& library,
                                                const std::string& module_path) {
  const std::string version_key = VersionKey(library);
  platform::RegistryBatch batch;
  // The deletion must come first: it clears stale subkeys of this version, and placed later it
  // would remove the values set here.
  batch.DeleteKey(kRoot, version_key)
      .SetDefault(kRoot, version_key, library.help_text)
      .SetDefault(kRoot, version_key + "\\" + LocaleSubkey(library.locale) + "\\linux", module_path)
      .SetDefault(kRoot, version_key + "\\FLAGS", "0")
      .SetDefault(kRoot, version_key + "\\HELPDIR",
                  std::filesystem::path(module_path).parent_path().string());
  return batch;
}

void AddTypeLibraryRemoval(const platform::RegistryStore& registry, const TypeLibrary& library,
                           platform::RegistryBatch& batch) {
  bool other_versions = false;
  // Reads the store as it is now, not changes still waiting in the batch. With 1.0 and 2.0
  // present, removing 1.0 deletes just its version key; with 1.0 alone, or nothing, the library
  // key is deleted.
  for (const std::string& version : registry.ListSubkeys(kRoot, LibraryKey(library))) {
    if (version != library.version) other_versions = true;
  }
  batch.DeleteKey(kRoot, other_versions ? VersionKey(library) : LibraryKey(library));
}

}  // namespace tessaly::automation
