#include "platform/tls/reloading_server_context.h"

#include <sys/stat.h>

namespace tessaly::platform {

// One text per file that differs when the file was replaced or rewritten.
std::vector<std::string> ReloadingServerContext::Stamps() const {
  std::vector<std::string> stamps;
  for (const std::string* path : {&files_.certificate, &files_.key, &files_.client_ca}) {
    struct stat status {};
    if (path->empty() || ::stat(path->c_str(), &status) != 0) {
      stamps.emplace_back();
      continue;
    }
    stamps.push_back(std::to_string(status.st_dev) + ':' + std::to_string(status.st_ino) + ':' +
                     std::to_string(status.st_size) + ':' + std::to_string(status.st_mtim.tv_sec) +
                     '.' + std::to_string(status.st_mtim.tv_nsec));
  }
  return stamps;
}

std::string ReloadingServerContext::Load() {
  std::vector<std::string> stamps = Stamps();
  TlsContextResult made = MakeServerContext(files_);
  MutexLock guard(mutex_);
  stamps_ = std::move(stamps);
  if (made.context) context_ = std::move(made.context);
  return made.failure;
}

TlsContext ReloadingServerContext::Current(std::string* failure) {
  std::vector<std::string> stamps = Stamps();
  {
    MutexLock guard(mutex_);
    if (stamps == stamps_) return context_;
  }
  // Made outside the lock: a reading takes a millisecond or two, and connections meanwhile go
  // on with the configuration they have.
  TlsContextResult made = MakeServerContext(files_);
  MutexLock guard(mutex_);
  if (stamps != stamps_) {
    stamps_ = std::move(stamps);
    if (made.context) {
      context_ = std::move(made.context);
    } else if (failure != nullptr) {
      *failure = std::move(made.failure);
    }
  }
  return context_;
}

}  // namespace tessaly::platform
