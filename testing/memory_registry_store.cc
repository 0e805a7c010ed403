#include "testing/memory_registry_store.h"

#include "platform/registry/registry_document.h"
#include "platform/registry/registry_snapshot.h"

namespace tessaly::platform {

MemoryRegistryStore::MemoryRegistryStore(std::string_view regedit_text) { Reset(regedit_text); }

MemoryRegistryStore::~MemoryRegistryStore() = default;

std::optional<std::string> MemoryRegistryStore::ReadText(Hive hive, std::string_view key_path,
                                                         std::string_view value_name,
                                                         std::size_t buffer_bytes) const {
  MutexLock lock(mutex_);
  return readable_->ReadText(hive, key_path, value_name, buffer_bytes);
}

bool MemoryRegistryStore::KeyExists(Hive hive, std::string_view key_path) const {
  MutexLock lock(mutex_);
  return readable_->KeyExists(hive, key_path);
}

std::vector<std::string> MemoryRegistryStore::ListSubkeys(Hive hive,
                                                          std::string_view key_path) const {
  MutexLock lock(mutex_);
  return readable_->ListSubkeys(hive, key_path);
}

std::error_code MemoryRegistryStore::Apply(const RegistryBatch& batch) {
  MutexLock lock(mutex_);
  auto changed = std::make_shared<RegistryDocument>(*document_);
  std::error_code error = changed->Apply(batch);
  if (!error) {
    readable_ = ReadableOrEmpty(changed);
    snapshot_ = SnapshotOf(readable_);
    document_ = std::move(changed);
  }
  return error;
}

std::shared_ptr<const RegistryStore> MemoryRegistryStore::Snapshot() const {
  MutexLock lock(mutex_);
  return snapshot_;
}

std::string MemoryRegistryStore::Text() const {
  MutexLock lock(mutex_);
  return document_->Text();
}

void MemoryRegistryStore::Reset(std::string_view regedit_text) {
  auto replaced = std::make_shared<const RegistryDocument>(regedit_text);
  auto readable = ReadableOrEmpty(replaced);
  auto snapshot = SnapshotOf(readable);
  MutexLock lock(mutex_);
  document_ = std::move(replaced);
  readable_ = std::move(readable);
  snapshot_ = std::move(snapshot);
}

}  // namespace tessaly::platform
