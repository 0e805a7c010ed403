// build/bin/rowlink as a shell script runs it: against a scripted stand-in server, and
// against the real tessaly with a SQLite database (label e2e).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/client/registered_component.h"
#include "tests/client/scripted_server.h"
#include "tests/support/database_tool.h"
#include "tests/support/free_port.h"

namespace tessaly::testing {
namespace {

std::string RowlinkProgramPath() {
  const char* build = std::getenv("TESSALY_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/bin/rowlink";
}

ToolResult RunRowlink(std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), RowlinkProgramPath());
  return RunTool(arguments, input, std::chrono::seconds(30));
}

constexpr char kAnswer[] =
    "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
    "<column name=\"n\">Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC</column>\r\n"
    "</row>\r\n</result>\r\n";

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

TEST(RowlinkCliTest, PrintsTheAnswerExactlyAndExitsByItsOutcome) {
  RegisteredComponent component;
  struct Case {
    std::vector<ServerStep> steps;
    int exit_code;
    std::string document;  // what standard output begins with
    std::string reason;    // the line on stderr (after the port), empty: none
  };
  const std::string failure =
      "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. Description:  "
      "Description: [x]no such table: t</error>\r\n</result>\r\n";
  const std::string cut = std::string(kAnswer).substr(0, 60);
  const std::vector<Case> cases = {
      {{Send(kAnswer)}, 0, kAnswer, ""},
      {{Send(failure)},
       1,
       failure,
       "rowlink: the database refused the request: [x]no such table: t"},
      {{},
       3,
       "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n<error>Communication",
       " closed the connection without answering: "},
      {{Send(cut)}, 3, cut, " ended after 60 bytes, before it was complete"},
      {{Hold()},
       3,
       "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n<error>Connection timed",
       " within 1 seconds (see -t)"},
  };
  for (const Case& c : cases) {
    ScriptedServer server(c.steps);
    ToolResult run =
        RunRowlink({"-p", std::to_string(server.port()), "-c", "DSN=x", "-t", "1", "-"},
                   "SELECT 'Zo\xC3\xAB'");
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_EQ(run.output.rfind(c.document, 0), 0u);
    EXPECT_EQ(run.output.find("MiB received"), std::string::npos);
    if (c.reason.empty()) {
      EXPECT_EQ(run.output, c.document);
    } else {
      EXPECT_NE(run.output.find(c.reason), std::string::npos);
      EXPECT_EQ(run.output.back(), '\n');
      EXPECT_EQ(run.output.find("rowlink: "), run.output.rfind("rowlink: "));  // one line
    }
    EXPECT_NE(server.Served().request.find("<connectionstring>DSN=x</connectionstring>\r\n"
                                           "<sql>SELECT 'Zo\xC3\xAB'</sql>"),
              std::string::npos);
  }
}

TEST(RowlinkCliTest, RefusedConnectionNamesTheAddressAndTheSystemsReason) {
  RegisteredComponent component;
  const std::uint16_t port = FreeLoopbackPort();
  ToolResult run = RunRowlink({"-p", std::to_string(port), "-f", "table", "SELECT 1"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.output,
            "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n"
            "<error>Could not connect to remote host</error>\r\n</result>\r\n"
            "rowlink: cannot connect to 127.0.0.1:" +
                std::to_string(port) + ": connection refused\n");
  // The component's report still reaches the event log; its progress reports, with the SQL
  // text, only at the verbose level.
  std::string log = ReadFile(component.event_log_path());
  EXPECT_NE(log.find("connect to server: Connection refused (10061)"), std::string::npos) << log;
  EXPECT_EQ(log.find("ExecSQL reports initializing with SQL: SELECT 1"), std::string::npos) << log;
  RunRowlink({"-p", std::to_string(port), "-d", "1", "SELECT 1"});
  log = ReadFile(component.event_log_path());
  EXPECT_NE(log.find("ExecSQL reports initializing with SQL: SELECT 1"), std::string::npos) << log;

  run = RunRowlink({"-H", "no-such-host.invalid", "SELECT 1"});
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.output.find("\nrowlink: cannot look up no-such-host.invalid: "), std::string::npos)
      << run.output;
  run = RunRowlink({"-H", "255.255.255.255", "SELECT 1"});  // no host, and no system error
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_NE(run.output.find("\nrowlink: cannot look up 255.255.255.255\n"), std::string::npos)
      << run.output;
}

// Runs rowlink with its standard error on a terminal (a pseudo-terminal of the test's own)
// and its standard output on a pipe, or with `output_on_terminal` on the terminal too; what
// each got, and the exit code (-1 past 30 seconds).
struct TerminalRun {
  int exit_code = -1;
  std::string output;
  std::string terminal;
};

TerminalRun RunRowlinkOnTerminal(std::vector<std::string> arguments,
                                 bool output_on_terminal = false) {
  arguments.insert(arguments.begin(), RowlinkProgramPath());
  TerminalRun run;
  int master = -1, slave = -1, out[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0 || pipe(out) != 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return run;
  }
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(output_on_terminal ? slave : out[1], 1);
    dup2(slave, 2);
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(slave);
  close(out[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  pollfd fds[2] = {{master, POLLIN, 0}, {out[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.terminal, &run.output};
  int open_fds = 2;
  while (open_fds > 0 && std::chrono::steady_clock::now() < deadline) {
    if (poll(fds, 2, 200) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(got));
      } else {  // end of the pipe, or EIO once the terminal's last writer is gone
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  if (open_fds > 0) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (open_fds == 0 && WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  return run;
}

// A large answer that comes slowly shows how much has arrived on a terminal, and the line
// is cleared before the reason of the failure; on a pipe (every other test) no such line.
TEST(RowlinkCliTest, ProgressLineOnATerminalOnly) {
  RegisteredComponent component;
  ScriptedServer server({Send(std::string(3 << 20, 'x')), Hold()});
  TerminalRun run = RunRowlinkOnTerminal(
      {"-p", std::to_string(server.port()), "-c", "DSN=x", "-t", "2", "SELECT 1"});
  EXPECT_EQ(run.exit_code, 3) << run.terminal;
  const std::size_t line = run.terminal.find("\rrowlink: 3.0 MiB received, ");
  EXPECT_NE(line, std::string::npos) << run.terminal;
  const std::size_t reason = run.terminal.find("\r\x1b[Krowlink: no answer from 127.0.0.1:");
  EXPECT_NE(reason, std::string::npos) << run.terminal;
  EXPECT_LT(line, reason);
  EXPECT_EQ(run.output.rfind("<?xml version=\"1.0\"?>\r\n<result status=\"failure\">", 0), 0u);
}

// On a terminal a document that does not end its last line gets a line feed, so that the
// reason starts a line of its own (the terminal shows each line feed as CR LF).
TEST(RowlinkCliTest, OnATerminalTheReasonStartsALineOfItsOwn) {
  RegisteredComponent component;
  ScriptedServer server({});
  TerminalRun run =
      RunRowlinkOnTerminal({"-p", std::to_string(server.port()), "-c", "DSN=x", "SELECT 1"}, true);
  EXPECT_EQ(run.exit_code, 3) << run.terminal;
  EXPECT_NE(run.terminal.find("possibly denied</error>\r\r\n</result>\r\nrowlink: 127.0.0.1:"),
            std::string::npos)
      << run.terminal;
}

TEST(RowlinkCliTest, UsageErrorsAndAnUnregisteredComponentExitWithTwo) {
  RegisteredComponent unregistered(false);
  ToolResult run = RunRowlink({"SELECT 1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("regsvr"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(unregistered.registry_path()), std::string::npos) << run.output;

  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-p", "70000", "SELECT 1"},
       "rowlink: PORT must be a number from 0 to 65535, not \"70000\"\n"},
      {{"-f", "yaml", "SELECT 1"},
       "rowlink: FORMAT must be xml, table, csv or json, not \"yaml\"\n"},
      {{" \r\n"}, "rowlink: the SQL text is empty\n"},
      {{"-"}, "rowlink: the SQL text on standard input is empty\n"},
  };
  for (const auto& [arguments, line] : cases) {
    run = RunRowlink(arguments, "\n");
    EXPECT_EQ(run.exit_code, 2) << run.output;
    EXPECT_EQ(run.output, line + "Try 'rowlink --help' for the options.\n");
  }

  run = RunRowlink({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.rfind("Usage: rowlink", 0), 0u) << run.output;
}

}  // namespace
}  // namespace tessaly::testing
