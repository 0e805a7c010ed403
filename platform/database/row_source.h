#pragma once

// The records of one executed statement, read forward once: what a driver binding (or the
// fake) hands to CursorRecordset.

#include <vector>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"

namespace tessaly::platform {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The columns of every record, fixed for the source's lifetime.
  virtual const std::vector<ColumnInfo>& columns() const = 0;
  // Reads the next record into `values` (resized to one value per column); false, with
  // `values` unspecified, after the last record. Throws DatabaseError when the read fails.
  virtual bool Next(std::vector<automation::Variant>* values) = 0;
};

}  // namespace tessaly::platform
