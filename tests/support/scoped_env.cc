/*
 * Saves a variable's state, changes it, and restores it on destruction, so objects for the same
 * variable must end in reverse order.
 */
#include "tests/support/scoped_env.h"

#include <stdlib.h>

namespace tessaly::testing {

namespace {
void Apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    setenv(name.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name.c_str());
  }
}
}  // namespace

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied at once, since setenv may invalidate getenv's pointer.
  if (const char* old = getenv(name_.c_str())) old_ = old;
  Apply(name_, value);
}

ScopedEnv::~ScopedEnv() { Apply(name_, old_); }

}  // namespace tessaly::testing
