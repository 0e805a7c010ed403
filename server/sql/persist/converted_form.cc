/*
 * Writes the converted result document straight from a recordset's values, or converts the
 * persisted XML when the recordset gives no column descriptions. ConvertedForm hands a writer to
 * ReadRecords; values arrive field by field, EndRecord closes a row and resets the per-record
 * state, and Finish must come last to close the document. Columns have to appear in ascending byte
 * order of name, so values go directly into the document when the fields already have that order
 * and through a buffer otherwise.
 */
#include "server/sql/persist/converted_form.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "platform/automation/hresult.h"
#include "server/sql/document/result_document.h"
#include "server/sql/persist/msdtd_to_our_dtd.h"
#include "server/sql/persist/persist_recordset_xml.h"
#include "server/sql/persist/persisted_xml.h"

namespace tessaly::sql {

using platform::ColumnInfo;

// Marks a field without output. Offset 0 cannot serve, as it is where a record's first value
// starts.
constexpr std::size_t kNullSpan = static_cast<std::size_t>(-1);

ConvertedFormWriter::ConvertedFormWriter(PiecedText& document,
                                         const std::vector<ColumnInfo>& columns,
                                         std::size_t max_bytes)
    : document_(document), columns_(columns), max_bytes_(max_bytes) {
  const std::vector<std::string> names = PersistedAttributeNames(columns_);
  for (const std::string& name : names) {
    std::string open;
    AppendNamedColumnOpen(open, name);
    column_opens_.push_back(std::move(open));
  }
  // The parsed rows give their attributes in ascending byte order of name.
  order_.resize(names.size());
  std::iota(order_.begin(), order_.end(), std::size_t{0});
  // For the names {name, id} this gives order_ = {1, 0} and in_order_ = false. Equal names keep
  // their field order.
  std::stable_sort(order_.begin(), order_.end(),
                   [&](std::size_t a, std::size_t b) { return names[a] < names[b]; });
  in_order_ = std::is_sorted(names.begin(), names.end());
  spans_.assign(names.size(), {kNullSpan, 0});
  document_ = PiecedText(kConvertedProlog);
  document_.Append(kSuccessOpen);
}

// Passes one value to `write`, which returns false when the field is to have no column.
template <typename Write>
void ConvertedFormWriter::WriteValue(Write write) {
  // Values beyond the described columns are ignored.
  if (field_ >= columns_.size()) return;
  const ColumnInfo& column = columns_[field_];
  if (in_order_) {
    std::string& out = document_.Tail();
    // Taken before the row is opened, so that the resize below also removes a row opening added
    // for a value that is then left out. row_open_ stays false and the next value opens the row
    // again.
    const std::size_t before = out.size();
    if (!row_open_) out.append(kRowOpen);
    out.append(column_opens_[field_]);
    if (write(column, &out)) {
      out.append(kColumnClose);
      row_open_ = true;
    } else {
      out.resize(before);
    }
  } else {
    const std::size_t before = record_.size();
    spans_[field_] = write(column, &record_) ? std::pair{before, record_.size() - before}
                                             : std::pair{kNullSpan, std::size_t{0}};
  }
  // Advances for left-out values too, or the following ones would get the wrong column.
  ++field_;
}

void ConvertedFormWriter::Text(std::string_view text) {
  WriteValue([&](const ColumnInfo& column, std::string* out) {
    return AppendPersistedText(column, text, out);
  });
}

void ConvertedFormWriter::Value(automation::Variant&& value) {
  WriteValue([&](const ColumnInfo& column, std::string* out) {
    return AppendPersistedValue(column, value.value(), out);
  });
}

void ConvertedFormWriter::TypedText(platform::ColumnType type, std::string_view text) {
  WriteValue([&](const ColumnInfo& column, std::string* out) {
    return AppendPersistedTypedText(column, type, text, out);
  });
}

void ConvertedFormWriter::EndRecord() {
  std::string& out = document_.Tail();
  if (in_order_) {
    // A record whose fields were all left out still gives an empty row.
    if (!row_open_) out.append(kRowOpen);
  } else {
    out.append(kRowOpen);
    // With record_ = "Ann1", spans {0, 3} and {3, 1} and order {1, 0}, the id 1 is written before
    // Ann.
    for (const std::size_t field : order_) {
      const auto [at, size] = spans_[field];
      if (at == kNullSpan) continue;
      out.append(column_opens_[field]);
      out.append(record_, at, size);
      out.append(kColumnClose);
    }
    record_.clear();
    spans_.assign(spans_.size(), {kNullSpan, 0});
  }
  out.append(kRowClose);
  row_open_ = false;
  field_ = 0;
  any_record_ = true;
  // Counts the closing tag still to come, so a finished document of exactly max_bytes_ passes.
  if (max_bytes_ != 0 && document_.size() + kResultClose.size() > max_bytes_) {
    throw ResultTooLarge();
  }
}

void ConvertedFormWriter::Finish() {
  if (!any_record_) {
    document_ = PiecedText(kConvertedEmptySuccessDocument);
    return;
  }
  document_.Append(kResultClose);
}

PiecedText ConvertedForm(const std::shared_ptr<platform::Recordset>& recordset,
                         const server::Diagnostics& diagnostics, std::size_t max_bytes) {
  if (recordset == nullptr) {
    throw platform::DatabaseError(automation::E_POINTER, "ConvertedForm: no recordset");
  }
  const std::optional<std::vector<ColumnInfo>> columns = recordset->Columns();
  if (!columns) return MSDTDToOurDTD(PersistRecordsetXml(recordset), diagnostics, max_bytes);
  PiecedText document;
  try {
    ConvertedFormWriter writer(document, *columns, max_bytes);
    recordset->ReadRecords(platform::kGetRowsRest, writer);
    writer.Finish();
  } catch (const platform::DatabaseError& error) {
    // These two go on to ExecuteSQL, which makes its own failure text from them.
    if (error.code() == platform::kErrorTimeLimit ||
        error.code() == platform::kErrorResultTooLarge) {
      throw;
    }
    // Where Save fails, its message becomes the persisted text, which parses into no element.
    diagnostics.LogDiagnostic(kConversionParseFailureReport, server::kLevelWarning);
    // Rows written before the error are dropped with `document`.
    return PiecedText(kConversionFailureDocument);
  }
  return document;
}

}  // namespace tessaly::sql
