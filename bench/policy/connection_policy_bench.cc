// The connection policy on a typical SQLite and PostgreSQL connection string, with the
// driver catalog read from the real odbcinst.ini, beside the baseline it is measured
// against: the cheapest whole request it guards, "select 1" through ExecuteSQL on an SQLite
// database (connect, run, document, disconnect). The ratio of the two is the policy's share
// of a request.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/database/database.h"
#include "platform/database/driver_catalog.h"
#include "platform/odbc/odbc_database.h"
#include "platform/odbc/odbc_driver_catalog.h"
#include "server/settings/settings.h"
#include "server/sql/executor/execute_sql.h"
#include "server/sql/policy/connection_policy.h"
#include "tests/support/driver_library.h"
#include "tests/support/sqlite_database.h"

namespace {

std::atomic<std::int32_t> every_level{0};
const tessaly::server::Diagnostics diagnostics{every_level};

const tessaly::testing::SqliteDatabase& Database() {
  static const tessaly::testing::SqliteDatabase database("create table t (i integer);\n");
  return database;
}

void BM_ApplyConnectionPolicy(benchmark::State& state, const std::string& connection_string) {
  const std::unique_ptr<tessaly::platform::DriverCatalog> catalog =
      tessaly::platform::NewOdbcDriverCatalog();
  const tessaly::server::policy::PolicySettings settings;
  for (auto _ : state) {
    const tessaly::server::policy::PolicyDecision decision =
        tessaly::server::policy::ApplyConnectionPolicy(connection_string, "select 1 as n", settings,
                                                       *catalog);
    if (!decision.refusal.empty()) state.SkipWithError(decision.refusal.c_str());
    benchmark::DoNotOptimize(decision.connection_string.data());
  }
}

void BM_SelectOneThroughTheExecutor(benchmark::State& state) {
  const std::unique_ptr<tessaly::platform::Database> database =
      tessaly::platform::CreateOdbcDatabase();
  tessaly::Settings settings;
  settings.UseMSDTD = 0;
  for (auto _ : state) {
    tessaly::sql::PiecedText document = tessaly::server::ExecuteSQL(
        *database, settings, diagnostics, Database().ConnectionString(),
        tessaly::testing::DriverLibraryOf(Database().ConnectionString()), "select 1 as n");
    benchmark::DoNotOptimize(document.size());
  }
}

BENCHMARK_CAPTURE(BM_ApplyConnectionPolicy, sqlite,
                  std::string("DRIVER={SQLite3};Database=/var/lib/tessaly/shop.db;Timeout=2000"));
BENCHMARK_CAPTURE(BM_ApplyConnectionPolicy, postgres,
                  std::string("DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=5432;"
                              "Database=shop;Uid=shop;Pwd={se;cret}"));
BENCHMARK(BM_SelectOneThroughTheExecutor);

}  // namespace

BENCHMARK_MAIN();
