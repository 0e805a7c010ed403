#pragma once

#include <string>
#include <vector>

#include "platform/sync/mutex.h"
#include "platform/tls/tls_context.h"

namespace tessaly::platform {

// The server's TLS configuration, made again from its files when one of them has changed (a
// renewed certificate), so that a renewal needs no restart. A file counts as changed when its
// identity, size or modification time differs from when it was last read. Safe from any
// thread.
class ReloadingServerContext {
 public:
  explicit ReloadingServerContext(TlsServerFiles files) : files_(std::move(files)) {}

  // The first reading; why it failed, or empty.
  std::string Load();

  // The configuration for the next connection: made again first when a file changed since
  // the last reading. A failed reading keeps the last good configuration; its reason is
  // stored in `*failure` (when not null) only the first time that version of the files is
  // seen, so that it is reported once.
  TlsContext Current(std::string* failure = nullptr);

 private:
  std::vector<std::string> Stamps() const;

  const TlsServerFiles files_;
  Mutex mutex_;
  TlsContext context_ GUARDED_BY(mutex_);
  std::vector<std::string> stamps_ GUARDED_BY(mutex_);
};

}  // namespace tessaly::platform
