#pragma once

// The part of a Recordset that is the same for every binding: once a subclass has run the
// statement and handed over its RowSource (or said it produced no rows), this class answers
// State, EOF, Move, GetRows, ReadRecords, Fields and Save from the source, one record held at a
// time.

#include <memory>
#include <vector>

#include "platform/database/database.h"
#include "platform/database/row_source.h"

namespace tessaly::platform {

class CursorRecordset : public Recordset {
 public:
  CursorRecordset();
  ~CursorRecordset() override;

  std::int32_t State() override;
  bool Eof() override;
  void Move(std::int32_t num_records, const VARIANT& start) override;
  Variant GetRows(std::int32_t rows, const VARIANT& start, const VARIANT& fields) override;
  std::int64_t ReadRecords(std::int32_t rows, RecordSink& sink) override;
  std::shared_ptr<Fields> GetFields() override;
  std::optional<std::vector<ColumnInfo>> Columns() override;
  void Save(std::u16string_view file_name, std::int32_t persist_format, SaveForm& form) override;
  void SetMaxValueBytes(std::uint64_t bytes) override;

  struct Cursor;

 protected:
  // Called by the subclass's Open once the statement ran: reads the first record. With a
  // null source the statement produced no set of rows and the recordset stays closed.
  // Throws DatabaseError when it is already open or the first read fails.
  void Begin(std::unique_ptr<RowSource> source);
  bool is_open() const;

 private:
  std::shared_ptr<Cursor> cursor_;
};

}  // namespace tessaly::platform
