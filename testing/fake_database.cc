/*
 * Plays a database from a script, so that tests can choose its rows and failures and read back
 * what was called. The database and the objects made from it share one State, which holds the
 * script, the log and the counters. Most calls first pass through State::Call, which logs them and
 * may throw, and only then do their work; the row handling itself is left to CursorRecordset. The
 * usual order is enforced: a recordset opens only from a command whose connection was opened.
 */
#include "testing/fake_database.h"

#include <fstream>
#include <mutex>

#include "platform/automation/bstr.h"
#include "platform/database/cursor_recordset.h"

namespace tessaly::platform {

namespace {
// Declared ahead because State::Create, defined inside the struct, already uses it.
const char* CallName(FakeOperation operation);
}  // namespace

// Held by shared_ptr in the database and in each tracked object, so an object that outlives the
// database can still log its end. The mutex is not recursive: a method that locks it must not be
// called with it held.
struct FakeDatabase::State {
  std::mutex mutex;
  FakeScript script;
  FakeLog log;
  int live_objects = 0;
  // The connection's Errors: the descriptions of the last scripted failure.
  std::vector<std::u16string> errors;

  // Creations and other calls share this count, which starts at 1. With fail_call_number 2,
  // CreateConnection is call 1 and a Connection.Open right after it is the call that fails.
  int calls_counted = 0;

  // Logs the call and throws its scripted failure, if any.
  void Call(FakeOperation operation, bool fails = true);
  // Only looks at the script: nothing is logged or counted.
  bool Scripted(FakeOperation operation) {
    std::lock_guard lock(mutex);
    return script.failures.count(operation) != 0;
  }
  // Logs a Create... call; false when it is to give null.
  bool Create(FakeOperation operation) {
    std::lock_guard lock(mutex);
    log.calls.push_back(CallName(operation));
    // A creation with a scripted failure gives null before it is counted, so it does not move the
    // count-down on.
    return script.failures.count(operation) == 0 && !CountedCallFails();
  }
  // Counts one call; true when it is the one the count-down makes fail. REQUIRES: mutex held.
  bool CountedCallFails() {
    ++calls_counted;
    // Tests for equality, so just one call fails and later ones pass again.
    return script.fail_call_number && *script.fail_call_number == calls_counted;
  }
  void Born() {
    std::lock_guard lock(mutex);
    ++live_objects;
  }
  void Ended(const char* kind) {
    std::lock_guard lock(mutex);
    --live_objects;
    // Ends go into the same list as the calls, as in "~Connection", so a test can check when an
    // object was released relative to them. They do not count as calls.
    log.calls.push_back(std::string("~") + kind);
  }
};

namespace {

using State = FakeDatabase::State;

// These names appear in the log and in the text of scripted failures, so tests may compare against
// them. Without a default label, a compiler that warns about switches can point out an operation
// that has no name yet.
const char* CallName(FakeOperation operation) {
  switch (operation) {
    case FakeOperation::kCreateConnection:
      return "Create Connection";
    case FakeOperation::kCreateCommand:
      return "Create Command";
    case FakeOperation::kCreateRecordset:
      return "Create Recordset";
    case FakeOperation::kSetConnectionString:
      return "Connection.ConnectionString";
    case FakeOperation::kSetConnectionTimeout:
      return "Connection.ConnectionTimeout";
    case FakeOperation::kSetCommandTimeout:
      return "Connection.CommandTimeout";
    case FakeOperation::kConnectionOpen:
      return "Connection.Open";
    case FakeOperation::kSetActiveConnection:
      return "Command.ActiveConnection";
    case FakeOperation::kSetCommandText:
      return "Command.CommandText";
    case FakeOperation::kSetSource:
      return "Recordset.Source";
    case FakeOperation::kRecordsetOpen:
      return "Recordset.Open";
    case FakeOperation::kState:
      return "Recordset.State";
    case FakeOperation::kEof:
      return "Recordset.EOF";
    case FakeOperation::kMove:
      return "Recordset.Move";
    case FakeOperation::kGetRows:
      return "Recordset.GetRows";
    case FakeOperation::kReadRecords:
      return "Recordset.ReadRecords";
    case FakeOperation::kGetFields:
      return "Recordset.Fields";
    case FakeOperation::kFieldsCount:
      return "Fields.Count";
    case FakeOperation::kFieldsItem:
      return "Fields.Item";
    case FakeOperation::kFieldName:
      return "Field.Name";
    case FakeOperation::kFieldValue:
      return "Field.Value";
    case FakeOperation::kSave:
      return "Recordset.Save";
    case FakeOperation::kGetErrors:
      return "Connection.Errors";
    case FakeOperation::kErrorsCount:
      return "Errors.Count";
    case FakeOperation::kErrorsItem:
      return "Errors.Item";
    case FakeOperation::kErrorDescription:
      return "Error.Description";
  }
  return "?";
}

// Tells the calls that read the error list from those that can fill it. State::Call uses this to
// keep the list unchanged when reading it fails.
bool WalksErrors(FakeOperation operation) {
  return operation == FakeOperation::kGetErrors || operation == FakeOperation::kErrorsCount ||
         operation == FakeOperation::kErrorsItem || operation == FakeOperation::kErrorDescription;
}

// Counts itself among the fake's live objects and logs its end.
class Tracked {
 public:
  // The kind is kept as a pointer and read again at the end of the object's life, so it must be a
  // string literal or live as long.
  Tracked(std::shared_ptr<State> state, const char* kind) : state_(std::move(state)), kind_(kind) {
    state_->Born();
  }
  // Runs after the derived class's members are gone, so what they alone kept alive logs its end
  // first. Dropping a recordset that is the last owner of its chain logs "~Connection",
  // "~Command", "~Recordset".
  ~Tracked() { state_->Ended(kind_); }
  Tracked(const Tracked&) = delete;
  Tracked& operator=(const Tracked&) = delete;

 protected:
  State& state() { return *state_; }
  const std::shared_ptr<State>& shared_state() { return state_; }

 private:
  std::shared_ptr<State> state_;
  const char* kind_;
};

class FakeError : public Error, Tracked {
 public:
  FakeError(std::shared_ptr<State> state, std::u16string description)
      : Tracked(std::move(state), "Error"), description_(std::move(description)) {}
  std::u16string Description() override {
    state().Call(FakeOperation::kErrorDescription);
    return description_;
  }

 private:
  std::u16string description_;
};

class FakeErrors : public Errors, Tracked {
 public:
  FakeErrors(std::shared_ptr<State> state, std::vector<std::u16string> descriptions)
      : Tracked(std::move(state), "Errors"), descriptions_(std::move(descriptions)) {}
  std::int32_t Count() override {
    state().Call(FakeOperation::kErrorsCount);
    return static_cast<std::int32_t>(descriptions_.size());
  }
  std::shared_ptr<Error> Item(std::int32_t index) override {
    state().Call(FakeOperation::kErrorsItem);
    // Indexes start at 0. The negative check comes first, because the cast would turn a negative
    // index into a huge one.
    if (index < 0 || static_cast<std::size_t>(index) >= descriptions_.size()) {
      throw DatabaseError(automation::DISP_E_BADINDEX, "no error at this index");
    }
    return std::make_shared<FakeError>(shared_state(), descriptions_[index]);
  }

 private:
  std::vector<std::u16string> descriptions_;
};

class FakeConnection : public Connection, Tracked {
 public:
  explicit FakeConnection(std::shared_ptr<State> state) : Tracked(std::move(state), "Connection") {}

  void SetConnectionString(std::u16string_view connection_string) override {
    state().Call(FakeOperation::kSetConnectionString);
    // Locked only after Call, which takes the same mutex itself. As Call may throw, a value whose
    // setter failed is not recorded.
    std::lock_guard lock(state().mutex);
    state().log.connection_string = connection_string;
  }
  // Recorded only: this does not appear among the logged calls, is not counted and has no scripted
  // failure.
  void SetDriverLibrary(std::string_view library) override { state().log.driver_library = library; }
  void SetConnectionTimeout(std::int32_t seconds) override {
    state().Call(FakeOperation::kSetConnectionTimeout);
    std::lock_guard lock(state().mutex);
    state().log.connection_timeout = seconds;
  }
  void SetCommandTimeout(std::int32_t seconds) override {
    state().Call(FakeOperation::kSetCommandTimeout);
    std::lock_guard lock(state().mutex);
    state().log.command_timeout = seconds;
  }
  void Open(std::u16string_view connection_string, std::u16string_view user_id,
            std::u16string_view password, std::int32_t options) override {
    {
      // Unlike in the setters, the arguments are recorded before Call, so a test sees them for a
      // failed open too. The block releases the mutex before Call takes it.
      std::lock_guard lock(state().mutex);
      state().log.open_arguments = {std::u16string(connection_string), std::u16string(user_id),
                                    std::u16string(password)};
      state().log.open_options = options;
    }
    state().Call(FakeOperation::kConnectionOpen);
    // Not reached when Call throws, so a connection that failed to open stays closed for
    // FakeRecordset::Open.
    open_ = true;
  }
  std::shared_ptr<Errors> GetErrors() override {
    state().Call(FakeOperation::kGetErrors);
    std::vector<std::u16string> descriptions;
    {
      std::lock_guard lock(state().mutex);
      // Copied under the lock, so a later failure does not change a list that was already handed
      // out.
      descriptions = state().errors;
    }
    return std::make_shared<FakeErrors>(shared_state(), std::move(descriptions));
  }

  bool is_open() const { return open_; }

 private:
  bool open_ = false;
};

class FakeCommand : public Command, Tracked {
 public:
  explicit FakeCommand(std::shared_ptr<State> state) : Tracked(std::move(state), "Command") {}

  void SetActiveConnection(std::shared_ptr<Connection> connection) override {
    state().Call(FakeOperation::kSetActiveConnection);
    // Gives null both for a null argument and for a connection of another Database, and both are
    // refused below. The pointer kept here also keeps the connection alive for as long as the
    // command.
    connection_ = std::dynamic_pointer_cast<FakeConnection>(connection);
    if (!connection_) throw DatabaseError(automation::E_INVALIDARG, "not a fake connection");
    std::lock_guard lock(state().mutex);
    state().log.command_connection_set = true;
  }
  void SetCommandText(std::u16string sql) override {
    state().Call(FakeOperation::kSetCommandText);
    std::lock_guard lock(state().mutex);
    state().log.command_text = std::move(sql);
  }

  const std::shared_ptr<FakeConnection>& connection() const { return connection_; }

 private:
  std::shared_ptr<FakeConnection> connection_;
};

class FakeRowSource : public RowSource {
 public:
  FakeRowSource(std::vector<ColumnInfo> columns, std::vector<std::vector<Variant>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}
  const std::vector<ColumnInfo>& columns() const override { return columns_; }
  bool Next(std::vector<Variant>* values) override {
    // Runs forward once: each row is moved out as it is given, and after the last one the answer
    // stays false.
    if (next_ >= rows_.size()) return false;
    *values = std::move(rows_[next_++]);
    // Fits the row to the columns: with three columns, a scripted row of two values gets a default
    // Variant as its third, and a row of four loses its last.
    values->resize(columns_.size());
    return true;
  }

 private:
  std::vector<ColumnInfo> columns_;
  std::vector<std::vector<Variant>> rows_;
  std::size_t next_ = 0;
};

class FakeField : public Field, Tracked {
 public:
  FakeField(std::shared_ptr<State> state, std::shared_ptr<Field> field, bool name_fails)
      : Tracked(std::move(state), "Field"), field_(std::move(field)), name_fails_(name_fails) {}
  std::u16string Name() override {
    // With name_fails_ false, a scripted kFieldName failure is passed over for this field, though
    // the count-down can still hit it.
    state().Call(FakeOperation::kFieldName, name_fails_);
    // Reached when the script chose this field through failing_field_name but gave no failure for
    // kFieldName; had it given one, Call would have thrown already. This plain failure leaves the
    // connection's errors as they were.
    if (name_fails_ && !state().Scripted(FakeOperation::kFieldName)) {
      throw DatabaseError(automation::E_FAIL, "scripted failure of Field.Name");
    }
    return field_->Name();
  }
  Variant Value() override {
    state().Call(FakeOperation::kFieldValue);
    return field_->Value();
  }

 private:
  std::shared_ptr<Field> field_;
  bool name_fails_;
};

class FakeFields : public Fields, Tracked {
 public:
  FakeFields(std::shared_ptr<State> state, std::shared_ptr<Fields> fields)
      : Tracked(std::move(state), "Fields"), fields_(std::move(fields)) {}
  std::int32_t Count() override {
    state().Call(FakeOperation::kFieldsCount);
    return fields_->Count();
  }
  std::shared_ptr<Field> Item(std::int32_t index) override {
    state().Call(FakeOperation::kFieldsItem);
    std::optional<std::int32_t> failing;
    {
      // The lock covers just this read, since Scripted below takes the mutex itself. With
      // failing_field_name 1, the field at index 1 fails and the others give their names, even if
      // kFieldName has a scripted failure.
      std::lock_guard lock(state().mutex);
      failing = state().script.failing_field_name;
    }
    // Without a chosen field, a scripted kFieldName failure hits every field.
    const bool name_fails =
        failing ? *failing == index : state().Scripted(FakeOperation::kFieldName);
    return std::make_shared<FakeField>(shared_state(), fields_->Item(index), name_fails);
  }

 private:
  std::shared_ptr<Fields> fields_;
};

// Adds logging and scripted failures to a real CursorRecordset. The overrides name the base class
// when they pass a call on, since a plain call would come back to the override.
class FakeRecordset : public CursorRecordset, Tracked {
 public:
  // The type is written in full because inside this class the name State means the method.
  explicit FakeRecordset(std::shared_ptr<FakeDatabase::State> state)
      : Tracked(std::move(state), "Recordset") {}

  void SetSource(std::shared_ptr<Command> command) override {
    state().Call(FakeOperation::kSetSource);
    command_ = std::dynamic_pointer_cast<FakeCommand>(command);
    if (!command_) throw DatabaseError(automation::E_INVALIDARG, "not a fake command");
    std::lock_guard lock(state().mutex);
    state().log.recordset_source_set = true;
  }

  void Open(const VARIANT& source, const VARIANT& active_connection, std::int32_t cursor_type,
            std::int32_t lock_type, std::int32_t options) override {
    {
      // Recorded before Call, so the arguments of a failed open can be checked as well.
      std::lock_guard lock(state().mutex);
      state().log.recordset_open_source = Variant(source);
      state().log.recordset_open_active_connection_type = active_connection.vt;
      state().log.recordset_open_arguments = {cursor_type, lock_type, options};
    }
    state().Call(FakeOperation::kRecordsetOpen);
    // Comes after Call, so a scripted failure wins over this one. It is met when no source was
    // set, when the command has no connection, or when that connection was never opened.
    if (!command_ || !command_->connection() || !command_->connection()->is_open()) {
      throw DatabaseError(kErrorObjectClosed, "the source has no open connection");
    }
    std::lock_guard lock(state().mutex);
    if (!state().script.produces_rows) return Begin(nullptr);
    // The row source gets copies, so a later recordset starts again with all the scripted rows.
    // Begin runs with the mutex held and must not reach an override that locks it.
    Begin(std::make_unique<FakeRowSource>(state().script.columns, state().script.rows));
  }

  std::int32_t State() override {
    state().Call(FakeOperation::kState);
    return CursorRecordset::State();
  }
  bool Eof() override {
    state().Call(FakeOperation::kEof);
    return CursorRecordset::Eof();
  }
  void Move(std::int32_t num_records, const VARIANT& start) override {
    state().Call(FakeOperation::kMove);
    CursorRecordset::Move(num_records, start);
  }
  Variant GetRows(std::int32_t rows, const VARIANT& start, const VARIANT& fields) override {
    state().Call(FakeOperation::kGetRows);
    return CursorRecordset::GetRows(rows, start, fields);
  }
  std::int64_t ReadRecords(std::int32_t rows, RecordSink& sink) override {
    state().Call(FakeOperation::kReadRecords);
    return CursorRecordset::ReadRecords(rows, sink);
  }
  std::shared_ptr<Fields> GetFields() override {
    state().Call(FakeOperation::kGetFields);
    return std::make_shared<FakeFields>(shared_state(), CursorRecordset::GetFields());
  }
  // A recordset whose Save writes scripted bytes does not describe its columns, so that a
  // writer takes Save.
  std::optional<std::vector<ColumnInfo>> Columns() override {
    {
      // Reads the script without going through Call, so asking for the columns leaves no trace in
      // the log or the count.
      std::lock_guard lock(state().mutex);
      if (!state().script.describes_columns || state().script.saved_file_text) return std::nullopt;
    }
    return CursorRecordset::Columns();
  }
  void Save(std::u16string_view file_name, std::int32_t persist_format, SaveForm& form) override {
    std::optional<std::string> text;
    {
      std::lock_guard lock(state().mutex);
      state().log.saved_files.emplace_back(file_name);
      text = state().script.saved_file_text;
    }
    state().Call(FakeOperation::kSave);
    // Scripted text replaces only the XML format. For another format, or with no text scripted,
    // the base class does a real save through the form.
    if (!text || persist_format != kPersistXml) {
      return CursorRecordset::Save(file_name, persist_format, form);
    }
    // Binary mode keeps line ends as scripted, and trunc drops what an existing file held.
    std::ofstream out(automation::Utf8FromUtf16(file_name), std::ios::binary | std::ios::trunc);
    out << *text;
    // The flush brings out write errors that buffering would hide. A file that could not be opened
    // ends here too, as its stream is already in a failed state.
    if (!out.flush()) throw DatabaseError(automation::E_FAIL, "cannot write the saved file");
  }

 private:
  std::shared_ptr<FakeCommand> command_;
};

}  // namespace

void FakeDatabase::State::Call(FakeOperation operation, bool fails) {
  std::lock_guard lock(mutex);
  log.calls.push_back(CallName(operation));
  const FakeFailure* failure = nullptr;
  // Evaluated for each call, whatever the script says about the operation, so the count stays
  // right. The count-down failure goes before the operation's own and ignores `fails`.
  if (CountedCallFails()) {
    failure = &script.countdown_failure;
  } else if (auto scripted = script.failures.find(operation);
             fails && scripted != script.failures.end()) {
    failure = &scripted->second;
  }
  if (failure == nullptr) return;
  // Only a failure replaces the list, so it survives later calls that succeed. If Errors.Count
  // fails while a caller reads the list, the descriptions of the original failure are still there.
  if (!WalksErrors(operation)) errors = failure->descriptions;
  throw DatabaseError(failure->code, std::string("scripted failure of ") + CallName(operation));
}

FakeDatabase::FakeDatabase(FakeScript script) : state_(std::make_shared<State>()) {
  state_->script = std::move(script);
}

FakeDatabase::~FakeDatabase() = default;

std::shared_ptr<Connection> FakeDatabase::CreateConnection() {
  // A failed creation gives null instead of throwing, so the code under test has to check the
  // result.
  if (!state_->Create(FakeOperation::kCreateConnection)) return nullptr;
  return std::make_shared<FakeConnection>(state_);
}

std::shared_ptr<Command> FakeDatabase::CreateCommand() {
  if (!state_->Create(FakeOperation::kCreateCommand)) return nullptr;
  return std::make_shared<FakeCommand>(state_);
}

std::shared_ptr<Recordset> FakeDatabase::CreateRecordset() {
  if (!state_->Create(FakeOperation::kCreateRecordset)) return nullptr;
  return std::make_shared<FakeRecordset>(state_);
}

// Refers to the live log, not a copy: calls made later, and the ends of objects, still show up in
// it.
const FakeLog& FakeDatabase::log() const { return state_->log; }

int FakeDatabase::live_objects() const {
  std::lock_guard lock(state_->mutex);
  return state_->live_objects;
}

// Takes the whole path to an open recordset, which leaves eight calls in the log. The recordset
// holds the command and the command holds the connection, so all three stay alive after the local
// pointers are gone. The script must let these calls succeed.
std::shared_ptr<Recordset> OpenRecordset(FakeDatabase& db) {
  auto connection = db.CreateConnection();
  connection->Open(u"DSN=x", u"", u"", kConnectUnspecified);
  auto command = db.CreateCommand();
  command->SetActiveConnection(connection);
  command->SetCommandText(u"select 1");
  auto recordset = db.CreateRecordset();
  recordset->SetSource(command);
  // An error Variant with this code is how Automation marks an optional argument as left out; the
  // recordset takes its source from SetSource instead.
  const Variant omitted = Variant::Error(automation::DISP_E_PARAMNOTFOUND);
  recordset->Open(omitted.value(), omitted.value(), kOpenForwardOnly, kLockReadOnly, kCmdText);
  return recordset;
}

}  // namespace tessaly::platform
