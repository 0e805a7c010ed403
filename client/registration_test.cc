/*
 * Checks RegisterRowlink and UnregisterRowlink against a registry held in memory. A test seeds the
 * store with registry-file text where earlier contents matter, runs one or both functions, and
 * reads keys and values back below HKEY_CLASSES_ROOT. Besides the entries themselves, the tests
 * fix what must not change: other classes, unrelated keys, and a registry in which the class could
 * not be written.
 */
#include "client/registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_registry_store.h"

namespace tessaly::client {
namespace {

using platform::Hive;

constexpr char kClassKey[] = "CLSID\\{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}";
constexpr char kModule[] = "/opt/tessaly/lib/librowlink.so";

// Another class and unrelated keys that registration must leave alone.
constexpr char kNeighbours[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\CLSID\\{11111111-2222-3333-4444-555555555555}]\n@=\"Other\"\n\n"
    "[HKEY_CLASSES_ROOT\\AppID\\{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}]\n@=\"Tessaly\"\n\n"
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"ListenerPort\"=\"9628\"\n";

// One expected value: its key below HKEY_CLASSES_ROOT, the value's name (empty for the key's
// default value) and its text.
struct Entry {
  std::string key;
  std::string value_name;
  std::string text;
};

std::string Read(const platform::RegistryStore& store, const std::string& key,
                 const std::string& value = "") {
  // A value that is not there reads as a marker text, so it can be told from one stored empty and
  // shows plainly in a failed comparison.
  return store.ReadText(Hive::HKEY_CLASSES_ROOT, key, value, 4096).value_or("<missing>");
}

TEST(RegistrationTest, WritesTheClassEntries) {
  platform::MemoryRegistryStore store(kNeighbours);
  ASSERT_EQ(RegisterRowlink(store, kModule), automation::S_OK);
  const std::string c = kClassKey;
  const std::vector<Entry> entries = {
      {"Rowlink.Rowlink.1", "", "Rowlink Class"},
      {"Rowlink.Rowlink.1\\CLSID", "", "{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}"},
      {"Rowlink.Rowlink", "", "Rowlink Class"},
      {"Rowlink.Rowlink\\CLSID", "", "{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}"},
      {"Rowlink.Rowlink\\CurVer", "", "Rowlink.Rowlink.1"},
      {c, "", "Rowlink Class"},
      {c + "\\ProgID", "", "Rowlink.Rowlink.1"},
      {c + "\\VersionIndependentProgID", "", "Rowlink.Rowlink"},
      {c + "\\InprocServer32", "", kModule},
      {c + "\\InprocServer32", "ThreadingModel", "Apartment"},
      {c + "\\TypeLib", "", "{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}"},
      {"TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0", "", "Rowlink 1.0 Type Library"},
      {"TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}\\1.0\\0\\linux", "", kModule},
      {"Interface\\{7B3E9D11-54C6-4F08-A1D7-2C85E0F4B639}", "", "IRowlink"},
  };
  for (const Entry& e : entries) {
    EXPECT_EQ(Read(store, e.key, e.value_name), e.text) << e.key << " " << e.value_name;
  }
  // Programmable is a bare key without a default value, so only its existence can be checked.
  EXPECT_TRUE(store.KeyExists(Hive::HKEY_CLASSES_ROOT, c + "\\Programmable"));
  // Comparing the whole list also catches a subkey too many, which the table above would not
  // notice.
  EXPECT_EQ(store.ListSubkeys(Hive::HKEY_CLASSES_ROOT, c),
            (std::vector<std::string>{"InprocServer32", "ProgID", "Programmable", "TypeLib",
                                      "VersionIndependentProgID"}));
  // ProgIDs are key names: any letter case finds them.
  EXPECT_EQ(Read(store, "rowlink.rowlink.1\\clsid"), "{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}");
}

TEST(RegistrationTest, ReRegistrationReplacesTheClassKeyWhole) {
  // The seed plants a subkey that registration never writes and a default value on one that it
  // leaves empty; both must be gone after the class key is replaced.
  platform::MemoryRegistryStore store(
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\CLSID\\{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}\\Stale]\n"
      "@=\"x\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}\\"
      "Programmable]\n@=\"old\"\n");
  ASSERT_EQ(RegisterRowlink(store, "/old/librowlink.so"), automation::S_OK);
  // The second run names another path, so the check on InprocServer32 below proves that the later
  // registration wins.
  ASSERT_EQ(RegisterRowlink(store, kModule), automation::S_OK);
  const std::string c = kClassKey;
  EXPECT_FALSE(store.KeyExists(Hive::HKEY_CLASSES_ROOT, c + "\\Stale"));
  EXPECT_EQ(Read(store, c + "\\Programmable"), "<missing>");  // empty again
  EXPECT_EQ(Read(store, c + "\\InprocServer32"), kModule);
}

TEST(RegistrationTest, UnregistrationRemovesOnlyItsOwnEntries) {
  platform::MemoryRegistryStore store(kNeighbours);
  ASSERT_EQ(RegisterRowlink(store, kModule), automation::S_OK);
  ASSERT_EQ(UnregisterRowlink(store), automation::S_OK);
  for (const char* key : {"Rowlink.Rowlink.1", "Rowlink.Rowlink", kClassKey,
                          "TypeLib\\{7B3E9D05-54C6-4F08-A1D7-2C85E0F4B639}",
                          "Interface\\{7B3E9D11-54C6-4F08-A1D7-2C85E0F4B639}"}) {
    EXPECT_FALSE(store.KeyExists(Hive::HKEY_CLASSES_ROOT, key)) << key;
  }
  EXPECT_EQ(Read(store, "CLSID\\{11111111-2222-3333-4444-555555555555}"), "Other");
  // Neither TypeLib nor Interface was in the seed, so these parent keys must go too; CLSID and
  // AppID stay because the neighbours live there.
  EXPECT_EQ(store.ListSubkeys(Hive::HKEY_CLASSES_ROOT, ""),
            (std::vector<std::string>{"AppID", "CLSID"}));
  EXPECT_EQ(store.ListSubkeys(Hive::HKEY_CLASSES_ROOT, "CLSID"),
            (std::vector<std::string>{"{11111111-2222-3333-4444-555555555555}"}));
  EXPECT_EQ(UnregisterRowlink(store), automation::S_OK);  // nothing left to remove
}

TEST(RegistrationTest, ReportsAnUnwritableRegistry) {
  // A line break cannot be stored in a registry file.
  platform::MemoryRegistryStore store;
  // The path is part of the class entries, and those are written before the type library's, so the
  // class error is the one to expect.
  EXPECT_EQ(RegisterRowlink(store, "/a\nb/librowlink.so"), automation::SELFREG_E_CLASS);
  // A failed registration must not leave a ProgID behind.
  EXPECT_FALSE(store.KeyExists(Hive::HKEY_CLASSES_ROOT, "Rowlink.Rowlink"));
}

}  // namespace
}  // namespace tessaly::client
