#pragma once

#include <memory>
#include <string>

namespace tessaly::platform {

// A system-wide named lock that at most one process holds: the single-instance check.
// The lock is released by Release() or when the process ends, whatever way it ends.
class InstanceLock {
 public:
  virtual ~InstanceLock() = default;

  // Takes the lock called `name` without waiting. False when another process holds it, or
  // when the lock cannot be made at all (the caller treats both as "another instance runs").
  // Not to be called again while held.
  virtual bool TryAcquire(const std::string& name) = 0;
  // Gives the lock back; harmless when not held.
  virtual void Release() = 0;
};

// The folder of the lock files: $TESSALY_LOCK_DIR when set, else /run/lock for root, else
// $XDG_RUNTIME_DIR, else /tmp.
std::string InstanceLockDirectory();

// flock(2) on "<InstanceLockDirectory()>/<name>.lock", where `name` is lower-cased and its
// blanks become "-" ("Tessaly Gateway" -> tessaly-gateway.lock).
std::unique_ptr<InstanceLock> NewFlockInstanceLock();

}  // namespace tessaly::platform
