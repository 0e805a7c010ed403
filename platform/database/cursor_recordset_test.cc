// A read that fails part-way through the rows: every operation reports it, and nothing taken
// before the failure leaks (run under ASan). Save replaces whatever the file held.

#include "platform/database/cursor_recordset.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/automation/bstr.h"
#include "server/sql/persist/persisted_xml.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

// Saves in the persisted-recordset XML's form.
void SaveXml(Recordset& recordset, std::u16string_view file_name, std::int32_t persist_format) {
  sql::PersistedXmlForm form;
  recordset.Save(file_name, persist_format, form);
}

// Gives `good_rows` rows of one text column, then fails or, with `fails` false, ends.
class FailingRowSource : public RowSource {
 public:
  FailingRowSource(int good_rows, bool fails) : good_rows_(good_rows), fails_(fails) {}
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  bool Next(std::vector<Variant>* values) override {
    if (read_++ == good_rows_) {
      if (!fails_) return false;
      throw DatabaseError(automation::E_FAIL, "the fetch failed");
    }
    values->assign(1, Variant::StringFromUtf8(kValue));
    return true;
  }
  // The same records, the text handed without a BSTR as the ODBC binding hands ASCII text.
  bool NextInto(RecordSink& sink) override {
    std::vector<Variant> values;
    if (!Next(&values)) return false;
    sink.Text(kValue);
    sink.EndRecord();
    return true;
  }

  static constexpr std::string_view kValue = "a value long enough to be allocated";

 private:
  std::vector<ColumnInfo> columns_ = {ColumnInfo(u"t", ColumnType::kVarChar)};
  int good_rows_;
  bool fails_;
  int read_ = 0;
};

class TestRecordset : public CursorRecordset {
 public:
  explicit TestRecordset(int good_rows, bool fails = true) : good_rows_(good_rows), fails_(fails) {}
  void SetSource(std::shared_ptr<Command>) override {}
  void Open(const VARIANT&, const VARIANT&, std::int32_t, std::int32_t, std::int32_t) override {
    Begin(std::make_unique<FailingRowSource>(good_rows_, fails_));
  }

 private:
  int good_rows_;
  bool fails_;
};

const VARIANT& Omitted() {
  static const Variant omitted = Variant::Error(automation::DISP_E_PARAMNOTFOUND);
  return omitted.value();
}

// Keeps the records handed to it as texts, a VARIANT by its type code.
class RecordList final : public RecordSink {
 public:
  void Text(std::string_view text) override { record_.emplace_back(text); }
  void Value(Variant&& value) override {
    record_.push_back(value.vt() == automation::VT_BSTR
                          ? automation::Utf8FromBstr(value.value().bstrVal)
                          : "vt " + std::to_string(value.vt()));
  }
  void EndRecord() override { records.push_back(std::move(record_)); }

  std::vector<std::vector<std::string>> records;

 private:
  std::vector<std::string> record_;
};

// The operations that read records: GetRows, ReadRecords, Move and Save (into the file at the
// path given).
using Operation = void (*)(Recordset&, const std::string&);
const Operation kReadingOperations[] = {
    [](Recordset& r, const std::string&) { r.GetRows(kGetRowsRest, Omitted(), Omitted()); },
    [](Recordset& r, const std::string&) {
      RecordList records;
      r.ReadRecords(kGetRowsRest, records);
    },
    [](Recordset& r, const std::string&) { r.Move(5, Omitted()); },
    [](Recordset& r, const std::string& path) {
      SaveXml(r, automation::Utf16FromUtf8(path), kPersistXml);
    },
};

TEST(CursorRecordsetTest, FailedFirstReadLeavesTheRecordsetClosed) {
  TestRecordset recordset(0);
  EXPECT_THROW(recordset.Open(Omitted(), Omitted(), 0, 1, 1), DatabaseError);
  EXPECT_EQ(recordset.State(), kStateClosed);
}

TEST(CursorRecordsetTest, FailureAfterSomeRowsReachesTheCaller) {
  testing::TempDir dir;
  for (Operation operation : kReadingOperations) {
    TestRecordset recordset(3);
    recordset.Open(Omitted(), Omitted(), 0, 1, 1);
    EXPECT_THROW(operation(recordset, dir.File("saved")), DatabaseError);
  }
}

// Reading stops at the record whose values take the total beyond the bound, in every
// operation that reads; values up to the bound are read as usual.
TEST(CursorRecordsetTest, ValuesBeyondTheBoundStopTheRead) {
  testing::TempDir dir;
  constexpr std::uint64_t kThreeValues = 3 * 35;  // three texts of 35 characters
  for (Operation operation : kReadingOperations) {
    TestRecordset fits(3, /*fails=*/false);
    fits.SetMaxValueBytes(kThreeValues);
    fits.Open(Omitted(), Omitted(), 0, 1, 1);
    EXPECT_NO_THROW(operation(fits, dir.File("saved")));

    TestRecordset beyond(3, /*fails=*/false);
    beyond.SetMaxValueBytes(kThreeValues - 1);
    beyond.Open(Omitted(), Omitted(), 0, 1, 1);
    try {
      operation(beyond, dir.File("saved"));
      ADD_FAILURE() << "read beyond the bound";
    } catch (const DatabaseError& error) {
      EXPECT_EQ(error.code(), kErrorResultTooLarge);
    }
  }
}

// ReadRecords hands the current record and the following ones up to the number asked for,
// then stands on the next record; the records are those GetRows gives.
TEST(CursorRecordsetTest, ReadRecordsHandsRecordsInBatches) {
  TestRecordset recordset(3, /*fails=*/false);
  recordset.Open(Omitted(), Omitted(), 0, 1, 1);
  RecordList first;
  EXPECT_EQ(recordset.ReadRecords(2, first), 2);
  EXPECT_FALSE(recordset.Eof());
  RecordList rest;
  EXPECT_EQ(recordset.ReadRecords(kGetRowsRest, rest), 1);
  EXPECT_TRUE(recordset.Eof());
  const std::vector<std::string> record{std::string(FailingRowSource::kValue)};
  EXPECT_EQ(first.records, (std::vector<std::vector<std::string>>{record, record}));
  EXPECT_EQ(rest.records, (std::vector<std::vector<std::string>>{record}));
  EXPECT_THROW(recordset.ReadRecords(1, rest), DatabaseError);  // no current record

  TestRecordset fresh(3, /*fails=*/false);
  fresh.Open(Omitted(), Omitted(), 0, 1, 1);
  EXPECT_THROW(fresh.ReadRecords(0, rest), DatabaseError);
  EXPECT_FALSE(fresh.Eof());
}

// A file that does not exist, an empty one and one longer than the saved form all end up
// holding exactly the saved form.
TEST(CursorRecordsetTest, SaveReplacesWhatTheFileHeld) {
  testing::TempDir dir;
  const auto save = [](const std::string& path) {
    TestRecordset recordset(3, /*fails=*/false);
    recordset.Open(Omitted(), Omitted(), 0, 1, 1);
    SaveXml(recordset, automation::Utf16FromUtf8(path), kPersistXml);
    return testing::ReadFile(path);
  };
  const std::string saved = save(dir.File("fresh"));
  ASSERT_NE(saved.find("a value long enough"), std::string::npos);
  for (const std::string& held : {std::string(), std::string(3 * saved.size(), 'x')}) {
    const std::string path = dir.File("held");
    testing::WriteFile(path, held);
    EXPECT_EQ(save(path), saved) << "the file held " << held.size() << " bytes";
  }
}

}  // namespace
}  // namespace tessaly::platform
