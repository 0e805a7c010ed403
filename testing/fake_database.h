#pragma once

// An in-memory Database for unit tests of the executor and the writers: it plays one scripted
// result and records what it was asked, and fails any chosen operation with a chosen result
// code and chosen provider diagnostics.
//
//   FakeScript script;
//   script.columns = {{u"id", ColumnType::kInteger}, {u"name", ColumnType::kVarChar, 20}};
//   script.rows = {{Variant::I4(1), Variant::StringFromUtf8("Ann")}};
//   script.failures[FakeOperation::kRecordsetOpen] = {E_FAIL, {u"no such table: t"}};
//   FakeDatabase db(script);
//   ... ExecuteSQL(db, settings, "DSN=x", "select ...") ...
//   EXPECT_EQ(db.log().command_text, u"select ...");
//   EXPECT_EQ(db.live_objects(), 0);
//
// The recordset behaves as the ODBC one does (State, EOF, Move, GetRows, ReadRecords, Fields, Save)
// over the scripted columns and rows; Save writes the same persisted-recordset XML.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/database/column_info.h"
#include "platform/database/database.h"

namespace tessaly::platform {

// The operations a script can make fail. The kCreate... ones make Create... give null (their
// code is not used).
enum class FakeOperation {
  kCreateConnection,
  kCreateCommand,
  kCreateRecordset,
  kSetConnectionString,
  kSetConnectionTimeout,
  kSetCommandTimeout,
  kConnectionOpen,
  kSetActiveConnection,
  kSetCommandText,
  kSetSource,
  kRecordsetOpen,
  kState,
  kEof,
  kMove,
  kGetRows,
  kReadRecords,
  kGetFields,
  kFieldsCount,
  kFieldsItem,
  kFieldName,  // with FakeScript::failing_field_name: only that field's Name fails
  kFieldValue,
  kSave,
  kGetErrors,
  kErrorsCount,
  kErrorsItem,
  kErrorDescription,
};

struct FakeFailure {
  HRESULT code = automation::E_FAIL;
  // The descriptions the connection's Errors hold after this failure (none: an empty
  // collection). Failures of the Errors walk itself leave the collection as it was.
  std::vector<std::u16string> descriptions;
};

struct FakeScript {
  std::map<FakeOperation, FakeFailure> failures;
  // When set, only kFieldName of this field index fails (with failures[kFieldName] or E_FAIL).
  std::optional<std::int32_t> failing_field_name;
  // False: the statement produces no set of rows (State gives kStateClosed).
  bool produces_rows = true;
  std::vector<ColumnInfo> columns;
  // Row-major: rows[r][f]; each row has one value per column.
  std::vector<std::vector<Variant>> rows;
  // When set, Save writes these bytes instead of the persisted-recordset XML of the rows.
  std::optional<std::string> saved_file_text;
  // False, or with saved_file_text: Recordset::Columns gives nothing, so that the writers of
  // Save's forms take Save.
  bool describes_columns = true;
  // Count-down fault injection: when set, the Nth call (from 1, counting every entry that
  // FakeLog::calls gets except the ends of objects) fails as `countdown_failure` says: a
  // Create... gives null, every other call throws. Run N = 1, 2, ... until a run completes
  // to reach every failure path once.
  std::optional<int> fail_call_number;
  FakeFailure countdown_failure = {automation::E_FAIL, {u"injected failure"}};
};

// What the fake was asked, in the order asked.
struct FakeLog {
  std::u16string connection_string;
  std::string driver_library;
  std::optional<std::int32_t> connection_timeout;
  std::optional<std::int32_t> command_timeout;
  std::vector<std::u16string> open_arguments;  // ConnectionString, UserID, Password
  std::optional<std::int32_t> open_options;
  std::u16string command_text;
  bool command_connection_set = false;
  bool recordset_source_set = false;
  Variant recordset_open_source;
  automation::VARTYPE recordset_open_active_connection_type = automation::VT_EMPTY;
  std::vector<std::int32_t> recordset_open_arguments;  // CursorType, LockType, Options
  std::vector<std::u16string> saved_files;
  // One entry per call ("Connection.Open", "Recordset.GetRows", ...) and per object ended
  // ("~Connection", "~Command", "~Recordset", "~Errors", "~Error", "~Fields", "~Field").
  std::vector<std::string> calls;
};

class FakeDatabase : public Database {
 public:
  explicit FakeDatabase(FakeScript script = {});
  ~FakeDatabase() override;

  std::shared_ptr<Connection> CreateConnection() override;
  std::shared_ptr<Command> CreateCommand() override;
  std::shared_ptr<Recordset> CreateRecordset() override;

  // What has been asked so far. Objects may outlive the FakeDatabase; the log stays theirs.
  const FakeLog& log() const;
  // Objects created by this fake and not yet ended (all kinds together).
  int live_objects() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A recordset of `db` for "select 1", opened as the executor opens it (connection, command,
// Open with the omitted source), standing on its first record.
std::shared_ptr<Recordset> OpenRecordset(FakeDatabase& db);

}  // namespace tessaly::platform
