#pragma once

// The server's own writer of the standard form of the result document: rows and columns from
// the two-dimensional value array that the recordset's GetRows gives.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/database/record_sink.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/pieced_text.h"

namespace tessaly::sql {

// Level-2 report when a field name cannot be read.
inline constexpr std::string_view kVariantToXmlFailureReport = "VariantToXML reports exception";

// One array of records for the writer: `rows` as GetRows gave it (an array of VARIANT values,
// first index the field, second the record, both from 0), and `body`, to which the whole
// `result` element is appended (UTF-8).
struct RowsetHolder {
  automation::Variant rows;
  std::string body;
  // The most bytes `body` may grow to (0: no bound).
  std::size_t max_body_bytes = 0;
};

// The name of field `index` (from 0) of the recordset, UTF-8. Throws when it cannot be read.
using FieldNameReader = std::function<std::string(std::int32_t index)>;

// Appends to `holder.body` the `result` element of the standard form:
//   kSuccessOpen; per record "<row>\r\n", per field a column ("<column name=\"...\">" with the
//   name escaped as attribute text in the first record, "<column>" in every later one), the
//   value's text (AppendVarToStr with `use_cdata`) and "</column>\r\n"; "</row>\r\n"; and
//   kResultClose.
// Field names are read once each, for the first record only. `rows` that are not a
// two-dimensional array of VARIANT values, or hold no record, give kEmptySuccessBody.
//
// When a field name cannot be read, kVariantToXmlFailureReport goes to `diagnostics` at level
// 2 and the element appended is the complete failure element kUnknownErrorBody, so that the
// document stays well-formed. Throws ResultTooLarge as soon as a record takes `body` beyond
// `max_body_bytes` (the body's content is then unspecified), and std::bad_alloc when memory
// for the body runs out.
void VariantToXML(RowsetHolder& holder, const FieldNameReader& field_name, bool use_cdata,
                  const server::Diagnostics& diagnostics);

// The same element written from the records of one recordset handed over in several arrays
// (GetRows with a number of records, called until the end), or one value at a time as a
// RecordSink (Recordset::ReadRecords), so that the values of at most one array are held at a
// time. The text equals VariantToXML's for one array of all the records: names stand in the
// very first record only. The element is appended to `document`, in its pieces.
//
// As a sink: the names are read at the first value. When that fails, the element appended
// so far is replaced by kUnknownErrorBody (after kVariantToXmlFailureReport), failed() turns
// true and every later value is ignored. EndRecord throws ResultTooLarge as Append does.
class StandardFormWriter final : public platform::RecordSink {
 public:
  // Appends kSuccessOpen to `document`, which must outlive the writer, as must `diagnostics`,
  // which receives the failure reports. `max_bytes` bounds the whole document (0: no bound).
  StandardFormWriter(PiecedText& document, FieldNameReader field_name, bool use_cdata,
                     const server::Diagnostics& diagnostics, std::size_t max_bytes = 0);

  // Appends the records of `rows` (a GetRows array; anything else holds no record) and
  // gives their number. Nothing, after kVariantToXmlFailureReport, when a field name cannot
  // be read: the element appended so far is then replaced by kUnknownErrorBody and the writer
  // takes nothing more. Throws ResultTooLarge as soon as a record takes the body beyond
  // `max_bytes`, and std::bad_alloc when memory runs out.
  std::optional<std::int64_t> Append(const automation::Variant& rows);

  void Text(std::string_view text) override;
  void Value(automation::Variant&& value) override;
  void TypedText(platform::ColumnType type, std::string_view text) override;
  void EndRecord() override;

  // The element was replaced by the failure element: the writer takes nothing more.
  bool failed() const { return failed_; }

  // Appends kResultClose, unless the element was replaced by the failure
  // element. Throws ResultTooLarge when that would take the body beyond `max_bytes`.
  void Finish();

 private:
  // The column's start tag for the next value of the record; false when the writer failed.
  bool OpenColumn();
  // Reads the name of `field`; when that fails, Fail and false.
  bool ReadName(std::size_t field);
  // Reports the failure and replaces the element by the failure element.
  void Fail();
  void Value(const automation::VARIANT& value);

  PiecedText& document_;
  const std::size_t element_start_;
  FieldNameReader field_name_;
  const bool use_cdata_;
  const server::Diagnostics& diagnostics_;
  const std::size_t max_bytes_;
  std::vector<std::string> names_;
  bool named_ = false;  // the first record has been written
  bool failed_ = false;
  std::string* piece_ = nullptr;  // the piece the current record goes to; null between records
  std::size_t field_ = 0;         // of the next value within the record
};

}  // namespace tessaly::sql
