// build/bin/rowlink as a shell script runs it: against a scripted stand-in server, and
// against the real tessaly with a SQLite database (label e2e).
#include <gtest/gtest.h>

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
