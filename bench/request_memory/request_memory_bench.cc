// The server's memory per request against its bounds. With MaxResultBytes 1,000,000, for each
// document form (own writer 0, pass-through 1, converted 2), a fresh tessaly on a SQLite file
// answers
//   - "select zeroblob(100000000)" (one value of 100 MB),
//   - a query of 2,000,000 rows,
//   - six of those at once,
// each with the failure document; and, without MaxResultBytes, one and six requests of 16 MiB
// whose answer is one small row. For each case the server's peak (VmHWM) above what it held
// idle (after one small request) is printed beside the driver's own hold (a child process
// that connects, executes and fetches the first row through the driver alone: the SQLite
// driver holds its whole result once the statement has run), the gateway's part (peak less
// the drivers' holds) and the goal: 2 x MaxResultBytes + 8 MiB per request for the answers,
// 4 x the request's size per request for the requests.
//
// Usage: request_memory_bench (needs TESSALY_BUILD_DIR, the build folder, unless run from it).

#include <sql.h>
#include <sqlext.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "protocol/request_writer.h"
#include "tests/support/process_status.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace {

using tessaly::testing::EmptySqliteDatabase;
using tessaly::testing::ProcessStatusBytes;

using tessaly::testing::Exchange;
using tessaly::testing::ExchangeOptions;
using tessaly::testing::RequestDocument;
using tessaly::testing::TempDir;
using tessaly::testing::TessalyServer;
using tessaly::testing::TessalyServerOptions;

constexpr double kMiB = 1024.0 * 1024.0;
constexpr long kMaxResultBytes = 1'000'000;

constexpr char kLongValue[] = "select zeroblob(100000000) as b";
constexpr char kManyRows[] =
    "with recursive c(k) as (select 1 union all select k + 1 from c where k < 2000000) "
    "select k, 'row ' || k as t from c";

// Connects, executes `sql` and fetches its first row; false on a failure.
bool ExecuteAndFetchOne(const std::string& connection_string, const std::string& sql) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  const bool ok =
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) &&
      SQL_SUCCEEDED(SQLDriverConnect(
          dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) &&
      SQL_SUCCEEDED(SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(sql.c_str())),
                                  SQL_NTS)) &&
      SQL_SUCCEEDED(SQLFetch(stmt));
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (dbc != SQL_NULL_HDBC) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

// The driver's own hold for `sql`: the peak of a child process, above what it held after the
// same driver answered "select 1", while it executes `sql` and fetches one row.
double DriverHold(const std::string& connection_string, const std::string& sql) {
  int result[2];
  if (pipe(result) != 0) return 0;
  const pid_t child = fork();
  if (child == 0) {
    close(result[0]);
    double hold = -1;
    if (ExecuteAndFetchOne(connection_string, "select 1")) {
      const double before = ProcessStatusBytes(getpid(), "VmRSS");
      if (ExecuteAndFetchOne(connection_string, sql))
        hold = ProcessStatusBytes(getpid(), "VmHWM") - before;
    }
    _exit(write(result[1], &hold, sizeof hold) == sizeof hold ? 0 : 1);
  }
  close(result[1]);
  double hold = 0;
  if (child < 0 || read(result[0], &hold, sizeof hold) != sizeof hold) hold = 0;
  close(result[0]);
  if (child > 0) waitpid(child, nullptr, 0);
  return hold;
}

struct Case {
  std::string name;
  std::string form;  // UseMSDTD
  std::string sql;
  int at_once;
  long max_result_bytes;
};

struct Figures {
  double peak = 0;       // the server's peak above its idle hold
  bool answered = true;  // every answer was the failure document (or the small row)
};

Figures Measure(const Case& c, const std::string& connection_string) {
  TessalyServerOptions options;
  options.settings = {{"UseMSDTD", c.form},
                      {"SocketTimeout", "600"},
                      {"SQLTimeout", "600"},
                      {"MaxThreadCount", "20"},
                      {"MaxResultBytes", std::to_string(c.max_result_bytes)}};
  TessalyServer server(options);
  Figures figures;
  if (!server.Start()) return {0, false};
  ExchangeOptions exchange;
  exchange.timeout = std::chrono::seconds(600);
  Exchange(server.port(), RequestDocument(connection_string, "select 1 as n"), exchange);
  const double idle = ProcessStatusBytes(server.pid(), "VmRSS");
  const std::string request =
      RequestDocument(connection_string, tessaly::protocol::EscapeSqlText(c.sql));
  std::vector<std::string> answers(static_cast<std::size_t>(c.at_once));
  {
    std::vector<std::jthread> clients;
    for (int i = 0; i < c.at_once; ++i) {
      clients.emplace_back(
          [&, i] { answers[i] = Exchange(server.port(), request, exchange).answer; });
    }
  }
  figures.peak = ProcessStatusBytes(server.pid(), "VmHWM") - idle;
  for (const std::string& answer : answers) {
    const bool small_row = answer.find("<row>") != std::string::npos && answer.size() < 1000;
    const bool refused = answer.find("MaxResultBytes") != std::string::npos;
    figures.answered = figures.answered && (small_row || refused);
  }
  return figures;
}

}  // namespace

int main() {
  TempDir folder;
  const std::string connection_string = EmptySqliteDatabase(folder.File("bench.db"));
  // A 16 MiB request (just below the request bound) whose answer is one small row: the SQL
  // is mostly a comment.
  const std::string padding_sql =
      "select 1 as n /*" + std::string(16 * 1024 * 1024 - 200, 'x') + "*/";
  const double request_bytes =
      static_cast<double>(RequestDocument(connection_string, padding_sql).size());

  std::vector<Case> cases;
  for (const char* form : {"0", "1", "2"}) {
    cases.push_back({"zeroblob(100000000)", form, kLongValue, 1, kMaxResultBytes});
    cases.push_back({"2,000,000 rows", form, kManyRows, 1, kMaxResultBytes});
    cases.push_back({"2,000,000 rows, six at once", form, kManyRows, 6, kMaxResultBytes});
  }
  cases.push_back({"16 MiB request", "2", padding_sql, 1, 0});
  cases.push_back({"16 MiB request, six at once", "2", padding_sql, 6, 0});

  std::printf("MaxResultBytes %ld; MiB above the idle server\n", kMaxResultBytes);
  std::printf("%-30s %4s %9s %9s %9s %9s %7s %s\n", "case", "form", "peak", "driver", "gateway",
              "goal", "ratio", "answers");
  bool all_within = true;
  for (const Case& c : cases) {
    const double hold = DriverHold(connection_string, c.sql);
    const Figures figures = Measure(c, connection_string);
    const double gateway = figures.peak - c.at_once * hold;
    const double goal = c.at_once * (c.max_result_bytes != 0
                                         ? 2.0 * static_cast<double>(c.max_result_bytes) + 8 * kMiB
                                         : 4.0 * request_bytes);
    all_within = all_within && gateway <= goal && figures.answered;
    std::printf("%-30s %4s %9.1f %9.1f %9.1f %9.1f %7.2f %s\n", c.name.c_str(), c.form.c_str(),
                figures.peak / kMiB, c.at_once * hold / kMiB, gateway / kMiB, goal / kMiB,
                gateway / goal, figures.answered ? "ok" : "WRONG");
  }
  std::printf("%s\n", all_within ? "every case within its goal" : "SOME CASE BEYOND ITS GOAL");
  return all_within ? 0 : 1;
}
