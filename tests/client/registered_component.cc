/*
 * Points the process at a registry file and an event log in a temporary folder, then loads the
 * component library, looks up its entry points and lets it register itself, in that order, and
 * reports a failed step as a test failure.
 */
#include "tests/client/registered_component.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace tessaly::testing {

std::string RowlinkLibraryPath() {
  const char* build = std::getenv("TESSALY_BUILD_DIR");
  // With the variable unset the path is "./lib/librowlink.so", relative to the working directory.
  return std::string(build != nullptr ? build : ".") + "/lib/librowlink.so";
}

RegisteredComponent::RegisteredComponent(bool register_library)
    : registry_("TESSALY_REGISTRY", folder_.File("registry.reg")),
      event_log_("TESSALY_EVENTLOG", folder_.File("events.jsonl")) {
  // The handle is not kept and no dlclose follows, so the entry points stay callable.
  void* library = dlopen(RowlinkLibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ADD_FAILURE() << "cannot load " << RowlinkLibraryPath() << ": " << dlerror();
    return;
  }
  get_class_object = reinterpret_cast<automation::DllGetClassObjectFunction>(
      dlsym(library, automation::kDllGetClassObjectName));
  can_unload_now = reinterpret_cast<automation::DllCanUnloadNowFunction>(
      dlsym(library, automation::kDllCanUnloadNowName));
  register_server = reinterpret_cast<automation::DllRegisterServerFunction>(
      dlsym(library, automation::kDllRegisterServerName));
  unregister_server = reinterpret_cast<automation::DllUnregisterServerFunction>(
      dlsym(library, automation::kDllUnregisterServerName));
  // ADD_FAILURE does not stop the test; the return only skips registration.
  if (!get_class_object || !can_unload_now || !register_server || !unregister_server) {
    ADD_FAILURE() << "librowlink.so lacks an entry point";
    return;
  }
  if (register_library) {
    EXPECT_EQ(register_server(), automation::S_OK);
  }
}

}  // namespace tessaly::testing
