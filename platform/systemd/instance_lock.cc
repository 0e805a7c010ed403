#include "platform/systemd/instance_lock.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace tessaly::platform {

std::string InstanceLockDirectory() {
  if (const char* dir = getenv("TESSALY_LOCK_DIR"); dir != nullptr && *dir != '\0') return dir;
  if (geteuid() == 0) return "/run/lock";
  if (const char* dir = getenv("XDG_RUNTIME_DIR"); dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

namespace {

std::string LockFileName(const std::string& name) {
  std::string file;
  for (char c : name) {
    if (c == ' ') {
      file += '-';
    } else if (c >= 'A' && c <= 'Z') {
      file += static_cast<char>(c - 'A' + 'a');
    } else {
      file += c;
    }
  }
  return file + ".lock";
}

class FlockInstanceLock final : public InstanceLock {
 public:
  ~FlockInstanceLock() override { Release(); }

  bool TryAcquire(const std::string& name) override {
    std::string path = InstanceLockDirectory() + "/" + LockFileName(name);
    // O_NOFOLLOW: in a shared folder such as /tmp a planted symbolic link must not make the
    // server create or lock a file elsewhere. Read access is all flock needs.
    fd_ = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd_ < 0) return false;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      Release();
      return false;
    }
    return true;
  }

  void Release() override {
    if (fd_ >= 0) close(fd_);  // closing the only descriptor drops the flock
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<InstanceLock> NewFlockInstanceLock() {
  return std::make_unique<FlockInstanceLock>();
}

}  // namespace tessaly::platform
