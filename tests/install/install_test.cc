// "cmake --install" into a temporary prefix below a DESTDIR: the installed server, rowlink
// and component serve a query with nothing taken from the build folder, and the uninstall
// removes every file the install wrote.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/install/installed_files.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

constexpr char kPrefix[] = "/opt/tessaly-install-test";

std::string BuildDir() {
  const char* build = std::getenv("TESSALY_BUILD_DIR");
  return build != nullptr ? build : ".";
}

// What "cmake --build <build> --target uninstall" runs, for the last install into `destdir`.
void Uninstall(const fs::path& destdir) {
  RunOrFail({TESSALY_TEST_CMAKE, "-DMANIFEST=" + BuildDir() + "/install_manifest.txt",
             "-DFOLDERS=" + BuildDir() + "/install_folders.txt", "-P",
             TESSALY_TEST_SOURCE_DIR "/cmake/TessalyUninstall.cmake"},
            {"DESTDIR=" + destdir.string()});
}

// "man" finds each page in the installed tree, and groff reads it without a warning. Where
// either is missing this part is skipped, and the test with it reported as skipped.
void ExpectManualPagesRead(const fs::path& tree) {
  if (!OnPath("man") || !OnPath("groff")) {
    GTEST_SKIP() << "man or groff is not installed (packages man-db, groff-base)";
  }
  for (const char* page : {"8 tessaly", "1 rowlink", "1 regsvr", "5 tessaly-settings"}) {
    const std::string section(page, 1);
    const std::string name(page + 2);
    const std::string file =
        (tree / "share/man" / ("man" + section) / (name + "." + section + ".gz")).string();
    EXPECT_EQ(RunOrFail({"man", "-M", (tree / "share/man").string(), "-w", section, name}).output,
              file + "\n");
    EXPECT_EQ(
        RunOrFail({"sh", "-c", "gzip -dc \"$1\" | groff -man -Tutf8 -ww -z", "sh", file}).output,
        "")
        << file;
  }
}

TEST(InstallTest, InstalledTreeServesOnItsOwnAndUninstallRemovesEveryFile) {
  TempDir folder;
  const fs::path destdir = folder.path() / "stage";
  const std::string destdir_env = "DESTDIR=" + destdir.string();
  RunOrFail({TESSALY_TEST_CMAKE, "--install", BuildDir(), "--prefix", kPrefix, "--strip"},
            {destdir_env});
  const fs::path tree = destdir / fs::path(kPrefix).relative_path();

  const std::vector<std::string> files = FilesBelow(tree);
  EXPECT_THAT(files,
              IsSupersetOf({"sbin/tessaly", "bin/rowlink", "bin/regsvr", "lib/librowlink.so.1",
                            "lib/librowlink.so.1.0.0", "lib/systemd/system/tessaly-gateway.service",
                            "share/man/man8/tessaly.8.gz", "share/man/man1/rowlink.1.gz",
                            "share/man/man1/regsvr.1.gz", "share/man/man5/tessaly-settings.5.gz",
                            "share/doc/tessaly/README.md", "share/doc/tessaly/protocol.md",
                            "share/doc/tessaly/operations.md", "share/doc/tessaly/drivers.md",
                            "share/doc/tessaly/registry.reg.sample"}));
  EXPECT_EQ(fs::read_symlink(tree / "lib/librowlink.so.1"), "librowlink.so.1.0.0");
  // The system's settings file and user belong to the package, not to a prefix elsewhere.
  EXPECT_FALSE(fs::exists(destdir / "etc"));
  for (const std::string& file : files) {
    if (file.ends_with(".gz")) {
      EXPECT_EQ(ReadFile(tree / file).substr(0, 2), "\x1f\x8b") << file;
    }
    // Nothing refers to the build folder: no program or library has a run path into it, no
    // other file names it. (A sanitizer build's diagnostics do name its sources; those are
    // data, not paths the programs open.)
    const std::string contents = ReadFile(tree / file);
    if (contents.rfind("\x7f"
                       "ELF",
                       0) == 0) {
      EXPECT_THAT(RunOrFail({"readelf", "--dynamic", (tree / file).string()}).output,
                  Not(HasSubstr(BuildDir())))
          << file;
    } else {
      EXPECT_EQ(contents.find(BuildDir()), std::string::npos) << file;
    }
  }

  ExpectManualPagesRead(tree);

  // The unit runs the installed server, at the place it will have without the DESTDIR.
  EXPECT_THAT(ReadFile(tree / "lib/systemd/system/tessaly-gateway.service"),
              HasSubstr("\nExecStart=\"" + std::string(kPrefix) + "/sbin/tessaly\"\n"));

  // Every program prints the project's one version.
  for (const char* program : {"sbin/tessaly", "bin/rowlink", "bin/regsvr"}) {
    ToolResult run = RunOrFail({(tree / program).string(), "--version"});
    EXPECT_EQ(run.output, fs::path(program).filename().string() + " " TESSALY_TEST_VERSION "\n");
  }
  if (fs::exists(tree / "bin/rowprobe")) {
    ToolResult run = RunOrFail({(tree / "bin/rowprobe").string(), "--version"},
                               {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM="});
    EXPECT_EQ(run.output, "rowprobe " TESSALY_TEST_VERSION "\n");
  }

  // The installed server, the installed component registered by the installed regsvr, and
  // the installed rowlink answer a query.
  SqliteDatabase database(
      "create table items (name text); insert into items values ('Zo\xC3\xAB');");
  TessalyServerOptions options;
  options.executable = (tree / "sbin/tessaly").string();
  TessalyServer server(options);
  ASSERT_TRUE(server.Start()) << server.Stderr();
  const std::string registry = "TESSALY_REGISTRY=" + server.registry_path();
  const std::string component = (tree / "lib/librowlink.so.1").string();
  RunOrFail({(tree / "bin/regsvr").string(), component}, {registry});
  EXPECT_THAT(ReadFile(server.registry_path()), HasSubstr(tree.string() + "/lib/librowlink.so"));
  EXPECT_THAT(ReadFile(server.registry_path()), Not(HasSubstr(BuildDir())));
  ToolResult query =
      RunOrFail({(tree / "bin/rowlink").string(), "-p", std::to_string(server.port()), "-c",
                 database.ConnectionString(), "select name from items"},
                {registry, "TESSALY_EVENTLOG=stderr", "LD_LIBRARY_PATH="});
  EXPECT_THAT(query.output, HasSubstr("<result state=\"success\">"));
  EXPECT_THAT(query.output, HasSubstr("Zo\xC3\xAB"));

  Uninstall(destdir);
  // The install created the prefix and every folder in it, so none of them is left either.
  EXPECT_THAT(FilesBelow(destdir), ::testing::IsEmpty());
  EXPECT_FALSE(fs::exists(destdir / "opt"));

  // Into the system's prefix the install adds the system's files; a registry file that is
  // there already (settings, registrations) is kept. (Part of this test: every install
  // writes the build folder's one manifest.)
  const fs::path system_root = folder.path() / "system";
  const fs::path system_registry = system_root / "etc/tessaly/registry.reg";
  fs::create_directories(system_registry.parent_path());
  WriteFile(system_registry, "REGEDIT4\n\n; the operator's\n");
  RunOrFail({TESSALY_TEST_CMAKE, "--install", BuildDir(), "--prefix", "/usr"},
            {"DESTDIR=" + system_root.string()});
  EXPECT_EQ(ReadFile(system_registry), "REGEDIT4\n\n; the operator's\n");
  EXPECT_TRUE(fs::exists(system_root / "usr/lib/sysusers.d/tessaly.conf"));
  EXPECT_TRUE(fs::exists(system_root / "usr/share/doc/tessaly/copyright"));
  // Its uninstall takes what it wrote and the folders it made, and leaves the kept file.
  Uninstall(system_root);
  EXPECT_EQ(ReadFile(system_registry), "REGEDIT4\n\n; the operator's\n");
  EXPECT_FALSE(fs::exists(system_root / "usr"));
  fs::remove(system_registry);
  RunOrFail({TESSALY_TEST_CMAKE, "--install", BuildDir(), "--prefix", "/usr"},
            {"DESTDIR=" + system_root.string()});
  EXPECT_THAT(ReadFile(system_registry), HasSubstr(";\"ListenerPort\"=\"9628\"\n"));
  EXPECT_EQ(ReadFile(system_registry), ReadFile(BuildDir() + "/registry.reg.sample"));
}

}  // namespace
}  // namespace tessaly::testing
