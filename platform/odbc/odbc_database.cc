// The unixODBC binding of the database layer.
//
// What the connections share is the database object's own (OdbcState): the ODBC environments
// it keeps, its connection pool, its query watchdog and its connect turn.
//
// Each connection has an ODBC environment of its own while it is open, taken from the kept
// environments (odbc_environments.h): the SQLite driver corrupts its state or spins when
// several threads connect and disconnect at once on one shared environment. A connection of
// a pooled driver comes from, and goes back to, the connection pool (connection_pool.h).
//
// A connection's handles live in an OdbcSession shared by the Connection object and every
// recordset run on it, so that releasing the Connection before its Recordset (the executor's
// order) keeps the statement valid; the last holder disconnects.

#include "platform/odbc/odbc_database.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/database/cursor_recordset.h"
#include "platform/odbc/connect_turn.h"
#include "platform/odbc/connection_pool.h"
#include "platform/odbc/odbc_call.h"
#include "platform/odbc/odbc_driver.h"
#include "platform/odbc/odbc_environments.h"
#include "platform/odbc/odbc_link.h"
#include "platform/odbc/odbc_values.h"
#include "platform/odbc/query_watchdog.h"

namespace tessaly::platform {
namespace {

using automation::VT_BSTR;

// Kept as the connection's Errors when the login time limit ran out before the turn came.
constexpr char16_t kTurnTimeoutText[] =
    u"Login timeout expired while other connections were being opened";

class ListedError : public Error {
 public:
  explicit ListedError(std::u16string description) : description_(std::move(description)) {}
  std::u16string Description() override { return description_; }

 private:
  std::u16string description_;
};

class ListedErrors : public Errors {
 public:
  explicit ListedErrors(std::vector<std::u16string> descriptions)
      : descriptions_(std::move(descriptions)) {}
  std::int32_t Count() override { return static_cast<std::int32_t>(descriptions_.size()); }
  std::shared_ptr<Error> Item(std::int32_t index) override {
    if (index < 0 || index >= Count()) {
      throw DatabaseError(automation::DISP_E_BADINDEX, "no error at this index");
    }
    return std::make_shared<ListedError>(descriptions_[static_cast<std::size_t>(index)]);
  }

 private:
  std::vector<std::u16string> descriptions_;
};

// What the connections of one database object share. The object and every connection,
// command and recordset it made hold it, so it ends after the last of them; its members then
// stop in the reverse order of their declaration: the pool first (its reaper joined, its idle
// connections closed while their environments are still kept), then the watchdog (its
// thread joined), the environments (freed) and the turn.
struct OdbcState {
  explicit OdbcState(const OdbcApi& odbc_api) : api(odbc_api), environments(odbc_api) {}

  const OdbcApi& api;  // every ODBC call of the object's connections goes through it
  ConnectTurn turn;
  OdbcEnvironments environments;
  QueryWatchdog watchdog;
  ConnectionPool pool;
};

// The handles of one connection and the diagnostics of its last failed call. Used by one
// thread at a time (the one serving the request).
class OdbcSession : public DiagnosticsSink {
 public:
  explicit OdbcSession(std::shared_ptr<OdbcState> state) : state_(std::move(state)) {}
  // A pooled connection goes back to the pool, which resets and keeps it or closes it.
  ~OdbcSession() override {
    const ThreadUtf8CharacterType utf8_texts;
    if (link_ != nullptr) state_->pool.Give(std::move(link_), broken_);
  }

  // A connection-class failure (SQLSTATE 08...) marks the connection as not to be reused.
  void ReportFailure(std::vector<OdbcDiagnostic> diagnostics) override {
    errors_.clear();
    for (OdbcDiagnostic& diagnostic : diagnostics) {
      if (diagnostic.sql_state.starts_with("08")) broken_ = true;
      errors_.push_back(std::move(diagnostic.description));
    }
  }

  // `library`: the driver library the string leads to (Connection::SetDriverLibrary).
  void Connect(std::u16string connection_string, const std::string& library,
               std::int32_t login_timeout) {
    if (connected()) throw DatabaseError(kErrorObjectOpen, "the connection is already open");
    const ThreadUtf8CharacterType utf8_texts;
    const std::vector<std::string> libraries = {library};
    text_calls_ = TextCallsOfDrivers(libraries);
    doubles_from_text_ = DoublesFromTextOfDrivers(libraries);
    // ODBC takes the length as a 16-bit count, of UTF-16 units or of UTF-8 bytes.
    const std::size_t length = text_calls_ == TextCalls::kWide
                                   ? connection_string.size()
                                   : automation::Utf8FromUtf16(connection_string).size();
    if (length > static_cast<std::size_t>(INT16_MAX)) {
      errors_ = {u"The connection string is too long"};
      throw DatabaseError(automation::E_INVALIDARG, "the connection string is too long");
    }
    ConnectionPool& pool = state_->pool;
    // Pooled only when the driver is known, and the settings pool that driver.
    const bool pooled = !library.empty() && pool.Pools(library);
    if (pooled) {
      // The pool holds only the links of this binding.
      link_.reset(static_cast<OdbcLink*>(pool.Take(connection_string).release()));
      if (link_ != nullptr) return;
    }
    if (link_ == nullptr) link_ = std::make_unique<OdbcLink>(state_->environments);
    if (!link_->valid()) {
      link_.reset();
      errors_ = {u"cannot allocate an ODBC connection"};
      throw DatabaseError(automation::E_OUTOFMEMORY, "cannot allocate an ODBC connection");
    }
    if (NeedsConnectTurn(libraries)) {
      const auto start = std::chrono::steady_clock::now();
      HeldConnectTurn turn{state_->turn, std::chrono::seconds(login_timeout)};
      if (!turn.held()) {
        errors_ = {kTurnTimeoutText};
        throw DatabaseError(kErrorTimeLimit, "the login time limit ran out waiting for the turn");
      }
      DriverConnect(connection_string, RemainingSeconds(login_timeout, start));
    } else {
      DriverConnect(connection_string, login_timeout);
    }
    link_->set_connected();
    if (pooled) {
      link_->set_pool_key(std::move(connection_string), FindDriverTraits(library));
    }
  }

  const OdbcApi& api() const override { return state_->api; }
  TextCalls text_calls() const override { return text_calls_; }
  bool doubles_from_text() const override { return doubles_from_text_; }

  bool connected() const { return link_ != nullptr && link_->connected(); }
  QueryWatchdog& watchdog() const { return state_->watchdog; }
  SQLHDBC dbc() const { return link_ != nullptr ? link_->dbc() : SQL_NULL_HDBC; }
  const std::vector<std::u16string>& errors() const { return errors_; }

 private:
  const std::shared_ptr<OdbcState> state_;
  std::unique_ptr<OdbcLink> link_;
  bool broken_ = false;
  TextCalls text_calls_ = TextCalls::kWide;
  bool doubles_from_text_ = false;
  std::vector<std::u16string> errors_;

  // What is left of `limit` seconds since `start`, in whole seconds and at least one; 0 (no
  // limit) stays 0.
  static std::int32_t RemainingSeconds(std::int32_t limit,
                                       std::chrono::steady_clock::time_point start) {
    if (limit == 0) return 0;
    const auto waited =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
    return std::max<std::int32_t>(1, limit - static_cast<std::int32_t>(waited.count()));
  }

  // A driver the table does not know, or a name that cannot be resolved, takes the turn; a
  // driver the table names takes it when it needs it and the environment is not C.
  static bool NeedsConnectTurn(const std::vector<std::string>& libraries) {
    for (const std::string& library : libraries) {
      const DriverTraits* traits = FindDriverTraits(library);
      if (traits == nullptr) return true;
      if (traits->needs_connect_turn && !EnvironmentCharacterTypeIsC()) return true;
    }
    return false;
  }

  void DriverConnect(std::u16string& connection_string, std::int32_t login_timeout) {
    const SQLHDBC dbc = link_->dbc();
    OdbcCheck(
        api().SetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                             reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout)), 0),
        SQL_HANDLE_DBC, dbc, "setting the login timeout", *this);
    OdbcCheck(DriverConnectText(api(), dbc, connection_string, text_calls_), SQL_HANDLE_DBC, dbc,
              "connecting", *this);
  }
};

class OdbcConnection : public Connection {
 public:
  explicit OdbcConnection(std::shared_ptr<OdbcState> state)
      : session_(std::make_shared<OdbcSession>(std::move(state))) {}
  void SetConnectionString(std::u16string_view connection_string) override {
    connection_string_ = connection_string;
  }
  void SetDriverLibrary(std::string_view library) override { driver_library_ = library; }
  void SetConnectionTimeout(std::int32_t seconds) override {
    connection_timeout_ = CheckedSeconds(seconds);
  }
  void SetCommandTimeout(std::int32_t seconds) override {
    command_timeout_ = CheckedSeconds(seconds);
  }
  void Open(std::u16string_view connection_string, std::u16string_view user_id,
            std::u16string_view password, std::int32_t) override {
    // Splicing them into the connection string could change its other attributes.
    if (!user_id.empty() || !password.empty()) {
      throw DatabaseError(automation::E_INVALIDARG,
                          "give the user and password in the connection string");
    }
    if (!connection_string.empty()) connection_string_ = connection_string;
    session_->Connect(connection_string_, driver_library_, connection_timeout_);
  }
  std::shared_ptr<Errors> GetErrors() override {
    return std::make_shared<ListedErrors>(session_->errors());
  }

  const std::shared_ptr<OdbcSession>& session() const { return session_; }
  std::int32_t command_timeout() const { return command_timeout_; }

 private:
  static std::int32_t CheckedSeconds(std::int32_t seconds) {
    if (seconds < 0) throw DatabaseError(automation::E_INVALIDARG, "a timeout cannot be negative");
    return seconds;
  }

  const std::shared_ptr<OdbcSession> session_;
  std::u16string connection_string_;
  std::string driver_library_;
  // The defaults of the database objects: 15 seconds to open, 30 for each statement.
  std::int32_t connection_timeout_ = 15;
  std::int32_t command_timeout_ = 30;
};

class OdbcCommand : public Command {
 public:
  void SetActiveConnection(std::shared_ptr<Connection> connection) override {
    auto odbc = std::dynamic_pointer_cast<OdbcConnection>(connection);
    if (!odbc) throw DatabaseError(automation::E_INVALIDARG, "not an ODBC connection");
    connection_ = std::move(odbc);
  }
  void SetCommandText(std::u16string sql) override { text_ = std::move(sql); }

  const std::shared_ptr<OdbcConnection>& connection() const { return connection_; }
  const std::u16string& text() const { return text_; }

 private:
  std::shared_ptr<OdbcConnection> connection_;
  std::u16string text_;
};

// The gateway's own time limit of one statement, from the start of its execute to its last
// fetch: once the connection's CommandTimeout has passed, the watchdog cancels the statement
// (0: no limit). A driver that honours SQL_ATTR_QUERY_TIMEOUT usually stops first.
class StatementWatch {
 public:
  StatementWatch(QueryWatchdog& watchdog, const OdbcApi& api, SQLHSTMT statement,
                 std::int32_t seconds)
      : seconds_(seconds) {
    if (seconds > 0) {
      watch_ = watchdog.Start(std::chrono::seconds(seconds),
                              [&api, statement] { api.Cancel(statement); });
    }
  }
  // After this the statement is never cancelled, and it may be freed.
  void End() {
    if (watch_) watch_->End();
  }
  bool cancelled() const { return watch_ && watch_->cancelled(); }

  // OdbcCheck for a call on the watched statement. A failure ends the watch first: a cancel
  // already on its way (the driver's own limit can end the statement at the same moment) has
  // then returned, and no other comes, so the diagnostics read next are not cleared under
  // the reader by the cancel, and whether the statement was cancelled is settled. Once the
  // statement was cancelled, a failure is a time-limit failure with the driver's text for the
  // cancel, or "query cancelled after N s" when it gives none: the cancel also closes an open
  // cursor, so a later fetch fails with the driver manager's sequence error.
  void Check(SQLRETURN rc, SQLHSTMT statement, std::string_view what, OdbcSession& session,
             bool no_data_is_success = false) {
    if (SQL_SUCCEEDED(rc) || (no_data_is_success && rc == SQL_NO_DATA)) return;
    End();
    if (!cancelled()) {
      OdbcCheck(rc, SQL_HANDLE_STMT, statement, what, session, no_data_is_success);
      return;
    }
    std::vector<OdbcDiagnostic> diagnostics =
        ReadDiagnostics(session.api(), SQL_HANDLE_STMT, statement, session.text_calls());
    if (diagnostics.empty() || diagnostics.front().sql_state == "HY010") {
      ThrowCancelled(session);
    }
    const std::string message =
        std::string(what) + ": " + automation::Utf8FromUtf16(diagnostics.front().description);
    session.ReportFailure(std::move(diagnostics));
    throw DatabaseError(kErrorTimeLimit, message);
  }

  [[noreturn]] void ThrowCancelled(OdbcSession& session) const {
    const std::string text = "query cancelled after " + std::to_string(seconds_) + " s";
    session.ReportFailure({{"HY008", automation::Utf16FromUtf8(text)}});
    throw DatabaseError(kErrorTimeLimit, text);
  }

 private:
  std::int32_t seconds_;
  std::unique_ptr<QueryWatchdog::Watch> watch_;
};

// The rows of one executed statement; owns the statement handle and its watch.
class OdbcRowSource : public RowSource {
 public:
  OdbcRowSource(std::shared_ptr<OdbcSession> session, SQLHSTMT statement,
                std::unique_ptr<StatementWatch> watch, std::vector<ColumnInfo> columns)
      : session_(std::move(session)),
        statement_(statement),
        watch_(std::move(watch)),
        columns_(std::move(columns)),
        readings_(columns_.size()) {}
  ~OdbcRowSource() override {
    const ThreadUtf8CharacterType utf8_texts;
    watch_->End();
    session_->api().FreeHandle(SQL_HANDLE_STMT, statement_);
  }

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  // After the last record the cursor is closed at once, so that the driver frees the rows
  // it holds while the caller still works with what it read.
  bool Next(std::vector<Variant>* values) override {
    RecordVariants record(values);
    return NextInto(record);
  }

  bool NextInto(RecordSink& sink) override {
    if (finished_) return false;
    const ThreadUtf8CharacterType utf8_texts;
    if (watch_->cancelled()) watch_->ThrowCancelled(*session_);
    SQLRETURN rc = session_->api().Fetch(statement_);
    if (rc == SQL_NO_DATA) {
      finished_ = true;
      watch_->End();
      session_->api().FreeStmt(statement_,
                               SQL_CLOSE);  // everything was read: a failure loses nothing
      return false;
    }
    watch_->Check(rc, statement_, "fetching a row", *session_);
    try {
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        ReadOdbcValue(statement_, static_cast<SQLUSMALLINT>(i + 1), columns_[i], readings_[i],
                      *session_, sink);
      }
    } catch (const DatabaseError&) {
      // As in Check: once no cancel can be running, a failure while one ran is the cancel's.
      watch_->End();
      if (watch_->cancelled()) watch_->ThrowCancelled(*session_);
      throw;
    }
    sink.EndRecord();
    return true;
  }

 private:
  std::shared_ptr<OdbcSession> session_;
  SQLHSTMT statement_;
  std::unique_ptr<StatementWatch> watch_;
  std::vector<ColumnInfo> columns_;
  std::vector<ColumnReading> readings_;  // one per column
  bool finished_ = false;
};

// Frees a statement handle unless it was handed on.
class StatementHandle {
 public:
  StatementHandle(const OdbcApi& api, SQLHSTMT handle) : api_(api), handle_(handle) {}
  ~StatementHandle() {
    if (handle_ != SQL_NULL_HSTMT) api_.FreeHandle(SQL_HANDLE_STMT, handle_);
  }
  SQLHSTMT get() const { return handle_; }
  SQLHSTMT Release() {
    SQLHSTMT handle = handle_;
    handle_ = SQL_NULL_HSTMT;
    return handle;
  }

 private:
  const OdbcApi& api_;
  SQLHSTMT handle_;
};

class OdbcRecordset : public CursorRecordset {
 public:
  void SetSource(std::shared_ptr<Command> command) override {
    auto odbc = std::dynamic_pointer_cast<OdbcCommand>(command);
    if (!odbc) throw DatabaseError(automation::E_INVALIDARG, "not an ODBC command");
    command_ = std::move(odbc);
  }

  void Open(const VARIANT& source, const VARIANT&, std::int32_t, std::int32_t,
            std::int32_t) override {
    if (is_open()) throw DatabaseError(kErrorObjectOpen, "the recordset is already open");
    const ThreadUtf8CharacterType utf8_texts;
    if (!command_ || !command_->connection() || !command_->connection()->session()->connected()) {
      throw DatabaseError(kErrorObjectClosed, "the recordset's source has no open connection");
    }
    const OdbcConnection& connection = *command_->connection();
    const std::shared_ptr<OdbcSession>& session = connection.session();
    // A view, not a copy: a long SQL text is held by its source alone.
    const std::u16string_view sql =
        source.vt == VT_BSTR ? automation::BstrView(source.bstrVal) : command_->text();

    SQLHSTMT raw = SQL_NULL_HSTMT;
    const OdbcApi& api = session->api();
    OdbcCheck(api.AllocHandle(SQL_HANDLE_STMT, session->dbc(), &raw), SQL_HANDLE_DBC,
              session->dbc(), "allocating a statement", *session);
    StatementHandle statement(api, raw);
    // A driver that cannot limit a statement's time runs it without a limit.
    api.SetStmtAttr(
        statement.get(), SQL_ATTR_QUERY_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection.command_timeout())), 0);
    // Declared after the handle, so that the watch ends before the handle is freed.
    auto watch = std::make_unique<StatementWatch>(session->watchdog(), api, statement.get(),
                                                  connection.command_timeout());
    const SQLRETURN rc = ExecDirectText(api, statement.get(), sql, session->text_calls());
    watch->Check(rc, statement.get(), "running the statement", *session,
                 /*no_data_is_success=*/true);
    SQLSMALLINT column_count = 0;
    watch->Check(api.NumResultCols(statement.get(), &column_count), statement.get(),
                 "counting the result columns", *session);
    if (column_count <= 0) return Begin(nullptr);
    std::vector<ColumnInfo> columns;
    for (SQLSMALLINT i = 1; i <= column_count; ++i) {
      columns.push_back(
          DescribeOdbcColumn(statement.get(), static_cast<SQLUSMALLINT>(i), *session));
    }
    auto rows = std::make_unique<OdbcRowSource>(session, statement.get(), std::move(watch),
                                                std::move(columns));
    statement.Release();
    Begin(std::move(rows));
  }

 private:
  std::shared_ptr<OdbcCommand> command_;
};

class OdbcDatabase : public Database {
 public:
  explicit OdbcDatabase(const OdbcApi& api) : state_(std::make_shared<OdbcState>(api)) {}

  void SetPoolSettings(const PoolSettings& settings) override { state_->pool.Configure(settings); }
  PoolCounters GetPoolCounters() override { return state_->pool.counters(); }
  std::uint64_t CancelledQueries() override { return state_->watchdog.Cancelled(); }
  void ClosePool() override { state_->pool.Close(); }
  std::shared_ptr<Connection> CreateConnection() override {
    return std::make_shared<OdbcConnection>(state_);
  }
  std::shared_ptr<Command> CreateCommand() override { return std::make_shared<OdbcCommand>(); }
  std::shared_ptr<Recordset> CreateRecordset() override {
    return std::make_shared<OdbcRecordset>();
  }

 private:
  const std::shared_ptr<OdbcState> state_;
};

}  // namespace

std::unique_ptr<Database> CreateOdbcDatabase(const OdbcApi& api) {
  return std::make_unique<OdbcDatabase>(api);
}

}  // namespace tessaly::platform
