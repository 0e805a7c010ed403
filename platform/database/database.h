#pragma once

// The database layer: the operations of the platform's database objects (Connection,
// Command, Recordset, Errors, Fields) that the SQL executor and its writers use, with the
// same arguments and results, behind abstract classes so that the logic runs on unixODBC in
// production (platform/odbc) and on an in-memory fake in unit tests.
//
// Objects are reference-counted (std::shared_ptr stands for the COM reference); releasing the
// last reference ends a recordset and closes a connection, no Close is needed. Texts crossing
// the interface are UTF-16, as the database objects give and take them.
//
// Failures: every operation that fails throws DatabaseError, carrying a result code below
// zero; the provider's diagnostics of the failed operation are then in the connection's
// Errors. Using an object that is not ready (a recordset without a source, a command without
// an open connection) throws DatabaseError with E_POINTER or E_FAIL in the same way.
//
// Threads: a Database may be used from any number of threads at once; each object it creates
// is used by one thread at a time (the thread that serves one request).

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/hresult.h"
#include "platform/automation/variant.h"
#include "platform/database/column_info.h"
#include "platform/database/record_sink.h"

namespace tessaly::platform {

using automation::HRESULT;
using automation::Variant;
using automation::VARIANT;

// The failure of a database operation. `code()` is below zero; `what()` is a readable text
// for logs and tests (the provider's texts are in the connection's Errors, not here). A
// failure the driver reported keeps its first diagnostic's SQLSTATE ("42000") and the
// database's native error code; other failures have an empty SQLSTATE and code 0.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(HRESULT code, const std::string& message, std::string sql_state = {},
                std::int32_t native_error = 0)
      : std::runtime_error(message),
        code_(code),
        sql_state_(std::move(sql_state)),
        native_error_(native_error) {}
  HRESULT code() const { return code_; }
  const std::string& sql_state() const { return sql_state_; }
  std::int32_t native_error() const { return native_error_; }

 private:
  HRESULT code_;
  std::string sql_state_;
  std::int32_t native_error_;
};

// Result codes of misuse, as the database objects report them: no current record (at EOF),
// an operation on a closed object, an operation that needs a closed object.
inline constexpr HRESULT kErrorNoCurrentRecord = static_cast<HRESULT>(0x800A0BCDu);
inline constexpr HRESULT kErrorObjectClosed = static_cast<HRESULT>(0x800A0E78u);
inline constexpr HRESULT kErrorObjectOpen = static_cast<HRESULT>(0x800A0E79u);
// A statement or login that ran past its time limit (or was cancelled for it).
inline constexpr HRESULT kErrorTimeLimit = static_cast<HRESULT>(0x80040E31u);
// The values read would exceed the recordset's SetMaxValueBytes.
inline constexpr HRESULT kErrorResultTooLarge = static_cast<HRESULT>(0x80040E80u);

// The argument values of the database objects that the executor passes.
inline constexpr std::int32_t kConnectUnspecified = -1;  // Connection.Open Options
inline constexpr std::int32_t kOpenForwardOnly = 0;      // Recordset.Open CursorType
inline constexpr std::int32_t kLockReadOnly = 1;         // Recordset.Open LockType
inline constexpr std::int32_t kCmdText = 1;              // Recordset.Open Options
inline constexpr std::int32_t kStateClosed = 0;          // Recordset.State
inline constexpr std::int32_t kStateOpen = 1;            // Recordset.State
inline constexpr std::int32_t kGetRowsRest = -1;         // Recordset.GetRows Rows
inline constexpr std::int32_t kPersistXml = 1;           // Recordset.Save PersistFormat

// One provider diagnostic.
class Error {
 public:
  virtual ~Error() = default;
  // The message text as the driver manager gives it (for example "[unixODBC][Driver
  // Manager]Data source name not found and no default driver specified"); empty when absent.
  virtual std::u16string Description() = 0;
};

// The diagnostics of the connection's most recent failed operation, in the order the provider
// reported them; empty when the failure left none (or nothing failed yet).
class Errors {
 public:
  virtual ~Errors() = default;
  virtual std::int32_t Count() = 0;
  // `index` from 0 to Count() - 1; DatabaseError (DISP_E_BADINDEX) outside.
  virtual std::shared_ptr<Error> Item(std::int32_t index) = 0;
};

class Connection {
 public:
  virtual ~Connection() = default;
  // Used by Open. The ODBC binding hands it to SQLDriverConnect as given (DSN=...; or
  // DRIVER=...;...): the server gives it only the string its connection policy rebuilt.
  virtual void SetConnectionString(std::u16string_view connection_string) = 0;
  // The file name of the driver library the connection string leads to ("psqlodbcw.so"), as
  // the caller resolved it (the connection policy). The ODBC binding chooses by it how texts
  // cross to the driver, whether the connect takes the connect turn and whether the
  // connection is pooled; empty (as before any call) stands for a driver it does not know.
  virtual void SetDriverLibrary(std::string_view library) = 0;
  // Seconds allowed for opening (0: no limit).
  virtual void SetConnectionTimeout(std::int32_t seconds) = 0;
  // Seconds allowed for each statement run on this connection, from its execute to its last
  // fetch (0: no limit). The ODBC binding cancels a statement that runs longer even when the
  // driver ignores the limit; its failure then carries the driver's text for the cancel, or
  // "query cancelled after N s".
  virtual void SetCommandTimeout(std::int32_t seconds) = 0;
  // Opens with the ConnectionString set before when `connection_string` is empty (the
  // executor passes "", "", "", kConnectUnspecified). The ODBC binding takes the user and
  // password from the connection string only and refuses non-empty `user_id` / `password`
  // (E_INVALIDARG). On failure the provider's diagnostics are in Errors().
  virtual void Open(std::u16string_view connection_string, std::u16string_view user_id,
                    std::u16string_view password, std::int32_t options) = 0;
  // Never null. A snapshot: later failures do not change a collection already taken.
  virtual std::shared_ptr<Errors> GetErrors() = 0;
};

class Command {
 public:
  virtual ~Command() = default;
  // The command belongs to `connection` (which must be open when a recordset runs it).
  virtual void SetActiveConnection(std::shared_ptr<Connection> connection) = 0;
  // Takes the text over: a long SQL text is held once.
  virtual void SetCommandText(std::u16string sql) = 0;
};

class Field {
 public:
  virtual ~Field() = default;
  // The column's name as the driver reports it (may be empty).
  virtual std::u16string Name() = 0;
  // The value of this field in the current record (VT_NULL for a null value); DatabaseError
  // when there is no current record.
  virtual Variant Value() = 0;
};

class Fields {
 public:
  virtual ~Fields() = default;
  virtual std::int32_t Count() = 0;
  // `index` from 0 to Count() - 1; DatabaseError (DISP_E_BADINDEX) outside.
  virtual std::shared_ptr<Field> Item(std::int32_t index) = 0;
};

// The form in which Recordset::Save writes the records, chosen by its caller: it is told the
// recordset's columns, then given each record, then the end, and appends its text of each to
// the buffer it is handed (which Save empties into the file between records).
class SaveForm {
 public:
  virtual ~SaveForm() = default;
  // Appends what comes before the first record of a recordset of `columns` to `out`, and
  // gives the sink through which Save hands each record, to be appended to `out`. The sink
  // stays valid until End.
  virtual RecordSink& Begin(const std::vector<ColumnInfo>& columns, std::string* out) = 0;
  // Appends what comes after the last record to `out`.
  virtual void End(std::string* out) = 0;
};

// A forward-only, read-only set of rows.
//
// Values become VARIANTs by column type, nothing truncated, rounded or altered: bit VT_BOOL;
// tinyint/smallint VT_I2; integer VT_I4; bigint VT_DECIMAL scale 0 (and any integer that does
// not fit its type, an unsigned one included, or a non-integral number in an integer column,
// VT_DECIMAL); real VT_R4 (VT_R8 when a float cannot hold it); float/double VT_R8, from the
// driver's binary value where its text is another number; decimal/numeric VT_DECIMAL with
// the value's scale and sign; date/time/timestamp VT_DATE; binary types VT_ARRAY|VT_UI1;
// text (whole, a NUL inside included), GUID and every other type VT_BSTR; null VT_NULL. A
// value that its type's VARIANT cannot hold exactly (a timestamp finer than the millisecond,
// a number beyond 96 bits or with more than 28 fraction digits, text stored in a typed column)
// is VT_BSTR with the driver's text (see typed_text.h).
class Recordset {
 public:
  virtual ~Recordset() = default;
  // The recordset takes the command's connection (and its CommandTimeout) as its own.
  virtual void SetSource(std::shared_ptr<Command> command) = 0;
  // Runs the SQL: `source` is the SQL text (VT_BSTR), or VT_EMPTY / the omitted marker
  // (VT_ERROR DISP_E_PARAMNOTFOUND) for the command's text. `active_connection` is the
  // omitted marker (the source command's connection is used). The executor passes
  // kOpenForwardOnly, kLockReadOnly, kCmdText. On failure the provider's diagnostics are in
  // the connection's Errors. Afterwards the recordset stands on its first record, if any.
  virtual void Open(const VARIANT& source, const VARIANT& active_connection,
                    std::int32_t cursor_type, std::int32_t lock_type, std::int32_t options) = 0;
  // kStateClosed when the statement produced no set of rows (an insert, an update), or
  // before Open; kStateOpen otherwise.
  virtual std::int32_t State() = 0;
  // True when there is no current record. DatabaseError when the recordset is closed.
  virtual bool Eof() = 0;
  // Moves `num_records` forward from the current record (`start` is the omitted marker);
  // 0 stays on the current record. Forward only: a negative count fails.
  virtual void Move(std::int32_t num_records, const VARIANT& start) = 0;
  // The current and the following records, at most `rows` of them (kGetRowsRest: all), as a
  // VT_ARRAY|VT_VARIANT value of two dimensions counted from 0: first the field, second the
  // record. `start` and `fields` are the omitted marker. Leaves the recordset after the last
  // record it returned.
  virtual Variant GetRows(std::int32_t rows, const VARIANT& start, const VARIANT& fields) = 0;
  // The same records as GetRows, handed to `sink` as they are read: each record's values in
  // field order, then EndRecord; the values of no more than one record are held at a time.
  // Gives the number of records handed, and leaves the recordset after the last of them.
  virtual std::int64_t ReadRecords(std::int32_t rows, RecordSink& sink) = 0;
  // The fields of the recordset (the columns of its rows). Never null.
  virtual std::shared_ptr<Fields> GetFields() = 0;
  // The columns as Save's form is told them, for a writer that writes a form of Save's
  // straight from ReadRecords; nothing when the binding does not describe them (a writer
  // then takes Save). DatabaseError when the recordset is closed.
  virtual std::optional<std::vector<ColumnInfo>> Columns() { return std::nullopt; }
  // Bounds the values that reading records (Open's first record, Move, GetRows, Save) may
  // take from the database, counted as a lower bound of their text: a character or a byte
  // of binary data one byte, every other non-null value one. A read that would go beyond
  // `bytes` throws DatabaseError kErrorResultTooLarge. 0 (the default): no bound.
  virtual void SetMaxValueBytes(std::uint64_t bytes) = 0;
  // Writes the current and every following record to `file_name` (UTF-16 path; an existing
  // file is replaced) in `form`, the persisted-recordset XML's writer for `persist_format`
  // kPersistXml (other formats fail with E_INVALIDARG). Leaves the recordset after its last
  // record.
  virtual void Save(std::u16string_view file_name, std::int32_t persist_format, SaveForm& form) = 0;
};

// The pool of open connections that a binding may keep (the ODBC binding does): an idle
// connection is kept up to `idle_seconds` (0: no pool, every connection is closed when its
// last holder releases it), at most `max_idle` in all, for the driver libraries in `drivers`
// (file names such as "psqlodbcw.so"; empty: the drivers whose session the binding knows how
// to reset).
struct PoolSettings {
  std::int32_t idle_seconds = 0;
  std::uint32_t max_idle = 64;
  std::vector<std::string> drivers;
  bool operator==(const PoolSettings&) const = default;
};

struct PoolCounters {
  std::uint64_t idle = 0;    // connections kept now
  std::uint64_t hits = 0;    // opens served by a kept connection
  std::uint64_t misses = 0;  // opens of a pooled driver that found none and connected
  std::uint64_t closed = 0;  // kept or returned connections closed (expired, surplus, dead)
};

// Creates the objects. Each Create... gives null when the object cannot be created.
class Database {
 public:
  virtual ~Database() = default;
  // Applies from the next Open on; lower limits close the surplus at once. A binding without
  // a pool ignores it.
  virtual void SetPoolSettings(const PoolSettings&) {}
  virtual PoolCounters GetPoolCounters() { return {}; }
  // Statements cancelled so far because they ran past their CommandTimeout.
  virtual std::uint64_t CancelledQueries() { return 0; }
  // Closes every idle connection (for the server's stop).
  virtual void ClosePool() {}
  virtual std::shared_ptr<Connection> CreateConnection() = 0;
  virtual std::shared_ptr<Command> CreateCommand() = 0;
  virtual std::shared_ptr<Recordset> CreateRecordset() = 0;
};

}  // namespace tessaly::platform
