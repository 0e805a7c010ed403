// Load generator for the gateway: N client threads send "select 1" to a real tessaly on
// loopback for a fixed time, each request on its own connection as the protocol has it,
// and the same N threads then run the query directly through ODBC (connect, execute,
// fetch, disconnect: the work the server does per request). Prints requests per second
// and the latency percentiles p50 and p99 of both, and the gateway's rate as a ratio of
// the direct one.
//
// Usage: gateway_load [--postgres] [--pool] [--scale-out] [seconds per run (3)] [clients]
// --postgres runs against a private PostgreSQL cluster instead of a SQLite file.
// --pool switches the gateway's connection pool on (PoolIdleSeconds 60; for SQLite with
// PoolDrivers listing its driver) and measures it against the pooled baselines: the
// in-process loop that keeps one connection per client, and for SQLite the protocol's own
// ceiling (the fastest loopback server that keeps the protocol and answers the same document
// without a database, see canned_answer_server.h; its time per request is printed beside a
// bare loopback connect, send, receive and close), for PostgreSQL `pgbench -C` through two
// pgbouncers (transaction pooling) that the benchmark starts in front of the same cluster:
// one that authenticates nobody ("trust", as the gateway) and one that authenticates its
// clients by scram-sha-256, both printed and labelled. After each gateway run the server's resident
// memory is printed with the number of requests it has served.
// --scale-out measures instead one instance directly, one through HAProxy, and two
// instances behind HAProxy (round robin, TCP health check), started on loopback.
// --tls measures instead the server's TLS port beside its plain one in the same run: each
// request on a full handshake, and resumed from the client's last ticket, at each count of
// clients; then one big answer (a table of 1,000,000 rows) over both ports, as bytes per
// second. With --pool the gateway's pool is on for both.
// Needs TESSALY_BUILD_DIR (the build folder) unless run from it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/canned_answer_server.h"
#include "tests/support/free_port.h"
#include "tests/support/haproxy.h"
#include "tests/support/postgres_server.h"
#include "tests/support/server_account.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"
#include "tests/support/test_certificates.h"
#include "tests/support/tls_exchange.h"

namespace {

using Clock = std::chrono::steady_clock;
using tessaly::testing::BareExchange;
using tessaly::testing::CannedAnswerServer;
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
RunFigures Measure(int clients, double seconds, const std::function<bool(int)>& one_request) {
  std::vector<std::vector<double>> latencies(clients);
  std::atomic<long> failures{0};
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (Clock::now() < end) {
        auto before = Clock::now();
        if (!one_request(c)) ++failures;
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

// One connection per client, kept open across its requests: the in-process pooled floor.
class KeptOdbcClients {
 public:
  KeptOdbcClients(std::string connection_string, int clients)
      : connection_string_(std::move(connection_string)), clients_(clients) {}
  ~KeptOdbcClients() {
    for (Client& client : clients_) client.Close();
  }
  bool Request(int index) {
    Client& client = clients_[index];
    if (client.dbc == SQL_NULL_HDBC && !client.Open(connection_string_)) return false;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    bool ok = SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, client.dbc, &stmt)) &&
              SQL_SUCCEEDED(SQLExecDirect(
                  stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)), SQL_NTS)) &&
              SQL_SUCCEEDED(SQLFetch(stmt));
    char value[32];
    SQLLEN length = 0;
    ok = ok && SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &length));
    if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    return ok;
  }

 private:
  struct Client {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool Open(const std::string& connection_string) {
      SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      if (SQL_SUCCEEDED(SQLDriverConnect(
              dbc, nullptr,
              reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())), SQL_NTS,
              nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
        return true;
      }
      Close();
      return false;
    }
    void Close() {
      if (dbc != SQL_NULL_HDBC) {
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      }
      if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
      dbc = SQL_NULL_HDBC;
      env = SQL_NULL_HENV;
    }
  };
  std::string connection_string_;
  std::vector<Client> clients_;
};

// pgbouncer (transaction pooling) in front of `cluster`, authenticating its clients by
// `auth_type` ("trust": none, as the gateway's clients; "scram-sha-256"), run as the
// cluster's user when the benchmark runs as root; stopped on destruction.
class Pgbouncer {
 public:
  Pgbouncer(const tessaly::testing::PostgresServer& cluster, const std::string& password,
            const std::string& auth_type)
      : password_(password) {
    port_ = tessaly::testing::FreeLoopbackPort();
    const std::string ini = folder_.File("pgbouncer.ini");
    std::ofstream(folder_.File("userlist.txt")) << "\"tessaly\" \"" << password << "\"\n";
    std::ofstream(ini) << "[databases]\ntessaly = host=127.0.0.1 port=" << cluster.port()
                       << " dbname=tessaly\n[pgbouncer]\nlisten_addr = 127.0.0.1\nlisten_port = "
                       << port_ << "\nunix_socket_dir =\nauth_type = " << auth_type
                       << "\nauth_file = " << folder_.File("userlist.txt")
                       << "\npool_mode = transaction\n"
                       << "max_client_conn = 2000\ndefault_pool_size = 20\nlogfile = "
                       << folder_.File("pgbouncer.log") << "\n";
    tessaly::testing::HandToUser(folder_.path(), "postgres");
    for (const char* file : {"pgbouncer.ini", "userlist.txt"}) {
      tessaly::testing::HandToUser(folder_.File(file), "postgres");
    }
    pid_ = fork();
    if (pid_ == 0) {
      if (geteuid() == 0) {
        execlp("runuser", "runuser", "-u", "postgres", "--", "pgbouncer", "-q", ini.c_str(),
               static_cast<char*>(nullptr));
      } else {
        execlp("pgbouncer", "pgbouncer", "-q", ini.c_str(), static_cast<char*>(nullptr));
      }
      _exit(127);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
      const int fd = tessaly::testing::ConnectLoopback(port_);
      if (fd >= 0) {
        close(fd);
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~Pgbouncer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  // pgbench -C: a new connection per transaction of "select 1"; its tps (0 on failure).
  double PgbenchConnectPerQuery(int clients, double seconds) const {
    const std::string script = folder_.File("select1.sql");
    std::ofstream(script) << "select 1;\n";
    const std::string command =
        "PGPASSWORD='" + password_ + "' pgbench -n -C -f " + script + " -h 127.0.0.1 -p " +
        std::to_string(port_) + " -U tessaly -c " + std::to_string(clients) + " -j " +
        std::to_string(std::min(clients, 8)) + " -T " +
        std::to_string(std::max(1, static_cast<int>(seconds))) + " tessaly 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 0;
    double tps = 0;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      const char* found = std::strstr(line, "tps = ");
      if (found != nullptr && tps == 0) tps = std::atof(found + 6);
    }
    pclose(pipe);
    return tps;
  }

 private:
  tessaly::testing::TempDir folder_;
  std::string password_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

// The server's resident memory in KiB (VmRSS), 0 when unreadable.
long ResidentKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

void Print(const char* path, int clients, const RunFigures& figures) {
  std::printf("%-8s %7d %12.0f %9.2f %9.2f %8ld\n", path, clients, figures.requests_per_second,
              figures.p50_ms, figures.p99_ms, figures.failures);
}

}  // namespace

void PrintRatio(int clients, double rate, double baseline, const char* what) {
  if (baseline > 0) {
    std::printf("%-8s %7d %11.2fx  (%s)\n", "ratio", clients, rate / baseline, what);
  }
}

// The TLS port beside the plain one of `server`, both with `request`; then the big answer.
int MeasureTls(TessalyServer& server, std::uint16_t tls_port, const std::string& ca_file,
               const std::string& request, const std::string& expected,
               const std::string& connection_string, const std::vector<int>& levels,
               double seconds) {
  using tessaly::testing::TlsClient;
  using tessaly::testing::TlsExchangeOptions;
  std::printf("%-8s %7s %12s %9s %9s %8s\n", "path", "clients", "requests/s", "p50 ms", "p99 ms",
              "failed");
  for (int clients : levels) {
    const RunFigures plain = Measure(
        clients, seconds, [&](int) { return Exchange(server.port(), request).answer == expected; });
    std::vector<std::unique_ptr<TlsClient>> full, resumed;
    for (int c = 0; c < clients; ++c) {
      full.push_back(std::make_unique<TlsClient>(TlsExchangeOptions(ca_file), false));
      resumed.push_back(std::make_unique<TlsClient>(TlsExchangeOptions(ca_file), true));
    }
    const RunFigures handshake = Measure(clients, seconds, [&](int c) {
      return full[c]->Exchange(tls_port, request).answer == expected;
    });
    const RunFigures resumption = Measure(clients, seconds, [&](int c) {
      return resumed[c]->Exchange(tls_port, request).answer == expected;
    });
    Print("plain", clients, plain);
    Print("tls", clients, handshake);
    Print("tls-res", clients, resumption);
    PrintRatio(clients, handshake.requests_per_second, plain.requests_per_second,
               "tls full handshake / plain");
    PrintRatio(clients, resumption.requests_per_second, plain.requests_per_second,
               "tls resumed / plain");
  }

  // The big answer: made once by the server's own database connection, then read whole.
  const std::string make = RequestDocument(
      connection_string,
      "create table if not exists big as with recursive c(x) as (select 1 union all select x + 1 "
      "from c where x &lt; 1000000) select x as id, 'name ' || x as name, x * 1.5 as amount "
      "from c");
  Exchange(server.port(), make);
  const std::string big = RequestDocument(connection_string, "select * from big");
  tessaly::testing::ExchangeOptions patient;
  patient.timeout = std::chrono::seconds(120);
  const std::string whole = Exchange(server.port(), big, patient).answer;
  if (whole.size() < 1000000) {
    std::fprintf(stderr, "gateway_load: the big answer is %zu bytes\n", whole.size());
    return 1;
  }
  std::printf("%-8s %12s %9s %12s  (one answer of %.1f MB, best of 3)\n", "path", "MB/s", "seconds",
              "", whole.size() / 1e6);
  const auto best_rate = [&](const std::function<std::size_t()>& fetch) {
    double best = 0;
    for (int round = 0; round < 3; ++round) {
      const auto start = Clock::now();
      const std::size_t bytes = fetch();
      const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
      if (bytes == whole.size()) best = std::max(best, bytes / elapsed / 1e6);
    }
    return best;
  };
  const double plain_rate =
      best_rate([&] { return Exchange(server.port(), big, patient).answer.size(); });
  TlsClient tls_client(TlsExchangeOptions(ca_file), true);
  const double tls_rate =
      best_rate([&] { return tls_client.Exchange(tls_port, big).answer.size(); });
  std::printf("%-8s %12.1f %9.2f\n", "plain", plain_rate, whole.size() / 1e6 / plain_rate);
  std::printf("%-8s %12.1f %9.2f\n", "tls", tls_rate, whole.size() / 1e6 / tls_rate);
  PrintRatio(1, tls_rate, plain_rate, "big answer, tls / plain throughput");
  return 0;
}

int main(int argc, char** argv) {
  bool postgres = false;
  bool pool = false;
  bool scale_out = false;
  bool tls = false;
  int first = 1;
  for (; argc > first && std::strncmp(argv[first], "--", 2) == 0; ++first) {
    const std::string flag = argv[first];
    if (flag == "--postgres") {
      postgres = true;
    } else if (flag == "--pool") {
      pool = true;
    } else if (flag == "--scale-out") {
      scale_out = true;
    } else if (flag == "--tls") {
      tls = true;
    } else {
      first = argc + 1;  // an unknown switch: the usage below
      break;
    }
  }
  double seconds = argc > first ? std::atof(argv[first]) : (argc == first ? 3.0 : 0.0);
  std::vector<int> levels;
  for (int i = first + 1; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {1, 8, 64};
  if (seconds <= 0 || std::find(levels.begin(), levels.end(), 0) != levels.end()) {
    std::fprintf(
        stderr,
        "Usage: gateway_load [--postgres] [--pool] [--scale-out | --tls] [SECONDS-PER-RUN (3)]\n"
        "                    [CLIENTS]\n"
        "Compares 'select 1' through a real tessaly with the same query run directly\n"
        "through ODBC, at each count of concurrent clients (default 1 8 64), on a SQLite file\n"
        "or (--postgres) a private PostgreSQL cluster; --pool measures the gateway's pool\n"
        "against the pooled baselines (see the source's header).\n");
    return 2;
  }

  tessaly::testing::TempDir folder;
  std::unique_ptr<tessaly::testing::PostgresServer> cluster;
  std::string connection_string = tessaly::testing::EmptySqliteDatabase(folder.File("bench.db"));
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
  if (pool) {
    options.settings["PoolIdleSeconds"] = "60";
    options.settings["PoolMaxIdle"] = "256";
    if (!postgres) options.settings["PoolDrivers"] = "libsqlite3odbc.so";
  }
  tessaly::testing::TempDir certificates;
  const tessaly::testing::TestAuthority authority(certificates, "Benchmark Authority");
  const std::uint16_t tls_port = tessaly::testing::FreeLoopbackPort();
  if (tls) {
    const tessaly::testing::CertificateFiles files = authority.IssueServer();
    options.settings["TLS.Port"] = std::to_string(tls_port);
    options.settings["TLS.CertificateFile"] = files.certificate;
    options.settings["TLS.KeyFile"] = files.key;
  }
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
  std::unique_ptr<CannedAnswerServer> ceiling, bare;
  std::unique_ptr<Pgbouncer> bouncer_trust, bouncer_scram;
  if (pool && !postgres) {
    ceiling = std::make_unique<CannedAnswerServer>(expected);
    bare = std::make_unique<CannedAnswerServer>("x", CannedAnswerServer::Mode::kBare);
  }
  if (pool && postgres) {
    const std::size_t at = connection_string.find(";Pwd=") + 5;
    const std::string password = connection_string.substr(at, connection_string.find(';', at) - at);
    bouncer_trust = std::make_unique<Pgbouncer>(*cluster, password, "trust");
    bouncer_scram = std::make_unique<Pgbouncer>(*cluster, password, "scram-sha-256");
  }

  if (tls) {
    std::printf("'%s' on %s%s, %.1f s per run: the plain port and the TLS port\n", kQuery,
                postgres ? "PostgreSQL" : "SQLite", pool ? " with the pool" : "", seconds);
    return MeasureTls(server, tls_port, authority.certificate_file(), request, expected,
                      connection_string, levels, seconds);
  }

  if (scale_out) {
    TessalyServer second(options);
    if (!second.Start()) {
      std::fprintf(stderr, "gateway_load: the second tessaly did not start\n");
      return 1;
    }
    const tessaly::testing::Haproxy one({server.port()});
    const tessaly::testing::Haproxy two({server.port(), second.port()});
    for (int attempt = 0; attempt < 100; ++attempt) {
      if (Exchange(one.port(), request).answer == expected &&
          Exchange(two.port(), request).answer == expected) {
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::printf("'%s' on %s, %.1f s per run: one instance, one behind HAProxy, two behind it\n",
                kQuery, postgres ? "PostgreSQL" : "SQLite", seconds);
    std::printf("%-8s %7s %12s %9s %9s %8s\n", "path", "clients", "requests/s", "p50 ms", "p99 ms",
                "failed");
    for (int clients : levels) {
      const auto through = [&](std::uint16_t port) {
        return Measure(clients, seconds,
                       [&, port](int) { return Exchange(port, request).answer == expected; });
      };
      const RunFigures direct = through(server.port());
      const RunFigures behind_one = through(one.port());
      const RunFigures behind_two = through(two.port());
      Print("one", clients, direct);
      Print("haproxy1", clients, behind_one);
      Print("haproxy2", clients, behind_two);
      PrintRatio(clients, behind_two.requests_per_second, behind_one.requests_per_second,
                 "two instances / one, both behind HAProxy");
    }
    return 0;
  }

  std::printf("'%s' on %s%s, %.1f s per run\n", kQuery, postgres ? "PostgreSQL" : "SQLite",
              pool ? " with the pool" : "", seconds);
  std::printf("%-8s %7s %12s %9s %9s %8s\n", "path", "clients", "requests/s", "p50 ms", "p99 ms",
              "failed");
  long served = 1;
  for (int clients : levels) {
    RunFigures gateway = Measure(
        clients, seconds, [&](int) { return Exchange(server.port(), request).answer == expected; });
    served += static_cast<long>(gateway.requests_per_second * seconds + 0.5);
    RunFigures direct =
        Measure(clients, seconds, [&](int) { return DirectOdbcRequest(connection_string); });
    Print("gateway", clients, gateway);
    std::printf("%-8s %7d %12ld KiB resident after about %ld requests\n", "memory", clients,
                ResidentKib(server.pid()), served);
    Print("odbc", clients, direct);
    PrintRatio(clients, gateway.requests_per_second, direct.requests_per_second, "gateway / odbc");
    if (!pool) continue;
    KeptOdbcClients kept_clients(connection_string, clients);
    RunFigures kept = Measure(clients, seconds, [&](int c) { return kept_clients.Request(c); });
    Print("odbc-kept", clients, kept);
    PrintRatio(clients, gateway.requests_per_second, kept.requests_per_second,
               "gateway / odbc-kept");
    if (ceiling) {
      RunFigures canned = Measure(clients, seconds, [&](int) {
        return Exchange(ceiling->port(), request).answer == expected;
      });
      RunFigures loopback =
          Measure(clients, seconds, [&](int) { return BareExchange(bare->port(), "x"); });
      Print("ceiling", clients, canned);
      Print("loopback", clients, loopback);
      std::printf("%-8s %7d %9.1f us per request through the ceiling, %.1f us bare loopback\n",
                  "per-req", clients, 1e6 * clients / canned.requests_per_second,
                  1e6 * clients / loopback.requests_per_second);
      PrintRatio(clients, gateway.requests_per_second,
                 std::min(kept.requests_per_second, canned.requests_per_second),
                 "gateway / min(odbc-kept, ceiling)");
    }
    if (bouncer_trust) {
      const double trust = bouncer_trust->PgbenchConnectPerQuery(clients, seconds);
      const double scram = bouncer_scram->PgbenchConnectPerQuery(clients, seconds);
      std::printf("%-8s %7d %12.0f  (clients not authenticated, as the gateway's)\n", "pgb-trust",
                  clients, trust);
      std::printf("%-8s %7d %12.0f  (clients authenticated by scram-sha-256)\n", "pgb-scram",
                  clients, scram);
      PrintRatio(clients, gateway.requests_per_second, trust,
                 "gateway / pgbench -C via pgbouncer, trust");
      PrintRatio(clients, gateway.requests_per_second, scram,
                 "gateway / pgbench -C via pgbouncer, scram-sha-256");
    }
  }
  return 0;
}
