#pragma once

#include <mutex>

// Clang's thread-safety analysis (-Wthread-safety) checks that data marked GUARDED_BY is
// touched only under its lock. Other compilers see plain code.
#if defined(__clang__)
#define TESSALY_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define TESSALY_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) TESSALY_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY TESSALY_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) TESSALY_THREAD_ANNOTATION(guarded_by(x))
#define ACQUIRE(...) TESSALY_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) TESSALY_THREAD_ANNOTATION(release_capability(__VA_ARGS__))

namespace tessaly::server {

// A std::mutex that the analysis knows as a lock.
class CAPABILITY("mutex") Mutex {
 public:
  void Lock() ACQUIRE() { mutex_.lock(); }
  void Unlock() RELEASE() { mutex_.unlock(); }

 private:
  std::mutex mutex_;
};

// Holds `mutex` for the lifetime of the object.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexLock() RELEASE() { mutex_.Unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mutex_;
};

}  // namespace tessaly::server
