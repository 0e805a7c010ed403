#pragma once

// Test access to a real database through the ODBC binding, in the order the executor uses it,
// with values described as text ("I4:5", "DECIMAL:-1.50", "NULL") for whole-table comparisons.

#include <memory>
#include <string>
#include <vector>

#include "platform/database/database.h"

namespace tessaly::testing {

// "TYPE:value": I2, I4, R4, R8 (shortest text), DECIMAL (exact text), BOOL (true/false),
// DATE (yyyy-mm-dd hh:mm:ss.mmm), BSTR (UTF-8), BYTES (hex), NULL, or the type code.
std::string DescribeValue(const automation::VARIANT& value);

struct QueryResult {
  bool ok = false;
  automation::HRESULT code = 0;     // of the failure
  std::vector<std::string> errors;  // the connection's Errors after a failure (UTF-8)
  std::int32_t state = -1;
  std::vector<std::string> names;
  std::vector<std::vector<std::string>> rows;  // described values, row-major
};

// Opens `connection_string` with both timeouts `timeout_seconds`, runs `sql` and reads every
// row with GetRows.
QueryResult RunQuery(platform::Database& database, const std::string& connection_string,
                     const std::string& sql, std::int32_t timeout_seconds = 15);

// As RunQuery, with the rows read by ReadRecords, two records at a time: a value handed as
// text is described as the VT_BSTR of that text.
QueryResult ReadQuery(platform::Database& database, const std::string& connection_string,
                      const std::string& sql, std::int32_t timeout_seconds = 15);

// Opens and runs `sql` like RunQuery, then Saves the recordset to `path`.
QueryResult SaveQuery(platform::Database& database, const std::string& connection_string,
                      const std::string& sql, const std::string& path);

}  // namespace tessaly::testing
