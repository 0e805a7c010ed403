// Where the build puts the test component libraries (the tests/ folder of the build), for
// the tests that load them.
#pragma once

#include <cstdlib>
#include <string>

namespace tessaly::automation {

inline std::string TestLibraryPath(const std::string& file_name) {
  const char* build = std::getenv("TESSALY_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/tests/" + file_name;
}

inline std::string TestComponentPath() {
  return TestLibraryPath("libautomation_test_component.so");
}
inline std::string TestEmptyModulePath() {
  return TestLibraryPath("libautomation_test_empty_module.so");
}

}  // namespace tessaly::automation
