#pragma once

// A RegistryStore held in memory, for tests.

#include <memory>
#include <string>
#include <string_view>

#include "platform/registry/registry_store.h"
#include "platform/sync/mutex.h"

namespace tessaly::platform {

class RegistryDocument;

// A registry held in memory as REGEDIT4 text, with exactly the reading and writing rules of
// the file store (it shares their code), so a test can start from the text a file would
// hold ("\"MaxThreadCount\"=dword:0000000a") and inspect what a writer produced. Safe to
// use from several threads.
class MemoryRegistryStore final : public RegistryStore {
 public:
  // `regedit_text`: the initial contents, as a registry file would hold them.
  explicit MemoryRegistryStore(std::string_view regedit_text = "");
  ~MemoryRegistryStore() override;

  std::optional<std::string> ReadText(Hive hive, std::string_view key_path,
                                      std::string_view value_name,
                                      std::size_t buffer_bytes) const override;
  bool KeyExists(Hive hive, std::string_view key_path) const override;
  std::vector<std::string> ListSubkeys(Hive hive, std::string_view key_path) const override;
  std::error_code Apply(const RegistryBatch& batch) override;
  std::shared_ptr<const RegistryStore> Snapshot() const override;

  // The contents as a registry file would hold them after the changes applied so far.
  std::string Text() const;
  // Replaces the whole contents, as an administrator editing the file would.
  void Reset(std::string_view regedit_text);

 private:
  mutable Mutex mutex_;
  // Replaced whole. Reads answer from `readable_`: the document, or an empty registry when
  // the document is not well-formed, as the file store reads such a file.
  std::shared_ptr<const RegistryDocument> document_ GUARDED_BY(mutex_);
  std::shared_ptr<const RegistryDocument> readable_ GUARDED_BY(mutex_);
  // The snapshot of `readable_`, handed out until the contents change.
  std::shared_ptr<const RegistryStore> snapshot_ GUARDED_BY(mutex_);
};

}  // namespace tessaly::platform
