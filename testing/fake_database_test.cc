// The fake plays its script through the recordset logic that every binding shares, so these
// cases also pin State, EOF, Move, GetRows, Fields and Save.

#include "testing/fake_database.h"

#include <gtest/gtest.h>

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

using automation::Variant;

Variant Omitted() { return Variant::Error(automation::DISP_E_PARAMNOTFOUND); }

FakeScript TwoByThree() {
  FakeScript script;
  script.columns = {{u"id", ColumnType::kInteger}, {u"name", ColumnType::kVarChar, 10}};
  script.rows = {{Variant::I4(1), Variant::StringFromUtf8("a")},
                 {Variant::I4(2), Variant::Null()},
                 {Variant::I4(3), Variant::StringFromUtf8("c")}};
  return script;
}

// The executor's sequence up to an open recordset; it stops at an object that cannot be made.
struct Opened {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Command> command;
  std::shared_ptr<Recordset> recordset;
};

Opened OpenAll(FakeDatabase& db) {
  Opened o;
  o.connection = db.CreateConnection();
  if (!o.connection) return o;
  o.connection->SetConnectionString(u"DSN=x");
  o.connection->SetConnectionTimeout(15);
  o.connection->SetCommandTimeout(15);
  o.connection->Open(u"", u"", u"", kConnectUnspecified);
  o.command = db.CreateCommand();
  if (!o.command) return o;
  o.command->SetActiveConnection(o.connection);
  o.command->SetCommandText(u"select 1");
  o.recordset = db.CreateRecordset();
  if (!o.recordset) return o;
  o.recordset->SetSource(o.command);
  o.recordset->Open(Variant::String(u"select 1").value(), Omitted().value(), kOpenForwardOnly,
                    kLockReadOnly, kCmdText);
  return o;
}

std::string ElementText(automation::SAFEARRAY* array, std::int32_t field, std::int32_t row) {
  std::int32_t index[2] = {field, row};
  automation::VARIANT v;
  EXPECT_EQ(automation::SafeArrayGetElement(array, index, &v), automation::S_OK);
  Variant owned = Variant::Attach(&v);
  if (owned.vt() == automation::VT_NULL) return "null";
  if (owned.vt() == automation::VT_I4) return std::to_string(owned.value().lVal);
  return automation::Utf8FromBstr(owned.value().bstrVal);
}

TEST(FakeDatabaseTest, PlaysRowsAndRecordsWhatWasAsked) {
  FakeDatabase db(TwoByThree());
  {
    Opened o = OpenAll(db);
    EXPECT_EQ(o.recordset->State(), kStateOpen);
    EXPECT_FALSE(o.recordset->Eof());
    o.recordset->Move(0, Omitted().value());
    auto fields = o.recordset->GetFields();
    ASSERT_EQ(fields->Count(), 2);
    EXPECT_EQ(fields->Item(1)->Name(), u"name");
    EXPECT_EQ(fields->Item(0)->Value().value().lVal, 1);

    Variant rows = o.recordset->GetRows(kGetRowsRest, Omitted().value(), Omitted().value());
    ASSERT_EQ(rows.vt(), automation::VT_ARRAY | automation::VT_VARIANT);
    automation::SAFEARRAY* array = rows.value().parray;
    std::int32_t fields_upper = -2, rows_upper = -2;
    automation::SafeArrayGetUBound(array, 1, &fields_upper);
    automation::SafeArrayGetUBound(array, 2, &rows_upper);
    EXPECT_EQ(fields_upper, 1);
    EXPECT_EQ(rows_upper, 2);
    EXPECT_EQ(ElementText(array, 0, 2), "3");
    EXPECT_EQ(ElementText(array, 1, 0), "a");
    EXPECT_EQ(ElementText(array, 1, 1), "null");
    EXPECT_TRUE(o.recordset->Eof());
    EXPECT_THROW(fields->Item(0)->Value(), DatabaseError);
    EXPECT_GT(db.live_objects(), 0);
  }
  EXPECT_EQ(db.live_objects(), 0);
  const FakeLog& log = db.log();
  EXPECT_EQ(log.connection_string, u"DSN=x");
  EXPECT_EQ(log.connection_timeout, 15);
  EXPECT_EQ(log.command_timeout, 15);
  EXPECT_EQ(log.open_arguments, (std::vector<std::u16string>{u"", u"", u""}));
  EXPECT_EQ(log.open_options, kConnectUnspecified);
  EXPECT_EQ(log.command_text, u"select 1");
  EXPECT_EQ(log.recordset_open_active_connection_type, automation::VT_ERROR);
  EXPECT_EQ(log.recordset_open_arguments, (std::vector<std::int32_t>{0, 1, 1}));
  EXPECT_EQ(log.calls.front(), "Create Connection");
  // Released as Opened's members go: recordset, command, then connection.
  EXPECT_EQ(log.calls.back(), "~Connection");
}

TEST(FakeDatabaseTest, MoveAndGetRowsWalkForwardOnly) {
  FakeDatabase db(TwoByThree());
  Opened o = OpenAll(db);
  Variant first = o.recordset->GetRows(1, Omitted().value(), Omitted().value());
  std::int32_t rows_upper = -2;
  automation::SafeArrayGetUBound(first.value().parray, 2, &rows_upper);
  EXPECT_EQ(rows_upper, 0);
  o.recordset->Move(1, Omitted().value());
  EXPECT_EQ(o.recordset->GetFields()->Item(0)->Value().value().lVal, 3);
  EXPECT_THROW(o.recordset->Move(-1, Omitted().value()), DatabaseError);
  o.recordset->Move(5, Omitted().value());
  EXPECT_TRUE(o.recordset->Eof());
  try {
    o.recordset->GetRows(kGetRowsRest, Omitted().value(), Omitted().value());
    ADD_FAILURE() << "GetRows at the end must fail";
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.code(), kErrorNoCurrentRecord);
  }
}

TEST(FakeDatabaseTest, StatementWithoutRowsLeavesRecordsetClosed) {
  FakeScript script = TwoByThree();
  script.produces_rows = false;
  FakeDatabase db(script);
  Opened o = OpenAll(db);
  EXPECT_EQ(o.recordset->State(), kStateClosed);
  EXPECT_EQ(o.recordset->GetFields()->Count(), 0);
  for (auto call : {+[](Recordset& r) { r.Eof(); },
                    +[](Recordset& r) { SaveXml(r, u"/nonexistent/x", kPersistXml); }}) {
    try {
      call(*o.recordset);
      ADD_FAILURE() << "a closed recordset must refuse";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), kErrorObjectClosed);
    }
  }
}

TEST(FakeDatabaseTest, ScriptedFailuresThrowAndFillErrors) {
  const FakeOperation operations[] = {
      FakeOperation::kSetConnectionString,
      FakeOperation::kSetConnectionTimeout,
      FakeOperation::kSetCommandTimeout,
      FakeOperation::kConnectionOpen,
      FakeOperation::kSetActiveConnection,
      FakeOperation::kSetCommandText,
      FakeOperation::kSetSource,
      FakeOperation::kRecordsetOpen,
      FakeOperation::kState,
      FakeOperation::kEof,
      FakeOperation::kMove,
      FakeOperation::kGetRows,
      FakeOperation::kGetFields,
      FakeOperation::kFieldsCount,
      FakeOperation::kFieldsItem,
      FakeOperation::kFieldName,
      FakeOperation::kFieldValue,
      FakeOperation::kSave,
  };
  for (FakeOperation operation : operations) {
    SCOPED_TRACE(static_cast<int>(operation));
    FakeScript script = TwoByThree();
    script.failures[operation] = {automation::E_INVALIDARG, {u"first", u"second"}};
    FakeDatabase db(script);
    std::shared_ptr<Connection> connection = db.CreateConnection();
    try {
      Opened o = OpenAll(db);
      o.recordset->State();
      o.recordset->Eof();
      o.recordset->Move(0, Omitted().value());
      auto field = o.recordset->GetFields();
      field->Count();
      field->Item(0)->Name();
      field->Item(0)->Value();
      SaveXml(*o.recordset, u"/dev/null", kPersistXml);
      o.recordset->GetRows(kGetRowsRest, Omitted().value(), Omitted().value());
      ADD_FAILURE() << "no failure raised";
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), automation::E_INVALIDARG);
    }
    auto errors = connection->GetErrors();
    ASSERT_EQ(errors->Count(), 2);
    EXPECT_EQ(errors->Item(1)->Description(), u"second");
  }
}

TEST(FakeDatabaseTest, ErrorsWalkCanFailAtEachStep) {
  const FakeOperation operations[] = {FakeOperation::kGetErrors, FakeOperation::kErrorsCount,
                                      FakeOperation::kErrorsItem, FakeOperation::kErrorDescription};
  for (FakeOperation operation : operations) {
    SCOPED_TRACE(static_cast<int>(operation));
    FakeScript script;
    script.failures[FakeOperation::kConnectionOpen] = {automation::E_FAIL, {u"login failed"}};
    script.failures[operation] = {automation::E_UNEXPECTED, {}};
    FakeDatabase db(script);
    auto connection = db.CreateConnection();
    EXPECT_THROW(connection->Open(u"", u"", u"", kConnectUnspecified), DatabaseError);
    EXPECT_THROW(
        {
          auto errors = connection->GetErrors();
          EXPECT_EQ(errors->Count(), 1);
          EXPECT_EQ(errors->Item(0)->Description(), u"login failed");
        },
        DatabaseError);
  }
}

TEST(FakeDatabaseTest, ObjectsThatCannotBeCreated) {
  for (FakeOperation operation : {FakeOperation::kCreateConnection, FakeOperation::kCreateCommand,
                                  FakeOperation::kCreateRecordset}) {
    FakeScript script;
    script.failures[operation] = {};
    FakeDatabase db(script);
    EXPECT_EQ(db.CreateConnection() == nullptr, operation == FakeOperation::kCreateConnection);
    EXPECT_EQ(db.CreateCommand() == nullptr, operation == FakeOperation::kCreateCommand);
    EXPECT_EQ(db.CreateRecordset() == nullptr, operation == FakeOperation::kCreateRecordset);
  }
}

TEST(FakeDatabaseTest, OnlyTheChosenFieldNameFails) {
  FakeScript script = TwoByThree();
  script.failing_field_name = 1;
  FakeDatabase db(script);
  Opened o = OpenAll(db);
  auto fields = o.recordset->GetFields();
  EXPECT_EQ(fields->Item(0)->Name(), u"id");
  EXPECT_THROW(fields->Item(1)->Name(), DatabaseError);
}

TEST(FakeDatabaseTest, SaveWritesThePersistedXmlOrTheScriptedText) {
  testing::TempDir dir;
  const std::string path = dir.File("saved.xml");
  {
    FakeDatabase db(TwoByThree());
    Opened o = OpenAll(db);
    o.recordset->Move(1, Omitted().value());
    SaveXml(*o.recordset, automation::Utf16FromUtf8(path), kPersistXml);
    const std::string saved = testing::ReadFile(path);
    EXPECT_EQ(saved.find("<z:row id='1'"), std::string::npos);
    EXPECT_NE(saved.find("\t<z:row id='2'/>\n\t<z:row id='3' name='c'/>\n</rs:data>\n</xml>\n"),
              std::string::npos);
    EXPECT_TRUE(o.recordset->Eof());
    EXPECT_EQ(db.log().saved_files, std::vector<std::u16string>{automation::Utf16FromUtf8(path)});
  }
  FakeScript script = TwoByThree();
  script.saved_file_text = "A\nB\n";
  FakeDatabase db(script);
  Opened o = OpenAll(db);
  SaveXml(*o.recordset, automation::Utf16FromUtf8(path), kPersistXml);
  EXPECT_EQ(testing::ReadFile(path), "A\nB\n");
  EXPECT_THROW(SaveXml(*o.recordset, automation::Utf16FromUtf8(path), 0), DatabaseError);
}

TEST(FakeDatabaseTest, CountDownFailsEveryCallInTurn) {
  testing::TempDir dir;
  int failed_runs = 0;
  for (int n = 1;; ++n) {
    FakeScript script = TwoByThree();
    script.fail_call_number = n;
    FakeDatabase db(script);
    bool completed = false;
    try {
      Opened o = OpenAll(db);
      if (!o.connection || !o.command || !o.recordset) {
        ++failed_runs;
        continue;
      }
      o.recordset->GetFields()->Item(1)->Name();
      SaveXml(*o.recordset, automation::Utf16FromUtf8(dir.File("x")), kPersistXml);
      completed = true;
    } catch (const DatabaseError& e) {
      EXPECT_EQ(e.code(), automation::E_FAIL);
      ++failed_runs;
    }
    EXPECT_EQ(db.live_objects(), 0) << n;
    if (completed) break;
    ASSERT_LT(n, 100) << "the count-down never let a run complete";
  }
  // Every call of the sequence failed once: 3 creations, 4 connection, 2 command, 2 recordset
  // calls, Fields, Item, Name and Save.
  EXPECT_EQ(failed_runs, 15);
}

}  // namespace
}  // namespace tessaly::platform
