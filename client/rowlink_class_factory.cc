/*
 * Supplies one shared class object that creates Rowlink objects through CreateRowlink and turns
 * LockServer calls into library locks.
 */
#include "client/rowlink_class_factory.h"

#include "client/module_lock.h"
#include "client/rowlink.h"

namespace tessaly::client {
namespace {

using automation::HRESULT;
using automation::REFIID;

class ClassFactory final : public automation::IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return automation::E_POINTER;
    if (riid == automation::IID_IUnknown || riid == automation::IID_IClassFactory) {
      *out = static_cast<automation::IClassFactory*>(this);
      // No AddRef is needed before handing out the pointer, since the count is fixed.
      return automation::S_OK;
    }
    *out = nullptr;
    return automation::E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return 1; }
  std::uint32_t Release() override { return 1; }

  HRESULT CreateInstance(automation::IUnknown* outer, REFIID riid, void** out) override {
    return CreateRowlink(outer, riid, out);
  }
  HRESULT LockServer(bool lock) override {
    if (lock) {
      LockModule();
    } else {
      UnlockModule();
    }
    return automation::S_OK;
  }
};

}  // namespace

automation::IClassFactory* RowlinkClassFactory() {
  // Constructed on the first call and never deleted through Release, which is why the fixed count
  // of 1 is enough.
  static ClassFactory factory;
  return &factory;
}

}  // namespace tessaly::client
