#pragma once

// A read-only store that answers from one parsed version of the registry: what
// RegistryStore::Snapshot returns.

#include <memory>

#include "platform/registry/registry_store.h"

namespace tessaly::platform {

class RegistryDocument;

// Answers every read from `document` with the document's own look-up rules; its Apply
// changes nothing and returns std::errc::read_only_file_system.
std::shared_ptr<const RegistryStore> SnapshotOf(std::shared_ptr<const RegistryDocument> document);

// What the stores read from a parsed file: `document` itself when it is well-formed
// (RegistryDocument::WellFormed), otherwise an empty registry, as for a file that cannot be
// read at all.
std::shared_ptr<const RegistryDocument> ReadableOrEmpty(
    std::shared_ptr<const RegistryDocument> document);

// The empty registry that ReadableOrEmpty gives, shared.
std::shared_ptr<const RegistryDocument> EmptyRegistry();

}  // namespace tessaly::platform
