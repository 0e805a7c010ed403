/*
 * Runs the executor against a scripted fake database and compares the complete result documents
 * byte for byte. A test fills a script with columns, records, saved text or failures, builds a
 * fake database from it, and reads either the returned document or the calls the fake logged. The
 * tests on the fixture share one settings object and one run helper, which also checks that no
 * database object outlives the call. The policy tests call the outer entry point instead, with a
 * small driver catalog, to see what is refused before the database and what string an admitted
 * request runs with.
 */
#include "server/sql/executor/execute_sql.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "platform/database/driver_catalog.h"
#include "server/settings/settings.h"
#include "server/sql/document/result_document.h"
#include "testing/every_level_diagnostics.h"
#include "testing/fake_database.h"
#include "testing/memory_event_sink.h"

namespace tessaly::server {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

using automation::Variant;
using platform::ColumnType;
using platform::FakeDatabase;
using platform::FakeFailure;
using platform::FakeOperation;
using platform::FakeScript;

// Two fields, two records, one of them with a null and markup.
FakeScript TwoRows() {
  FakeScript script;
  script.columns = {{u"id", ColumnType::kInteger}, {u"name", ColumnType::kVarChar, 20}};
  script.rows = {{Variant::I4(1), Variant::StringFromUtf8("Ann")},
                 {Variant::I4(2), Variant::StringFromUtf8("a<b")}};
  return script;
}

// The own writer puts the name attribute on the columns of the first record only, and escapes the
// markup in a value, so a<b comes out as a&lt;b.
constexpr std::string_view kTwoRowsDocument =
    "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n"
    "<row>\r\n<column name=\"id\">1</column>\r\n<column name=\"name\">Ann</column>\r\n</row>\r\n"
    "<row>\r\n<column>2</column>\r\n<column>a&lt;b</column>\r\n</row>\r\n"
    "</result>\r\n";

// The text goes in as it stands, so a caller expecting markup in an error must pass it already
// escaped.
std::string Failure(std::string_view error_text) {
  return "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>" +
         std::string(error_text) + "</error>\r\n</result>\r\n";
}

class ExecuteSqlTest : public ::testing::Test {
 protected:
  // Overwrites only UseMSDTD, so a test sets other settings such as UseCDATA or MaxResultBytes
  // beforehand and they stay in force. By the time the joined document is there, CallObjects has
  // been destroyed, so the count of live objects must be zero on failure paths as well. The check
  // is an EXPECT, which lets the caller still compare the document.
  std::string Execute(FakeDatabase& database, std::int16_t use_msdtd,
                      std::string_view sql = "select id, name from t") {
    settings_.UseMSDTD = use_msdtd;
    std::string document = ExecuteSQL(database, settings_, diagnostics, "DSN=fake", "", sql).Join();
    EXPECT_EQ(database.live_objects(), 0) << "objects left referenced";
    return document;
  }

  // GoogleTest builds a new fixture for each test, so changes made here last through one test and
  // do not reach the next.
  Settings settings_;
  // The writers' failure reports stay out of the test output.
  platform::ScopedDefaultEventSink quiet_{std::make_shared<platform::MemoryEventSink>()};
};

TEST_F(ExecuteSqlTest, OwnWriterForEveryFormValueButOneAndTwo) {
  // These values all fall into the default branch of the switch in Run, the negative one included.
  for (std::int16_t use_msdtd : {0, 3, -1, 256}) {
    FakeDatabase database(TwoRows());
    EXPECT_EQ(Execute(database, use_msdtd), kTwoRowsDocument) << "UseMSDTD " << use_msdtd;
  }
}

// The own writer takes the records in batches: names stand in the very first record only,
// and a failure while a later batch is fetched still gives the failure document.
TEST_F(ExecuteSqlTest, OwnWriterTakesManyRecordsInBatches) {
  FakeScript script;
  script.columns = {{u"id", ColumnType::kInteger}};
  std::string expected = "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n";
  // With batches of 1024, 2500 records need three: 1024, 1024 and 452. The name attribute is
  // expected at r == 0 alone, so a writer that started afresh with a batch would show up at record
  // 1024.
  for (std::int32_t r = 0; r < 2500; ++r) {
    script.rows.push_back({Variant::I4(r)});
    expected += (r == 0 ? "<row>\r\n<column name=\"id\">" : "<row>\r\n<column>") +
                std::to_string(r) + "</column>\r\n</row>\r\n";
  }
  expected += "</result>\r\n";
  FakeDatabase database(script);
  EXPECT_EQ(Execute(database, 0), expected);

  // The run's calls, counted, so that the second ReadRecords can be made to fail.
  const std::vector<std::string>& calls = database.log().calls;
  // The inner search finds the first read and the outer one starts just behind it, so the result
  // is the second read.
  const auto second_read =
      std::find(std::find(calls.begin(), calls.end(), "Recordset.ReadRecords") + 1, calls.end(),
                "Recordset.ReadRecords");
  ASSERT_NE(second_read, calls.end());
  // The range ends one past the second read, so the count includes that call and gives its
  // position counted from 1. Log entries starting with ~ are left out, because the number must
  // match the fake's own count of calls.
  script.fail_call_number =
      static_cast<int>(std::count_if(calls.begin(), second_read + 1, [](const std::string& call) {
        return !call.starts_with("~");
      }));
  FakeDatabase failing(script);
  // The first batch was already written when the second read fails. None of its rows may remain,
  // since ExecuteSQL replaces the whole document by the failure document. The two blanks come from
  // the prefix, which ends in one, and the separator, which begins with one.
  EXPECT_EQ(Execute(failing, 0), Failure("ADO Error. Description:  Description: injected failure"));
}

TEST_F(ExecuteSqlTest, CdataSettingReachesTheOwnWriter) {
  // Only the text column is wrapped. The integer stays plain, and a<b stands unescaped inside its
  // section.
  settings_.UseCDATA = 1;
  FakeDatabase database(TwoRows());
  EXPECT_EQ(Execute(database, 0),
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n"
            "<row>\r\n<column name=\"id\">1</column>\r\n<column name=\"name\"><![CDATA[Ann]]>"
            "</column>\r\n</row>\r\n"
            "<row>\r\n<column>2</column>\r\n<column><![CDATA[a<b]]></column>\r\n</row>\r\n"
            "</result>\r\n");
}

TEST_F(ExecuteSqlTest, HandsTheRequestAndTheTimeoutsToTheDatabase) {
  settings_.SQLTimeout = 7;
  FakeDatabase database(TwoRows());
  settings_.UseMSDTD = 0;
  // The explicit length of 17 (9 characters, the NUL and 7 more) is needed because a view made
  // from the bare literal would end at the NUL. RequestText cuts at the NUL, so the database must
  // see the first 9 characters only.
  ExecuteSQL(database, settings_, diagnostics, std::string_view("DSN=fake;\0ignored", 17),
             "libsqlite3odbc.so", "select 'Zo\xC3\xAB'")
      .Join();
  const platform::FakeLog& log = database.log();
  EXPECT_EQ(log.connection_string, u"DSN=fake;");
  EXPECT_EQ(log.driver_library, "libsqlite3odbc.so");
  EXPECT_EQ(log.connection_timeout, 7);
  EXPECT_EQ(log.command_timeout, 7);
  EXPECT_EQ(log.open_arguments, (std::vector<std::u16string>{u"", u"", u""}));
  EXPECT_EQ(log.open_options, platform::kConnectUnspecified);
  // The two UTF-8 bytes C3 AB become the single UTF-16 unit 00EB in the command's text. The same
  // SQL is also handed to the recordset's Open, which is checked separately below.
  EXPECT_EQ(log.command_text, u"select 'Zo\u00EB'");
  EXPECT_TRUE(log.command_connection_set);
  EXPECT_TRUE(log.recordset_source_set);
  EXPECT_EQ(automation::Utf8FromBstr(log.recordset_open_source.value().bstrVal),
            "select 'Zo\xC3\xAB'");
  // Run passes the active connection as an omitted argument, which automation expresses as an
  // error variant holding DISP_E_PARAMNOTFOUND. The recordset gets its connection through the
  // command set as its source.
  EXPECT_EQ(log.recordset_open_active_connection_type, automation::VT_ERROR);
  EXPECT_EQ(log.recordset_open_arguments,
            (std::vector<std::int32_t>{platform::kOpenForwardOnly, platform::kLockReadOnly,
                                       platform::kCmdText}));
}

TEST_F(ExecuteSqlTest, NoRowsGiveTheEmptySuccessDocumentInEveryForm) {
  for (std::int16_t use_msdtd : {0, 1, 2}) {
    // One script stands for a statement without a result set, the other for a set without records.
    // Run tests for both before it looks at the form, so forms 1 and 2 give the same empty
    // document as the own writer.
    FakeScript no_set = TwoRows();
    no_set.produces_rows = false;
    FakeScript no_record = TwoRows();
    no_record.rows.clear();
    for (FakeScript* script : {&no_set, &no_record}) {
      FakeDatabase database(*script);
      EXPECT_EQ(Execute(database, use_msdtd, "insert into t values (1)"),
                sql::kEmptySuccessDocument)
          << "UseMSDTD " << use_msdtd;
    }
  }
}

TEST_F(ExecuteSqlTest, PersistedFormsRestOnTheSavedText) {
  FakeScript script = TwoRows();
  // The second row has no name here, while the script's own records hold a<b, so the expected
  // documents show that both forms were made from this text and not from the records. The first
  // row lists name before id to make the ordering visible.
  script.saved_file_text =
      "<xml>\n<rs:data>\n\t<z:row name='Ann' id='1'/>\n\t<z:row id='2'/>\n</rs:data>\n</xml>\n";
  {
    FakeDatabase database(script);
    // Each line feed becomes a carriage return and line feed, and one more pair follows the end of
    // the text.
    EXPECT_EQ(Execute(database, 1),
              "<xml>\r\n<rs:data>\r\n\t<z:row name='Ann' id='1'/>\r\n\t<z:row id='2'/>\r\n"
              "</rs:data>\r\n</xml>\r\n\r\n");
  }
  {
    FakeDatabase database(script);
    // The columns come out in ascending order of name, so id precedes name although the saved row
    // has them the other way round. An absent attribute gives no column, and names are repeated in
    // each row, unlike in the own writer's form.
    EXPECT_EQ(Execute(database, 2),
              "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n"
              "<row>\r\n<column name=\"id\">1</column>\r\n<column name=\"name\">Ann</column>\r\n"
              "</row>\r\n<row>\r\n<column name=\"id\">2</column>\r\n</row>\r\n</result>\r\n");
  }
}

// The bound is exact in every form: a document of exactly MaxResultBytes is answered, one
// byte more is refused, whether the values, the writer or the read-back text crosses it.
TEST_F(ExecuteSqlTest, AResultLargerThanMaxResultBytesIsAnsweredWithAFailure) {
  const auto too_large = [](std::uint64_t bound) {
    return Failure("Result exceeds MaxResultBytes (" + std::to_string(bound) + " bytes)");
  };
  for (std::int16_t use_msdtd : {0, 1, 2}) {
    SCOPED_TRACE(use_msdtd);
    // Zero means no bound, so this run gives the full document whose size the bounded runs are
    // measured against.
    settings_.MaxResultBytes = 0;
    FakeDatabase unbounded(TwoRows());
    const std::string whole = Execute(unbounded, use_msdtd);
    // Guards the baseline: a failure or empty document would also have a size, and the comparisons
    // below would then prove nothing.
    ASSERT_NE(whole.find("Ann"), std::string::npos);
    settings_.MaxResultBytes = whole.size();
    FakeDatabase at_bound(TwoRows());
    EXPECT_EQ(Execute(at_bound, use_msdtd), whole);
    // One byte less than the document tests the exact edge. Four bytes is less than the two names
    // alone take (3 + 3), so there the values already exceed it. The refusal itself is longer than
    // 4 bytes, as failure documents are not held to the bound.
    for (const std::uint64_t bound : {std::uint64_t{whole.size() - 1}, std::uint64_t{4}}) {
      settings_.MaxResultBytes = bound;
      FakeDatabase over_bound(TwoRows());
      EXPECT_EQ(Execute(over_bound, use_msdtd), too_large(bound));
    }
  }
}

TEST_F(ExecuteSqlTest, FailuresBecomeFailureDocuments) {
  struct Case {
    FakeOperation operation;
    FakeFailure failure;
    std::string document;
  };
  const std::u16string no_dsn =
      u"[unixODBC][Driver Manager]Data source name not found and no default driver specified";
  // Without a connection the text is the null-connection one. When a later object cannot be made,
  // the connection exists but has no diagnostics, which leaves the prefix alone with its trailing
  // blank. Several diagnostics are joined in order, and the markup in them is escaped. A failure
  // while a field name is fetched happens inside the own writer's callback and expects the fixed
  // unknown-error document instead of a text made from diagnostics.
  const Case cases[] = {
      {FakeOperation::kCreateConnection, {}, std::string(sql::kNullConnectionDocument)},
      {FakeOperation::kConnectionOpen,
       {automation::E_FAIL, {no_dsn}},
       Failure("ADO Error. Description:  Description: [unixODBC][Driver Manager]Data source "
               "name not found and no default driver specified")},
      {FakeOperation::kConnectionOpen,
       {automation::E_FAIL, {u"first", u"second"}},
       Failure("ADO Error. Description:  Description: first Description: second")},
      {FakeOperation::kRecordsetOpen,
       {automation::E_FAIL, {u"near \"<\": syntax error (1)"}},
       Failure("ADO Error. Description:  Description: near \"&lt;\": syntax error (1)")},
      {FakeOperation::kCreateCommand, {}, Failure("ADO Error. Description: ")},
      {FakeOperation::kCreateRecordset, {}, Failure("ADO Error. Description: ")},
      {FakeOperation::kSetCommandTimeout,
       {automation::E_INVALIDARG, {}},
       Failure("ADO Error. Description: ")},
      {FakeOperation::kState,
       {automation::E_FAIL, {u"state"}},
       Failure("ADO Error. Description:  Description: state")},
      {FakeOperation::kEof,
       {automation::E_FAIL, {u"eof"}},
       Failure("ADO Error. Description:  Description: eof")},
      {FakeOperation::kMove,
       {automation::E_FAIL, {u"move"}},
       Failure("ADO Error. Description:  Description: move")},
      {FakeOperation::kReadRecords,
       {automation::E_FAIL, {u"fetch"}},
       Failure("ADO Error. Description:  Description: fetch")},
      {FakeOperation::kGetFields, {}, std::string(sql::kUnknownErrorDocument)},
      {FakeOperation::kFieldName, {}, std::string(sql::kUnknownErrorDocument)},
  };
  for (const Case& c : cases) {
    FakeScript script = TwoRows();
    script.failures[c.operation] = c.failure;
    FakeDatabase database(script);
    // Form 0 is needed for the last cases, since the reading of field names belongs to the own
    // writer. The helper's check for live objects covers each of these failure paths too.
    EXPECT_EQ(Execute(database, 0), c.document) << static_cast<int>(c.operation);
  }
}

TEST_F(ExecuteSqlTest, AnUnreadableDiagnosticEndsTheErrorText) {
  struct Case {
    FakeOperation walk_failure;
    std::string error_text;
  } cases[] = {
      {FakeOperation::kGetErrors, "ADO Error. Description:  Unknown Error"},
      {FakeOperation::kErrorsCount, "ADO Error. Description:  Unknown Error"},
      {FakeOperation::kErrorsItem, "ADO Error. Description:  Unknown Error"},
      {FakeOperation::kErrorDescription, "ADO Error. Description:  Unknown Error"},
  };
  for (const Case& c : cases) {
    FakeScript script = TwoRows();
    // Opening has to fail first, because the diagnostics are walked only to explain another
    // failure. The second entry then breaks the walk at its first step or first diagnostic, so
    // neither a nor b is in the text. AppendDescriptions reads a description before appending its
    // separator, so no dangling label is left either.
    script.failures[FakeOperation::kConnectionOpen] = {automation::E_FAIL, {u"a", u"b"}};
    script.failures[c.walk_failure] = {};
    FakeDatabase database(script);
    EXPECT_EQ(Execute(database, 0), Failure(c.error_text)) << static_cast<int>(c.walk_failure);
  }
}

// The SQLite driver and psqlODBC, registered under their Debian names.
class TwoDriverCatalog final : public platform::DriverCatalog {
 public:
  std::optional<std::string> DriverLibrary(std::string_view name) const override {
    if (name == "SQLite3") return "libsqlite3odbc.so";
    if (name == "PostgreSQL Unicode") return "psqlodbcw.so";
    return std::nullopt;
  }
  // No data source is known here, so the policy tests name their driver with DRIVER.
  std::optional<std::string> DataSourceDriver(std::string_view) const override {
    return std::nullopt;
  }
};

TEST(ExecuteSqlWithinPolicyTest, ARefusedRequestNeverReachesTheDatabase) {
  auto sink = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped(sink);
  FakeDatabase database(TwoRows());
  Settings settings;
  const std::string document =
      ExecuteSQLWithinPolicy(database, TwoDriverCatalog(), settings, diagnostics,
                             "DRIVER={SQLite3};PWD=s3cret;Tracefile=/tmp/s3cret", "select 1")
          .Join();
  // The refusal names the offending key and the driver library but no value, so s3cret must appear
  // neither in the document nor in the log.
  const std::string refusal =
      "Connection refused: key Tracefile is not one a client may set for the driver "
      "libsqlite3odbc.so (see ConnectionString.AllowKeys)";
  EXPECT_EQ(document, Failure(refusal));
  EXPECT_EQ(database.log().connection_string, u"");
  const std::vector<platform::RecordedEvent> events = sink->Events();
  // One refused request logs exactly one event, with the same text as the document behind a fixed
  // lead-in.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].text, "ExecuteSQL reports " + refusal);
  EXPECT_EQ(events[0].type, platform::EventType::kWarning);

  // SQLite3 is still registered in the catalog but is not on the list, so being registered is not
  // enough once the list is set.
  settings.DriversAllow = {"PostgreSQL Unicode"};
  EXPECT_EQ(ExecuteSQLWithinPolicy(database, TwoDriverCatalog(), settings, diagnostics,
                                   "DRIVER={SQLite3};Database=/tmp/a.db", "select 1")
                .Join(),
            Failure("Connection refused: key DRIVER names a driver outside the setting "
                    "Drivers.Allow"));
  EXPECT_EQ(database.log().connection_string, u"");
}

TEST(ExecuteSqlWithinPolicyTest, AnAdmittedRequestRunsWithTheStringThePolicyRebuilt) {
  platform::ScopedDefaultEventSink quiet(std::make_shared<platform::MemoryEventSink>());
  FakeDatabase database(TwoRows());
  Settings settings;
  settings.UseMSDTD = 0;
  EXPECT_EQ(ExecuteSQLWithinPolicy(database, TwoDriverCatalog(), settings, diagnostics,
                                   "DRIVER={PostgreSQL Unicode};Server=127.0.0.1",
                                   "select id, name from t")
                .Join(),
            kTwoRowsDocument);
  // The client's keys come first, with the braces around the driver name dropped, and the policy's
  // own settings follow. The three file options point below /dev/null, which is not a directory,
  // so no file can be found there.
  EXPECT_EQ(database.log().connection_string,
            u"DRIVER=PostgreSQL Unicode;Server=127.0.0.1;CommLog=0;Debug=0;"
            u"pqopt=passfile=/dev/null/none sslcert=/dev/null/none sslkey=/dev/null/none;");
  // The library name comes from the catalog's entry for the driver named in the string and travels
  // to the connection beside it.
  EXPECT_EQ(database.log().driver_library, "psqlodbcw.so");
}

}  // namespace
}  // namespace tessaly::server
