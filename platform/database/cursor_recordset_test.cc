// A read that fails part-way through the rows: every operation reports it, and nothing taken
// before the failure leaks (run under ASan). Save replaces whatever the file held.

#include "platform/database/cursor_recordset.h"

#include <gtest/gtest.h>

#include "platform/automation/bstr.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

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
    values->assign(1, Variant::StringFromUtf8("a value long enough to be allocated"));
    return true;
  }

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

// The operations that read records: GetRows, Move and Save (into the file at the path given).
using Operation = void (*)(Recordset&, const std::string&);
const Operation kReadingOperations[] = {
    [](Recordset& r, const std::string&) { r.GetRows(kGetRowsRest, Omitted(), Omitted()); },
    [](Recordset& r, const std::string&) { r.Move(5, Omitted()); },
    [](Recordset& r, const std::string& path) {
      r.Save(automation::Utf16FromUtf8(path), kPersistXml);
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

// A file that does not exist, an empty one and one longer than the saved form all end up
// holding exactly the saved form.
TEST(CursorRecordsetTest, SaveReplacesWhatTheFileHeld) {
  testing::TempDir dir;
  const auto save = [](const std::string& path) {
    TestRecordset recordset(3, /*fails=*/false);
    recordset.Open(Omitted(), Omitted(), 0, 1, 1);
    recordset.Save(automation::Utf16FromUtf8(path), kPersistXml);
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
