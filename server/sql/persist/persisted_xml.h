#pragma once

// The persisted-recordset XML, the form in which Recordset::Save writes: a rowset schema (one
// attribute type per field) and a data element with one z:row element per record, each non-null
// value an attribute. The writer is fed the schema once and then one record at a time, so that a
// saved recordset is never held in memory as a whole.
//
// Field names that are not plain XML names (an ASCII letter, then ASCII letters, digits or
// "_"), or that an earlier field already uses (ignoring case), are replaced by "c" + the
// 0-based field position, with "_2", "_3", ... added while that is taken; the real name is
// kept in rs:name. Texts are escaped: & < > ' " as entities, TAB CR LF and every other
// character below 0x20 as character references.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "platform/database/database.h"
#include "platform/database/record_sink.h"

namespace tessaly::sql {

using platform::ColumnInfo;
using platform::ColumnType;
using platform::RecordSink;

// The attribute name of each field, in field order (see above).
std::vector<std::string> PersistedAttributeNames(const std::vector<ColumnInfo>& columns);

// The attribute text of one value of `column`, unescaped; nullopt for a null value (no
// attribute is written). Integers and decimals in plain decimal (decimals with at least the
// column's scale digits), booleans True/False, floating values in the shortest text that
// reads back the same, timestamps yyyy-mm-ddThh:mm:ss[.fraction], dates yyyy-mm-dd, times
// hh:mm:ss[.fraction] (fractions without trailing zeros), bytes as lower-case hexadecimal,
// text as it is.
std::optional<std::string> PersistedValueText(const ColumnInfo& column,
                                              const automation::VARIANT& value);

// Appends `text` (UTF-8) escaped for a single-quoted attribute value: the five markup
// characters as entities, and every character that XML does not allow (below U+0020, U+FFFE,
// U+FFFF) and tab, carriage return and line feed as character references, so that a reader
// that resolves references gets each back.
void AppendPersistedEscaped(std::string_view text, std::string* out);

// Append the attribute text of one value of `column`, escaped as a z:row holds it, to `out`,
// and say whether there is one: false, with nothing appended, for a null value. One for each
// way a RecordSink is handed a value (Text, Value, TypedText), so that every writer of the
// persisted values, the rows of Save's form and the converted form written from the records,
// writes each value alike.
bool AppendPersistedText(const ColumnInfo& column, std::string_view text, std::string* out);
bool AppendPersistedValue(const ColumnInfo& column, const automation::VARIANT& value,
                          std::string* out);
bool AppendPersistedTypedText(const ColumnInfo& column, ColumnType type, std::string_view text,
                              std::string* out);

class PersistedXmlWriter {
 public:
  // Appends each record handed to it as one z:row element to `out`; values beyond the
  // columns are ignored. Must not outlive its writer.
  class RowSink final : public RecordSink {
   public:
    void Text(std::string_view text) override;
    void Value(automation::Variant&& value) override;
    // Written from the text where its form gives what its VARIANT gives (plain integers,
    // decimals and doubles, dates and times), otherwise as that VARIANT.
    void TypedText(ColumnType type, std::string_view text) override;
    void EndRecord() override;

   private:
    friend class PersistedXmlWriter;
    RowSink(const PersistedXmlWriter& writer, std::string* out) : writer_(writer), out_(out) {}
    // Writes the current field's attribute, if the record has that field: the row's start tag
    // before its first one, the attribute's opening, then `write(column)`, which appends the
    // value's text and says whether there is one. With one the attribute is closed; without
    // one (a null value) nothing stays written. Then the next field comes.
    template <typename Write>
    void WriteAttribute(Write write);
    void Append(const automation::VARIANT& value);

    const PersistedXmlWriter& writer_;
    std::string* out_;
    std::size_t field_ = 0;  // of the next value
    bool any_ = false;       // the row has an attribute
  };

  explicit PersistedXmlWriter(std::vector<ColumnInfo> columns);

  // Everything before the first record: the root element, the schema and "<rs:data>".
  std::string Head() const;
  // Appends one record; `values` holds one value per column.
  void AppendRow(const std::vector<automation::Variant>& values, std::string* out) const;
  // A sink that appends the records handed to it to `out`, as AppendRow does.
  RowSink Rows(std::string* out) const;
  // Everything after the last record.
  static std::string_view Tail();

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<std::string> attribute_names_;
  // " name='" of each field: what a row writes before each value, in one piece.
  std::vector<std::string> attribute_openings_;
};

// Recordset::Save's form for the persisted-recordset XML (kPersistXml). One Save at a time.
class PersistedXmlForm final : public platform::SaveForm {
 public:
  RecordSink& Begin(const std::vector<ColumnInfo>& columns, std::string* out) override;
  void End(std::string* out) override;

 private:
  std::optional<PersistedXmlWriter> writer_;
  std::optional<PersistedXmlWriter::RowSink> rows_;
};

}  // namespace tessaly::sql
