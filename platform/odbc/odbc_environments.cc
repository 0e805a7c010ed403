#include "platform/odbc/odbc_environments.h"

#include <sqlext.h>

#include "platform/odbc/odbc_api.h"

namespace tessaly::platform {

OdbcEnvironments::~OdbcEnvironments() {
  MutexLock lock(mutex_);
  for (SQLHENV environment : idle_) api_.FreeHandle(SQL_HANDLE_ENV, environment);
}

// Environments are allocated and freed under the list's lock: the driver manager's
// environment allocation writes process-wide state without a lock of its own (the thread
// sanitizer saw two allocations at once race there). Environments are kept, so this happens
// rarely and costs no concurrency on the path of a request.
SQLHENV OdbcEnvironments::Take() {
  MutexLock lock(mutex_);
  if (!idle_.empty()) {
    SQLHENV environment = idle_.back();
    idle_.pop_back();
    return environment;
  }
  SQLHENV environment = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(api_.AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &environment))) {
    return SQL_NULL_HENV;
  }
  if (!SQL_SUCCEEDED(api_.SetEnvAttr(environment, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    api_.FreeHandle(SQL_HANDLE_ENV, environment);
    return SQL_NULL_HENV;
  }
  return environment;
}

void OdbcEnvironments::Give(SQLHENV environment) {
  if (environment == SQL_NULL_HENV) return;
  MutexLock lock(mutex_);
  if (idle_.size() < kMaxKept) {
    idle_.push_back(environment);
  } else {
    api_.FreeHandle(SQL_HANDLE_ENV, environment);
  }
}

std::size_t OdbcEnvironments::kept() const {
  MutexLock lock(mutex_);
  return idle_.size();
}

}  // namespace tessaly::platform
