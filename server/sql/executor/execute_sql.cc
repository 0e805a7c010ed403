#include "server/sql/executor/execute_sql.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/automation/bstr.h"
#include "platform/database/database.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/settings/settings.h"
#include "server/sql/document/result_document.h"
#include "server/sql/executor/ado_error_text.h"
#include "server/sql/persist/converted_form.h"
#include "server/sql/persist/persist_recordset_xml.h"
#include "server/sql/policy/connection_policy.h"
#include "server/sql/writer/variant_to_xml.h"

namespace tessaly::server {
namespace {

using automation::Variant;
using platform::Command;
using platform::Connection;
using platform::DatabaseError;
using platform::Recordset;

constexpr std::int16_t kPassThroughForm = 1;
constexpr std::int16_t kConvertedForm = 2;

// A request text as the database layer takes it: UTF-16 of the text up to its first NUL.
std::u16string RequestText(std::string_view text) {
  return automation::Utf16FromUtf8(text.substr(0, text.find('\0')));
}

// Raises what the platform raises for a call through an empty object reference.
template <typename T>
T& Deref(const std::shared_ptr<T>& object) {
  if (object == nullptr) throw DatabaseError(automation::E_POINTER, "no object");
  return *object;
}

// The three objects of one call. Released in the order connection, recordset, command on
// every path; the recordset and the command keep the connection alive as long as they need.
struct CallObjects {
  std::shared_ptr<Connection> connection;
  std::shared_ptr<Command> command;
  std::shared_ptr<Recordset> recordset;

  ~CallObjects() {
    connection.reset();
    recordset.reset();
    command.reset();
  }
};

// Records handed to the own writer by one ReadRecords call; each value is written as it is
// read, and between batches the recordset answers EOF as usual.
constexpr std::int32_t kRecordsPerBatch = 1024;

// Appends the own writer's `result` element for the records from the current one on.
void AppendStandardForm(sql::PiecedText& document, const std::shared_ptr<Recordset>& recordset,
                        bool use_cdata, const Diagnostics& diagnostics, std::size_t max_bytes) {
  std::shared_ptr<platform::Fields> fields;
  sql::StandardFormWriter writer(
      document,
      [&](std::int32_t index) {
        if (fields == nullptr) fields = Deref(recordset).GetFields();
        return automation::Utf8FromUtf16(Deref(Deref(fields).Item(index)).Name());
      },
      use_cdata, diagnostics, max_bytes);
  for (;;) {
    const std::int64_t records = recordset->ReadRecords(kRecordsPerBatch, writer);
    if (writer.failed()) return;
    if (records == 0 || recordset->Eof()) break;
  }
  writer.Finish();
}

void ReportPool(const Diagnostics& diagnostics, const platform::PoolCounters& counters) {
  diagnostics.LogDiagnostic("ExecuteSQL reports connection pool: " + std::to_string(counters.idle) +
                                " idle, " + std::to_string(counters.hits) + " reused, " +
                                std::to_string(counters.misses) + " connected, " +
                                std::to_string(counters.closed) + " closed",
                            kLevelInformation);
}

// The standard form's failure document with `error_text`.
sql::PiecedText FailureDocument(std::string_view error_text) {
  std::string document(sql::kProlog);
  sql::AppendFailure(document, error_text);
  return sql::PiecedText(std::move(document));
}

// Steps that may raise. `document` holds the prolog on entry; after a raise its content is
// unspecified, and the caller starts the failure document afresh. `max_bytes` bounds the
// document (0: no bound): the values read first, then the document as it is written.
void Run(platform::Database& database, const Settings& settings, const Diagnostics& diagnostics,
         std::string_view connection_string, std::string_view driver_library, std::string_view sql,
         std::size_t max_bytes, CallObjects& objects, sql::PiecedText& document, ResultForm& form) {
  // Read once: the form reported is the form asked for (a failure then comes in the own form).
  const std::int16_t use_msdtd = settings.UseMSDTD;
  form = ResultFormOf(use_msdtd);
  const std::int32_t timeout = settings.SQLTimeout;
  objects.connection = database.CreateConnection();
  Connection& connection = Deref(objects.connection);
  connection.SetConnectionString(RequestText(connection_string));
  connection.SetDriverLibrary(driver_library);
  connection.SetConnectionTimeout(timeout);
  connection.SetCommandTimeout(timeout);
  connection.Open(u"", u"", u"", platform::kConnectUnspecified);

  // The SQL's two long forms, each made once: the command's text and the BSTR that Open is
  // given (the request's own text is the caller's).
  const std::string_view sql_text = sql.substr(0, sql.find('\0'));
  objects.command = database.CreateCommand();
  Deref(objects.command).SetActiveConnection(objects.connection);
  Deref(objects.command).SetCommandText(automation::Utf16FromUtf8(sql_text));

  objects.recordset = database.CreateRecordset();
  Recordset& recordset = Deref(objects.recordset);
  recordset.SetSource(objects.command);
  recordset.SetMaxValueBytes(max_bytes);
  const Variant omitted = Variant::Error(automation::DISP_E_PARAMNOTFOUND);
  recordset.Open(Variant::StringFromUtf8(sql_text).value(), omitted.value(),
                 platform::kOpenForwardOnly, platform::kLockReadOnly, platform::kCmdText);
  if (recordset.State() == platform::kStateClosed || recordset.Eof()) {
    document.Append(sql::kEmptySuccessBody);
    return;
  }
  recordset.Move(0, omitted.value());

  switch (use_msdtd) {
    case kPassThroughForm:
      document = sql::PiecedText(sql::PersistRecordsetXml(objects.recordset, max_bytes));
      break;
    case kConvertedForm:
      document = sql::ConvertedForm(objects.recordset, diagnostics, max_bytes);
      break;
    default:
      AppendStandardForm(document, objects.recordset, settings.UseCDATA, diagnostics, max_bytes);
      break;
  }
}

}  // namespace

sql::PiecedText ExecuteSQL(platform::Database& database, const Settings& settings,
                           const Diagnostics& diagnostics, std::string_view connection_string,
                           std::string_view driver_library, std::string_view sql,
                           RequestReport* report) {
  RequestReport unreported;
  if (report == nullptr) report = &unreported;
  report->outcome = RequestOutcome::kFailureDocument;
  try {
    sql::PiecedText document(sql::kProlog);
    const std::uint64_t max_bytes = settings.MaxResultBytes;
    const bool pooling = settings.PoolIdleSeconds > 0;
    {
      CallObjects objects;
      try {
        Run(database, settings, diagnostics, connection_string, driver_library, sql,
            static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, SIZE_MAX)), objects,
            document, report->form);
        report->outcome = RequestOutcome::kSuccess;
      } catch (const DatabaseError& error) {
        const bool too_large = error.code() == platform::kErrorResultTooLarge;
        document = FailureDocument(too_large ? sql::ResultTooLargeText(max_bytes)
                                             : AdoErrorText(objects.connection));
        if (too_large) report->outcome = RequestOutcome::kRefusedByBound;
      } catch (const sql::ResultTooLarge&) {
        document = FailureDocument(sql::ResultTooLargeText(max_bytes));
        report->outcome = RequestOutcome::kRefusedByBound;
      }
    }
    // The connection went back to the pool (or was closed) with the objects.
    if (pooling) ReportPool(diagnostics, database.GetPoolCounters());
    return document;
  } catch (...) {
    return sql::PiecedText(sql::kUnknownErrorDocument);
  }
}

sql::PiecedText ExecuteSQLWithinPolicy(platform::Database& database,
                                       const platform::DriverCatalog& catalog,
                                       const Settings& settings, const Diagnostics& diagnostics,
                                       std::string_view connection_string, std::string_view sql,
                                       RequestReport* report) {
  RequestReport unreported;
  if (report == nullptr) report = &unreported;
  report->outcome = RequestOutcome::kFailureDocument;
  try {
    policy::PolicyDecision decision = policy::ApplyConnectionPolicy(
        connection_string, sql,
        {.drivers_allow = settings.DriversAllow,
         .connection_string_allow_keys = settings.ConnectionStringAllowKeys,
         .connection_string_deny = settings.ConnectionStringDeny},
        catalog);
    if (!decision.refusal.empty()) {
      diagnostics.LogDiagnostic(std::string("ExecuteSQL reports ").append(decision.refusal),
                                kLevelWarning);
      report->outcome = RequestOutcome::kRefusedByPolicy;
      return FailureDocument(decision.refusal);
    }
    report->driver = decision.driver_library;
    return ExecuteSQL(database, settings, diagnostics, decision.connection_string,
                      decision.driver_library, sql, report);
  } catch (...) {
    return sql::PiecedText(sql::kUnknownErrorDocument);
  }
}

}  // namespace tessaly::server
