#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"

namespace tessaly::platform {

// Forwards every call to `target`, which must outlive the wrapper. Derive from it and
// override the one call a test breaks or watches. Snapshot is forwarded too: reads through a
// snapshot reach the target's version, not the wrapper's overrides.
class RegistryStoreWrapper : public RegistryStore {
 public:
  explicit RegistryStoreWrapper(RegistryStore& target) : target_(target) {}

  std::optional<std::string> ReadText(Hive hive, std::string_view key_path,
                                      std::string_view value_name,
                                      std::size_t buffer_bytes) const override {
    return target_.ReadText(hive, key_path, value_name, buffer_bytes);
  }
  bool KeyExists(Hive hive, std::string_view key_path) const override {
    return target_.KeyExists(hive, key_path);
  }
  std::vector<std::string> ListSubkeys(Hive hive, std::string_view key_path) const override {
    return target_.ListSubkeys(hive, key_path);
  }
  std::error_code Apply(const RegistryBatch& batch) override { return target_.Apply(batch); }
  std::shared_ptr<const RegistryStore> Snapshot() const override { return target_.Snapshot(); }

  RegistryStore& target() const { return target_; }

 private:
  RegistryStore& target_;
};

}  // namespace tessaly::platform
