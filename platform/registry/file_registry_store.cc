#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/registry/registry_document.h"
#include "platform/registry/registry_snapshot.h"
#include "platform/registry/registry_store.h"
#include "platform/sync/mutex.h"

namespace tessaly::platform {
namespace {

constexpr mode_t kNewFileMode = 0644;

std::error_code LastErrno() { return {errno, std::generic_category()}; }

// Closes a descriptor when it goes out of scope; -1 holds none.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own failure (a deferred write error).
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The whole contents of an open file; false on a read error or when the file holds more
// than kMaxRegistryFileBytes (it may have grown since its size was looked at).
bool ReadAll(int fd, std::string* contents) {
  contents->clear();
  char buffer[16384];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) return true;
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    contents->append(buffer, static_cast<std::size_t>(count));
    if (contents->size() > kMaxRegistryFileBytes) return false;
  }
}

bool TooLarge(const struct stat& status) {
  return static_cast<std::uintmax_t>(status.st_size) > kMaxRegistryFileBytes;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t count = ::write(fd, data.data(), data.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(count));
  }
  return true;
}

// Opens the file for reading without ever waiting: a FIFO or a device in its place would
// otherwise block the opener (the listener) for good. Only regular files are read after.
int OpenForReading(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Identifies one version of the file: a writer renames a new file into place, so a new
// version has a new inode; an administrator's editor changes the size or the times. The
// change time moves with every write and cannot be set back, so a version whose contents
// changed while its size and modification time were kept (or set back) still differs.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  timespec modified{};
  timespec changed{};
  bool operator==(const FileVersion& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
           changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
  }
};

FileVersion VersionOf(const struct stat& status) {
  return {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
}

// A file's times are stamped from a clock that moves in steps (a timer tick, or whole seconds
// on some file systems), so a write made soon after the contents were read may keep the
// stamps they had. Only a version whose newest stamp is this much older than the moment its
// contents were read is known by its stamps alone; a younger one is read again each time
// until it is old enough (its contents, when unchanged, are not parsed again).
constexpr std::chrono::nanoseconds kStampSettleTime = std::chrono::seconds(2);

std::chrono::nanoseconds SinceEpoch(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

// Whether writes after `read_at` (the system clock, taken before the contents were read) are
// sure to give the file stamps other than those of `version`.
bool StampsSettled(const FileVersion& version, std::chrono::nanoseconds read_at) {
  const std::chrono::nanoseconds newest =
      std::max(SinceEpoch(version.modified), SinceEpoch(version.changed));
  return newest + kStampSettleTime < read_at;
}

std::chrono::nanoseconds SystemClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return SinceEpoch(now);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr) {
    return found->pw_dir;
  }
  return "/";
}

// The REGEDIT4 file store. Reads look at the file anew and reuse the parsed contents while the
// file is the same version; a change is made on a fresh copy of the contents read under the
// lock, written beside the file and renamed over it.
class FileRegistryStore final : public RegistryStore {
 public:
  explicit FileRegistryStore(std::filesystem::path path)
      : path_(std::move(path)), lock_path_(path_.string() + ".lock") {}

  std::optional<std::string> ReadText(Hive hive, std::string_view key_path,
                                      std::string_view value_name,
                                      std::size_t buffer_bytes) const override {
    return Current()->ReadText(hive, key_path, value_name, buffer_bytes);
  }

  bool KeyExists(Hive hive, std::string_view key_path) const override {
    return Current()->KeyExists(hive, key_path);
  }

  std::vector<std::string> ListSubkeys(Hive hive, std::string_view key_path) const override {
    return Current()->ListSubkeys(hive, key_path);
  }

  std::shared_ptr<const RegistryStore> Snapshot() const override { return Current(); }

  std::error_code Apply(const RegistryBatch& batch) override {
    if (batch.empty()) return {};
    std::error_code error;
    std::filesystem::create_directories(path_.parent_path().empty() ? "." : path_.parent_path(),
                                        error);
    if (error) return error;

    FileDescriptor lock(::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kNewFileMode));
    if (lock.get() < 0) return LastErrno();
    while (::flock(lock.get(), LOCK_EX) != 0) {
      if (errno != EINTR) return LastErrno();
    }

    // Under the lock no other writer changes the file, so these contents are the latest.
    std::string contents;
    std::optional<struct stat> existing;
    {
      FileDescriptor file(OpenForReading(path_));
      if (file.get() >= 0) {
        struct stat status {};
        if (::fstat(file.get(), &status) != 0) return LastErrno();
        // Never replace what is not a registry file, nor what could not be read whole.
        if (!S_ISREG(status.st_mode)) return std::make_error_code(std::errc::invalid_argument);
        if (TooLarge(status)) return std::make_error_code(std::errc::file_too_large);
        if (!ReadAll(file.get(), &contents)) {
          return contents.size() > kMaxRegistryFileBytes
                     ? std::make_error_code(std::errc::file_too_large)
                     : LastErrno();
        }
        existing = status;
      } else if (errno != ENOENT) {
        return LastErrno();
      }
    }
    RegistryDocument document(contents);
    error = document.Apply(batch);
    if (error) return error;
    return ReplaceFile(document.Text(), existing);
    // The lock goes with the descriptor: released after the rename is durable.
  }

 private:
  // Writes `text` to a new file in the same folder and renames it over the file, so that a
  // reader sees the whole old or the whole new contents. The new file takes the mode of the
  // `existing` one, and its owner where the process may give it (root changing a user's
  // file must not take the file from that user).
  std::error_code ReplaceFile(const std::string& text,
                              const std::optional<struct stat>& existing) const {
    std::string temp_path = path_.string() + ".XXXXXX";
    FileDescriptor temp(::mkostemp(temp_path.data(), O_CLOEXEC));
    if (temp.get() < 0) return LastErrno();
    if (existing && ::geteuid() == 0) {
      // A failure leaves the file root's, which is still readable and writable by root.
      (void)!::fchown(temp.get(), existing->st_uid, existing->st_gid);
    }
    const mode_t mode = existing ? existing->st_mode & 07777 : kNewFileMode;
    std::error_code error;
    if (::fchmod(temp.get(), mode) != 0 || !WriteAll(temp.get(), text) ||
        ::fsync(temp.get()) != 0 || !temp.Close() ||
        ::rename(temp_path.c_str(), path_.c_str()) != 0) {
      error = LastErrno();
      ::unlink(temp_path.c_str());
      return error;
    }
    SyncFolder();
    return {};
  }

  // Makes the rename itself durable; a failure here leaves a consistent file either way.
  void SyncFolder() const {
    std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() >= 0) ::fsync(fd.get());
  }

  // The snapshot of the file as it is now; an empty registry when it is missing, cannot be
  // read, is larger than kMaxRegistryFileBytes (known from its size, before any of it is
  // read) or is not well-formed. A version known by its stamps is answered from one stat of
  // the path, without opening the file; the same version gives the same snapshot.
  std::shared_ptr<const RegistryStore> Current() const {
    struct stat status {};
    if (::stat(path_.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || TooLarge(status)) {
      return EmptySnapshot();
    }
    if (std::shared_ptr<const RegistryStore> known = Settled(VersionOf(status))) return known;
    const std::chrono::nanoseconds read_at = SystemClockNow();
    FileDescriptor file(OpenForReading(path_));
    if (file.get() < 0 || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
        TooLarge(status)) {
      return EmptySnapshot();
    }
    const FileVersion version = VersionOf(status);
    if (std::shared_ptr<const RegistryStore> known = Settled(version)) return known;
    std::string contents;
    if (!ReadAll(file.get(), &contents)) return EmptySnapshot();
    MutexLock lock(mutex_);
    if (!cached_ || contents != cached_contents_) {
      cached_ = SnapshotOf(ReadableOrEmpty(std::make_shared<const RegistryDocument>(contents)));
      cached_contents_ = std::move(contents);
    }
    cached_version_ = version;
    cached_settled_ = StampsSettled(version, read_at);
    return cached_;
  }

  // The kept snapshot when `version` is the kept one and known by its stamps, else nullptr.
  std::shared_ptr<const RegistryStore> Settled(const FileVersion& version) const {
    MutexLock lock(mutex_);
    if (cached_ && cached_settled_ && cached_version_ == version) return cached_;
    return nullptr;
  }

  static std::shared_ptr<const RegistryStore> EmptySnapshot() {
    static const std::shared_ptr<const RegistryStore> empty = SnapshotOf(EmptyRegistry());
    return empty;
  }

  const std::filesystem::path path_;
  const std::string lock_path_;
  mutable Mutex mutex_;
  // The snapshot of the version read last, the contents it was parsed from, and whether that
  // version is known by its stamps alone.
  mutable std::shared_ptr<const RegistryStore> cached_ GUARDED_BY(mutex_);
  mutable std::string cached_contents_ GUARDED_BY(mutex_);
  mutable FileVersion cached_version_ GUARDED_BY(mutex_);
  mutable bool cached_settled_ GUARDED_BY(mutex_) = false;
};

}  // namespace

std::filesystem::path DefaultRegistryPath() {
  const char* configured = std::getenv("TESSALY_REGISTRY");
  if (configured != nullptr && *configured != '\0') return configured;
  if (::geteuid() == 0) return "/etc/tessaly/registry.reg";
  const char* config_home = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base = config_home != nullptr && *config_home != '\0'
                                   ? std::filesystem::path(config_home)
                                   : std::filesystem::path(HomeFolder()) / ".config";
  return base / "tessaly" / "registry.reg";
}

std::unique_ptr<RegistryStore> OpenRegistryStore(std::filesystem::path path) {
  return std::make_unique<FileRegistryStore>(std::move(path));
}

std::unique_ptr<RegistryStore> OpenDefaultRegistryStore() {
  return OpenRegistryStore(DefaultRegistryPath());
}

}  // namespace tessaly::platform
