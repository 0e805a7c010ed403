/*
 * Exercises the unit manager against a folder on disk and the unit text as a plain string. The
 * tests that need a manager set TESSALY_UNIT_DIR before asking for one, so that its calls work on
 * that folder; the first also reads the written file back. The text tests call UnitFileText
 * directly and search the result for whole lines. The last test checks what is picked from the
 * process environment.
 */
#include "platform/systemd/unit_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

const ServiceDefinition kGateway = {
    "tessaly-gateway.service", "Tessaly Gateway", "/opt/tessaly/bin/tessaly", {}};

TEST(UnitManagerTest, CreateWritesANotifyUnitAndRefusesToOverwriteIt) {
  TempDir dir;
  ScopedEnv unit_dir("TESSALY_UNIT_DIR", dir.path().string());
  auto units = NewSystemdUnitManager();
  ASSERT_TRUE(units->Open());
  EXPECT_FALSE(units->IsInstalled(kGateway.unit_name));
  ASSERT_TRUE(units->Create(kGateway));
  EXPECT_TRUE(units->IsInstalled(kGateway.unit_name));
  const std::string text = ReadFile(dir.File("tessaly-gateway.service"));
  // With position 0, rfind can match only at the very start, so this is a prefix test.
  EXPECT_EQ(text.rfind("[Unit]\nDescription=Tessaly Gateway\n", 0), 0u) << text;
  EXPECT_NE(text.find("\n[Service]\nType=notify\nExecStart=\"/opt/tessaly/bin/tessaly\"\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(text.ends_with("\n[Install]\nWantedBy=multi-user.target\n")) << text;

  // Same unit name, different executable: the refusal goes by the name, and the file is read again
  // to show that the first content survived.
  ServiceDefinition other = kGateway;
  other.executable = "/elsewhere";
  EXPECT_FALSE(units->Create(other));
  EXPECT_NE(ReadFile(dir.File("tessaly-gateway.service")).find("/opt/tessaly"), std::string::npos);

  EXPECT_TRUE(units->Delete(kGateway.unit_name));
  EXPECT_FALSE(units->IsInstalled(kGateway.unit_name));
  EXPECT_FALSE(units->Delete(kGateway.unit_name));
}

TEST(UnitManagerTest, UnwritableFolderCannotBeOpened) {
  ScopedEnv unit_dir("TESSALY_UNIT_DIR", "/nonexistent/units");
  auto units = NewSystemdUnitManager();
  EXPECT_FALSE(units->Open());
  // Create is tried although Open failed, so it has to report the failure by itself.
  EXPECT_FALSE(units->Create(kGateway));
}

TEST(UnitManagerTest, ExecutablePathStandsForItselfInTheUnit) {
  const struct {
    std::string path;
    std::string exec_start;
  } cases[] = {
      {"/opt/my tessaly/tessaly", "ExecStart=\"/opt/my tessaly/tessaly\"\n"},
      {"/opt/100%/tessaly", "ExecStart=\"/opt/100%%/tessaly\"\n"},
      {"/opt/$HOME/tessaly", "ExecStart=\"/opt/$$HOME/tessaly\"\n"},
      {"/opt/a\"b\\c", "ExecStart=\"/opt/a\\\"b\\\\c\"\n"},
      {"/opt/x\nExecStartPre=/bin/evil", "ExecStart=\"/opt/x\\x0aExecStartPre=/bin/evil\"\n"},
  };
  for (const auto& c : cases) {
    std::string text = UnitFileText({"u.service", "Tessaly Gateway", c.path, {}});
    EXPECT_NE(text.find(c.exec_start), std::string::npos) << text;
    // The injected words stay in the ExecStart line as text; only after a real line break would
    // they be a directive of their own.
    EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos) << text;
  }
}

// The sandbox itself is checked with systemd's own tools (tests/server/service_unit_test.cc);
// here: what each line must say, and the variables standing for themselves.
TEST(UnitManagerTest, TheServiceRunsUnprivilegedWithTheRegisteringVariables) {
  const std::string text =
      UnitFileText({"u.service",
                    "Tessaly Gateway",
                    "/opt/tessaly",
                    {{"TESSALY_REGISTRY", "/etc/tessaly/my 100% \"own\" $HOME.reg"},
                     {"TESSALY_LOCK_DIR", "/home/me/locks"},
                     {"TESSALY_EVENTLOG", "journal\nExecStartPre=/bin/evil"}}});
  // In an Environment value "%" is doubled but "$HOME" keeps its single "$", whereas ExecStart
  // above needs "$$". The TESSALY_LOCK_DIR passed in gives way to /run/tessaly.
  for (const std::string line :
       {"Environment=\"TESSALY_REGISTRY=/etc/tessaly/my 100%% \\\"own\\\" $HOME.reg\"\n",
        "Environment=\"TESSALY_EVENTLOG=journal\\x0aExecStartPre=/bin/evil\"\n",
        "Environment=TESSALY_LOCK_DIR=/run/tessaly\n", "RuntimeDirectory=tessaly\n",
        "User=tessaly\n", "DynamicUser=yes\n", "NoNewPrivileges=yes\n", "ProtectSystem=strict\n",
        "ProtectHome=yes\n", "PrivateTmp=yes\n", "PrivateDevices=yes\n", "CapabilityBoundingSet=\n",
        "RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX\n", "Restart=on-failure\n",
        "After=network-online.target\n"}) {
    // The break put in front ties the match to the start of a line, so "User=tessaly" cannot match
    // the end of a longer key. The break ending each entry makes "CapabilityBoundingSet=" match
    // only with an empty value.
    EXPECT_NE(text.find("\n" + line), std::string::npos) << line << " in\n" << text;
  }
  EXPECT_EQ(text.find("/home/me/locks"), std::string::npos) << text;
  EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos) << text;
}

TEST(UnitManagerTest, TessalyEnvironmentHoldsOnlyTheTessalyVariables) {
  // The value holds a "=" of its own, so name and value must be split at the first one.
  ScopedEnv registry("TESSALY_REGISTRY", "/etc/tessaly/a=b.reg");
  // Contains "TESSALY_" but does not begin with it: a filter by substring would fail the loop
  // below.
  ScopedEnv other("NOT_TESSALY_X", "1");
  const auto variables = TessalyEnvironment();
  EXPECT_NE(
      std::find(variables.begin(), variables.end(),
                std::pair<std::string, std::string>{"TESSALY_REGISTRY", "/etc/tessaly/a=b.reg"}),
      variables.end());
  for (const auto& [name, value] : variables) EXPECT_TRUE(name.starts_with("TESSALY_")) << name;
}

}  // namespace
}  // namespace tessaly::platform
