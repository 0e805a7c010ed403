/*
 * Gives hives their names and turns the builder calls of a batch into an ordered list of change
 * records. Records are appended as given, without checks or merging, so bad paths and duplicates
 * stay in the list until a store applies it. The builders return the batch itself, which lets
 * calls be chained.
 */
#include "platform/registry/registry_store.h"

#include <utility>

namespace tessaly::platform {

std::string_view HiveName(Hive hive) {
  switch (hive) {
    case Hive::HKEY_LOCAL_MACHINE:
      return "HKEY_LOCAL_MACHINE";
    case Hive::HKEY_CLASSES_ROOT:
      return "HKEY_CLASSES_ROOT";
  }
  // Reached only when `hive` holds a value outside the enumeration.
  return "";
}

RegistryBatch& RegistryBatch::SetString(Hive hive, std::string key_path, std::string value_name,
                                        std::string text) {
  changes_.push_back({RegistryChange::Kind::kSetString, hive, std::move(key_path),
                      std::move(value_name), std::move(text)});
  return *this;
}

// Queues an ordinary kSetString record, so default values need no change kind of their own.
RegistryBatch& RegistryBatch::SetDefault(Hive hive, std::string key_path, std::string text) {
  return SetString(hive, std::move(key_path), "", std::move(text));
}

RegistryBatch& RegistryBatch::CreateKey(Hive hive, std::string key_path) {
  changes_.push_back({RegistryChange::Kind::kCreateKey, hive, std::move(key_path), "", ""});
  return *this;
}

RegistryBatch& RegistryBatch::DeleteValue(Hive hive, std::string key_path, std::string value_name) {
  changes_.push_back(
      {RegistryChange::Kind::kDeleteValue, hive, std::move(key_path), std::move(value_name), ""});
  return *this;
}

RegistryBatch& RegistryBatch::DeleteKey(Hive hive, std::string key_path) {
  changes_.push_back({RegistryChange::Kind::kDeleteKey, hive, std::move(key_path), "", ""});
  return *this;
}

}  // namespace tessaly::platform
