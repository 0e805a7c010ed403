/*
 * Writes records as the rows and columns of a result element, appended in place to a document held
 * in pieces. Values arrive either as a whole array through Append or one at a time through the
 * sink methods, and both routes meet in OpenColumn, which supplies the start tag or refuses the
 * value. EndRecord closes the row, turns the names off and checks the size; Finish comes last and
 * closes the element. A failed name read cuts the document back to where the element began, and
 * later calls then write nothing.
 */
#include "server/sql/writer/variant_to_xml.h"

#include <algorithm>
#include <vector>

#include "platform/automation/safe_array.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/result_document.h"
#include "server/sql/value/var_to_str.h"

namespace tessaly::sql {
namespace {

using automation::SAFEARRAY;
using automation::VARIANT;

// The element storage of a locked array, unlocked again on every path.
class AccessedData {
 public:
  explicit AccessedData(SAFEARRAY* array)
      : array_(array),
        locked_(automation::Succeeded(automation::SafeArrayAccessData(array, &data_))) {
    if (!locked_) data_ = nullptr;
  }
  // Unlocked by whether the lock was taken: an array without elements may have no storage.
  ~AccessedData() {
    if (locked_) automation::SafeArrayUnaccessData(array_);
  }
  AccessedData(const AccessedData&) = delete;
  AccessedData& operator=(const AccessedData&) = delete;

  const VARIANT* values() const { return static_cast<const VARIANT*>(data_); }

 private:
  SAFEARRAY* array_;
  // Must stay declared before locked_: members are initialised in declaration order, and the lock
  // call in the initialiser of locked_ writes this pointer, which a later nullptr initialiser
  // would wipe.
  void* data_ = nullptr;
  bool locked_;
};

// The number of indices of dimension `dimension` (1-based), or -1 when its bounds cannot be
// read.
std::int64_t Extent(SAFEARRAY* array, std::uint32_t dimension) {
  std::int32_t lower = 0, upper = 0;
  if (automation::Failed(automation::SafeArrayGetLBound(array, dimension, &lower)) ||
      automation::Failed(automation::SafeArrayGetUBound(array, dimension, &upper))) {
    return -1;
  }
  // Widened before the subtraction so that extreme bounds cannot overflow 32 bits. Bounds 0 and 4
  // give 5; an empty dimension with bounds 0 and -1 gives 0.
  return std::int64_t{upper} - lower + 1;
}

}  // namespace

StandardFormWriter::StandardFormWriter(PiecedText& document, FieldNameReader field_name,
                                       bool use_cdata, const server::Diagnostics& diagnostics,
                                       std::size_t max_bytes)
    : document_(document),
      element_start_(document.size()),
      field_name_(std::move(field_name)),
      use_cdata_(use_cdata),
      diagnostics_(diagnostics),
      max_bytes_(max_bytes) {
  // element_start_ was taken before this append, so truncating to it removes the opening tag too
  // but keeps what the caller had already written.
  document_.Append(kSuccessOpen);
}

void StandardFormWriter::Fail() {
  diagnostics_.LogDiagnostic(kVariantToXmlFailureReport, server::kLevelWarning);
  // Dropped before the cut, because it points at text of the element being removed.
  piece_ = nullptr;
  document_.Truncate(element_start_);
  document_.Append(kUnknownErrorBody);
  failed_ = true;
}

bool StandardFormWriter::ReadName(std::size_t field) {
  try {
    names_.push_back(field_name_(static_cast<std::int32_t>(field)));
    return true;
  } catch (...) {
    Fail();
    return false;
  }
}

bool StandardFormWriter::OpenColumn() {
  if (failed_) return false;
  // Names are read as the first record's values arrive: a sink learns the number of fields
  // only at the record's end.
  if (!named_ && field_ == names_.size() && !ReadName(field_)) return false;
  // First value of a record: the piece chosen here serves the whole record, since piece_ is kept
  // until EndRecord.
  if (piece_ == nullptr) {
    piece_ = &document_.Tail();
    piece_->append(kRowOpen);
  }
  if (named_) {
    piece_->append(kColumnOpen);
  } else {
    AppendNamedColumnOpen(*piece_, names_[field_]);
  }
  ++field_;
  return true;
}

void StandardFormWriter::Text(std::string_view text) {
  if (!OpenColumn()) return;
  AppendTextToStr(*piece_, text, use_cdata_, diagnostics_);
  piece_->append(kColumnClose);
}

// Joins the path that Append takes for array elements, so both routes write a value alike.
void StandardFormWriter::Value(automation::Variant&& value) { Value(value.value()); }

void StandardFormWriter::TypedText(platform::ColumnType type, std::string_view text) {
  if (!OpenColumn()) return;
  AppendTypedTextToStr(*piece_, type, text, use_cdata_, diagnostics_);
  piece_->append(kColumnClose);
}

void StandardFormWriter::Value(const VARIANT& value) {
  if (!OpenColumn()) return;
  AppendVarToStr(*piece_, value, use_cdata_, diagnostics_);
  piece_->append(kColumnClose);
}

void StandardFormWriter::EndRecord() {
  if (failed_) return;
  if (piece_ == nullptr) {  // a record without fields
    piece_ = &document_.Tail();
    piece_->append(kRowOpen);
  }
  piece_->append(kRowClose);
  piece_ = nullptr;
  field_ = 0;
  named_ = true;
  // Checked after the row is closed, so the document already holds the record that broke the
  // bound. An exact fit passes.
  if (max_bytes_ != 0 && document_.size() > max_bytes_) throw ResultTooLarge();
}

std::optional<std::int64_t> StandardFormWriter::Append(const automation::Variant& holder_rows) {
  if (failed_) return std::nullopt;
  const VARIANT& rows = holder_rows.value();
  if (rows.vt != (automation::VT_ARRAY | automation::VT_VARIANT) || rows.parray == nullptr ||
      automation::SafeArrayGetDim(rows.parray) != 2) {
    return 0;
  }
  const std::int64_t record_count = Extent(rows.parray, 2);
  const std::int64_t field_count = Extent(rows.parray, 1);
  AccessedData data(rows.parray);
  // Records without fields are let through and become empty rows, so a null element pointer
  // matters only when there are fields to read.
  if (record_count <= 0 || field_count < 0 || (field_count > 0 && data.values() == nullptr)) {
    return 0;
  }
  // Every name is read before any value is written.
  if (!named_) {
    names_.reserve(static_cast<std::size_t>(field_count));
    for (std::size_t f = names_.size(); f < static_cast<std::size_t>(field_count); ++f) {
      if (!ReadName(f)) return std::nullopt;
    }
  }

  // Elements lie field by field within each record: (f, r) is at r * field_count + f.
  const VARIANT* value = data.values();
  // One pointer stepping by one visits the elements in output order: with two fields, record 1
  // starts at element 2.
  for (std::int64_t r = 0; r < record_count; ++r) {
    for (std::int64_t f = 0; f < field_count; ++f, ++value) Value(*value);
    EndRecord();
  }
  return record_count;
}

void StandardFormWriter::Finish() {
  if (failed_) return;
  if (max_bytes_ != 0 && document_.size() + kResultClose.size() > max_bytes_) {
    throw ResultTooLarge();
  }
  document_.Append(kResultClose);
}

void VariantToXML(RowsetHolder& holder, const FieldNameReader& field_name, bool use_cdata,
                  const server::Diagnostics& diagnostics) {
  PiecedText document(std::move(holder.body));
  StandardFormWriter writer(document, field_name, use_cdata, diagnostics, holder.max_body_bytes);
  // Tests whether there is a result, not its number: 0 records still need the closing tag, while
  // nullopt means the failure element is already complete.
  if (writer.Append(holder.rows)) writer.Finish();
  holder.body = document.Join();
}

}  // namespace tessaly::sql
