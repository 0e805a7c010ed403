#pragma once

#include <string>

#include "platform/automation/class_factory.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {

// The path of the built component library: $TESSALY_BUILD_DIR/lib/librowlink.so.
std::string RowlinkLibraryPath();

// A private registry file and event log for the test process and its children
// (TESSALY_REGISTRY, TESSALY_EVENTLOG), with librowlink.so loaded and, unless asked not to,
// registered there by its own DllRegisterServer. The library stays loaded for the process.
class RegisteredComponent {
 public:
  explicit RegisteredComponent(bool register_library = true);

  // The library's entry points; null when it could not be loaded (a test failure).
  automation::DllGetClassObjectFunction get_class_object = nullptr;
  automation::DllCanUnloadNowFunction can_unload_now = nullptr;
  automation::DllRegisterServerFunction register_server = nullptr;
  automation::DllUnregisterServerFunction unregister_server = nullptr;

  std::string registry_path() const { return folder_.File("registry.reg"); }
  std::string event_log_path() const { return folder_.File("events.jsonl"); }

 private:
  TempDir folder_;
  ScopedEnv registry_;
  ScopedEnv event_log_;
};

}  // namespace tessaly::testing
