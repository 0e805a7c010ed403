#pragma once

// The records of one executed statement, read forward once: what a driver binding (or the
// fake) hands to CursorRecordset.

#include <utility>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "platform/database/record_sink.h"

namespace tessaly::platform {

class RowSource {
 public:
  virtual ~RowSource() = default;
  // The columns of every record, fixed for the source's lifetime.
  virtual const std::vector<ColumnInfo>& columns() const = 0;
  // Reads the next record into `values` (resized to one value per column); false, with
  // `values` unspecified, after the last record. Throws DatabaseError when the read fails.
  virtual bool Next(std::vector<automation::Variant>* values) = 0;
  // Reads the next record into `sink` (one value per column, then EndRecord); false, with
  // nothing handed, after the last record. Throws as Next, possibly after some of the
  // record's values were handed. The default hands the VARIANTs of Next.
  virtual bool NextInto(RecordSink& sink) {
    std::vector<automation::Variant> values;
    if (!Next(&values)) return false;
    for (automation::Variant& value : values) sink.Value(std::move(value));
    sink.EndRecord();
    return true;
  }
};

}  // namespace tessaly::platform
