#pragma once

#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety, the `tsa` preset) checks that data marked
// GUARDED_BY is touched only while its lock is held, and that functions marked REQUIRES are
// called only with it. Other compilers see plain code.
#if defined(__clang__)
#define TESSALY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TESSALY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TESSALY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TESSALY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TESSALY_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) TESSALY_THREAD_ANNOTATION(pt_guarded_by(x))
#define REQUIRES(...) TESSALY_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) TESSALY_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) TESSALY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TESSALY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace tessaly::platform {

// A std::mutex that the analysis knows as a lock. It is BasicLockable (lock, unlock), so a
// std::condition_variable_any waits on it directly.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for the lifetime of the object.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
  ~MutexLock() RELEASE() { mutex_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tessaly::platform
