// ExecuteSQL on an SQLite table of integer, real, text, numeric, date and nullable text
// columns, for each document form, and a plain ODBC loop that fetches the same query as text:
// the floor that the executor's cost is measured against. Row counts 10,000 and 100,000 show
// whether the cost grows linearly. Each benchmark reports the document's size; peak memory
// is the process's (run one benchmark at a time with --benchmark_filter to read it).
//
// The same for PostgreSQL (a private cluster, when installed) on 10,000 rows of integer, double,
// text with markup, numeric(12,4), timestamp and nullable text columns: the value path of the
// typed columns through psqlODBC.
//
// One long value (select hex(zeroblob(N)), 2N bytes of text) of 256 KiB to 4 MiB: through
// ExecuteSQL, and by the plain loop in 1 KiB pieces, narrow and wide, whose cost grows with the
// square of the length because each piece costs the whole value again.

#include <benchmark/benchmark.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/database/database.h"
#include "platform/odbc/odbc_database.h"
#include "server/settings/settings.h"
#include "server/sql/executor/execute_sql.h"
#include "testing/every_level_diagnostics.h"
#include "tests/support/driver_library.h"
#include "tests/support/postgres_server.h"
#include "tests/support/sqlite_database.h"

namespace {

const tessaly::server::Diagnostics& diagnostics = tessaly::server::EveryLevelDiagnostics();

using tessaly::testing::SqliteDatabase;

constexpr const char* kQuery = "select i, r, t, n, d, x from b order by i";

// One database file per row count, filled once per process.
const SqliteDatabase& Table(std::int64_t rows) {
  static std::map<std::int64_t, std::unique_ptr<SqliteDatabase>> tables;
  auto& table = tables[rows];
  if (table == nullptr) {
    table = std::make_unique<SqliteDatabase>(
        "create table b (i integer, r real, t text, n numeric(12,2), d date, x text);\n"
        "insert into b with recursive c(k) as (select 1 union all select k + 1 from c where k < " +
        std::to_string(rows) +
        ") select k, k * 0.5, 'text value ' || k, (k % 100000) || '.25', "
        "date('2000-01-01', '+' || (k % 3650) || ' days'), "
        "case when k % 3 = 0 then null else 'note ' || k end from c;\n");
  }
  return *table;
}

void ReportPeakMemory(benchmark::State& state) {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// ExecuteSQL of `query` in the form `use_msdtd` names, once per iteration.
void RunExecuteSQL(benchmark::State& state, const std::string& connection_string, const char* query,
                   std::int16_t use_msdtd) {
  static const std::unique_ptr<tessaly::platform::Database> database =
      tessaly::platform::CreateOdbcDatabase();
  tessaly::Settings settings;
  settings.UseMSDTD = use_msdtd;
  std::size_t bytes = 0;
  const std::string library = tessaly::testing::DriverLibraryOf(connection_string);
  for (auto _ : state) {
    tessaly::sql::PiecedText document = tessaly::server::ExecuteSQL(
        *database, settings, diagnostics, connection_string, library, query);
    bytes = document.size();
    benchmark::DoNotOptimize(document.size());
  }
  state.counters["document_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ReportPeakMemory(state);
}

void BM_ExecuteSQL(benchmark::State& state, std::int16_t use_msdtd) {
  RunExecuteSQL(state, Table(state.range(0)).ConnectionString(), kQuery, use_msdtd);
}

void Check(SQLRETURN rc, const char* what) {
  if (!SQL_SUCCEEDED(rc)) throw std::runtime_error(what);
}

// Connect, run the query, fetch every value as text (`c_type` SQL_C_CHAR or SQL_C_WCHAR) in
// 1 KiB pieces, disconnect.
std::size_t PlainFetch(const std::string& connection_string, const std::string& query,
                       SQLSMALLINT c_type = SQL_C_CHAR) {
  const std::size_t terminator = c_type == SQL_C_WCHAR ? sizeof(SQLWCHAR) : 1;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  Check(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), "env");
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Check(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), "dbc");
  Check(SQLDriverConnect(dbc, nullptr,
                         reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
                         SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
        "connect");
  Check(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), "stmt");
  Check(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(query.c_str())), SQL_NTS),
        "execute");
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt, &columns);
  std::size_t bytes = 0;
  char buffer[1024];
  while (SQL_SUCCEEDED(SQLFetch(stmt))) {
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc = SQLGetData(stmt, c, c_type, buffer, sizeof buffer, &indicator);
        if (!SQL_SUCCEEDED(rc) || indicator == SQL_NULL_DATA) break;
        const bool piece_full =
            indicator == SQL_NO_TOTAL || indicator >= static_cast<SQLLEN>(sizeof buffer);
        bytes += piece_full ? sizeof buffer - terminator : static_cast<std::size_t>(indicator);
        if (rc == SQL_SUCCESS) break;  // SQL_SUCCESS_WITH_INFO: more of the value follows
      }
    }
  }
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return bytes;
}

void BM_PlainOdbcFetch(benchmark::State& state) {
  const SqliteDatabase& table = Table(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = PlainFetch(table.ConnectionString(), kQuery);
  state.counters["value_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * state.range(0));
  ReportPeakMemory(state);
}

// The PostgreSQL cluster with its table of `rows` rows; null when PostgreSQL is not installed.
const tessaly::testing::PostgresServer* PostgresTable(std::int64_t rows) {
  static std::unique_ptr<tessaly::testing::PostgresServer> server;
  static std::int64_t filled = 0;
  if (!tessaly::testing::PostgresServer::Available()) return nullptr;
  if (server == nullptr) server = std::make_unique<tessaly::testing::PostgresServer>();
  if (!server->started()) return nullptr;
  if (filled != rows) {
    server->Execute(
        "drop table if exists big;\n"
        "create table big (i int, d double precision, t text, n numeric(12,4), ts timestamp, "
        "z text);\n"
        "insert into big select k, k * 0.25, 'row <' || k || '> & \"q\"', round(k / 7.0, 4), "
        "timestamp '2000-01-01' + k * interval '37 seconds', "
        "case when k % 3 = 0 then null else 'note ' || k end from generate_series(1, " +
        std::to_string(rows) + ") k;\nvacuum analyze big;\n");
    filled = rows;
  }
  return server.get();
}

constexpr const char* kPostgresQuery = "select * from big order by i";

void BM_PostgresPlainFetch(benchmark::State& state) {
  const tessaly::testing::PostgresServer* server = PostgresTable(state.range(0));
  if (server == nullptr) return state.SkipWithError("PostgreSQL is not installed");
  for (auto _ : state)
    benchmark::DoNotOptimize(PlainFetch(server->ConnectionString(), kPostgresQuery));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_PostgresExecuteSQL(benchmark::State& state, std::int16_t use_msdtd) {
  const tessaly::testing::PostgresServer* server = PostgresTable(state.range(0));
  if (server == nullptr) return state.SkipWithError("PostgreSQL is not installed");
  RunExecuteSQL(state, server->ConnectionString(), kPostgresQuery, use_msdtd);
}

constexpr std::int64_t kRowCounts[] = {10'000, 100'000};

void RowCounts(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t rows : kRowCounts) benchmark->Arg(rows);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

std::string LongValueQuery(std::int64_t text_bytes) {
  return "select hex(zeroblob(" + std::to_string(text_bytes / 2) + "))";
}

void BM_LongValueExecuteSQL(benchmark::State& state) {
  static const SqliteDatabase empty;
  static const std::unique_ptr<tessaly::platform::Database> database =
      tessaly::platform::CreateOdbcDatabase();
  tessaly::Settings settings;
  settings.UseMSDTD = 0;
  const std::string query = LongValueQuery(state.range(0));
  const std::string library = tessaly::testing::DriverLibraryOf(empty.ConnectionString());
  for (auto _ : state) {
    tessaly::sql::PiecedText document = tessaly::server::ExecuteSQL(
        *database, settings, diagnostics, empty.ConnectionString(), library, query);
    benchmark::DoNotOptimize(document.size());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LongValueInSmallPieces(benchmark::State& state, SQLSMALLINT c_type) {
  static const SqliteDatabase empty;
  const std::string query = LongValueQuery(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(PlainFetch(empty.ConnectionString(), query, c_type));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void LongValueSizes(benchmark::internal::Benchmark* benchmark) {
  for (std::int64_t bytes : {256 << 10, 1 << 20, 4 << 20}) benchmark->Arg(bytes);
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_PlainOdbcFetch)->Apply(RowCounts);
BENCHMARK(BM_LongValueExecuteSQL)->Apply(LongValueSizes);
BENCHMARK_CAPTURE(BM_LongValueInSmallPieces, narrow, SQLSMALLINT{SQL_C_CHAR})
    ->Apply(LongValueSizes);
BENCHMARK_CAPTURE(BM_LongValueInSmallPieces, wide, SQLSMALLINT{SQL_C_WCHAR})->Apply(LongValueSizes);
BENCHMARK_CAPTURE(BM_ExecuteSQL, own_writer, std::int16_t{0})->Apply(RowCounts);
BENCHMARK_CAPTURE(BM_ExecuteSQL, converted, std::int16_t{2})->Apply(RowCounts);
BENCHMARK_CAPTURE(BM_ExecuteSQL, pass_through, std::int16_t{1})->Apply(RowCounts);
BENCHMARK(BM_PostgresPlainFetch)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PostgresExecuteSQL, own_writer, std::int16_t{0})
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PostgresExecuteSQL, converted, std::int16_t{2})
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_PostgresExecuteSQL, pass_through, std::int16_t{1})
    ->Arg(10'000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
