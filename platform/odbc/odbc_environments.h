#pragma once

// Kept ODBC environments: a connection takes an environment from a free list and gives it
// back when it is closed, so that environments are made once, not per request. Each
// environment serves one connection at a time: the SQLite driver is not sound when threads
// connect and disconnect on one shared environment at once.

#include <sql.h>

#include <cstddef>
#include <vector>

#include "platform/odbc/odbc_api.h"
#include "platform/sync/mutex.h"

namespace tessaly::platform {

// The binding's database object owns the list its connections use.
class OdbcEnvironments {
 public:
  // At most this many idle environments are kept; one given back beyond it is freed.
  static constexpr std::size_t kMaxKept = 256;

  // Environments are made and freed through `api`, which must outlive the object.
  explicit OdbcEnvironments(const OdbcApi& api) : api_(api) {}
  OdbcEnvironments(const OdbcEnvironments&) = delete;
  OdbcEnvironments& operator=(const OdbcEnvironments&) = delete;
  ~OdbcEnvironments();

  // An ODBC 3 environment that no other connection uses; SQL_NULL_HENV when none can be
  // allocated.
  SQLHENV Take() EXCLUDES(mutex_);
  // Gives back an environment taken before, with no connection left on it.
  void Give(SQLHENV environment) EXCLUDES(mutex_);
  // Idle environments kept now.
  std::size_t kept() const EXCLUDES(mutex_);
  const OdbcApi& api() const { return api_; }

 private:
  const OdbcApi& api_;
  mutable Mutex mutex_;
  std::vector<SQLHENV> idle_ GUARDED_BY(mutex_);
};

}  // namespace tessaly::platform
