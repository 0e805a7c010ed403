// librowlink.so as programs meet it: registered by its own entry point, created by ProgID
// through the automation layer, its class factory and its lock count.
#include <gtest/gtest.h>

#include <filesystem>

#include "client/irowlink.h"
#include "platform/automation/call_by_name.h"
#include "platform/automation/create_object.h"
#include "platform/registry/registry_store.h"
#include "tests/client/registered_component.h"

namespace tessaly::client {
namespace {

using namespace automation;
using platform::Hive;

constexpr char kClassKey[] = "CLSID\\{7B3E9D12-54C6-4F08-A1D7-2C85E0F4B639}";

// Registration must store the library's canonical path. Unregistering must remove both the class
// key and the ProgID, after which creation by that ProgID reports an unregistered class.
TEST(ComponentLibraryTest, RegistersItsOwnAbsolutePathAndUnregistersAgain) {
  testing::RegisteredComponent component;
  auto registry = platform::OpenRegistryStore(component.registry_path());
  EXPECT_EQ(registry->ReadText(Hive::HKEY_CLASSES_ROOT, std::string(kClassKey) + "\\InprocServer32",
                               "", 4096),
            std::filesystem::canonical(testing::RowlinkLibraryPath()).string());
  ASSERT_EQ(component.unregister_server(), S_OK);
  EXPECT_FALSE(registry->KeyExists(Hive::HKEY_CLASSES_ROOT, kClassKey));
  EXPECT_FALSE(registry->KeyExists(Hive::HKEY_CLASSES_ROOT, "Rowlink.Rowlink"));
  IDispatch* object = nullptr;
  EXPECT_EQ(CreateObjectByProgID(*registry, "Rowlink.Rowlink", &object, nullptr),
            REGDB_E_CLASSNOTREG);
}

TEST(ComponentLibraryTest, CreatedByEitherProgIdInAnyCaseAndCalledByName) {
  testing::RegisteredComponent component;
  auto registry = platform::OpenRegistryStore(component.registry_path());
  // Nothing is alive yet, so the library may be unloaded. Each pass of the loop starts from this
  // state and must return to it.
  ASSERT_EQ(component.can_unload_now(), S_OK);
  for (const char* progid : {"rowlink.rowlink.1", "Rowlink.Rowlink", "ROWLINK.ROWLINK"}) {
    IDispatch* object = nullptr;
    std::string error;
    ASSERT_EQ(CreateObjectByProgID(*registry, progid, &object, &error), S_OK) << error;
    // The live object alone keeps the library loaded, and the Release at the end of the pass lets
    // it go again.
    EXPECT_EQ(component.can_unload_now(), S_FALSE);
    Variant timeout;
    EXPECT_EQ(GetPropertyByName(object, "sockettimeout", timeout.get(), &error), S_OK) << error;
    EXPECT_EQ(timeout.value().iVal, 30);
    // Member names are matched without regard to case, so the value put as "PORT" is read back as
    // "Port". The value -1 holds the same 16 bits as 65535.
    EXPECT_EQ(PutPropertyByName(object, "PORT", Variant::I2(-1).value(), &error), S_OK) << error;
    Variant port;
    EXPECT_EQ(GetPropertyByName(object, "Port", port.get(), &error), S_OK) << error;
    EXPECT_EQ(port.value().iVal, -1);
    object->Release();
    EXPECT_EQ(component.can_unload_now(), S_OK);
  }
}

TEST(ComponentLibraryTest, ClassFactoryServesOnlyRowlinkAndCountsLocks) {
  testing::RegisteredComponent component(false);
  // Starts as a non-null value so that the check below proves the refused call cleared it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(component.get_class_object(IID_IRowlink, IID_IClassFactory, &out),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(out, nullptr);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(component.get_class_object(CLSID_Rowlink, IID_IClassFactory,
                                       reinterpret_cast<void**>(&factory)),
            S_OK);
  // The lock by itself holds the library. Once it is undone the library may unload although the
  // factory is still referenced, so a reference to the factory does not count.
  ASSERT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(component.can_unload_now(), S_FALSE);
  ASSERT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(component.can_unload_now(), S_OK);

  IUnknown* outer = reinterpret_cast<IUnknown*>(&out);  // never called: refused first
  EXPECT_EQ(factory->CreateInstance(outer, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  IRowlink* rowlink = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IRowlink, reinterpret_cast<void**>(&rowlink)),
            S_OK);
  // Starts at 0, so reading 9628 shows that the getter wrote the default port.
  std::int16_t port = 0;
  EXPECT_EQ(rowlink->get_Port(&port), S_OK);  // the interface's own table
  EXPECT_EQ(port, 9628);
  rowlink->Release();
  factory->Release();
  EXPECT_EQ(component.can_unload_now(), S_OK);
}

}  // namespace
}  // namespace tessaly::client
