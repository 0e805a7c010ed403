// Big answers end to end, as a client sees them (connect to last byte). For each database
// (SQLite and a private PostgreSQL cluster) and row count, a table of six columns (integer,
// double, text with markup characters, numeric(12,4), timestamp, text with nulls) is made,
// and in one run, the runs taken in turn:
//   - the bare fetch: a child process connects, runs "select * from big" and reads every
//     column of every row as text with SQLGetData; its time is the floor, and its peak memory
//     above what it held before connecting is the driver's own hold;
//   - a fresh tessaly per document form (own writer, converted, pass-through) answers the
//     same query; the median times, the ratio to the floor, the ratio of the server's
//     processor time to the bare fetch's, the server's peak memory (VmHWM)
//     against the bound "idle server + driver's hold + 2x the document", the answer's size
//     and a checksum (FNV-1a, 64 bits) are printed.
// Then the client side: one converted answer served by a plain sender on loopback, read by
// the raw_answer_reader program (the floor; also holding the answer as UTF-16, the floor of a
// client that keeps a BSTR), by a raw socket loop inside this process and by
// the rowlink program (time and peak memory against the answer's size), and by the
// component's ExecSQL alone.
//
// Usage: big_answer_bench [--runs N] [--only sqlite|postgresql] [--no-client] [ROWS ...]
// (default rows 100000 1000000, 3 runs). Needs TESSALY_BUILD_DIR (the build folder) unless
// run from it.

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/automation/call_by_name.h"
#include "platform/automation/create_object.h"
#include "platform/automation/variant.h"
#include "platform/net/byte_stream.h"
#include "tests/support/canned_answer_server.h"
#include "tests/support/database_tool.h"
#include "tests/support/postgres_server.h"
#include "tests/support/process_status.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

extern char** environ;

namespace {

using tessaly::testing::ProcessStatusBytes;

using Clock = std::chrono::steady_clock;
using tessaly::testing::CannedAnswerServer;
using tessaly::testing::ConnectLoopback;
using tessaly::testing::PostgresServer;
using tessaly::testing::SqliteDatabase;
using tessaly::testing::TempDir;
using tessaly::testing::TessalyServer;
using tessaly::testing::TessalyServerOptions;

constexpr char kQuery[] = "select * from big";
constexpr double kMiB = 1024.0 * 1024.0;

double Milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::uint64_t Fnv1a(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) hash = (hash ^ c) * 0x100000001b3ull;
  return hash;
}

// The processor time (user and system) that process `pid` has taken so far, in milliseconds
// (clock ticks); 0 when it cannot be read.
double CpuMilliseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command name, which may hold blanks: it ends at the last ')'.
  const std::size_t end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 2));
  std::string field;
  double ticks = 0;
  for (int number = 3; number <= 15 && fields >> field; ++number) {
    if (number == 14 || number == 15) ticks += std::atof(field.c_str());  // utime, stime
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string SqliteSetup(long rows) {
  return "create table big (i integer, d double, t text, n numeric(12,4), ts timestamp, z text);\n"
         "insert into big with recursive c(k) as (select 1 union all select k + 1 from c where k "
         "< " +
         std::to_string(rows) +
         ") select k, k * 0.25, 'row <' || k || '> & \"q\"', round(k / 7.0, 4), "
         "datetime(946684800 + k * 37, 'unixepoch'), "
         "case when k % 3 = 0 then null else 'note ' || k end from c;\n";
}

std::string PostgresSetup(long rows) {
  return "create table big (i int, d double precision, t text, n numeric(12,4), ts timestamp, "
         "z text);\n"
         "insert into big select k, k * 0.25, 'row <' || k || '> & \"q\"', "
         "round(k / 7.0, 4), timestamp '2000-01-01' + k * interval '37 seconds', "
         "case when k % 3 = 0 then null else 'note ' || k end "
         "from generate_series(1, " +
         std::to_string(rows) + ") k;\nvacuum analyze big;\n";
}

// One connect, execute and read of every value as text in 1 KiB pieces, as the floor.
bool BareFetch(const std::string& connection_string) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLHSTMT stmt = SQL_NULL_HSTMT;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env))) return false;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool ok =
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc)) &&
      SQL_SUCCEEDED(SQLDriverConnect(
          dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection_string.c_str())),
          SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)) &&
      SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt)) &&
      SQL_SUCCEEDED(
          SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>(kQuery)), SQL_NTS));
  if (ok) {
    SQLSMALLINT columns = 0;
    SQLNumResultCols(stmt, &columns);
    char buffer[1024];
    SQLRETURN fetched;
    while (SQL_SUCCEEDED(fetched = SQLFetch(stmt))) {
      for (SQLUSMALLINT c = 1; c <= columns; ++c) {
        SQLLEN indicator = 0;
        while (SQLGetData(stmt, c, SQL_C_CHAR, buffer, sizeof buffer, &indicator) ==
               SQL_SUCCESS_WITH_INFO) {
        }
      }
    }
    ok = fetched == SQL_NO_DATA;
  }
  if (stmt != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  if (dbc != SQL_NULL_HDBC) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

// A small process forked before the benchmark holds anything, which runs the bare fetch
// and the rowlink program for it: the peak memory of a child includes what its parent held
// when it was made, so measuring from a small parent keeps the figures the child's own.
class Helper {
 public:
  struct Figures {
    double ms = 0;
    double cpu_ms = 0;      // bare fetch: the processor time it took (user and system)
    double peak_bytes = 0;  // bare fetch: above what the helper held before; program: its own
    bool ok = false;
  };

  Helper() {
    int to_helper[2], from_helper[2];
    if (pipe2(to_helper, O_CLOEXEC) != 0 || pipe2(from_helper, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_helper[1]);
      close(from_helper[0]);
      Serve(to_helper[0], from_helper[1]);
      _exit(0);
    }
    close(to_helper[0]);
    close(from_helper[1]);
    to_ = to_helper[1];
    from_ = from_helper[0];
  }
  ~Helper() {
    close(to_);
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // The median of `runs` bare fetches, and the driver's hold.
  Figures BareFetch(const std::string& connection_string, int runs) {
    return Ask({"fetch", std::to_string(runs), connection_string});
  }
  // One ExecSQL of the component, created by its ProgID in a child of the helper, against
  // 127.0.0.1:`port`: wall time of the call and the peak memory it added.
  Figures ComponentCall(std::uint16_t port) { return Ask({"component", std::to_string(port)}); }
  // Runs `argv` (standard output to /dev/null): wall time and the program's peak memory.
  Figures Run(const std::vector<std::string>& argv) {
    std::vector<std::string> request{"run"};
    request.insert(request.end(), argv.begin(), argv.end());
    return Ask(request);
  }

 private:
  Figures Ask(const std::vector<std::string>& words) {
    std::string message;
    for (const std::string& word : words) message.append(word).push_back('\0');
    message.push_back('\0');
    Figures figures;
    if (write(to_, message.data(), message.size()) != static_cast<ssize_t>(message.size()) ||
        read(from_, &figures, sizeof figures) != sizeof figures) {
      return {};
    }
    return figures;
  }

  static void Serve(int in, int out) {
    std::string pending;
    char buffer[4096];
    for (;;) {
      const std::size_t end = pending.find(std::string_view("\0\0", 2));
      if (end == std::string::npos) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(got));
        continue;
      }
      std::vector<std::string> words;
      for (std::size_t at = 0; at <= end; at = pending.find('\0', at) + 1) {
        words.emplace_back(pending.c_str() + at);
      }
      pending.erase(0, end + 2);
      const Figures figures =
          words[0] == "fetch"       ? MeasureFetch(words[2], std::stoi(words[1]))
          : words[0] == "component" ? InChild([&] {
              return CallComponent(static_cast<std::uint16_t>(std::stoi(words[1])));
            })
                                    : Spawn({words.begin() + 1, words.end()});
      if (write(out, &figures, sizeof figures) != sizeof figures) return;
    }
  }

  // Runs `measure` in a child of its own, so that each measurement starts from the same state.
  template <typename Measure>
  static Figures InChild(Measure measure) {
    Figures figures;
    int result[2];
    if (pipe(result) != 0) return figures;
    const pid_t child = fork();
    if (child == 0) {
      close(result[0]);
      figures = measure();
      _exit(write(result[1], &figures, sizeof figures) == sizeof figures ? 0 : 1);
    }
    close(result[1]);
    if (child < 0 || read(result[0], &figures, sizeof figures) != sizeof figures) figures = {};
    close(result[0]);
    if (child > 0) waitpid(child, nullptr, 0);
    return figures;
  }

  static Figures MeasureFetch(const std::string& connection_string, int runs) {
    return InChild([&] {
      Figures figures;
      const double before = ProcessStatusBytes(getpid(), "VmRSS");
      std::vector<double> times;
      figures.ok = true;
      std::vector<double> cpu_times;
      for (int i = 0; i < runs && figures.ok; ++i) {
        const double cpu_before = CpuMilliseconds(getpid());
        const auto start = Clock::now();
        figures.ok = ::BareFetch(connection_string);
        times.push_back(Milliseconds(Clock::now() - start));
        cpu_times.push_back(CpuMilliseconds(getpid()) - cpu_before);
      }
      figures.ms = Median(times);
      figures.cpu_ms = Median(cpu_times);
      figures.peak_bytes = ProcessStatusBytes(getpid(), "VmHWM") - before;
      return figures;
    });
  }

  static Figures CallComponent(std::uint16_t port) {
    using tessaly::automation::Variant;
    Figures figures;
    tessaly::automation::IDispatch* object = nullptr;
    std::string error;
    if (tessaly::automation::Failed(
            tessaly::automation::CreateObjectByProgID("Rowlink.Rowlink", &object, &error))) {
      return figures;
    }
    const Variant host = Variant::StringFromUtf8("127.0.0.1");
    const Variant sql = Variant::StringFromUtf8("select 1");
    Variant answer;
    bool ok = tessaly::automation::Succeeded(
                  PutPropertyByName(object, "HostName", host.value(), &error)) &&
              tessaly::automation::Succeeded(PutPropertyByName(
                  object, "Port", Variant::I2(static_cast<std::int16_t>(port)).value(), &error)) &&
              tessaly::automation::Succeeded(
                  PutPropertyByName(object, "SocketTimeout", Variant::I2(600).value(), &error)) &&
              tessaly::automation::Succeeded(
                  PutPropertyByName(object, "DebugLevel", Variant::I2(4).value(), &error));
    const double before = ProcessStatusBytes(getpid(), "VmRSS");
    const auto start = Clock::now();
    ok = ok && tessaly::automation::Succeeded(
                   CallMethodByName(object, "ExecSQL", {&sql.value(), 1}, answer.get(), &error));
    figures.ms = Milliseconds(Clock::now() - start);
    figures.peak_bytes = ProcessStatusBytes(getpid(), "VmHWM") - before;
    figures.ok = ok && answer.vt() == tessaly::automation::VT_BSTR;
    object->Release();
    return figures;
  }

  static Figures Spawn(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    Figures figures;
    const auto start = Clock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) {
      int status = 0;
      rusage usage{};
      if (wait4(pid, &status, 0, &usage) == pid) {
        figures.ms = Milliseconds(Clock::now() - start);
        figures.peak_bytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
        figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
    }
    posix_spawn_file_actions_destroy(&actions);
    return figures;
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
};

// Sends `request` and reads the answer until the peer closes. The bytes are received straight
// into blocks of their own, each written once, as a client that keeps the answer would; they
// are joined only once the last byte is in, so that the time to the last byte has no copying
// of the client's own in it.
std::string RawExchange(std::uint16_t port, std::string_view request,
                        Clock::duration* to_last_byte = nullptr) {
  constexpr std::size_t kBlockBytes = 4 << 20;
  struct Block {
    std::unique_ptr<char[]> bytes{new char[kBlockBytes]};  // not cleared: recv writes it
    std::size_t size = 0;
  };
  const auto start = Clock::now();
  std::vector<Block> blocks;
  const int fd = ConnectLoopback(port);
  if (fd < 0) return {};
  timeval limit{600, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  tessaly::platform::SocketStream stream(tessaly::platform::PosixSocketApi(), fd);
  if (tessaly::platform::SendAll(stream, request) == tessaly::platform::SendOutcome::kSent) {
    for (;;) {
      if (blocks.empty() || blocks.back().size == kBlockBytes) blocks.emplace_back();
      Block& block = blocks.back();
      const ssize_t got = recv(fd, block.bytes.get() + block.size, kBlockBytes - block.size, 0);
      if (got <= 0) break;
      block.size += static_cast<std::size_t>(got);
    }
  }
  close(fd);
  if (to_last_byte != nullptr) *to_last_byte = Clock::now() - start;
  std::string answer;
  std::size_t size = 0;
  for (const Block& block : blocks) size += block.size;
  answer.reserve(size);
  for (const Block& block : blocks) answer.append(block.bytes.get(), block.size);
  return answer;
}

struct FormFigures {
  std::vector<double> times;
  std::vector<double> cpu_times;  // of the server, for each answer
  double idle_hwm = 0, peak_hwm = 0;
  std::size_t bytes = 0;
  std::uint64_t checksum = 0;
  bool ok = true;
};

struct Form {
  const char* name;
  const char* use_msdtd;
};
constexpr Form kForms[] = {{"own writer", "0"}, {"converted", "2"}, {"pass-through", "1"}};

// A fresh server for one form, started before the first run of any form.
std::unique_ptr<TessalyServer> StartServer(const Form& form) {
  TessalyServerOptions options;
  options.settings = {{"UseMSDTD", form.use_msdtd},
                      {"DebugLevel", "2"},
                      {"SQLTimeout", "600"},
                      {"SocketTimeout", "600"}};
  auto server = std::make_unique<TessalyServer>(options);
  if (!server->Start()) return nullptr;
  return server;
}

// One answer of `server`, checked against the earlier ones of the same form.
std::string RunForm(const TessalyServer& server, const std::string& request, FormFigures& form) {
  Clock::duration to_last_byte{};
  const double cpu_before = CpuMilliseconds(server.pid());
  std::string answer = RawExchange(server.port(), request, &to_last_byte);
  form.times.push_back(Milliseconds(to_last_byte));
  form.cpu_times.push_back(CpuMilliseconds(server.pid()) - cpu_before);
  const std::uint64_t checksum = Fnv1a(answer);
  if (form.times.size() > 1 && (checksum != form.checksum || answer.size() != form.bytes)) {
    form.ok = false;
  }
  form.checksum = checksum;
  form.bytes = answer.size();
  if (answer.empty() || answer.find("state=\"failure\"") != std::string::npos) form.ok = false;
  return answer;
}

// The runs go round the bare fetch and the three forms, so that each ratio compares figures
// taken close together on a machine whose load changes.
void MeasureTable(Helper& helper, const std::string& database, long rows,
                  const std::string& connection_string, int runs, std::string* client_answer) {
  std::vector<std::unique_ptr<TessalyServer>> servers;
  std::vector<FormFigures> forms(std::size(kForms));
  for (std::size_t f = 0; f < std::size(kForms); ++f) {
    servers.push_back(StartServer(kForms[f]));
    if (servers.back() == nullptr) {
      std::printf("%s %ld rows: tessaly did not start\n", database.c_str(), rows);
      return;
    }
    forms[f].idle_hwm = ProcessStatusBytes(servers.back()->pid(), "VmHWM");
  }
  const std::string request = tessaly::testing::RequestDocument(connection_string, kQuery);
  std::vector<double> bare_times, bare_cpu_times;
  double hold = 0;
  for (int run = 0; run < runs; ++run) {
    const Helper::Figures bare = helper.BareFetch(connection_string, 1);
    if (!bare.ok) {
      std::printf("%s %ld rows: the bare fetch failed\n", database.c_str(), rows);
      return;
    }
    bare_times.push_back(bare.ms);
    bare_cpu_times.push_back(bare.cpu_ms);
    hold = std::max(hold, bare.peak_bytes);
    for (std::size_t f = 0; f < std::size(kForms); ++f) {
      std::string answer = RunForm(*servers[f], request, forms[f]);
      if (client_answer != nullptr && std::string_view(kForms[f].use_msdtd) == "2") {
        *client_answer = std::move(answer);
      }
    }
  }
  // Processor times beside the wall times: on a machine whose speed changes from one moment
  // to the next, their ratio shows the work done, apart from any waiting.
  const double bare_ms = Median(bare_times), bare_cpu_ms = Median(bare_cpu_times);
  std::printf("\n%s, %ld rows: bare fetch %.0f ms (processor %.0f ms), driver's hold %.1f MiB\n",
              database.c_str(), rows, bare_ms, bare_cpu_ms, hold / kMiB);
  std::printf("  %-13s %9s %7s %7s %11s %11s %10s %7s  %s\n", "form", "ms", "x bare", "cpu x",
              "answer MiB", "VmHWM MiB", "bound MiB", "x bound", "checksum");
  for (std::size_t f = 0; f < std::size(kForms); ++f) {
    FormFigures& figures = forms[f];
    if (!figures.ok) {
      std::printf("  %-13s failed (or answers differed between runs)\n", kForms[f].name);
      continue;
    }
    figures.peak_hwm = ProcessStatusBytes(servers[f]->pid(), "VmHWM");
    const double ms = Median(figures.times);
    const double bound = figures.idle_hwm + hold + 2.0 * figures.bytes;
    std::printf("  %-13s %9.0f %6.2fx %6.2fx %11.1f %11.1f %10.1f %6.2fx  %016llx\n",
                kForms[f].name, ms, ms / bare_ms, Median(figures.cpu_times) / bare_cpu_ms,
                figures.bytes / kMiB, figures.peak_hwm / kMiB, bound / kMiB,
                figures.peak_hwm / bound, static_cast<unsigned long long>(figures.checksum));
  }
  std::fflush(stdout);
}

std::string BuildDir() {
  const char* dir = std::getenv("TESSALY_BUILD_DIR");
  return dir != nullptr ? dir : ".";
}

void MeasureClient(Helper& helper, const std::string& answer, int runs) {
  if (answer.empty()) return;
  const std::string build = BuildDir();
  if (tessaly::testing::RunTool({build + "/bin/regsvr", build + "/lib/librowlink.so"}).exit_code !=
      0) {
    std::printf("\nrowlink: the component could not be registered\n");
    return;
  }
  const auto rowlink = [&](std::uint16_t port) {
    return std::vector<std::string>{build + "/bin/rowlink",
                                    "-H",
                                    "127.0.0.1",
                                    "-p",
                                    std::to_string(port),
                                    "-t",
                                    "600",
                                    "-d",
                                    "4",
                                    "-c",
                                    "DSN=none",
                                    "select 1"};
  };
  CannedAnswerServer big(answer);
  CannedAnswerServer tiny("<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n</result>\r\n");
  const std::string request = tessaly::testing::RequestDocument("DSN=none", "select 1");
  // What rowlink prints is the answer, byte for byte.
  TempDir output;
  std::string command;
  for (const std::string& word : rowlink(big.port())) command += "'" + word + "' ";
  command += ">'" + output.File("answer") + "'";
  if (tessaly::testing::RunTool({"/bin/sh", "-c", command}, "", std::chrono::seconds(600))
              .exit_code != 0 ||
      tessaly::testing::ReadFile(output.File("answer")) != answer) {
    std::printf("\nrowlink: its output differs from the answer\n");
    return;
  }
  std::vector<double> raw_times, reader_times, utf16_times, rowlink_times, component_times;
  double rowlink_peak = 0, idle_peak = 0, component_peak = 0, reader_peak = 0;
  for (int i = 0; i < runs; ++i) {
    Clock::duration to_last_byte{};
    const bool same = RawExchange(big.port(), request, &to_last_byte) == answer;
    raw_times.push_back(Milliseconds(to_last_byte));
    const Helper::Figures reader =
        helper.Run({build + "/bin/raw_answer_reader", std::to_string(big.port()), request});
    const Helper::Figures utf16 = helper.Run(
        {build + "/bin/raw_answer_reader", "--utf16", std::to_string(big.port()), request});
    const Helper::Figures run = helper.Run(rowlink(big.port()));
    const Helper::Figures idle = helper.Run(rowlink(tiny.port()));
    if (!same || !reader.ok || !utf16.ok || !run.ok || !idle.ok) {
      std::printf("\nrowlink: a run failed\n");
      return;
    }
    const Helper::Figures call = helper.ComponentCall(big.port());
    if (!call.ok) {
      std::printf("\nrowlink: the component's call failed\n");
      return;
    }
    component_times.push_back(call.ms);
    component_peak = std::max(component_peak, call.peak_bytes);
    reader_times.push_back(reader.ms);
    utf16_times.push_back(utf16.ms);
    reader_peak = std::max(reader_peak, reader.peak_bytes);
    rowlink_times.push_back(run.ms);
    rowlink_peak = std::max(rowlink_peak, run.peak_bytes);
    idle_peak = std::max(idle_peak, idle.peak_bytes);
  }
  // The floor is a program too: like rowlink it starts, takes fresh memory for the answer
  // (once, at its size) and writes it to the same place. The read inside this process, whose
  // memory is already mapped, is shown beside it.
  const double raw = Median(raw_times), reader_ms = Median(reader_times),
               client = Median(rowlink_times);
  std::printf(
      "\nrowlink receiving a %.1f MiB answer: raw socket read %.0f ms (raw_answer_reader, a "
      "program), rowlink %.0f ms (%.2fx)\n",
      answer.size() / kMiB, reader_ms, client, client / reader_ms);
  // What holding the answer as UTF-16 costs by itself, as the component's BSTR must.
  const double utf16_ms = Median(utf16_times);
  std::printf(
      "  raw_answer_reader --utf16, the same read held as UTF-16 and written back: %.0f ms "
      "(%.2fx the raw read; rowlink %.2fx this)\n",
      utf16_ms, utf16_ms / reader_ms, client / utf16_ms);
  std::printf("  the raw read inside the benchmark's process: %.0f ms (rowlink %.2fx)\n", raw,
              client / raw);
  std::printf(
      "  rowlink peak memory %.1f MiB (%.2fx the answer), %.1f MiB above an empty "
      "answer's run (%.2fx); raw_answer_reader %.1f MiB (%.2fx)\n",
      rowlink_peak / kMiB, rowlink_peak / answer.size(), (rowlink_peak - idle_peak) / kMiB,
      (rowlink_peak - idle_peak) / answer.size(), reader_peak / kMiB, reader_peak / answer.size());
  const double component = Median(component_times);
  std::printf(
      "  the component's ExecSQL alone, in process: %.0f ms (%.2fx the raw read), %.1f MiB "
      "added (%.2fx the answer)\n",
      component, component / raw, component_peak / kMiB, component_peak / answer.size());
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  std::string only;
  bool client = true;
  std::vector<long> row_counts;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (arg == "--no-client") {
      client = false;
    } else if (!arg.empty() && arg.find_first_not_of("0123456789") == std::string_view::npos) {
      row_counts.push_back(std::atol(argv[i]));
    } else {
      row_counts = {0};
      break;
    }
  }
  if (row_counts.empty()) row_counts = {100'000, 1'000'000};
  if (runs <= 0 || std::find(row_counts.begin(), row_counts.end(), 0) != row_counts.end() ||
      (!only.empty() && only != "sqlite" && only != "postgresql")) {
    std::fprintf(stderr,
                 "Usage: big_answer_bench [--runs N] [--only sqlite|postgresql] [--no-client] "
                 "[ROWS ...]\nTimes '%s' through tessaly in each document form against a bare "
                 "ODBC fetch,\nfor tables of ROWS rows (default 100000 1000000).\n",
                 kQuery);
    return 2;
  }
  std::printf("'%s', six columns, median of %d runs, a fresh server per form\n", kQuery, runs);

  // The rowlink program finds its registered component here.
  TempDir folder;
  setenv("TESSALY_REGISTRY", folder.File("registry.reg").c_str(), 1);
  setenv("TESSALY_EVENTLOG", folder.File("events.jsonl").c_str(), 1);
  Helper helper;
  std::string client_answer;
  if (only.empty() || only == "sqlite") {
    for (long rows : row_counts) {
      SqliteDatabase table(SqliteSetup(rows));
      MeasureTable(helper, "SQLite", rows, table.ConnectionString(), runs,
                   client && client_answer.empty() ? &client_answer : nullptr);
    }
  }
  if ((only.empty() || only == "postgresql") && PostgresServer::Available()) {
    PostgresServer postgres;
    if (postgres.started()) {
      for (long rows : row_counts) {
        if (!postgres.Execute("drop table if exists big;\n" + PostgresSetup(rows))) break;
        MeasureTable(helper, "PostgreSQL", rows, postgres.ConnectionString(), runs,
                     client && client_answer.empty() ? &client_answer : nullptr);
      }
    }
  }
  if (client) MeasureClient(helper, client_answer, runs);
  return 0;
}
