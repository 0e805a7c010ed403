#include "platform/automation/component_registration.h"

#include <gtest/gtest.h>

#include "platform/automation/test_component_paths.h"
#include "testing/memory_registry_store.h"

namespace tessaly::automation {
namespace {

using platform::Hive;

// The class and type library GUIDs differ only in the last byte of the first field, 12 against 05,
// so mixing them up shows in the TypeLib check.
const ComponentClass kClass = {
    {0x7B3E9D12, 0x54C6, 0x4F08, {0xA1, 0xD7, 0x2C, 0x85, 0xE0, 0xF4, 0xB6, 0x39}},
    "Example Class",
    "Example.Class.1",
    "Example.Class",
    "Apartment",
    GUID{0x7B3E9D05, 0x54C6, 0x4F08, {0xA1, 0xD7, 0x2C, 0x85, 0xE0, 0xF4, 0xB6, 0x39}}};

// Must spell the same GUID as kClass.clsid, or the checks would look at another key.
constexpr const char* kKey = "CLSID\\{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}";

// A missing entry gives an empty optional, which equals no expected text; an empty value name
// reads the key's default value.
std::optional<std::string> Read(const platform::RegistryStore& r, const std::string& key,
                                const std::string& value = "") {
  return r.ReadText(Hive::HKEY_CLASSES_ROOT, key, value, 4096);
}

TEST(ComponentRegistrationTest, WritesEveryEntryAndReplacesTheClassKeyWhole) {
  platform::MemoryRegistryStore registry(
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID\\{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}\\Stale]\n"
      "@=\"old\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}]\n"
      "@=\"Neighbour\"\n");
  ASSERT_EQ(RegisterComponent(registry, kClass, "/opt/lib/libexample.so"), S_OK);
  const std::string key = kKey;
  const struct {
    std::string key;
    std::string value;
    std::string text;
  } expected[] = {
      {"Example.Class.1", "", "Example Class"},
      {"Example.Class.1\\CLSID", "", "{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}"},
      {"Example.Class", "", "Example Class"},
      {"Example.Class\\CLSID", "", "{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}"},
      {"Example.Class\\CurVer", "", "Example.Class.1"},
      {key, "", "Example Class"},
      {key + "\\ProgID", "", "Example.Class.1"},
      {key + "\\VersionIndependentProgID", "", "Example.Class"},
      {key + "\\InprocServer32", "", "/opt/lib/libexample.so"},
      {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {key + "\\TypeLib", "", "{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}"},
  };
  for (const auto& e : expected) EXPECT_EQ(Read(registry, e.key, e.value), e.text) << e.key;
  // Programmable has no text to compare, so only its existence is checked.
  EXPECT_TRUE(registry.KeyExists(Hive::HKEY_CLASSES_ROOT, key + "\\Programmable"));
  EXPECT_FALSE(registry.KeyExists(Hive::HKEY_CLASSES_ROOT, key + "\\Stale"));

  ASSERT_EQ(UnregisterComponent(registry, kClass), S_OK);
  for (const char* gone : {"Example.Class.1", "Example.Class", kKey}) {
    EXPECT_FALSE(registry.KeyExists(Hive::HKEY_CLASSES_ROOT, gone)) << gone;
  }
  // The neighbour's survival shows that the shared CLSID parent key was not deleted along with the
  // class.
  EXPECT_EQ(Read(registry, "CLSID\\{11111111-2222-3333-4444-555555555555}"), "Neighbour");
  // Unregistering again is not an error.
  EXPECT_EQ(UnregisterComponent(registry, kClass), S_OK);
}

TEST(ComponentRegistrationTest, ModulePathIsTheAbsolutePathOfTheLoadedFile) {
  // The function's own address serves as one sure to lie in a loaded file.
  const std::string path = ModulePathOf(reinterpret_cast<const void*>(&ModulePathOf));
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
  // Address 0 belongs to no loaded module, so the lookup fails and gives an empty string.
  EXPECT_EQ(ModulePathOf(nullptr), "");
}

}  // namespace
}  // namespace tessaly::automation
