#pragma once

// The registry: a tree of keys below two hives, each key holding named values. Every
// deliverable on a machine shares one store (a REGEDIT4 text file, see DefaultRegistryPath);
// programs reach it only through RegistryStore, so tests can hand them a double instead.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace tessaly::platform {

enum class Hive { HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT };

// "HKEY_LOCAL_MACHINE" or "HKEY_CLASSES_ROOT".
std::string_view HiveName(Hive hive);

// One change of a RegistryBatch. Key paths are below the hive, components separated by "\"
// ("SOFTWARE\\Tessaly"); an empty value name is the key's default value ("@").
struct RegistryChange {
  enum class Kind {
    kSetString,    // set value_name of key_path to the string `text`, creating the key
    kCreateKey,    // make key_path exist, even without values
    kDeleteValue,  // remove value_name of key_path
    kDeleteKey,    // remove key_path with its whole subtree
  };
  Kind kind;
  Hive hive;
  std::string key_path;
  std::string value_name;
  std::string text;
};

// An ordered list of changes that RegistryStore::Apply makes as one atomic step: readers see
// all of them or none. Replacing a key whole is DeleteKey followed by the new contents in
// the same batch. Removing what does not exist is not an error.
class RegistryBatch {
 public:
  RegistryBatch& SetString(Hive hive, std::string key_path, std::string value_name,
                           std::string text);
  RegistryBatch& SetDefault(Hive hive, std::string key_path, std::string text);
  RegistryBatch& CreateKey(Hive hive, std::string key_path);
  RegistryBatch& DeleteValue(Hive hive, std::string key_path, std::string value_name);
  RegistryBatch& DeleteKey(Hive hive, std::string key_path);

  const std::vector<RegistryChange>& changes() const { return changes_; }
  bool empty() const { return changes_.empty(); }

 private:
  std::vector<RegistryChange> changes_;
};

// The seam to the registry. Key and value names compare without regard to ASCII letter
// case. A key exists when it was created or when any key below it exists. Every method may
// be called from any thread at the same time; readers never fail: an unreadable store
// reads as an empty one.
class RegistryStore {
 public:
  virtual ~RegistryStore() = default;

  // The value's raw data bytes up to the first zero byte (all of them when there is none),
  // whatever the value's type: a string "10" reads as "10", a dword 10 as "\n". nullopt when
  // the key or the value is missing, or when the data (a string's terminating zero
  // included) are longer than `buffer_bytes`: a 255-byte string fits a 256-byte buffer, a
  // 256-byte string does not.
  virtual std::optional<std::string> ReadText(Hive hive, std::string_view key_path,
                                              std::string_view value_name,
                                              std::size_t buffer_bytes) const = 0;

  virtual bool KeyExists(Hive hive, std::string_view key_path) const = 0;

  // Names of the keys directly below key_path (an empty path: the hive's top keys), in
  // their stored spelling, sorted without regard to case. Empty when the key is missing.
  virtual std::vector<std::string> ListSubkeys(Hive hive, std::string_view key_path) const = 0;

  // Applies every change of `batch` in order as one atomic step and makes it durable.
  // Returns std::errc::invalid_argument, with nothing changed, when a change cannot be
  // stored: an empty key path, an empty path component, or a carriage return, line feed or
  // zero byte in a path, name or text. Otherwise the system error that stopped the write,
  // again with nothing changed. Concurrent writers (threads or processes) never lose each
  // other's changes.
  virtual std::error_code Apply(const RegistryBatch& batch) = 0;

  // The store as it is now, read once: a read-only store that answers every later read from
  // that one version, whatever changes after (a file store opens and parses its file once,
  // with the rules of its other reads). Whoever reads several values that belong together
  // reads them from one snapshot, so that a change made meanwhile is never mixed in.
  // While the store holds the same version it may hand out the same snapshot again: whoever
  // keeps a snapshot knows the store unchanged when the next one is the same object (two
  // different objects may still hold the same contents).
  virtual std::shared_ptr<const RegistryStore> Snapshot() const = 0;
};

// The registry file every deliverable uses: $TESSALY_REGISTRY when set and not empty;
// otherwise /etc/tessaly/registry.reg for root and
// ${XDG_CONFIG_HOME:-$HOME/.config}/tessaly/registry.reg for other users. Evaluated on each
// call.
std::filesystem::path DefaultRegistryPath();

// A registry file larger than this is not read: it reads as an empty registry, and a change
// to it is refused with std::errc::file_too_large. Its size tells before anything is read.
inline constexpr std::size_t kMaxRegistryFileBytes = std::size_t{1} << 20;

// The store kept in the REGEDIT4 file at `path`; a missing file is an empty registry, and
// the file (and its folder) are created by the first change. A file that is not well-formed
// (a value cut off by an edit that is not atomic, any line outside the grammar) or that is
// larger than kMaxRegistryFileBytes reads as an empty registry too; a change keeps its lines
// as they are. Cheap to open: nothing is read before the first call.
std::unique_ptr<RegistryStore> OpenRegistryStore(std::filesystem::path path);

// OpenRegistryStore(DefaultRegistryPath()).
std::unique_ptr<RegistryStore> OpenDefaultRegistryStore();

}  // namespace tessaly::platform
