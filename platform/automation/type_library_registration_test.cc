/*
 * Checks the registry batches that register and remove a type library by applying them to an
 * in-memory store and reading back its text, subkeys or values. Each test builds its own store, so
 * none depends on another. ASSERT_FALSE around Apply ends a test at once when a batch does not go
 * in, before the later checks look at the store.
 */
#include "platform/automation/type_library_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_registry_store.h"

namespace tessaly::automation {
namespace {

using platform::Hive;

constexpr GUID kLibid = {
    0x7B3E9D05, 0x54C6, 0x4F08, {0xA1, 0xD7, 0x2C, 0x85, 0xE0, 0xF4, 0xB6, 0x39}};
// Must spell the same GUID as kLibid, because the tests look here for keys that the tested
// functions derive from kLibid.
constexpr char kLibraryKey[] = "TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}";
constexpr char kModule[] = "/opt/example/lib/libexample.so";

TypeLibrary Library(LCID locale) { return {kLibid, "1.0", "Example 1.0 Type Library", locale}; }

// A stale subkey of the version being registered, and another version that must stay.
constexpr char kEarlierRegistration[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0\\Stale]\n"
    "@=\"old\"\n\n"
    "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\2.0]\n"
    "@=\"A later version\"\n";

TEST(TypeLibraryRegistrationTest, WritesTheVersionKeyWholeInFileOrder) {
  platform::MemoryRegistryStore registry(kEarlierRegistration);
  ASSERT_FALSE(registry.Apply(TypeLibraryRegistration(Library(0x409), kModule)));
  // Stale is gone because the whole version key is replaced, and 1.0 now follows 2.0 although it
  // stood first in the earlier text.
  EXPECT_EQ(
      registry.Text(),
      "REGEDIT4\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\2.0]\n"
      "@=\"A later version\"\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0]\n"
      "@=\"Example 1.0 Type Library\"\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0\\409\\linux]\n"
      "@=\"/opt/example/lib/libexample.so\"\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0\\FLAGS]\n"
      "@=\"0\"\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0\\HELPDIR]\n"
      "@=\"/opt/example/lib\"\n");
}

TEST(TypeLibraryRegistrationTest, NamesTheFileSubkeyByTheLocaleInHexadecimal) {
  const struct {
    LCID locale;
    const char* subkey;
  } cases[] = {{0, "0"}, {0x409, "409"}, {0x0C0C, "c0c"}, {0x10407, "10407"}};
  // 0x0C0C gives "c0c", without a leading zero and in lower case; 0x10407 shows that a locale
  // above 16 bits is not cut short.
  for (const auto& c : cases) {
    platform::MemoryRegistryStore registry;
    ASSERT_FALSE(registry.Apply(TypeLibraryRegistration(Library(c.locale), kModule)));
    const std::string version_key = std::string(kLibraryKey) + "\\1.0";
    EXPECT_EQ(registry.ListSubkeys(Hive::HKEY_CLASSES_ROOT, version_key),
              (std::vector<std::string>{c.subkey, "FLAGS", "HELPDIR"}))
        << c.subkey;
    EXPECT_EQ(registry.ReadText(Hive::HKEY_CLASSES_ROOT, version_key + "\\" + c.subkey + "\\linux",
                                "", 4096),
              kModule);
  }
}

TEST(TypeLibraryRegistrationTest, RemovalKeepsOtherVersionsAndOtherwiseTheLibraryKeyGoes) {
  platform::MemoryRegistryStore registry(kEarlierRegistration);
  platform::RegistryBatch removal;
  // Version 1.0 exists here only through its Stale subkey; 2.0 remains, so the library's key has
  // to stay.
  AddTypeLibraryRemoval(registry, Library(0), removal);
  ASSERT_FALSE(registry.Apply(removal));
  EXPECT_EQ(registry.ListSubkeys(Hive::HKEY_CLASSES_ROOT, kLibraryKey),
            (std::vector<std::string>{"2.0"}));

  // The last version takes the library's key with it; nothing left to remove is no failure.
  registry.Reset("");
  ASSERT_FALSE(registry.Apply(TypeLibraryRegistration(Library(0), kModule)));
  // Round 0 removes the only version, and round 1 repeats the removal on a store where the key no
  // longer exists. The check is on the parent TypeLib, so that key must not stay behind empty
  // either.
  for (int round = 0; round < 2; ++round) {
    platform::RegistryBatch last;
    AddTypeLibraryRemoval(registry, Library(0), last);
    ASSERT_FALSE(registry.Apply(last));
    EXPECT_FALSE(registry.KeyExists(Hive::HKEY_CLASSES_ROOT, "TypeLib")) << round;
  }
}

}  // namespace
}  // namespace tessaly::automation
