#pragma once

// The converted form of the result document written straight from the records, as the own
// writer is written: the same bytes that MSDTDToOurDTD makes of the persisted text that
// PersistRecordsetXml would give for the same records, without that text being written,
// read back and parsed.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/database/column_info.h"
#include "platform/database/database.h"
#include "platform/database/record_sink.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/pieced_text.h"

namespace tessaly::sql {

// Writes the records handed to it into `document` in the converted form: kConvertedProlog,
// kSuccessOpen, one row per record with a named column per non-null value (named by the
// value's persisted attribute name, in ascending byte order of those names, the value's text
// as the persisted form escapes it), then kResultClose; kConvertedEmptySuccessDocument when no
// record came. Throws ResultTooLarge as soon as a record takes the document beyond
// `max_bytes` (0: no bound).
class ConvertedFormWriter final : public platform::RecordSink {
 public:
  ConvertedFormWriter(PiecedText& document, const std::vector<platform::ColumnInfo>& columns,
                      std::size_t max_bytes);

  void Text(std::string_view text) override;
  void Value(automation::Variant&& value) override;
  void TypedText(platform::ColumnType type, std::string_view text) override;
  void EndRecord() override;
  // After the last record.
  void Finish();

 private:
  // Writes the current field's value, if the record has that field: `write(column, out)`
  // appends its text and says whether there is one (not for a null value).
  template <typename Write>
  void WriteValue(Write write);

  PiecedText& document_;
  const std::vector<platform::ColumnInfo> columns_;
  const std::size_t max_bytes_;
  std::vector<std::string> column_opens_;  // `<column name="...">` of each field
  std::vector<std::size_t> order_;         // the fields in the order of their columns
  // The fields come in the order of their columns: each value goes straight into the
  // document. Otherwise a record's values are gathered in `record_` and written at its end.
  bool in_order_ = true;
  std::string record_;
  std::vector<std::pair<std::size_t, std::size_t>> spans_;  // of each field in record_
  std::size_t field_ = 0;                                   // of the next value
  bool row_open_ = false;
  bool any_record_ = false;
};

// The converted form of `recordset`'s records from the current one on. Written by
// ConvertedFormWriter when the recordset describes its columns (Recordset::Columns), else
// MSDTDToOurDTD of PersistRecordsetXml; the two give the same document. A failure to read the
// records gives what a failed Save gives there: kConversionFailureDocument and the level-2
// report kConversionParseFailureReport; a limit of the result (DatabaseError kErrorTimeLimit
// or kErrorResultTooLarge, ResultTooLarge) passes to the caller, as does any other exception.
PiecedText ConvertedForm(const std::shared_ptr<platform::Recordset>& recordset,
                         const server::Diagnostics& diagnostics, std::size_t max_bytes);

}  // namespace tessaly::sql
