/*
 * Runs one SQL statement through a connection, a command and a recordset, and gives the outcome
 * back as plain text that a test can compare. The three query functions share ReadOpened: it opens
 * the recordset, then passes it to a reader that takes all rows at once, takes them in small
 * batches, or saves them. A DatabaseError becomes data in the QueryResult, and `ok` is set only
 * once the reader has finished. Both row readers produce the same "TYPE:value" form, so their
 * results can be compared with each other.
 */
#include "tests/database/database_client.h"

#include <charconv>
#include <cstdio>

#include "platform/automation/bstr.h"
#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/automation/safe_array.h"
#include "server/sql/persist/persisted_xml.h"
#include "tests/support/driver_library.h"

namespace tessaly::testing {
namespace {

using automation::Variant;

// Being a template keeps a float a float: 0.1f gives "0.1", while widening it to double first
// would give "0.10000000149011612".
template <typename Number>
std::string Shortest(Number value) {
  char buffer[64];
  // to_chars writes no terminating zero, so the string is built from the range up to the returned
  // end.
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
}

std::string Hex(automation::SAFEARRAY* array) {
  // Upper bounds are inclusive, so an empty array that starts at 0 has upper bound -1 and the loop
  // does not run.
  std::int32_t upper = -1;
  automation::SafeArrayGetUBound(array, 1, &upper);
  std::string text;
  for (std::int32_t i = 0; i <= upper; ++i) {
    unsigned char byte = 0;
    automation::SafeArrayGetElement(array, &i, &byte);
    // Two digits and the terminating zero. The zero padding keeps bytes apart: 0x00 0xff gives
    // "00ff".
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

// Keeps the three objects alive while a reader works. Members are destroyed in reverse order, so
// the recordset is let go first and the connection last.
struct Opened {
  std::shared_ptr<platform::Connection> connection;
  std::shared_ptr<platform::Command> command;
  std::shared_ptr<platform::Recordset> recordset;
};

// Runs the executor's sequence; on failure fills `result` with the connection's Errors.
bool Open(platform::Database& database, const std::string& connection_string,
          const std::string& sql, std::int32_t timeout_seconds, Opened* o, QueryResult* result) {
  // An error variant with this code is automation's way of saying that an optional argument was
  // left out.
  const Variant omitted = Variant::Error(automation::DISP_E_PARAMNOTFOUND);
  try {
    o->connection = database.CreateConnection();
    o->connection->SetConnectionString(automation::Utf16FromUtf8(connection_string));
    o->connection->SetDriverLibrary(DriverLibraryOf(connection_string));
    // Both limits are set before Open, because the first one bounds the login itself.
    o->connection->SetConnectionTimeout(timeout_seconds);
    o->connection->SetCommandTimeout(timeout_seconds);
    // User and password stay empty here: the binding refuses them as separate arguments, so they
    // must be part of the connection string.
    o->connection->Open(u"", u"", u"", platform::kConnectUnspecified);
    o->command = database.CreateCommand();
    o->command->SetActiveConnection(o->connection);
    o->command->SetCommandText(automation::Utf16FromUtf8(sql));
    o->recordset = database.CreateRecordset();
    o->recordset->SetSource(o->command);
    // The connection argument is omitted; the recordset gets its connection only through the
    // command set as its source.
    o->recordset->Open(Variant::StringFromUtf8(sql).value(), omitted.value(),
                       platform::kOpenForwardOnly, platform::kLockReadOnly, platform::kCmdText);
    result->state = o->recordset->State();
    // A statement without a result set leaves the recordset closed. Its fields are then not asked
    // for, and `names` stays empty.
    if (result->state == platform::kStateOpen) {
      auto fields = o->recordset->GetFields();
      for (std::int32_t i = 0; i < fields->Count(); ++i) {
        result->names.push_back(automation::Utf8FromUtf16(fields->Item(i)->Name()));
      }
    }
    return true;
  } catch (const platform::DatabaseError& e) {
    result->code = e.code();
    auto errors = o->connection->GetErrors();
    for (std::int32_t i = 0; i < errors->Count(); ++i) {
      result->errors.push_back(automation::Utf8FromUtf16(errors->Item(i)->Description()));
    }
    return false;
  }
}

}  // namespace

// The type is part of the text, so a 16-bit 5 ("I2:5") and a 32-bit 5 ("I4:5") compare as
// different.
std::string DescribeValue(const automation::VARIANT& v) {
  switch (v.vt) {
    case automation::VT_NULL:
      return "NULL";
    case automation::VT_I2:
      return "I2:" + std::to_string(v.iVal);
    case automation::VT_I4:
      return "I4:" + std::to_string(v.lVal);
    case automation::VT_R4:
      return "R4:" + Shortest(v.fltVal);
    case automation::VT_R8:
      return "R8:" + Shortest(v.dblVal);
    case automation::VT_DECIMAL:
      return "DECIMAL:" + automation::DecimalToText(v.decVal);
    case automation::VT_BOOL:
      // Tests for non-zero, since automation's true is -1 and not 1.
      return std::string("BOOL:") + (v.boolVal ? "true" : "false");
    case automation::VT_DATE: {
      automation::SystemTime t;
      if (!automation::SplitOleDate(v.date, &t)) return "DATE:?";
      char text[64];
      std::snprintf(text, sizeof text, "DATE:%04d-%02d-%02d %02d:%02d:%02d.%03d", t.year, t.month,
                    t.day, t.hour, t.minute, t.second, t.milliseconds);
      return text;
    }
    case automation::VT_BSTR:
      return "BSTR:" + automation::Utf8FromBstr(v.bstrVal);
    // VT_ARRAY is a flag added to the element type, so only byte arrays match here.
    case automation::VT_ARRAY | automation::VT_UI1:
      return "BYTES:" + Hex(v.parray);
    default:
      // VT_EMPTY is type 0 and ends here as "VT0", which keeps it distinct from "NULL".
      return "VT" + std::to_string(v.vt);
  }
}

namespace {

// Opens the query, then has `read` take what it gives; a database error on the way ends the
// result with its code.
template <typename Read>
QueryResult ReadOpened(platform::Database& database, const std::string& connection_string,
                       const std::string& sql, std::int32_t timeout_seconds, Read read) {
  QueryResult result;
  Opened o;
  // Open has already filled in the code and the error texts, so the result can go back as it is.
  if (!Open(database, connection_string, sql, timeout_seconds, &o, &result)) return result;
  try {
    read(o, result);
    result.ok = true;
  } catch (const platform::DatabaseError& e) {
    // Only the code is kept for a failure while reading: `errors` stays empty, and rows read
    // before it remain in the result.
    result.code = e.code();
  }
  return result;
}

// Every record of an open recordset, by one GetRows.
void GetAllRows(Opened& o, QueryResult& result) {
  // The state is tested first, so Eof is asked only of an open recordset.
  if (result.state != platform::kStateOpen || o.recordset->Eof()) return;
  const Variant omitted = Variant::Error(automation::DISP_E_PARAMNOTFOUND);
  Variant rows = o.recordset->GetRows(platform::kGetRowsRest, omitted.value(), omitted.value());
  // The first dimension counts fields and the second rows: 2 fields and 3 rows give the bounds 1
  // and 2.
  std::int32_t last_field = -1, last_row = -1;
  automation::SafeArrayGetUBound(rows.value().parray, 1, &last_field);
  automation::SafeArrayGetUBound(rows.value().parray, 2, &last_row);
  for (std::int32_t r = 0; r <= last_row; ++r) {
    std::vector<std::string> row;
    for (std::int32_t f = 0; f <= last_field; ++f) {
      std::int32_t index[2] = {f, r};
      automation::VARIANT value;
      automation::SafeArrayGetElement(rows.value().parray, index, &value);
      // The element arrives as a copy that the caller must release; attaching it to a Variant
      // releases it at the end of each pass.
      Variant owned = Variant::Attach(&value);
      row.push_back(DescribeValue(owned.value()));
    }
    result.rows.push_back(std::move(row));
  }
}

}  // namespace

QueryResult RunQuery(platform::Database& database, const std::string& connection_string,
                     const std::string& sql, std::int32_t timeout_seconds) {
  return ReadOpened(database, connection_string, sql, timeout_seconds, GetAllRows);
}

namespace {

// Describes the values handed to it, row by row.
class DescribingSink final : public platform::RecordSink {
 public:
  // The rows are borrowed and must outlive the sink.
  explicit DescribingSink(std::vector<std::vector<std::string>>* rows) : rows_(rows) {}
  void Text(std::string_view text) override { row_.push_back("BSTR:" + std::string(text)); }
  void Value(Variant&& value) override { row_.push_back(DescribeValue(value.value())); }
  // push_back moves the vector out, which leaves `row_` empty for the next record.
  void EndRecord() override { rows_->push_back(std::move(row_)); }

 private:
  std::vector<std::vector<std::string>>* rows_;
  std::vector<std::string> row_;
};

}  // namespace

QueryResult ReadQuery(platform::Database& database, const std::string& connection_string,
                      const std::string& sql, std::int32_t timeout_seconds) {
  return ReadOpened(database, connection_string, sql, timeout_seconds,
                    [](Opened& o, QueryResult& result) {
                      DescribingSink sink(&result.rows);
                      // Five records take calls of 2, 2 and 1, so a batch may end before it is
                      // full. A closed recordset never enters the loop.
                      while (result.state == platform::kStateOpen && !o.recordset->Eof()) {
                        o.recordset->ReadRecords(2, sink);
                      }
                    });
}

QueryResult SaveQuery(platform::Database& database, const std::string& connection_string,
                      const std::string& sql, const std::string& path) {
  return ReadOpened(database, connection_string, sql, 15, [&path](Opened& o, QueryResult&) {
    sql::PersistedXmlForm form;
    o.recordset->Save(automation::Utf16FromUtf8(path), platform::kPersistXml, form);
  });
}

}  // namespace tessaly::testing
