#include "tests/support/mariadb_server.h"

#include <fcntl.h>
#include <glob.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "tests/support/database_tool.h"
#include "tests/support/free_port.h"
#include "tests/support/quiet_odbc_config.h"
#include "tests/support/server_account.h"

namespace tessaly::testing {
namespace {

constexpr const char* kServerUser = "mysql";
constexpr int kStartAttempts = 3;
constexpr auto kStartTimeLimit = std::chrono::seconds(60);
constexpr auto kStopTimeLimit = std::chrono::seconds(30);

// The driver library in the multiarch folder of unixODBC's drivers; empty when absent.
std::string DriverLibrary() {
  glob_t found{};
  std::string path;
  if (glob("/usr/lib/*/odbc/libmaodbc.so", 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
    path = found.gl_pathv[0];
  }
  globfree(&found);
  return path;
}

// The account the administrator logs in as over the socket: the user running the tests,
// authenticated by the socket's peer credentials, so that no login without a password exists.
std::string OsUserName() {
  passwd* account = getpwuid(geteuid());
  return account != nullptr ? account->pw_name : "root";
}

bool ExistsInPath(const char* tool) {
  for (const char* dir : {"/usr/bin", "/usr/sbin", "/bin", "/sbin"}) {
    if (std::filesystem::exists(std::string(dir) + "/" + tool)) return true;
  }
  return false;
}

bool SocketAccepts(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool accepted = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return accepted;
}

// The private driver list of this process, written and named in ODBCSYSINI before main(), and
// removed when the process ends normally: the configuration in force without driver logs
// (QuietOdbcConfiguration's, so the SQLite and PostgreSQL connections of the same tests keep
// their drivers and psqlODBC leaves no log files), with the MariaDB driver added.
class PrivateDriverList {
 public:
  PrivateDriverList() {
    const std::string library = DriverLibrary();
    if (library.empty()) return;
    WriteQuietOdbcConfiguration(folder_.path());
    const std::string section = "[" + std::string(MariaDbServer::kDriverName) + "]";
    const std::string drivers = ReadFile(folder_.File("odbcinst.ini"));
    // A child of a test process inherits a list that has the driver already.
    if (drivers.find(section) == std::string::npos) {
      std::ofstream(folder_.File("odbcinst.ini"), std::ios::binary | std::ios::app)
          << "\n"
          << section << "\nDriver=" << library << "\n";
    }
    if (!std::filesystem::exists(folder_.File("odbc.ini"))) return;
    setenv("ODBCSYSINI", folder_.path().c_str(), 1);
    path_ = folder_.path().string();
  }
  const std::string& path() const { return path_; }

 private:
  TempDir folder_;
  std::string path_;
};

const PrivateDriverList& DriverList() {
  static const PrivateDriverList list;
  return list;
}

// Before main(): nothing may have used the driver manager yet.
[[maybe_unused]] const PrivateDriverList& driver_list_at_start = DriverList();

}  // namespace

std::string MariaDbServer::OdbcSysIni() { return DriverList().path(); }

bool MariaDbServer::Available() {
  return ExistsInPath("mariadb-install-db") && ExistsInPath("mariadbd") &&
         ExistsInPath("mariadb") && !DriverLibrary().empty();
}

MariaDbServer::MariaDbServer()
    : data_dir_(folder_.File("data")),
      socket_(folder_.File("mariadb.sock")),
      password_(RandomPassword()) {
  if (OdbcSysIni().empty()) {
    ADD_FAILURE() << "the private odbcinst.ini could not be written";
    return;
  }
  if (!Initialize()) return;
  started_ = Start();
}

MariaDbServer::~MariaDbServer() {
  watcher_.Cancel();
  Stop();
}

bool MariaDbServer::Initialize() {
  if (!HandToUser(folder_.path(), kServerUser)) return false;
  std::vector<std::string> install = {
      "mariadb-install-db", "--no-defaults", "--datadir=" + data_dir_,
      "--auth-root-authentication-method=socket", "--auth-root-socket-user=" + OsUserName(),
      "--skip-test-db", "--skip-name-resolve",
      // Temporary tables of its own: installs that run at once
      // in one /tmp collide on their names.
      "--tmpdir=" + folder_.path().string()};
  if (geteuid() == 0) install.push_back(std::string("--user=") + kServerUser);
  ToolResult init = RunTool(install);
  if (init.exit_code != 0) {
    ADD_FAILURE() << "mariadb-install-db failed: " << init.output;
    return false;
  }
  return true;
}

bool MariaDbServer::Start() {
  for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
    port_ = FreeLoopbackPort();
    std::vector<std::string> args = {
        "mariadbd",
        "--no-defaults",
        "--datadir=" + data_dir_,
        "--socket=" + socket_,
        "--pid-file=" + folder_.File("mariadb.pid"),
        "--log-error=" + folder_.File("server.log"),
        "--tmpdir=" + folder_.path().string(),
        "--secure-file-priv=" + data_dir_,
        "--port=" + std::to_string(port_),
        "--bind-address=127.0.0.1",
        "--skip-name-resolve",
        "--skip-log-bin",
        "--character-set-server=utf8mb4",
        "--collation-server=utf8mb4_bin",
        "--innodb-buffer-pool-size=16M",
        "--innodb-flush-log-at-trx-commit=0",
        "--innodb-doublewrite=0",
        "--max-connections=100",
    };
    if (geteuid() == 0) args.push_back(std::string("--user=") + kServerUser);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    if (pid < 0) break;
    server_ = pid;
    watcher_.Start(folder_.path(), {"kill", "-KILL", std::to_string(pid)});
    if (WaitUntilReady()) {
      return Execute(
          "create database tessaly character set utf8mb4;\n"
          "create user 'tessaly'@'127.0.0.1' identified by '" +
          password_ +
          "';\n"
          "grant all on tessaly.* to 'tessaly'@'127.0.0.1';\n");
    }
    // Another process may have taken the port in between: try again with another one.
    Stop();
  }
  ADD_FAILURE() << "MariaDB did not start: " << ReadFile(folder_.File("server.log"));
  return false;
}

bool MariaDbServer::WaitUntilReady() {
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;  // ended: the port was taken, or the start failed
      return false;
    }
    if (SocketAccepts(socket_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

void MariaDbServer::Stop() {
  if (server_ <= 0) return;
  kill(server_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopTimeLimit;
  while (waitpid(server_, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  server_ = -1;
}

std::string MariaDbServer::ConnectionString() const {
  return "DRIVER={" + std::string(kDriverName) +
         "};Server=127.0.0.1;Port=" + std::to_string(port_) +
         ";Database=tessaly;Uid=tessaly;Pwd=" + password_ + ";CHARSET=utf8mb4";
}

bool MariaDbServer::Execute(const std::string& sql) const {
  const bool has_database = started_;
  std::vector<std::string> args = {"mariadb",
                                   "--no-defaults",
                                   "--socket=" + socket_,
                                   "--user=" + OsUserName(),
                                   "--default-character-set=utf8mb4",
                                   "--batch"};
  if (has_database) args.push_back("--database=tessaly");
  ToolResult run = RunTool(args, sql);
  if (run.exit_code != 0) {
    ADD_FAILURE() << "mariadb failed (" << run.exit_code << "): " << run.output;
    return false;
  }
  return true;
}

}  // namespace tessaly::testing
