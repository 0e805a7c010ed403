#pragma once

// A Database that passes every call to another, except that its recordsets do not describe
// their columns (Recordset::Columns gives nothing): so the writers of Save's forms take Save,
// as they do for a binding without column descriptions. For tests that hold the two ways of
// such a writer against each other.

#include <memory>

#include "platform/database/database.h"

namespace tessaly::platform {

// `inner` must outlive the result.
std::unique_ptr<Database> DatabaseWithoutColumns(Database& inner);

}  // namespace tessaly::platform
