/*
 * Runs the command in two ways: most tests call RunRegsvr in this process and look at its code and
 * both streams, the last starts the built program through the shell. The fixture points
 * TESSALY_REGISTRY at a file in a temporary folder, and the tests look there for the component's
 * key. That shows whether the entry point really ran, which the command's own messages could not
 * prove.
 */
#include "tools/regsvr/regsvr.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/automation/test_component_paths.h"
#include "platform/registry/registry_store.h"
#include "tessaly_version.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::tools {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Outcome {
  int code;
  std::string out;
  std::string err;
};

// The views point into `args`, which is taken by value and so outlives the call.
Outcome RunCommand(std::vector<std::string> args) {
  const std::vector<std::string_view> views(args.begin(), args.end());
  std::ostringstream out, err;
  const int code = RunRegsvr(views, out, err);
  return {code, out.str(), err.str()};
}

bool Registered(const std::string& registry_file) {
  return platform::OpenRegistryStore(registry_file)
      ->KeyExists(platform::Hive::HKEY_CLASSES_ROOT, "TessalyTest.Component.1");
}

class RegsvrTest : public ::testing::Test {
 protected:
  // The order of these members matters: the registry path is built from the folder and the
  // variable is set from the path, and they are destroyed in reverse.
  testing::TempDir dir_;
  std::string registry_ = dir_.File("registry.reg");
  testing::ScopedEnv env_{"TESSALY_REGISTRY", registry_};
  std::string component_ = automation::TestComponentPath();
};

TEST_F(RegsvrTest, RegistersAndUnregistersAComponentLibrary) {
  Outcome r = RunCommand({component_});
  EXPECT_EQ(r.code, kRegsvrOk) << r.err;
  EXPECT_EQ(r.out, "DllRegisterServer in " + component_ + " succeeded.\n");
  EXPECT_TRUE(Registered(registry_));

  // Relies on the registration above; without it the key would be absent whatever -u did.
  r = RunCommand({"-u", component_});
  EXPECT_EQ(r.code, kRegsvrOk) << r.err;
  EXPECT_EQ(r.out, "DllUnregisterServer in " + component_ + " succeeded.\n");
  EXPECT_FALSE(Registered(registry_));
}

TEST_F(RegsvrTest, ReportsEveryFailureWithItsExitCode) {
  const std::string empty = automation::TestEmptyModulePath();
  // `err` is a part of the message, enough to tell which check refused the arguments. The bare
  // name must be reported as it was typed, without the "./" put before it for loading.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int code;
    std::string err;
  } cases[] = {
      {"no library", {}, kRegsvrUsage, "regsvr: no LIBRARY given\nUsage: regsvr"},
      {"unknown option", {"-x", component_}, kRegsvrUsage, "regsvr: unknown option -x\n"},
      {"two libraries", {component_, component_}, kRegsvrUsage, "only one LIBRARY"},
      {"missing file",
       {"/nonexistent/librowlink.so"},
       kRegsvrFailed,
       "regsvr: cannot load /nonexistent/librowlink.so: "},
      {"bare name is looked for in the current folder",
       {"libautomation_test_component.so"},
       kRegsvrFailed,
       "regsvr: cannot load libautomation_test_component.so: "},
      {"not a component",
       {empty},
       kRegsvrFailed,
       "regsvr: " + empty + " has no DllRegisterServer entry point"},
      {"not a component, unregistering",
       {"-u", empty},
       kRegsvrFailed,
       "has no DllUnregisterServer entry point"},
  };
  for (const auto& c : cases) {
    const Outcome r = RunCommand(c.args);
    EXPECT_EQ(r.code, c.code) << c.name;
    EXPECT_THAT(r.err, HasSubstr(c.err)) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
  // Two of the cases name the real component, so this shows that a usage error stops the command
  // before the library is called.
  EXPECT_FALSE(Registered(registry_));
}

TEST_F(RegsvrTest, EntryPointFailureIsReported) {
  // A registry path below a plain file cannot be written.
  testing::WriteFile(dir_.File("plain"), "");
  // Overrides the fixture's setting for this test, so the library loads and is called but its
  // entry point fails.
  testing::ScopedEnv unwritable("TESSALY_REGISTRY", dir_.File("plain") + "/registry.reg");
  const Outcome r = RunCommand({component_});
  EXPECT_EQ(r.code, kRegsvrFailed);
  EXPECT_THAT(r.err, StartsWith("regsvr: DllRegisterServer in " + component_ + " failed: "));
  EXPECT_THAT(r.err, HasSubstr("(0x80040201)"));
}

TEST_F(RegsvrTest, HelpAndVersionGoToStandardOutput) {
  Outcome r = RunCommand({"--help"});
  EXPECT_EQ(r.code, kRegsvrOk);
  EXPECT_THAT(r.out, StartsWith("Usage: regsvr [-u] LIBRARY\n"));
  EXPECT_THAT(r.out, HasSubstr("-u"));
  EXPECT_EQ(r.err, "");
  // The component is given as well, to show that --version returns before loading it.
  r = RunCommand({"--version", component_});
  EXPECT_EQ(r.code, kRegsvrOk);
  EXPECT_EQ(r.out, "regsvr " + std::string(kTessalyVersion) + "\n");
  EXPECT_FALSE(Registered(registry_));
}

TEST_F(RegsvrTest, ProgramExitsWithTheCommandsCode) {
  // Needs TESSALY_BUILD_DIR in the environment of the test run.
  const std::string program = std::string(std::getenv("TESSALY_BUILD_DIR")) + "/bin/regsvr";
  const auto exit_code = [](const std::string& command) {
    // std::system returns a wait status, not the exit code, so it has to be unpacked; -1 stands
    // for a program that did not exit normally, and matches none of the expected codes.
    const int status = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  EXPECT_EQ(exit_code(program), kRegsvrUsage);
  // The child inherits TESSALY_REGISTRY, so its registration lands in the fixture's file. The
  // quotes keep a path with blanks as one argument.
  EXPECT_EQ(exit_code(program + " '" + component_ + "'"), kRegsvrOk);
  EXPECT_TRUE(Registered(registry_));
  EXPECT_EQ(exit_code(program + " -u /nonexistent.so"), kRegsvrFailed);
}

}  // namespace
}  // namespace tessaly::tools
