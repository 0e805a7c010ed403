#pragma once

#include <memory>

#include "platform/database/driver_catalog.h"

namespace tessaly::platform {

// The catalog of unixODBC's configuration files, read afresh on every call (as the driver
// manager reads them). Safe for concurrent use.
std::unique_ptr<DriverCatalog> NewOdbcDriverCatalog();

}  // namespace tessaly::platform
