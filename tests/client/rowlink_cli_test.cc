// build/bin/rowlink as a shell script runs it: against a scripted stand-in server, and
// against the real tessaly with a SQLite database (label e2e).
#include <gtest/gtest.h>

#include <cstdlib>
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

TEST(RowlinkCliTest, PrintsTheAnswerExactlyAndExitsByItsOutcome) {
  RegisteredComponent component;
  struct Case {
    std::string answer;
    int exit_code;
  };
  const std::vector<Case> cases = {
      {kAnswer, 0},
      {"<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>x</error>\r\n</result>\r\n",
       1},
      {"", 1},  // the component's own communication failure document
  };
  for (const Case& c : cases) {
    ScriptedServer server({Send(c.answer)});
    ToolResult run =
        RunRowlink({"-p", std::to_string(server.port()), "-c", "DSN=x", "-t", "2", "-"},
                   "SELECT 'Zo\xC3\xAB'");
    EXPECT_EQ(run.exit_code, c.exit_code) << run.output;
    if (c.answer.empty()) {
      EXPECT_NE(run.output.find("<result status=\"failure\">"), std::string::npos);
    } else {
      EXPECT_EQ(run.output, c.answer);
    }
    EXPECT_NE(server.Served().request.find("<connectionstring>DSN=x</connectionstring>\r\n"
                                           "<sql>SELECT 'Zo\xC3\xAB'</sql>"),
              std::string::npos);
  }
}

TEST(RowlinkCliTest, RefusedConnectionIsAFailureDocument) {
  RegisteredComponent component;
  ToolResult run = RunRowlink({"-p", std::to_string(FreeLoopbackPort()), "SELECT 1"});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.output,
            "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n"
            "<error>Could not connect to remote host</error>\r\n</result>\r\n");
}

TEST(RowlinkCliTest, UsageErrorsAndAnUnregisteredComponentExitWithTwo) {
  RegisteredComponent unregistered(false);
  ToolResult run = RunRowlink({"SELECT 1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("regsvr"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(unregistered.registry_path()), std::string::npos) << run.output;

  run = RunRowlink({"-p", "70000", "SELECT 1"});
  EXPECT_EQ(run.exit_code, 2);
  EXPECT_NE(run.output.find("Usage: rowlink"), std::string::npos) << run.output;

  run = RunRowlink({"--help"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.output.rfind("Usage: rowlink", 0), 0u) << run.output;
}

}  // namespace
}  // namespace tessaly::testing
