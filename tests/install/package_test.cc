// The Debian packages: made by CPack from the build, checked with dpkg-deb and lintian, and
// installed, upgraded, removed and purged in a throwaway root (dpkg --root, the maintainer
// scripts run outside a chroot with $DPKG_ROOT), never touching the machine's own packages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/install/installed_files.h"
#include "tests/support/free_port.h"
#include "tests/support/notify_socket.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace tessaly::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsSupersetOf;
using ::testing::Not;

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"dpkg", "dpkg-deb", "dpkg-shlibdeps", "systemd-sysusers"}) {
      if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed: the packages are not tested";
    }
    const char* build = std::getenv("TESSALY_BUILD_DIR");
    RunOrFail({TESSALY_TEST_CPACK, "--config",
               std::string(build ? build : ".") + "/CPackConfig.cmake", "-B", out_.string()});
    server_deb_ = (out_ / ("tessaly_" TESSALY_TEST_VERSION "_" + Architecture() + ".deb")).string();
    window_deb_ =
        (out_ / ("tessaly-window_" TESSALY_TEST_VERSION "_" + Architecture() + ".deb")).string();
    python_deb_ = (out_ / ("python3-rowlink_" TESSALY_TEST_VERSION "_all.deb")).string();
    ASSERT_TRUE(fs::exists(server_deb_)) << server_deb_;
    ASSERT_TRUE(fs::exists(python_deb_)) << python_deb_;
  }

  static std::string Architecture() {
    std::string arch = RunOrFail({"dpkg", "--print-architecture"}).output;
    while (!arch.empty() && arch.back() == '\n') arch.pop_back();
    return arch;
  }

  // dpkg on the throwaway root, without prompts; the root's database knows none of the
  // dependencies, which the host provides.
  ToolResult Dpkg(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"dpkg",
                                     "--root=" + root_.string(),
                                     "--log=/dev/null",
                                     "--force-script-chrootless",
                                     "--force-depends",
                                     "--force-confdef",
                                     "--force-confold"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunOrFail(argv);
  }

  // lintian finds neither an error nor a warning in the packages. A sanitizer build's packages
  // are not what is shipped and are not checked; where lintian is missing this part is
  // skipped, and the test with it reported as skipped.
  void CheckWithLintian() {
    if (!std::string(TESSALY_TEST_SANITIZE).empty()) {
      std::cout << "a sanitizer build: its packages are not checked with lintian\n";
      return;
    }
    if (!OnPath("lintian"))
      GTEST_SKIP() << "lintian is not installed: the packages are not checked";
    std::vector<std::string> lintian = {"lintian", "--tag-display-limit", "0", server_deb_,
                                        python_deb_};
    if (fs::exists(window_deb_)) lintian.push_back(window_deb_);
    ToolResult report = RunTool(lintian, "", std::chrono::minutes(5));
    EXPECT_EQ(report.exit_code, 0) << report.output;
    EXPECT_THAT(report.output, Not(HasSubstr("E: "))) << report.output;
    EXPECT_THAT(report.output, Not(HasSubstr("W: "))) << report.output;
  }

  void MakeRoot() {
    fs::create_directories(root_ / "var/lib/dpkg/updates");
    fs::create_directories(root_ / "var/lib/dpkg/info");
    fs::create_directories(root_ / "etc");
    WriteFile(root_ / "var/lib/dpkg/status", "");
  }

  TempDir folder_;
  fs::path out_ = folder_.path() / "out";
  fs::path root_ = folder_.path() / "root";
  std::string server_deb_;
  std::string window_deb_;
  std::string python_deb_;
};

// One test, so that the packages are made once: their contents and control fields, lintian,
// then install, upgrade, remove and purge.
TEST_F(PackageTest, PackagesPassTheirChecksAndInstallUpgradeAndPurgeInAThrowawayRoot) {
  const std::string contents = RunOrFail({"dpkg-deb", "--contents", server_deb_}).output;
  for (const char* path :
       {"./usr/sbin/tessaly", "./usr/bin/rowlink", "./usr/bin/regsvr", "/librowlink.so.1 ->",
        "./usr/lib/systemd/system/tessaly-gateway.service", "./usr/lib/sysusers.d/tessaly.conf",
        "./etc/tessaly/registry.reg", "./usr/share/man/man8/tessaly.8.gz",
        "./usr/share/man/man1/rowlink.1.gz", "./usr/share/man/man1/regsvr.1.gz",
        "./usr/share/man/man5/tessaly-settings.5.gz", "./usr/share/doc/tessaly/copyright",
        "./usr/share/doc/tessaly/changelog.gz"}) {
    EXPECT_THAT(contents, HasSubstr(path));
  }
  // The window and its toolkit stay in their own package; the development name in none.
  EXPECT_THAT(contents, Not(HasSubstr("rowprobe")));
  EXPECT_THAT(contents, Not(HasSubstr("librowlink.so ->")));
  EXPECT_THAT(contents, Not(HasSubstr("libQt")));

  const std::string depends = RunOrFail({"dpkg-deb", "--field", server_deb_, "Depends"}).output;
  EXPECT_THAT(depends, HasSubstr("unixodbc"));
  EXPECT_THAT(depends, HasSubstr("libodbc2"));
  EXPECT_THAT(depends, Not(HasSubstr("qt")));
  if (fs::exists(window_deb_)) {
    const std::string window = RunOrFail({"dpkg-deb", "--field", window_deb_, "Depends"}).output;
    EXPECT_THAT(window, HasSubstr("tessaly (= " TESSALY_TEST_VERSION ")"));
    EXPECT_THAT(window, HasSubstr("libqt6widgets6"));
    EXPECT_THAT(RunOrFail({"dpkg-deb", "--contents", window_deb_}).output,
                HasSubstr("./usr/share/man/man1/rowprobe.1.gz"));
  }

  // The Python package: architecture all, into the system's dist-packages.
  EXPECT_EQ(RunOrFail({"dpkg-deb", "--field", python_deb_, "Architecture"}).output, "all\n");
  EXPECT_THAT(RunOrFail({"dpkg-deb", "--field", python_deb_, "Depends"}).output,
              HasSubstr("python3"));
  EXPECT_THAT(RunOrFail({"dpkg-deb", "--contents", python_deb_}).output,
              ::testing::AllOf(HasSubstr("./usr/lib/python3/dist-packages/rowlink/__init__.py"),
                               HasSubstr("./usr/share/doc/python3-rowlink/copyright"),
                               Not(HasSubstr(".pyc"))));
  // Every package names the maintainers and carries the licence.
  for (const std::string& deb : {server_deb_, python_deb_}) {
    EXPECT_THAT(RunOrFail({"dpkg-deb", "--field", deb, "Maintainer"}).output,
                ::testing::StartsWith("Tessaly maintainers <"));
  }

  const fs::path control = folder_.path() / "control";
  RunOrFail({"dpkg-deb", "--control", server_deb_, control.string()});
  EXPECT_EQ(ReadFile(control / "conffiles"), "/etc/tessaly/registry.reg\n");
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    EXPECT_EQ(fs::status(control / script).permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec)
        << script;
    RunOrFail({"sh", "-n", (control / script).string()});
  }

  CheckWithLintian();

  if (geteuid() != 0) {
    GTEST_SKIP() << "not run as root: dpkg cannot give the files of a throwaway root their "
                    "owners, so installing the packages is not tested";
  }
  MakeRoot();
  std::vector<std::string> debs = {"--install", server_deb_, python_deb_};
  if (fs::exists(window_deb_)) debs.push_back(window_deb_);
  Dpkg(debs);

  // The system's python3 imports the installed module from the root's dist-packages.
  {
    const fs::path dist_packages = root_ / "usr/lib/python3/dist-packages";
    EXPECT_EQ(RunOrFail({"env", "PYTHONPATH=" + dist_packages.string(), "/usr/bin/python3", "-B",
                         "-c", "import rowlink; print(rowlink.__file__, rowlink.apilevel)"})
                  .output,
              (dist_packages / "rowlink/__init__.py").string() + " 2.0\n");
  }

  EXPECT_THAT(ReadFile(root_ / "etc/passwd"), HasSubstr("tessaly:x:"));
  const fs::path registry = root_ / "etc/tessaly/registry.reg";
  std::string text = ReadFile(registry);
  // The commented settings stay; the server is registered to run as the service, and the
  // component under its installed path.
  EXPECT_THAT(text, HasSubstr(";\"ListenerPort\"=\"9628\"\n"));
  EXPECT_THAT(text, HasSubstr("\"LocalService\"=\"Tessaly\""));
  EXPECT_THAT(text, HasSubstr("[HKEY_CLASSES_ROOT\\Rowlink.Rowlink\\CLSID]"));
  EXPECT_THAT(text, HasSubstr("@=\"" + root_.string() + "/usr/lib/"));
  EXPECT_THAT(text, HasSubstr("librowlink.so.1"));
  EXPECT_THAT(ReadFile(root_ / "usr/lib/systemd/system/tessaly-gateway.service"),
              HasSubstr("\nExecStart=\"/usr/sbin/tessaly\"\n"));
  EXPECT_EQ(RunOrFail({(root_ / "usr/sbin/tessaly").string(), "--version"}).output,
            "tessaly " TESSALY_TEST_VERSION "\n");
  EXPECT_FALSE(fs::exists(root_ / "etc/systemd"));  // no second unit beside the packaged one

  // An operator's setting survives an upgrade (here: the same version again).
  const std::string port = std::to_string(FreeLoopbackPort());
  {
    std::ofstream edit(registry, std::ios::app);
    edit << "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"ListenerPort\"=\"" << port << "\"\n"
         << "\"SQLTimout\"=\"30\"\n";
  }
  // The upgrade says how the new server reads them.
  const std::string upgrade = Dpkg({"--install", server_deb_}).output;
  EXPECT_THAT(upgrade, HasSubstr("tessaly: settings check: " + registry.string() + ":"));
  EXPECT_THAT(upgrade, HasSubstr(": SQLTimout: is not a setting the server knows"));
  text = ReadFile(registry);
  EXPECT_THAT(text, HasSubstr("\"ListenerPort\"=\"" + port + "\""));
  EXPECT_THAT(text, HasSubstr("\"LocalService\"=\"Tessaly\""));

  // Started as systemd starts the packaged unit (its registry file, a notification socket),
  // the installed server finds its registration, runs as the service and serves.
  {
    const std::string unit = ReadFile(root_ / "usr/lib/systemd/system/tessaly-gateway.service");
    EXPECT_THAT(unit, HasSubstr("TESSALY_REGISTRY=/etc/tessaly/registry.reg"));
    TempDir sockets;
    NotifySocket notify(sockets.File("notify"));
    SqliteDatabase database("create table t (n integer); insert into t values (42);");
    TessalyServerOptions options;
    options.executable = (root_ / "usr/sbin/tessaly").string();
    options.write_registry = false;
    options.settings["ListenerPort"] = port;
    options.environment["TESSALY_REGISTRY"] = registry.string();
    options.environment["NOTIFY_SOCKET"] = notify.path();
    TessalyServer service(options);
    ASSERT_TRUE(service.Start()) << service.Stderr();
    EXPECT_TRUE(notify.WaitFor("READY=1"));
    EXPECT_THAT(
        Exchange(service.port(), RequestDocument(database.ConnectionString(), "select n from t"))
            .answer,
        HasSubstr("42"));
    EXPECT_EQ(service.Stop(), 0);
  }

  // A remove keeps the settings and the registrations.
  if (fs::exists(window_deb_)) Dpkg({"--remove", "tessaly-window"});
  Dpkg({"--remove", "python3-rowlink", "tessaly"});
  EXPECT_FALSE(fs::exists(root_ / "usr/sbin/tessaly"));
  EXPECT_THAT(ReadFile(registry), HasSubstr("\"ListenerPort\"=\"" + port + "\""));
  EXPECT_THAT(ReadFile(registry), HasSubstr("\"LocalService\"=\"Tessaly\""));

  Dpkg({"--purge", "python3-rowlink", "tessaly"});
  EXPECT_FALSE(fs::exists(root_ / "etc/tessaly"));
  std::vector<std::string> left;
  for (const std::string& file : FilesBelow(root_)) {
    if (file.rfind("var/lib/dpkg/", 0) != 0 && file.rfind("etc/", 0) != 0) left.push_back(file);
  }
  EXPECT_THAT(left, ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessaly::testing
