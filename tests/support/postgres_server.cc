/*
 * Runs a throwaway PostgreSQL cluster through its command-line tools. The constructor initializes
 * the cluster, sets the watcher and starts the server, in that order, and a failed initialization
 * ends it there. SQL from the tests goes through psql over the unix socket, where initdb set trust
 * authentication, so it needs no password; ODBC clients come over TCP with the generated one. As
 * root, the server tools run as the postgres user, while psql keeps the test's own user.
 */
#include "tests/support/postgres_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "tests/support/database_tool.h"
#include "tests/support/free_port.h"
#include "tests/support/server_account.h"

namespace tessaly::testing {
namespace {

constexpr const char* kBinDir = "/usr/lib/postgresql/15/bin";
constexpr const char* kServerUser = "postgres";
constexpr int kStartAttempts = 3;

std::string Tool(const char* name) { return std::string(kBinDir) + "/" + name; }

// The server refuses to run as root: then every server tool runs as the postgres user.
std::vector<std::string> AsServerUser(std::vector<std::string> argv) {
  // As root, {initdb, -D, x} becomes {runuser, -u, postgres, --, initdb, -D, x}; the -- keeps
  // runuser from reading the tool's options as its own.
  if (geteuid() != 0) return argv;
  std::vector<std::string> wrapped = {"runuser", "-u", kServerUser, "--"};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  return wrapped;
}

}  // namespace

bool PostgresServer::Available() {
  return std::filesystem::exists(Tool("initdb")) && std::filesystem::exists(Tool("pg_ctl"));
}

PostgresServer::PostgresServer() : data_dir_(folder_.File("data")), password_(RandomPassword()) {
  if (!Initialize()) return;
  // Set before the start, so a test process that dies while the server is still coming up is
  // covered too.
  StartWatcher();
  started_ = Start();
}

PostgresServer::~PostgresServer() {
  watcher_.Cancel();
  // The server keeps postmaster.pid in its data directory while it runs, so a cluster that never
  // started gets no stop command. The stop must finish here, because folder_ removes the files
  // when the members are destroyed after this body.
  if (!data_dir_.empty() && std::filesystem::exists(data_dir_ + "/postmaster.pid")) {
    RunTool(AsServerUser(
        {Tool("pg_ctl"), "-D", data_dir_, "-m", "immediate", "-w", "-t", "30", "stop"}));
  }
}

bool PostgresServer::Initialize() {
  if (!HandToUser(folder_.path(), kServerUser)) return false;
  // Owning the folder does not let the user through its parent folders, so write access is tried
  // as that user.
  if (RunTool(AsServerUser({"test", "-w", folder_.path().string()})).exit_code != 0) {
    ADD_FAILURE() << kServerUser << " cannot write " << folder_.path()
                  << ": point TMPDIR at a folder every user can reach";
    return false;
  }
  const std::string password_file = folder_.File("password");
  WriteFile(password_file, password_ + "\n");
  // initdb reads the file as the server's user, so that user must own it.
  if (!HandToUser(password_file, kServerUser)) return false;
  ToolResult init = RunTool(
      AsServerUser({Tool("initdb"), "-D", data_dir_, "-U", "tessaly", "--pwfile=" + password_file,
                    "--auth-local=trust", "--auth-host=scram-sha-256", "-E", "UTF8",
                    "--locale=C.UTF-8", "--no-sync"}));
  // Removed before the result is checked, so the password file goes away whether or not initdb
  // succeeded.
  std::filesystem::remove(password_file);
  if (init.exit_code != 0) {
    ADD_FAILURE() << "initdb failed: " << init.output;
    return false;
  }
  return true;
}

void PostgresServer::StartWatcher() {
  watcher_.Start(folder_.path(),
                 AsServerUser({Tool("pg_ctl"), "-D", data_dir_, "-m", "immediate", "-w", "stop"}));
}

bool PostgresServer::Start() {
  const std::string config = data_dir_ + "/postgresql.conf";
  // Read once, so that each attempt adds its settings to what initdb wrote and not to the port of
  // an earlier attempt. The last occurrence of a setting in postgresql.conf wins, so the added
  // lines override those above them.
  const std::string base_config = ReadFile(config);
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = FreeLoopbackPort();
    WriteFile(config, base_config + "\nport = " + std::to_string(port_) +
                          "\nlisten_addresses = '127.0.0.1'" + "\nunix_socket_directories = '" +
                          folder_.path().string() + "'\nfsync = off\nmax_connections = 100\n");
    ToolResult start =
        RunTool(AsServerUser({Tool("pg_ctl"), "-D", data_dir_, "-l", folder_.File("server.log"),
                              "-w", "-t", "60", "start"}));
    if (start.exit_code == 0) {
      // Connects to the database postgres, since tessaly does not exist yet. A failure here is no
      // port clash, so it ends the start without another attempt.
      ToolResult create = RunTool({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                                   folder_.path().string(), "-p", std::to_string(port_), "-U",
                                   "tessaly", "-d", "postgres", "-c", "create database tessaly"});
      if (create.exit_code != 0) {
        ADD_FAILURE() << "cannot create the test database: " << create.output;
        return false;
      }
      return true;
    }
    // Another process may have taken the port in between: try again with another one.
  }
  ADD_FAILURE() << "PostgreSQL did not start: " << ReadFile(folder_.File("server.log"));
  return false;
}

std::string PostgresServer::ConnectionString() const {
  return "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=tessaly;Uid=tessaly;Pwd=" + password_ + ";BoolsAsChar=0";
}

bool PostgresServer::Execute(const std::string& sql) const { return Psql(sql, {}).has_value(); }

std::optional<std::string> PostgresServer::QueryValue(const std::string& sql) const {
  std::optional<std::string> output = Psql(sql, {"-A", "-t"});
  // With -A and -t psql prints the bare value and a line end, so "42\n" becomes "42". Line ends
  // that belong to the end of the value itself are dropped too.
  if (output) {
    while (!output->empty() && (output->back() == '\n' || output->back() == '\r')) {
      output->pop_back();
    }
  }
  return output;
}

std::optional<std::string> PostgresServer::Psql(const std::string& sql,
                                                const std::vector<std::string>& options) const {
  std::vector<std::string> argv = {"psql",
                                   "-X",
                                   "-q",
                                   "-v",
                                   "ON_ERROR_STOP=1",
                                   "-h",
                                   folder_.path().string(),
                                   "-p",
                                   std::to_string(port_),
                                   "-U",
                                   "tessaly",
                                   "-d",
                                   "tessaly"};
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"-f", "-"});
  // The SQL arrives on standard input for "-f -", which keeps it clear of the length limit on
  // arguments. Without ON_ERROR_STOP psql would exit with 0 after a failed statement in such a
  // script.
  ToolResult run = RunTool(argv, sql);
  if (run.exit_code != 0) {
    ADD_FAILURE() << "psql failed (" << run.exit_code << "): " << run.output;
    return std::nullopt;
  }
  return run.output;
}

}  // namespace tessaly::testing
