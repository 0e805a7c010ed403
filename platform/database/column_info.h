#pragma once

// What the database layer knows of one result column: its name and the driver's description
// of its type. The persisted-recordset XML writes its schema from this, and the value
// conversion chooses the VARIANT type by `type`.

#include <cstdint>
#include <string>
#include <utility>

namespace tessaly::platform {

// The column types that the layer tells apart (the ODBC SQL types of the same names).
enum class ColumnType {
  kBit,
  kTinyInt,
  kSmallInt,
  kInteger,
  kBigInt,
  kReal,
  kFloat,
  kDouble,
  kDecimal,
  kNumeric,
  kDate,
  kTime,
  kTimestamp,
  kGuid,
  kBinary,
  kVarBinary,
  kLongVarBinary,
  kChar,
  kWChar,
  kVarChar,
  kWVarChar,
  kLongVarChar,
  kWLongVarChar,
  kOther,  // any other type: carried as text
};

struct ColumnInfo {
  ColumnInfo() = default;
  ColumnInfo(std::u16string name, ColumnType type, std::uint64_t size = 0, std::int16_t scale = 0,
             bool nullable = true)
      : name(std::move(name)), type(type), size(size), scale(scale), nullable(nullable) {}

  std::u16string name;
  ColumnType type = ColumnType::kOther;
  // The column size the driver reports (characters, bytes or digits); 0 when it reports none.
  std::uint64_t size = 0;
  // Digits after the decimal point (decimal, numeric) or of the seconds' fraction (timestamp).
  std::int16_t scale = 0;
  bool nullable = true;
  // An integer column of an unsigned type (MariaDB's INT UNSIGNED).
  bool is_unsigned = false;
  // Where the driver names them; empty otherwise.
  std::u16string base_table;
  std::u16string base_column;
};

}  // namespace tessaly::platform
