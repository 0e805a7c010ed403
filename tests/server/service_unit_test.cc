// The unit that "tessaly -Service" writes, checked with systemd's own tools: it must load
// without a complaint and keep the service's exposure low. Both tools work without a
// running systemd.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/server/gateway_fixture.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;

// The highest overall exposure the unit may have (systemd's scale: 0 safe, 10 exposed).
constexpr double kMaxExposure = 3.0;

struct ToolRun {
  int exit_code = -1;
  std::string output;  // standard output and standard error
};

// Runs `command` (a shell command line of fixed words and paths without quotes) within a
// minute.
ToolRun RunTool(const std::string& command) {
  ToolRun run;
  FILE* pipe = popen(("timeout 60 " + command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.output.append(buffer, got);
  const int status = pclose(pipe);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

TEST(ServiceUnitTest, TheWrittenUnitLoadsCleanlyAndIsSandboxed) {
  if (RunTool("systemd-analyze --version").exit_code != 0) {
    GTEST_SKIP() << "systemd-analyze is not installed (package systemd)";
  }
  TessalyServerOptions options;
  options.arguments = {"-Service"};
  options.wait_until_listening = false;
  TessalyServer registration(options);
  ASSERT_TRUE(registration.Start());
  ASSERT_EQ(registration.WaitForExit(std::chrono::seconds(10)), 0) << registration.Stderr();
  const std::string unit = registration.unit_dir() + "/tessaly-gateway.service";
  const std::string text = ReadFile(unit);

  // Started by systemd, the server finds the registration written here.
  EXPECT_THAT(
      text, HasSubstr("\nEnvironment=\"TESSALY_REGISTRY=" + registration.registry_path() + "\"\n"));
  EXPECT_THAT(text, HasSubstr("\nEnvironment=TESSALY_LOCK_DIR=/run/tessaly\n"));

  const ToolRun verify = RunTool("systemd-analyze verify " + unit);
  EXPECT_EQ(verify.exit_code, 0) << verify.output;
  EXPECT_THAT(verify.output, ::testing::Not(HasSubstr("tessaly-gateway.service"))) << text;

  const ToolRun security = RunTool("systemd-analyze security --offline=yes " + unit);
  EXPECT_EQ(security.exit_code, 0) << security.output;
  std::smatch level;
  ASSERT_TRUE(std::regex_search(security.output, level,
                                std::regex("Overall exposure level for [^:]+: ([0-9.]+)")))
      << security.output;
  EXPECT_LE(std::stod(level[1].str()), kMaxExposure) << security.output;
}

}  // namespace
}  // namespace tessaly::testing
