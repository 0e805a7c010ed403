#include "platform/systemd/unit_manager.h"

#include <gtest/gtest.h>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::platform {
namespace {

using testing::ReadFile;
using testing::ScopedEnv;
using testing::TempDir;

const ServiceDefinition kGateway = {"tessaly-gateway.service", "Tessaly Gateway",
                                    "/opt/tessaly/bin/tessaly"};

TEST(UnitManagerTest, CreateWritesANotifyUnitAndRefusesToOverwriteIt) {
  TempDir dir;
  ScopedEnv unit_dir("TESSALY_UNIT_DIR", dir.path().string());
  auto units = NewSystemdUnitManager();
  ASSERT_TRUE(units->Open());
  EXPECT_FALSE(units->IsInstalled(kGateway.unit_name));
  ASSERT_TRUE(units->Create(kGateway));
  EXPECT_TRUE(units->IsInstalled(kGateway.unit_name));
  EXPECT_EQ(ReadFile(dir.File("tessaly-gateway.service")),
            "[Unit]\nDescription=Tessaly Gateway\n\n[Service]\nType=notify\n"
            "ExecStart=\"/opt/tessaly/bin/tessaly\"\n\n[Install]\nWantedBy=multi-user.target\n");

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
    std::string text = UnitFileText({"u.service", "Tessaly Gateway", c.path});
    EXPECT_NE(text.find(c.exec_start), std::string::npos) << text;
    EXPECT_EQ(text.find("\nExecStartPre"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessaly::platform
