// Load generator for the gateway: N client threads send "select 1" to a real tessaly on
// loopback for a fixed time, each request on its own connection as the protocol has it,
// and the same N threads then run the query directly through ODBC (connect, execute,
// fetch, disconnect: the work the server does per request). Prints requests per second
// and the latency percentiles p50 and p99 of both, and the gateway's rate as a ratio of
// the direct one.
//
// Usage: gateway_load [--postgres] [seconds per run (default 3)] [client counts (1 8 64)]
// --postgres runs against a private PostgreSQL cluster instead of a SQLite file.
// Needs TESSALY_BUILD_DIR (the build folder) unless run from it.

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/postgres_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::testing::Exchange;
using tessaly::testing::RequestDocument;
using tessaly::testing::TessalyServer;
using tessaly::testing::TessalyServerOptions;

constexpr char kQuery[] = "select 1";

struct RunFigures {
  double requests_per_second = 0;
  double p50_ms = 0, p99_ms = 0;
  long failures = 0;
};

// Runs `one_request` on `clients` threads for `seconds` and measures each call.
RunFigures Measure(int clients, double seconds, const std::function<bool()>& one_request) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (Clock::now() < end) {
        auto before = Clock::now();
        if (!one_request()) ++failures;
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - before).count());
      }
    });
  }
  for (auto& thread : threads) thread.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  std::vector<double> all;
  for (const auto& per_client : latencies)
    all.insert(all.end(), per_client.begin(), per_client.end());
  RunFigures figures;
  figures.failures = failures;
  if (all.empty()) return figures;
  std::sort(all.begin(), all.end());
  figures.requests_per_second = static_cast<double>(all.size()) / elapsed;
  figures.p50_ms = all[all.size() / 2];
  figures.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
  return figures;
}

// One request straight through ODBC, as the server's database layer makes it: a private
// environment per connection (the SQLite driver is not sound when threads connect and
// disconnect on a shared one).
bool DirectOdbcRequest(const std::string& connection_string) {
  SQLHENV env = SQL_NULL_HENV;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return false;
  }
  bool ok = SQL_SUCCEEDED(SQLDriverConnect(
      dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
      SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
  if (ok) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) &&
         SQL_SUCCEEDED(
             SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)), SQL_NTS)) &&
         SQL_SUCCEEDED(SQLFetch(stmt));
    char value[32];
    SQLLEN length = 0;
    ok = ok && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length));
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

void Print(const char* path, int clients, const RunFigures& figures) {
  std::printf("%-8s %7d %12.0f %9.2f %9.2f %8ld\n", path, clients, figures.requests_per_second,
              figures.p50_ms, figures.p99_ms, figures.failures);
}

}  // namespace

int main(int argc, char** argv) {
  bool postgres = false;
  int first = 1;
  if (argc > first && std::string(argv[first]) == "--postgres") {
    postgres = true;
    ++first;
  }
  double seconds = argc > first ? std::atof(argv[first]) : 3.0;
  std::vector<int> levels;
  for (int i = first + 1; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {1, 8, 64};
  if (seconds <= 0 || std::find(levels.begin(), levels.end(), 0) != levels.end()) {
    std::fprintf(
        stderr,
        "Usage: gateway_load [--postgres] [SECONDS-PER-RUN (default 3)] [CLIENTS ... (1 8 64)]\n"
        "Compares 'select 1' through a real tessaly with the same query run directly\n"
        "through ODBC, at each count of concurrent clients, on a SQLite file or (--postgres)\n"
        "a private PostgreSQL cluster.\n");
    return 2;
  }

  tessaly::testing::TempDir folder;
  std::unique_ptr<tessaly::testing::PostgresServer> cluster;
  std::string connection_string = "DRIVER={SQLite3};Database=" + folder.File("bench.db");
  if (postgres) {
    cluster = std::make_unique<tessaly::testing::PostgresServer>();
    if (!cluster->started()) {
      std::fprintf(stderr, "gateway_load: PostgreSQL did not start\n");
      return 1;
    }
    connection_string = cluster->ConnectionString();
  }
  TessalyServerOptions options;
  // Production defaults except: warnings and errors only in the event log (as a busy
  // server would be configured) and room for every client at once.
  options.settings = {{"DebugLevel", "2"}, {"MaxThreadCount", "1000"}};
  TessalyServer server(options);
  if (!server.Start()) {
    std::fprintf(stderr, "gateway_load: tessaly did not start\n");
    return 1;
  }
  const std::string request = RequestDocument(connection_string, kQuery);
  const std::string expected = Exchange(server.port(), request).answer;
  if (expected.find("state=\"success\"") == std::string::npos) {
    std::fprintf(stderr, "gateway_load: unexpected answer:\n%s\n", expected.c_str());
    return 1;
  }

  std::printf("'%s' on %s, %.1f s per run\n", kQuery, postgres ? "PostgreSQL" : "SQLite", seconds);
  std::printf("%-8s %7s %12s %9s %9s %8s\n", "path", "clients", "requests/s", "p50 ms", "p99 ms",
              "failed");
  for (int clients : levels) {
    RunFigures gateway = Measure(
        clients, seconds, [&] { return Exchange(server.port(), request).answer == expected; });
    RunFigures direct =
        Measure(clients, seconds, [&] { return DirectOdbcRequest(connection_string); });
    Print("gateway", clients, gateway);
    Print("odbc", clients, direct);
    if (direct.requests_per_second > 0) {
      std::printf("%-8s %7d %11.2fx  (gateway / odbc)\n", "ratio", clients,
                  gateway.requests_per_second / direct.requests_per_second);
    }
  }
  return 0;
}
