#pragma once

#include <optional>
#include <string>

namespace tessaly::testing {

// Sets (or with nullopt, unsets) one environment variable for the lifetime of the object
// and restores the earlier state afterwards. Not for use while other threads read the
// environment.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace tessaly::testing
