/*
 * Wraps one parsed document as a read-only RegistryStore: reads go straight to the document, and
 * Apply refuses every batch, even an empty one. SnapshotOf takes its document unchecked; swapping
 * a malformed one for the shared empty document is the separate job of ReadableOrEmpty.
 */
#include "platform/registry/registry_snapshot.h"

#include <utility>

#include "platform/registry/registry_document.h"

namespace tessaly::platform {
namespace {

class RegistrySnapshot final : public RegistryStore {
 public:
  explicit RegistrySnapshot(std::shared_ptr<const RegistryDocument> document)
      : document_(std::move(document)) {}

  std::optional<std::string> ReadText(Hive hive, std::string_view key_path,
                                      std::string_view value_name,
                                      std::size_t buffer_bytes) const override {
    return document_->ReadText(hive, key_path, value_name, buffer_bytes);
  }
  bool KeyExists(Hive hive, std::string_view key_path) const override {
    return document_->KeyExists(hive, key_path);
  }
  std::vector<std::string> ListSubkeys(Hive hive, std::string_view key_path) const override {
    return document_->ListSubkeys(hive, key_path);
  }
  std::error_code Apply(const RegistryBatch&) override {
    return std::make_error_code(std::errc::read_only_file_system);
  }
  // Makes a new wrapper around the same document, so the contents match but the pointer differs
  // from this object's.
  std::shared_ptr<const RegistryStore> Snapshot() const override { return SnapshotOf(document_); }

 private:
  // Never changed: documents are replaced whole, so sharing one needs no lock.
  const std::shared_ptr<const RegistryDocument> document_;
};

}  // namespace

std::shared_ptr<const RegistryStore> SnapshotOf(std::shared_ptr<const RegistryDocument> document) {
  return std::make_shared<const RegistrySnapshot>(std::move(document));
}

// `document` must not be null, as it is dereferenced at once.
std::shared_ptr<const RegistryDocument> ReadableOrEmpty(
    std::shared_ptr<const RegistryDocument> document) {
  return document->WellFormed() ? std::move(document) : EmptyRegistry();
}

std::shared_ptr<const RegistryDocument> EmptyRegistry() {
  // Built on the first call, which C++ makes thread-safe; later calls share the same object.
  static const auto empty = std::make_shared<const RegistryDocument>();
  return empty;
}

}  // namespace tessaly::platform
