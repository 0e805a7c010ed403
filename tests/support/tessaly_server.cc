/*
 * Runs the tessaly program as a child process with its own registry file, event log and folders,
 * and talks to it over loopback TCP. Start chooses a port, writes the registry, launches the child
 * and polls until the port listens, repeating with another port if that fails. The child counts as
 * running while pid_ is positive and exit_code_ is empty; WaitForExit is where it is reaped and
 * its code stored. Output and events are read back from files, and the exchange functions need
 * only a port, not a server object.
 */
#include "tests/support/tessaly_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/free_port.h"
#include "tests/support/quiet_odbc_config.h"

extern char** environ;

namespace tessaly::testing {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kLaunchAttempts = 3;
constexpr auto kListenTimeout = std::chrono::seconds(10);
constexpr auto kPollInterval = std::chrono::milliseconds(10);
constexpr auto kPauseBetweenPieces = std::chrono::milliseconds(50);

// A REGEDIT4 string literal: only backslash and double quote are escaped.
std::string RegString(std::string_view text) {
  // The text a\b becomes "a\\b", with the outer quotes included.
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The value of `"key":"..."` in one JSON line, decoded; nullopt when absent.
std::optional<std::string> JsonField(std::string_view line, std::string_view key) {
  // A plain text search for the first match, with no space around the colon, so a key whose value
  // is a number or null counts as absent.
  std::string marker = "\"" + std::string(key) + "\":\"";
  std::size_t at = line.find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string value;
  for (std::size_t i = at + marker.size(); i < line.size(); ++i) {
    char c = line[i];
    if (c == '"') return value;
    if (c != '\\' || i + 1 >= line.size()) {
      value += c;
      continue;
    }
    char escaped = line[++i];
    switch (escaped) {
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'u': {
        // Four hex digits become one to three UTF-8 bytes: 00e9 is below 0x800 and gives C3 A9,
        // while 20ac gives E2 82 AC.
        unsigned code = std::stoul(std::string(line.substr(i + 1, 4)), nullptr, 16);
        // Leaves i on the last digit; the loop's own increment steps past it.
        i += 4;
        if (code < 0x80) {
          value += static_cast<char>(code);
        } else if (code < 0x800) {
          value += static_cast<char>(0xC0 | (code >> 6));
          value += static_cast<char>(0x80 | (code & 0x3F));
        } else {
          value += static_cast<char>(0xE0 | (code >> 12));
          value += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
          value += static_cast<char>(0x80 | (code & 0x3F));
        }
        break;
      }
      // A quote, backslash or slash stands for itself.
      default:
        value += escaped;
    }
  }
  return std::nullopt;
}

// True when /proc/net/tcp lists a socket in LISTEN state on `port`.
bool PortIsListening(std::uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // header
  // The table writes ports as four upper-case hex digits: 8080 is ":1F90" and 80 is ":0050".
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    // State 0A is LISTEN. Only the last five characters of the local address are compared, so the
    // port matches on whichever address it is bound to. Reading the table opens no connection that
    // the server would have to handle.
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) {
      return true;
    }
  }
  return false;
}

int ExitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // As in a shell, death by a signal is 128 plus its number: SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

std::string TessalyExecutablePath() {
  const char* build = getenv("TESSALY_BUILD_DIR");
  return std::string(build && *build ? build : ".") + "/bin/tessaly";
}

TessalyServer::TessalyServer(TessalyServerOptions options) : options_(std::move(options)) {
  // A shared folder is borrowed and must outlive this object. Servers that share one also share
  // the registry file, the event log and the unit folder.
  if (options_.shared_folder == nullptr) own_folder_.emplace();
  folder_ = options_.shared_folder ? options_.shared_folder : &*own_folder_;
  registry_path_ = folder_->File("registry.reg");
  event_log_path_ = folder_->File("events.jsonl");
  unit_dir_ = folder_->File("units");
  std::filesystem::create_directories(unit_dir_);
  // The object's address in the name keeps the output files of servers in a shared folder apart.
  std::string stem = "tessaly-" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  stdout_path_ = folder_->File(stem + ".out");
  stderr_path_ = folder_->File(stem + ".err");
}

TessalyServer::~TessalyServer() {
  if (pid_ > 0 && !exit_code_) Stop();
}

void TessalyServer::WriteRegistry() const {
  std::string text = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n";
  // Works on a copy, so the chosen port never enters options_.settings, where Start would take it
  // for a port fixed by the test. try_emplace leaves a ListenerPort the test did set as it is.
  std::map<std::string, std::string> settings = options_.settings;
  settings.try_emplace("ListenerPort", std::to_string(port_));
  for (const auto& [name, value] : settings) {
    text += RegString(name) + "=" + RegString(value) + "\n";
  }
  if (options_.register_app_id) {
    const std::string app_id(kTessalyAppId);
    text += "\n[HKEY_CLASSES_ROOT\\AppID\\" + app_id + "]\n@=\"Tessaly\"\n";
    if (options_.service_registration) {
      text += "\"LocalService\"=\"Tessaly\"\n\"ServiceParameters\"=\"-Service\"\n";
    }
    text += "\n[HKEY_CLASSES_ROOT\\AppID\\Tessaly.EXE]\n\"AppID\"=" + RegString(app_id) + "\n";
  }
  // Replaced by rename, so the running server never reads a half-written file.
  std::string scratch = registry_path_ + ".new";
  WriteFile(scratch, text);
  std::filesystem::rename(scratch, registry_path_);
}

// Rewrites the whole file from options_, so an erased setting disappears from it. Erasing
// ListenerPort instead brings back the line with the current port_.
void TessalyServer::SetSetting(const std::string& name, std::optional<std::string> value) {
  if (value) {
    options_.settings[name] = *value;
  } else {
    options_.settings.erase(name);
  }
  WriteRegistry();
}

bool TessalyServer::Launch() {
  // The child's environment is this process's own with changes on top. The options come last, so a
  // test can override each variable set here.
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view pair(*entry);
    std::size_t equals = pair.find('=');
    if (equals == std::string_view::npos) continue;
    env[std::string(pair.substr(0, equals))] = std::string(pair.substr(equals + 1));
  }
  // An inherited socket would receive the child's notifications; a test that wants them names its
  // own socket in the options.
  env.erase("NOTIFY_SOCKET");
  env["TESSALY_REGISTRY"] = registry_path_;
  env["TESSALY_EVENTLOG"] = event_log_path_;
  env["TESSALY_LOCK_DIR"] = folder_->path().string();
  env["TESSALY_UNIT_DIR"] = unit_dir_;
  // Temporary files in a folder of the server's own, as the service has its private /tmp:
  // nothing is left in the machine's /tmp, and a small folder keeps each file cheap to make.
  const std::filesystem::path temporary = folder_->path() / "tmp";
  std::filesystem::create_directories(temporary);
  env["TMPDIR"] = temporary.string();
  // The drivers the test process uses, without their logs.
  const std::filesystem::path odbc = folder_->path() / "odbc";
  // Takes its source from this process's ODBCSYSINI, not from the env map being built.
  WriteQuietOdbcConfiguration(odbc);
  env["ODBCSYSINI"] = odbc.string();
  for (const auto& [name, value] : options_.environment) {
    // An empty value removes the variable and does not set it to an empty string.
    if (value.empty()) {
      env.erase(name);
    } else {
      env[name] = value;
    }
  }
  std::vector<std::string> env_pairs;
  for (const auto& [name, value] : env) env_pairs.push_back(name + "=" + value);
  // The pointers lead into env_pairs, which must be complete by now: adding to it later could move
  // the strings. The same holds for args and argv below.
  std::vector<char*> envp;
  for (auto& pair : env_pairs) envp.push_back(pair.data());
  envp.push_back(nullptr);

  std::string program = options_.executable.empty() ? TessalyExecutablePath() : options_.executable;
  std::vector<std::string> args = {program};
  args.insert(args.end(), options_.arguments.begin(), options_.arguments.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // O_TRUNC drops the output of an earlier launch, so Stdout() and Stderr() show the latest one.
  posix_spawn_file_actions_addopen(&actions, 1, stdout_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number and does not report through errno. The pid is unspecified
  // after a failure, so it is reset to the value that means no child.
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << program << ": " << strerror(rc);
    return false;
  }
  // Without this, a second launch would still look ended, and Signal and WaitForExit would pass
  // over the new child.
  exit_code_.reset();
  return true;
}

bool TessalyServer::WaitUntilListening(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    if (PortIsListening(port_)) return true;
    // A child that has already exited will not listen any more, so the wait ends early.
    if (WaitForExit(std::chrono::milliseconds(0))) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return false;
}

bool TessalyServer::Start() {
  // A port set by the test gets a single attempt, since another launch would meet the same port
  // again.
  bool fixed_port = options_.settings.count("ListenerPort") > 0;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    port_ = fixed_port ? static_cast<std::uint16_t>(std::stoi(options_.settings["ListenerPort"]))
                       : FreeLoopbackPort();
    if (options_.write_registry) WriteRegistry();
    if (!Launch()) return false;
    if (!options_.wait_until_listening) return true;
    if (WaitUntilListening(kListenTimeout)) return true;
    // Another process may have taken the port between the choice and the bind.
    Stop();
    if (fixed_port) break;
  }
  ADD_FAILURE() << "tessaly did not start listening; stderr: " << Stderr();
  return false;
}

void TessalyServer::Signal(int signal) const {
  // Once the child is reaped, its pid may belong to another process, so nothing is sent after
  // exit_code_ is set.
  if (pid_ > 0 && !exit_code_) kill(pid_, signal);
}

std::optional<int> TessalyServer::WaitForExit(std::chrono::milliseconds timeout) {
  if (exit_code_ || pid_ <= 0) return exit_code_;
  const auto deadline = Clock::now() + timeout;
  // The body runs before the deadline is tested, so a timeout of 0 still makes one check, without
  // sleeping.
  do {
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      exit_code_ = ExitCodeOf(status);
      return exit_code_;
    }
    if (done < 0) return std::nullopt;
    if (timeout.count() > 0) std::this_thread::sleep_for(kPollInterval);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

bool TessalyServer::Running() { return pid_ > 0 && !WaitForExit(std::chrono::milliseconds(0)); }

std::optional<int> TessalyServer::Stop(std::chrono::milliseconds grace) {
  if (pid_ <= 0) return std::nullopt;
  Signal(SIGTERM);
  // An exit within the grace period is the normal end, whatever the code; needing SIGKILL fails
  // the test.
  if (auto code = WaitForExit(grace)) return code;
  ADD_FAILURE() << "tessaly ignored SIGTERM; killing it";
  Signal(SIGKILL);
  return WaitForExit(std::chrono::seconds(5));
}

std::vector<std::string> TessalyServer::EventTexts(std::string_view source) const {
  std::vector<std::string> texts;
  std::istringstream lines(ReadFile(event_log_path_));
  std::string line;
  while (std::getline(lines, line)) {
    // An empty source accepts every line. Otherwise a line with no source field is skipped,
    // because an absent value differs from any text.
    if (!source.empty() && JsonField(line, "source") != source) continue;
    if (auto text = JsonField(line, "text")) texts.push_back(*text);
  }
  return texts;
}

std::vector<std::string> TessalyServer::EventTexts() const { return EventTexts(""); }

bool TessalyServer::WaitForEvent(std::string_view text, std::chrono::milliseconds timeout) const {
  const auto deadline = Clock::now() + timeout;
  do {
    // The whole log is read again on each round and the text must match exactly. An event logged
    // before the call counts, so a repeated text is found at once from its earlier entry.
    for (const auto& entry : EventTexts()) {
      if (entry == text) return true;
    }
    std::this_thread::sleep_for(kPollInterval);
  } while (Clock::now() < deadline);
  return false;
}

std::string TessalyServer::Stdout() const { return ReadFile(stdout_path_); }
std::string TessalyServer::Stderr() const { return ReadFile(stderr_path_); }

int ConnectLoopback(std::uint16_t port, const std::string& source_address) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (!source_address.empty()) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, source_address.c_str(), &local.sin_addr) != 1 ||
        bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
      close(fd);
      return -1;
    }
  }
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  server.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

ExchangeResult Exchange(std::uint16_t port, const std::vector<std::string>& pieces,
                        const ExchangeOptions& options) {
  ExchangeResult result;
  int fd = ConnectLoopback(port, options.source_address);
  if (fd < 0) return result;
  result.connected = true;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    // The pause gives the server time to read one piece before the next arrives; without it TCP
    // could deliver them joined.
    if (i > 0) std::this_thread::sleep_for(kPauseBetweenPieces);
    std::string_view rest = pieces[i];
    while (!rest.empty()) {
      // send may take only part of the data, so the rest goes round again. MSG_NOSIGNAL turns a
      // connection closed by the server into an error return, where SIGPIPE would end the test
      // process; the answer is still read afterwards.
      ssize_t sent = send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (sent <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  // Ends only the sending direction: the server sees the end of the request and can still answer.
  if (options.half_close) shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + options.timeout;
  char buffer[4096];
  while (true) {
    // The time left is worked out anew each round, so the timeout covers the whole answer and not
    // each read. When it runs out, the partial answer is returned with closed_by_server unset.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    // An orderly close (0) and an error such as a reset (negative) both count as closed by the
    // server.
    if (got <= 0) {
      result.closed_by_server = true;
      break;
    }
    result.answer.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return result;
}

ExchangeResult Exchange(std::uint16_t port, std::string_view request,
                        const ExchangeOptions& options) {
  return Exchange(port, std::vector<std::string>{std::string(request)}, options);
}

}  // namespace tessaly::testing
