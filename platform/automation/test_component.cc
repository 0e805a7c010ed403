// A component of the tests' own, built as a loadable library like every component: a class
// factory and one dispatch object served from a member table, registered under the ProgID
// "TessalyTest.Component.1" (and "TessalyTest.Component").
//
// Members: Name (string property), Count (16-bit property), Add(a, b) -> a + b (32-bit),
// Echo(value) -> value, Fail() -> raises an exception with source "TessalyTest" and
// description "asked to fail".

#include <atomic>
#include <memory>

#include "platform/automation/class_factory.h"
#include "platform/automation/component_registration.h"
#include "platform/automation/dispatch_table.h"

namespace tessaly::automation {
namespace {

// TestClass registers this constant and DllGetClassObject checks against it, so the registered
// CLSID is the one the library answers for.
constexpr CLSID kClsid = {
    0x3F0A7C21, 0x9B64, 0x4E15, {0x8D, 0x2A, 0x5C, 0x7E, 0x1B, 0x90, 0xD4, 0x62}};

// Registration and removal both pass this description, so removal works from the same CLSID and
// ProgIDs that registration used.
const ComponentClass& TestClass() {
  static const ComponentClass component = {kClsid,
                                           "Tessaly Test Component",
                                           "TessalyTest.Component.1",
                                           "TessalyTest.Component",
                                           "Apartment",
                                           std::nullopt};
  return component;
}

// Counts live TestObjects plus outstanding LockServer(true) calls; DllCanUnloadNow answers S_OK at
// 0. One object and one lock make 2, and both must go before unloading is allowed.
std::atomic<long> g_locks{0};

class TestObject final : public IDispatch {
 public:
  TestObject() { ++g_locks; }
  TestObject(const TestObject&) = delete;
  TestObject& operator=(const TestObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++references_; }
  std::uint32_t Release() override {
    // The decremented value is kept in a local because the counter can no longer be read after
    // "delete this".
    const std::uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT GetTypeInfo(std::uint32_t index, LCID, ITypeInfo** out) override {
    return GetStandInTypeInfo(index, out);
  }
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, std::uint32_t count, LCID lcid,
                        DISPID* ids) override {
    return Table().GetIDsOfNames(riid, names, count, lcid, ids);
  }
  HRESULT Invoke(DISPID dispid, REFIID riid, LCID lcid, std::uint16_t flags, DISPPARAMS* params,
                 VARIANT* result, EXCEPINFO* exception, std::uint32_t* arg_error) override {
    return Table().Invoke(*this, dispid, riid, lcid, flags, params, result, exception, arg_error);
  }

 private:
  // Private, so an object ends only through Release, and the constructor's increment of g_locks is
  // undone when the last reference goes.
  ~TestObject() { --g_locks; }

  // One table serves all instances: it is built on the first call, and Invoke passes the object
  // in, so the lambdas capture nothing. The get and put entries of a property share a name and a
  // DISPID and differ in member kind.
  static const DispatchTable<TestObject>& Table() {
    using M = MemberKind;
    using Args = std::span<Variant>;
    static const DispatchTable<TestObject> table({
        {{"Name", 1, M::kPropertyGet, {}},
         [](TestObject& o, Args, VARIANT* r, EXCEPINFO*) {
           *r = Variant(o.name_.value()).Detach();
           return S_OK;
         }},
        {{"Name", 1, M::kPropertyPut, {VT_BSTR}},
         [](TestObject& o, Args a, VARIANT*, EXCEPINFO*) {
           // Takes the string over from the argument, which is left VT_EMPTY, so no second BSTR is
           // allocated.
           o.name_ = std::move(a[0]);
           return S_OK;
         }},
        {{"Count", 2, M::kPropertyGet, {}},
         [](TestObject& o, Args, VARIANT* r, EXCEPINFO*) {
           *r = Variant::I2(o.count_).Detach();
           return S_OK;
         }},
        {{"Count", 2, M::kPropertyPut, {VT_I2}},
         [](TestObject& o, Args a, VARIANT*, EXCEPINFO*) {
           o.count_ = a[0].value().iVal;
           return S_OK;
         }},
        {{"Add", 3, M::kMethod, {VT_I4, VT_I4}},
         [](TestObject&, Args a, VARIANT* r, EXCEPINFO* e) {
           // The 64-bit sum cannot overflow. 2147483647 + 1 gives 2147483648, which narrows to
           // -2147483648; the two differ, so the call raises an exception instead of returning a
           // wrapped value.
           const std::int64_t sum = std::int64_t{a[0].value().lVal} + a[1].value().lVal;
           if (sum != static_cast<std::int32_t>(sum)) {
             return RaiseDispatchException(e, "TessalyTest", "the sum does not fit",
                                           DISP_E_OVERFLOW);
           }
           *r = Variant::I4(static_cast<std::int32_t>(sum)).Detach();
           return S_OK;
         }},
        {{"Echo", 4, M::kMethod, {VT_VARIANT}},
         [](TestObject&, Args a, VARIANT* r, EXCEPINFO*) {
           *r = a[0].Detach();
           return S_OK;
         }},
        {{"Fail", 5, M::kMethod, {}},
         [](TestObject&, Args, VARIANT*, EXCEPINFO* e) {
           return RaiseDispatchException(e, "TessalyTest", "asked to fail", E_FAIL);
         }},
    });
    return table;
  }

  // Starts at 1 for the creator; CreateInstance gives that reference back.
  std::atomic<std::uint32_t> references_{1};
  // The getter hands out a deep copy of this value, so the caller can free its BSTR while the
  // object keeps its own.
  Variant name_ = Variant::StringFromUtf8("");
  std::int16_t count_ = 7;
};

class TestFactory final : public IClassFactory {
 public:
  // Adds no reference, since AddRef and Release return constants and the static factory is not
  // deleted by its clients.
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is one static object: its count is not the library's lock.
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }

  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    TestObject* object = new TestObject();
    // On success QueryInterface raises the count from 1 to 2 and Release brings it back to 1, the
    // caller's reference. On failure Release takes it from 1 to 0 and the object deletes itself.
    const HRESULT hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT LockServer(bool lock) override {
    g_locks += lock ? 1 : -1;
    return S_OK;
  }
};

}  // namespace
}  // namespace tessaly::automation

using namespace tessaly::automation;

TESSALY_COMPONENT_ENTRY HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  static TestFactory factory;
  return factory.QueryInterface(riid, out);
}

TESSALY_COMPONENT_ENTRY HRESULT DllCanUnloadNow() { return g_locks == 0 ? S_OK : S_FALSE; }

TESSALY_COMPONENT_ENTRY HRESULT DllRegisterServer() {
  // Passes the address of a function in this library, so the path looked up is the library's own
  // and not the host program's.
  const std::string path = ModulePathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  if (path.empty()) return E_UNEXPECTED;
  return RegisterComponent(*tessaly::platform::OpenDefaultRegistryStore(), TestClass(), path);
}

TESSALY_COMPONENT_ENTRY HRESULT DllUnregisterServer() {
  return UnregisterComponent(*tessaly::platform::OpenDefaultRegistryStore(), TestClass());
}
