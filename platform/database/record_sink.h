#pragma once

// Where a recordset hands records one value at a time as it reads them (Recordset::
// ReadRecords, CursorRecordset's Save): a writer turns each value into its text at once, so
// that no record is gathered and a string the driver gave as text need not become a BSTR
// only to be turned back into UTF-8.

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "platform/database/typed_text.h"

namespace tessaly::platform {

class RecordSink {
 public:
  virtual ~RecordSink() = default;
  // The next value of the record: the string `text` (UTF-8). Exactly what Value would get as
  // a VT_BSTR holding this text: a sink may take either form alike.
  virtual void Text(std::string_view text) = 0;
  // The next value of the record, any type; the sink may take it over.
  virtual void Value(automation::Variant&& value) = 0;
  // The next value of the record: the driver's text of a non-null value of a column of `type`
  // whose values are read as typed text (IsReadAsTypedText). Exactly what Value would get as
  // VariantFromText(type, text): a sink that writes values as text may write this one from
  // its text, without making the VARIANT. By default that VARIANT goes to Value.
  virtual void TypedText(ColumnType type, std::string_view text) {
    Value(VariantFromText(type, text));
  }
  // After the last value of each record.
  virtual void EndRecord() = 0;
  // How many bytes of value data (a text's UTF-8, a binary value's bytes) the sink can still
  // take before the result passes its bound: each such byte takes at least one byte of the
  // document. A reader stops reading a value that is longer and throws DatabaseError
  // kErrorResultTooLarge, so that no more of it is held than the bound leaves. No bound by
  // default.
  virtual std::uint64_t ValueRoom() const { return std::numeric_limits<std::uint64_t>::max(); }
};

// Keeps the values of one record as VARIANTs, texts as VT_BSTR: for callers that hold records.
class RecordVariants final : public RecordSink {
 public:
  // `values` is emptied, then receives the values in order; `room` is the ValueRoom.
  explicit RecordVariants(std::vector<automation::Variant>* values,
                          std::uint64_t room = std::numeric_limits<std::uint64_t>::max())
      : values_(values), room_(room) {
    values_->clear();
  }
  void Text(std::string_view text) override {
    values_->push_back(automation::Variant::StringFromUtf8(text));
  }
  void Value(automation::Variant&& value) override { values_->push_back(std::move(value)); }
  void EndRecord() override {}
  std::uint64_t ValueRoom() const override { return room_; }

 private:
  std::vector<automation::Variant>* values_;
  const std::uint64_t room_;
};

}  // namespace tessaly::platform
