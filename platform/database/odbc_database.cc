// The unixODBC binding of the database layer.
//
// Each connection allocates its own ODBC environment: the SQLite driver corrupts its state or
// spins when several threads connect and disconnect at once on one shared environment, and
// a private environment keeps every connection independent for every driver.
//
// A connection's handles live in an OdbcSession shared by the Connection object and every
// recordset run on it, so that releasing the Connection before its Recordset (the executor's
// order) keeps the statement valid; the last holder disconnects.

#include <langinfo.h>
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/automation/bstr.h"
#include "platform/database/cursor_recordset.h"
#include "platform/database/database.h"
#include "platform/database/odbc_call.h"
#include "platform/database/odbc_values.h"
#include "platform/database/query_watchdog.h"

namespace tessaly::platform {
namespace {

using automation::VT_BSTR;

SQLWCHAR* WideText(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// Connecting and disconnecting are serialised across the process: psqlODBC sets and restores
// the process's locale while it connects, and setlocale is not thread-safe (a concurrent
// connect reads a locale name that another has just freed); the driver manager's connect
// shares state between threads too. Waiting for the turn counts against the connection's own
// login time limit, so that one server that does not answer cannot hold up every other
// connect for longer than that; statements run in parallel.
class ConnectTurn {
 public:
  // Waits for the turn, at most `limit` (none: without limit); false when it did not come.
  bool Take(std::optional<std::chrono::seconds> limit) {
    std::unique_lock lock(mutex_);
    const auto free = [this] { return !taken_; };
    if (!limit) {
      turn_free_.wait(lock, free);
    } else if (!turn_free_.wait_for(lock, *limit, free)) {
      return false;
    }
    taken_ = true;
    return true;
  }
  void Give() {
    {
      std::lock_guard lock(mutex_);
      taken_ = false;
    }
    turn_free_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable turn_free_;
  bool taken_ = false;
};

ConnectTurn connect_turn;

// Holds the turn taken for one connect or disconnect.
class HeldTurn {
 public:
  HeldTurn() = default;
  HeldTurn(const HeldTurn&) = delete;
  HeldTurn& operator=(const HeldTurn&) = delete;
  ~HeldTurn() {
    if (held_) connect_turn.Give();
  }
  bool Take(std::optional<std::chrono::seconds> limit) { return held_ = connect_turn.Take(limit); }

 private:
  bool held_ = false;
};

// The driver manager converts the texts of the wide calls for a driver that offers only the
// narrow ones (the SQLite driver does) through the character set of LC_CTYPE. The system's
// narrow texts are UTF-8 throughout, but a process starts in the "C" locale, whose character
// set is ASCII: every non-ASCII character of the SQL and the connection string would reach
// the driver cut to one byte. So before the first connect, a character type that is not UTF-8
// becomes C.UTF-8 (only LC_CTYPE: numbers and messages keep the "C" forms). Runs with the
// connect turn held, since psqlODBC calls setlocale while it connects.
void UseUtf8ForNarrowDriverTexts() {
  static bool done = false;
  if (done) return;
  done = true;
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
}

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

// The handles of one connection and the diagnostics of its last failed call. Used by one
// thread at a time (the one serving the request).
class OdbcSession : public DiagnosticsSink {
 public:
  ~OdbcSession() override {
    HeldTurn turn;
    turn.Take(std::nullopt);
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }

  void ReportFailure(std::vector<OdbcDiagnostic> diagnostics) override {
    errors_.clear();
    for (OdbcDiagnostic& diagnostic : diagnostics) {
      errors_.push_back(std::move(diagnostic.description));
    }
  }

  void Connect(std::u16string connection_string, std::int32_t login_timeout) {
    if (connected_) throw DatabaseError(kErrorObjectOpen, "the connection is already open");
    // ODBC takes the length as a 16-bit count.
    if (connection_string.size() > static_cast<std::size_t>(INT16_MAX)) {
      errors_ = {u"The connection string is too long"};
      throw DatabaseError(automation::E_INVALIDARG, "the connection string is too long");
    }
    const auto start = std::chrono::steady_clock::now();
    HeldTurn turn;
    if (!turn.Take(login_timeout == 0 ? std::nullopt
                                      : std::optional(std::chrono::seconds(login_timeout)))) {
      errors_ = {kTurnTimeoutText};
      throw DatabaseError(kErrorTimeLimit, "the login time limit ran out waiting for the turn");
    }
    UseUtf8ForNarrowDriverTexts();
    if (login_timeout > 0) {
      // What is left of the limit, in whole seconds and at least one.
      const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::steady_clock::now() - start);
      login_timeout =
          std::max<std::int32_t>(1, login_timeout - static_cast<std::int32_t>(waited.count()));
    }
    if (env_ == SQL_NULL_HENV) {
      SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
      if (!SQL_SUCCEEDED(rc)) {
        env_ = SQL_NULL_HENV;
        errors_ = {u"cannot allocate an ODBC environment"};
        throw DatabaseError(automation::E_OUTOFMEMORY, "cannot allocate an ODBC environment");
      }
      OdbcCheck(
          SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0),
          SQL_HANDLE_ENV, env_, "choosing the ODBC version", *this);
      OdbcCheck(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_HANDLE_ENV, env_,
                "allocating a connection", *this);
    }
    OdbcCheck(
        SQLSetConnectAttr(dbc_, SQL_ATTR_LOGIN_TIMEOUT,
                          reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(login_timeout)), 0),
        SQL_HANDLE_DBC, dbc_, "setting the login timeout", *this);
    SQLRETURN rc = SQLDriverConnectW(dbc_, nullptr, WideText(connection_string),
                                     static_cast<SQLSMALLINT>(connection_string.size()), nullptr, 0,
                                     nullptr, SQL_DRIVER_NOPROMPT);
    OdbcCheck(rc, SQL_HANDLE_DBC, dbc_, "connecting", *this);
    connected_ = true;
  }

  bool connected() const { return connected_; }
  SQLHDBC dbc() const { return dbc_; }
  const std::vector<std::u16string>& errors() const { return errors_; }

 private:
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
  std::vector<std::u16string> errors_;
};

class OdbcConnection : public Connection {
 public:
  void SetConnectionString(std::u16string_view connection_string) override {
    connection_string_ = connection_string;
  }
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
    session_->Connect(connection_string_, connection_timeout_);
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

  std::shared_ptr<OdbcSession> session_ = std::make_shared<OdbcSession>();
  std::u16string connection_string_;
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
  void SetCommandText(std::u16string_view sql) override { text_ = sql; }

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
  StatementWatch(SQLHSTMT statement, std::int32_t seconds) : seconds_(seconds) {
    if (seconds > 0) {
      watch_ = ProcessQueryWatchdog().Start(std::chrono::seconds(seconds),
                                            [statement] { SQLCancel(statement); });
    }
  }
  // After this the statement is never cancelled, and it may be freed.
  void End() {
    if (watch_) watch_->End();
  }
  bool cancelled() const { return watch_ && watch_->cancelled(); }

  // OdbcCheck for a call on the watched statement. Once the statement was cancelled, a
  // failure is a time-limit failure with the driver's text for the cancel, or "query
  // cancelled after N s" when it gives none: the cancel also closes an open cursor, so a
  // later fetch fails with the driver manager's sequence error.
  void Check(SQLRETURN rc, SQLHSTMT statement, std::string_view what, OdbcSession& session,
             bool no_data_is_success = false) const {
    if (SQL_SUCCEEDED(rc) || (no_data_is_success && rc == SQL_NO_DATA) || !cancelled()) {
      OdbcCheck(rc, SQL_HANDLE_STMT, statement, what, session, no_data_is_success);
      return;
    }
    std::vector<OdbcDiagnostic> diagnostics = ReadDiagnostics(SQL_HANDLE_STMT, statement);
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
        columns_(std::move(columns)) {}
  ~OdbcRowSource() override {
    watch_->End();
    SQLFreeHandle(SQL_HANDLE_STMT, statement_);
  }

  const std::vector<ColumnInfo>& columns() const override { return columns_; }

  // After the last record the cursor is closed at once, so that the driver frees the rows
  // it holds while the caller still works with what it read.
  bool Next(std::vector<Variant>* values) override {
    if (finished_) return false;
    if (watch_->cancelled()) watch_->ThrowCancelled(*session_);
    SQLRETURN rc = SQLFetch(statement_);
    if (rc == SQL_NO_DATA) {
      finished_ = true;
      watch_->End();
      SQLFreeStmt(statement_, SQL_CLOSE);  // everything was read: a failure loses nothing
      return false;
    }
    watch_->Check(rc, statement_, "fetching a row", *session_);
    values->resize(columns_.size());
    try {
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        (*values)[i] =
            ReadOdbcValue(statement_, static_cast<SQLUSMALLINT>(i + 1), columns_[i], *session_);
      }
    } catch (const DatabaseError&) {
      if (watch_->cancelled()) watch_->ThrowCancelled(*session_);
      throw;
    }
    return true;
  }

 private:
  std::shared_ptr<OdbcSession> session_;
  SQLHSTMT statement_;
  std::unique_ptr<StatementWatch> watch_;
  std::vector<ColumnInfo> columns_;
  bool finished_ = false;
};

// Frees a statement handle unless it was handed on.
class StatementHandle {
 public:
  explicit StatementHandle(SQLHSTMT handle) : handle_(handle) {}
  ~StatementHandle() {
    if (handle_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, handle_);
  }
  SQLHSTMT get() const { return handle_; }
  SQLHSTMT Release() {
    SQLHSTMT handle = handle_;
    handle_ = SQL_NULL_HSTMT;
    return handle;
  }

 private:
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
    if (!command_ || !command_->connection() || !command_->connection()->session()->connected()) {
      throw DatabaseError(kErrorObjectClosed, "the recordset's source has no open connection");
    }
    const OdbcConnection& connection = *command_->connection();
    const std::shared_ptr<OdbcSession>& session = connection.session();
    std::u16string sql = source.vt == VT_BSTR ? std::u16string(automation::BstrView(source.bstrVal))
                                              : command_->text();

    SQLHSTMT raw = SQL_NULL_HSTMT;
    OdbcCheck(SQLAllocHandle(SQL_HANDLE_STMT, session->dbc(), &raw), SQL_HANDLE_DBC, session->dbc(),
              "allocating a statement", *session);
    StatementHandle statement(raw);
    // A driver that cannot limit a statement's time runs it without a limit.
    SQLSetStmtAttr(statement.get(), SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(connection.command_timeout())),
                   0);
    // Declared after the handle, so that the watch ends before the handle is freed.
    auto watch = std::make_unique<StatementWatch>(statement.get(), connection.command_timeout());
    SQLRETURN rc =
        SQLExecDirectW(statement.get(), WideText(sql), static_cast<SQLINTEGER>(sql.size()));
    watch->Check(rc, statement.get(), "running the statement", *session,
                 /*no_data_is_success=*/true);
    SQLSMALLINT column_count = 0;
    watch->Check(SQLNumResultCols(statement.get(), &column_count), statement.get(),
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
  std::shared_ptr<Connection> CreateConnection() override {
    return std::make_shared<OdbcConnection>();
  }
  std::shared_ptr<Command> CreateCommand() override { return std::make_shared<OdbcCommand>(); }
  std::shared_ptr<Recordset> CreateRecordset() override {
    return std::make_shared<OdbcRecordset>();
  }
};

}  // namespace

std::unique_ptr<Database> CreateOdbcDatabase() { return std::make_unique<OdbcDatabase>(); }

}  // namespace tessaly::platform
