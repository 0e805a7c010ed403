#include "platform/automation/create_object.h"

#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/automation/call_by_name.h"
#include "platform/automation/test_component_paths.h"
#include "testing/memory_registry_store.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::automation {
namespace {

using ::testing::HasSubstr;

// A well-formed GUID for the broken registrations. Each of those fails before a class factory is
// asked for, so no library has to know this class.
constexpr const char* kClsidText = "{3F0A7C21-9B64-4E15-8D2A-5C7E1B90D462}";

// A private registry file with the test component registered by its own DllRegisterServer.
class CreateObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // dlopen gives the same loaded instance for the same library, so can_unload_ reads the object
    // count that CreateObjectByProgID changes through its own load.
    library_ = dlopen(TestComponentPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library_, nullptr) << dlerror();
    can_unload_ = reinterpret_cast<DllCanUnloadNowFunction>(dlsym(library_, "DllCanUnloadNow"));
    const auto reg =
        reinterpret_cast<DllRegisterServerFunction>(dlsym(library_, "DllRegisterServer"));
    ASSERT_NE(can_unload_, nullptr);
    ASSERT_NE(reg, nullptr);
    // Registration writes to the file named by TESSALY_REGISTRY, which registry_env_ has already
    // set: the fixture's fields are constructed before SetUp runs.
    ASSERT_EQ(reg(), S_OK);
  }
  void TearDown() override {
    // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle may still be
    // null here.
    if (library_ != nullptr) dlclose(library_);
  }

  // Uses EXPECT because ASSERT macros need a function returning void. A failure is therefore
  // recorded but does not stop the test: callers check for null themselves, and they own the
  // reference they get.
  IDispatch* Create(std::string_view progid) {
    IDispatch* object = nullptr;
    std::string error;
    EXPECT_EQ(CreateObjectByProgID(progid, &object, &error), S_OK) << error;
    return object;
  }

  // Must stay ahead of registry_env_, whose initializer calls dir_.File(): fields are built in
  // declaration order.
  testing::TempDir dir_;
  testing::ScopedEnv registry_env_{"TESSALY_REGISTRY", dir_.File("registry.reg")};
  void* library_ = nullptr;
  DllCanUnloadNowFunction can_unload_ = nullptr;
};

TEST_F(CreateObjectTest, CreatesByEitherProgIDInAnyCaseAndCallsByName) {
  // The library outlives each test in this process, so S_OK here also shows that no earlier test
  // left an object behind.
  EXPECT_EQ(can_unload_(), S_OK);
  // The version-independent name, the versioned name in lower case, and the first again in
  // capitals all have to reach the same class.
  for (const char* progid :
       {"TessalyTest.Component", "tessalytest.component.1", "TESSALYTEST.COMPONENT"}) {
    IDispatch* object = Create(progid);
    ASSERT_NE(object, nullptr) << progid;
    EXPECT_EQ(can_unload_(), S_FALSE);
    std::string error;
    Variant count;
    ASSERT_EQ(GetPropertyByName(object, "count", count.get(), &error), S_OK) << error;
    EXPECT_EQ(count.vt(), VT_I2);
    // 7 is the count a new object starts with; seeing it on every pass shows that each creation
    // gives a fresh object.
    EXPECT_EQ(count.value().iVal, 7);

    // The temporary Variant lives to the end of the full expression, so its string stays valid for
    // the whole call.
    ASSERT_EQ(PutPropertyByName(object, u"NAME", Variant::StringFromUtf8("日本語").value(), &error),
              S_OK)
        << error;
    Variant name;
    ASSERT_EQ(GetPropertyByName(object, "Name", name.get(), &error), S_OK) << error;
    EXPECT_EQ(Utf8FromBstr(name.value().bstrVal), "日本語");

    // Detached numbers own no memory, so these raw VARIANTs need no VariantClear.
    const VARIANT args[2] = {Variant::I4(40).Detach(), Variant::I2(2).Detach()};
    Variant sum;
    ASSERT_EQ(CallMethodByName(object, "add", args, sum.get(), &error), S_OK) << error;
    EXPECT_EQ(sum.value().lVal, 42);

    // A VARIANT parameter passes through as given: an array comes back as a deep copy.
    Variant rows;
    // Each bound is an element count and a lower bound: two rows by one column, both from 0. The
    // index {1, 0} below is the second row; with the dimensions swapped it would be out of range.
    const SAFEARRAYBOUND bounds[2] = {{2, 0}, {1, 0}};
    rows.get()->parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
    rows.get()->vt = VT_ARRAY | VT_VARIANT;
    const std::int32_t at[2] = {1, 0};
    // SafeArrayPutElement stores a copy, so the temporary may go away after this statement.
    ASSERT_EQ(SafeArrayPutElement(rows.value().parray, at, Variant::StringFromUtf8("€").get()),
              S_OK);
    Variant echoed;
    ASSERT_EQ(CallMethodByName(object, "Echo", {&rows.value(), 1}, echoed.get(), &error), S_OK)
        << error;
    ASSERT_EQ(echoed.vt(), VT_ARRAY | VT_VARIANT);
    // Different array pointers show that the array was not merely shared; the cell read below
    // shows that its contents came along.
    EXPECT_NE(echoed.value().parray, rows.value().parray);
    Variant cell;
    ASSERT_EQ(SafeArrayGetElement(echoed.value().parray, at, cell.get()), S_OK);
    EXPECT_EQ(Utf8FromBstr(cell.value().bstrVal), "€");
    // Zero means this was the last reference: none of the calls by name above kept one.
    EXPECT_EQ(object->Release(), 0u);
  }
  EXPECT_EQ(can_unload_(), S_OK);
}

TEST_F(CreateObjectTest, CallFailuresComeWithReadableTexts) {
  IDispatch* object = Create("TessalyTest.Component");
  ASSERT_NE(object, nullptr);
  std::string error;
  Variant result;
  // DISP_E_EXCEPTION alone says only that the member failed; the useful part is the component's
  // own text, which follows the operation and member name.
  EXPECT_EQ(CallMethodByName(object, "Fail", {}, result.get(), &error), DISP_E_EXCEPTION);
  EXPECT_EQ(error, "calling method \"Fail\": TessalyTest: asked to fail");

  EXPECT_EQ(GetPropertyByName(object, "Missing", result.get(), &error), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(error,
            "getting property \"Missing\": the object has no member of that name (Unknown "
            "name. 0x80020006)");

  // 0x7FFFFFFF + 1 is 2147483648, one more than a 32-bit signed integer holds; the component
  // reports this instead of wrapping.
  const VARIANT too_big[2] = {Variant::I4(0x7FFFFFFF).Detach(), Variant::I4(1).Detach()};
  EXPECT_EQ(CallMethodByName(object, "Add", too_big, result.get(), &error), DISP_E_EXCEPTION);
  EXPECT_EQ(error, "calling method \"Add\": TessalyTest: the sum does not fit");

  Variant text = Variant::StringFromUtf8("many");
  EXPECT_EQ(PutPropertyByName(object, "Count", text.value(), &error), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(error, "setting property \"Count\": argument 1: Type mismatch. 0x80020005");

  // Arguments are given in call order and the text counts them from 1, so "x" is argument 2
  // although IDispatch::Invoke receives the last argument first.
  const VARIANT two[2] = {Variant::I4(1).Detach(), Variant::StringFromUtf8("x").Detach()};
  EXPECT_EQ(CallMethodByName(object, "Add", two, result.get(), &error), DISP_E_TYPEMISMATCH);
  EXPECT_THAT(error, HasSubstr("argument 2: Type mismatch."));
  // Detach left the string of two[1] without an owner. The array is const, so a bitwise copy is
  // cleared to free it; two[1] then dangles and must not be used again.
  VARIANT owned = two[1];
  VariantClear(&owned);
  object->Release();
  EXPECT_EQ(GetPropertyByName(nullptr, "Count", result.get(), &error), E_POINTER);
}

TEST(CreateObjectFailureTest, EachBrokenRegistrationIsNamed) {
  const std::string clsid = kClsidText;
  // Builds a complete registration, ProgID to CLSID to library path, so that a case differs in the
  // path alone. The path goes into a quoted value unescaped, which suits paths without quotes or
  // backslashes.
  const auto registered = [&](const std::string& library) {
    return "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Broken.Class\\CLSID]\n@=\"" + clsid +
           "\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\" + clsid + "\\InprocServer32]\n@=\"" + library +
           "\"\n";
  };
  // Expected texts are matched as substrings, so a case pins only the part that tells its failure
  // apart. The ProgID holding a backslash comes with a full registration: its joined key exists,
  // and only the check of the name itself can give CO_E_CLASSSTRING.
  const struct {
    const char* name;
    std::string registry;
    const char* progid;
    HRESULT hr;
    std::string text;
  } cases[] = {
      {"not registered", "", "Rowlink.Rowlink", REGDB_E_CLASSNOTREG,
       "Cannot create \"Rowlink.Rowlink\": the component is not registered in the registry. "
       "Register its library with: regsvr <path to librowlink.so>"},
      {"empty ProgID", "", "", CO_E_CLASSSTRING, "this is not a valid ProgID"},
      {"ProgID reaching into another key", registered("/x.so"), "Broken.Class\\CLSID",
       CO_E_CLASSSTRING, "this is not a valid ProgID"},
      {"CLSID not a GUID",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Broken.Class\\CLSID]\n@=\"not-a-guid\"\n", "Broken.Class",
       REGDB_E_CLASSNOTREG, "is not registered"},
      {"no InprocServer32",
       "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Broken.Class\\CLSID]\n@=\"" + clsid + "\"\n",
       "Broken.Class", REGDB_E_CLASSNOTREG, "is not registered"},
      {"relative library path", registered("libautomation_test_component.so"), "Broken.Class",
       CO_E_DLLNOTFOUND, "is not absolute"},
      {"missing library", registered("/nonexistent/librowlink.so"), "Broken.Class",
       CO_E_DLLNOTFOUND, "cannot load the library /nonexistent/librowlink.so: "},
      {"library without entry points", registered(TestEmptyModulePath()), "Broken.Class",
       CO_E_ERRORINDLL, "has no DllGetClassObject"},
  };
  for (const auto& c : cases) {
    platform::MemoryRegistryStore registry(c.registry);
    // A non-null start value, not to be dereferenced, makes the null check below prove that a
    // failure writes the out pointer.
    IDispatch* object = reinterpret_cast<IDispatch*>(1);
    std::string error;
    EXPECT_EQ(CreateObjectByProgID(registry, c.progid, &object, &error), c.hr) << c.name;
    EXPECT_EQ(object, nullptr) << c.name;
    EXPECT_THAT(error, HasSubstr(c.text)) << c.name;
  }
}

TEST(CreateObjectFailureTest, ClassTheLibraryDoesNotServeIsRefused) {
  // The test component's library registered for a CLSID it does not know.
  const std::string other = "{00000000-1111-2222-3333-444444444444}";
  platform::MemoryRegistryStore registry(
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\Other.Class\\CLSID]\n@=\"" + other +
      "\"\n\n[HKEY_CLASSES_ROOT\\CLSID\\" + other + "\\InprocServer32]\n@=\"" +
      TestComponentPath() + "\"\n");
  IDispatch* object = nullptr;
  std::string error;
  // The path is absolute, the library loads and its entry point exists, so the failure is the
  // library's own answer, handed through unchanged.
  EXPECT_EQ(CreateObjectByProgID(registry, "Other.Class", &object, &error),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_THAT(error, HasSubstr("gives no class factory"));
}

TEST(CreateObjectFailureTest, DescribesFailuresWithTheDefaultRegistryFile) {
  testing::ScopedEnv registry("TESSALY_REGISTRY", "/tmp/some/registry.reg");
  // With the default registry the text names the file, where the in-memory store above gave just
  // "in the registry".
  EXPECT_EQ(DescribeCreateFailure(REGDB_E_CLASSNOTREG, "Rowlink.Rowlink"),
            "Cannot create \"Rowlink.Rowlink\": the component is not registered in the "
            "registry file /tmp/some/registry.reg. Register its library with: regsvr <path to "
            "librowlink.so>");
  // Other failures get the general message and the code in hexadecimal, without advice on
  // registering.
  EXPECT_EQ(DescribeCreateFailure(E_OUTOFMEMORY, "A.B"),
            "Cannot create \"A.B\": Not enough memory resources are available to complete "
            "this operation. (0x8007000E)");
}

}  // namespace
}  // namespace tessaly::automation
