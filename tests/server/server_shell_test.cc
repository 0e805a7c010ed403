// The server's process shell end to end: the registration switches, the mode decision, the
// single-instance rule and the stop by SIGTERM / SIGINT with the systemd status reports.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/server/gateway_fixture.h"
#include "tests/support/free_port.h"
#include "tests/support/notify_socket.h"
#include "tests/support/test_certificates.h"

namespace tessaly::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Runs the server executable as a child process and checks what it leaves behind: exit code,
// standard streams, registry file, unit file and event log. Runs that should end by themselves are
// started without waiting for the listener and collected with WaitForExit; runs that should serve
// are started with that wait and then asked for an answer. Where several runs share a folder, the
// registry in it carries the state from one run to the next, so the order of the steps is part of
// the test.
constexpr auto kSwitchTimeout = std::chrono::seconds(10);

const std::string kAppIdSection =
    "[HKEY_CLASSES_ROOT\\AppID\\{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}]";
constexpr char kUnitFile[] = "tessaly-gateway.service";

// Runs the server in `folder` with `arguments` and a registry as earlier runs left it.
struct Outcome {
  // Empty when the server could not be started or was still running after kSwitchTimeout. Compared
  // with a number, an empty value is simply unequal, so the test fails without an exception.
  std::optional<int> exit_code;
  std::string out, err;
};
Outcome RunTessaly(const TempDir& folder, std::vector<std::string> arguments,
                   std::string executable = "") {
  TessalyServerOptions options;
  // The folder belongs to the caller and outlives the run, which is how the next run finds the
  // registry this one wrote.
  options.shared_folder = &folder;
  options.write_registry = false;
  // Runs made here are expected to exit without serving, so there is no listener to wait for.
  options.wait_until_listening = false;
  options.arguments = std::move(arguments);
  options.executable = std::move(executable);
  TessalyServer run(options);
  if (!run.Start()) return {};
  Outcome outcome{run.WaitForExit(kSwitchTimeout), "", ""};
  // A run that outstays the timeout is stopped before its output is read; exit_code stays empty,
  // so the caller still sees the timeout.
  if (!outcome.exit_code) run.Stop();
  outcome.out = run.Stdout();
  outcome.err = run.Stderr();
  return outcome;
}

// The steps form a chain: not registered, registered as a process, as a service, as a process
// again, unregistered. Each starts from the registry and unit the one before it left, so a step
// cannot be moved or dropped alone.
TEST(ServerShellTest, SwitchesRegisterAndUnregisterAndChooseTheMode) {
  TempDir folder;
  const std::string registry = folder.File("registry.reg");
  const std::uint16_t port = FreeLoopbackPort();
  // The second AppID section belongs to another program. It is there to show at the end that
  // unregistering removes Tessaly's own section and leaves its neighbour.
  WriteFile(registry,
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"UseMSDTD\"="
            "\"0\"\n\"ListenerPort\"=\"" +
                std::to_string(port) +
                "\"\n\n[HKEY_CLASSES_ROOT\\AppID\\{00000000-1111-2222-3333-444444444444}]\n"
                "@=\"Other\"\n");
  const std::string unit = folder.File("units") + "/" + kUnitFile;

  // Not registered: exits at once, saying how to register. A switch that is not the last
  // thing on the line (a trailing blank, a further word) is no switch.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{}, {"-RegServer", ""}, {"-RegServer", "now"}}) {
    Outcome outcome = RunTessaly(folder, arguments);
    // Exit code 2 stands for a start without registration; a failed registration gives 1 and a
    // listener that cannot start gives 3, as the tests below expect.
    EXPECT_EQ(outcome.exit_code, 2);
    EXPECT_THAT(outcome.err, HasSubstr("tessaly -RegServer"));
  }
  // A refused run must not have written anything of a registration either, which the exit code
  // alone would not show.
  EXPECT_THAT(ReadFile(registry), Not(HasSubstr(kAppIdSection)));

  // A slash and capitals here, a dash and mixed case further down: both spellings have to be
  // recognised.
  Outcome registered = RunTessaly(folder, {"/REGSERVER"});
  EXPECT_EQ(registered.exit_code, 0) << registered.err;
  EXPECT_THAT(ReadFile(registry), HasSubstr(kAppIdSection + "\n@=\"Tessaly\"\n"));
  // The LocalService value and the unit file tell a service from a process, so neither may exist
  // at this point.
  EXPECT_THAT(ReadFile(registry), Not(HasSubstr("LocalService")));
  EXPECT_FALSE(std::filesystem::exists(unit));

  // Registered as a process: the plain start serves.
  {
    TessalyServerOptions options;
    options.shared_folder = &folder;
    // The registration made by the run above must be the one in force; a registry written afresh
    // by the helper would prove nothing about the switch.
    options.write_registry = false;
    options.settings = {{"ListenerPort", std::to_string(port)}};
    TessalyServer server(options);
    ASSERT_TRUE(server.Start());
    TempDir database;
    EXPECT_TRUE(ServerAnswers(port, SqliteConnectionString(database)));
    EXPECT_EQ(server.Stop(), 0);
    // The whole of standard output is compared: a process announces its start there, while in
    // service mode the stream stays empty.
    EXPECT_EQ(server.Stdout(), "Service started\n");
  }

  Outcome as_service = RunTessaly(folder, {"-service"});
  EXPECT_EQ(as_service.exit_code, 0) << as_service.err;
  EXPECT_THAT(ReadFile(registry), HasSubstr("\"LocalService\"=\"Tessaly\""));
  // The switch was given in lower case, but the value written has its own fixed spelling.
  EXPECT_THAT(ReadFile(registry), HasSubstr("\"ServiceParameters\"=\"-Service\""));
  // The path is compared in canonical form, so ExecStart has to name the resolved executable and
  // not a link to it.
  EXPECT_THAT(ReadFile(unit),
              HasSubstr("ExecStart=\"" +
                        std::filesystem::canonical(TessalyExecutablePath()).string() + "\"\n"));

  // A program path with "-" in it does not disturb the scan; registering as a process
  // again removes the service and the LocalService value.
  const std::string link = folder.File("my-tools");
  std::filesystem::create_directories(link);
  // The link puts a dash before "tools" and another before "gw"; neither word is a switch, so only
  // the argument -RegServer may decide what the run does.
  std::filesystem::create_symlink(TessalyExecutablePath(), link + "/tessaly-gw");
  Outcome again = RunTessaly(folder, {"-RegServer"}, link + "/tessaly-gw");
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_THAT(ReadFile(registry), Not(HasSubstr("LocalService")));
  EXPECT_FALSE(std::filesystem::exists(unit));

  Outcome unregistered = RunTessaly(folder, {"-UnregServer"});
  EXPECT_EQ(unregistered.exit_code, 0) << unregistered.err;
  EXPECT_THAT(ReadFile(registry), Not(HasSubstr(kAppIdSection)));
  EXPECT_THAT(ReadFile(registry), Not(HasSubstr("TypeLib")));
  EXPECT_THAT(ReadFile(registry), HasSubstr("{00000000-1111-2222-3333-444444444444}"));
  // With the registration gone, a plain start ends as it did in the first step.
  EXPECT_EQ(RunTessaly(folder, {}).exit_code, 2);
}

TEST(ServerShellTest, AServiceThatCannotBeInstalledFailsTheRegistration) {
  TessalyServerOptions options;
  options.register_app_id = false;
  options.wait_until_listening = false;
  options.arguments = {"-Service"};
  TempDir elsewhere;
  // The folder lies in a fresh temporary one and is never created, so there is no place to write
  // the unit to.
  options.environment["TESSALY_UNIT_DIR"] = elsewhere.File("missing");
  TessalyServer run(options);
  ASSERT_TRUE(run.Start());
  EXPECT_EQ(run.WaitForExit(kSwitchTimeout), 1);
  EXPECT_EQ(run.Stderr(), "Tessaly Gateway: Couldn't open service manager\n");
  // ElementsAre wants exactly these six events in this order. The App ID steps come before the
  // installation, so they are logged even though the run as a whole fails.
  EXPECT_THAT(run.EventTexts("Tessaly Gateway"),
              ::testing::ElementsAre("Registering Tessaly Gateway", "RegisterServer Called",
                                     "Adjusted App ID", "Setting Key Names", "In Install method",
                                     "Service is not installed"));
}

TEST(ServerShellTest, HelpAndVersionAnswerBeforeAnythingElse) {
  TempDir folder;
  for (const char* flag : {"--help", "--version"}) {
    // Nothing is registered in this folder, where a start without a flag would exit with 2; the 0
    // therefore shows that the flag is handled before the registration is looked at.
    Outcome outcome = RunTessaly(folder, {flag});
    EXPECT_EQ(outcome.exit_code, 0) << flag;
    EXPECT_THAT(outcome.out, HasSubstr("tessaly")) << flag;
  }
}

TEST(ServerShellTest, CheckPrintsEachProblemOnALineAndExitsWithOneWhenThereIsAny) {
  TempDir folder;
  const std::string settings = folder.File("settings.reg");
  WriteFile(settings,
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SQLTimeout\"=\"15s\"\n"
            "\"MaxThreadCont\"=\"9\"\n");
  Outcome outcome = RunTessaly(folder, {"--check", settings});
  EXPECT_EQ(outcome.exit_code, 1);
  // The output is compared as a whole, so a third report or a summary line would fail the test as
  // well.
  EXPECT_EQ(outcome.out, settings +
                             ":4: SQLTimeout: \"15s\" is read as 15: the server ignores \"s\"\n" +
                             settings +
                             ":5: MaxThreadCont: is not a setting the server knows: the server "
                             "ignores it (\"MaxThreadCount\"?)\n");
  // Without a file it checks the registry file the server would read.
  outcome = RunTessaly(folder, {"--check"});
  // No registry has been written to this folder yet, and a file that cannot be read counts as a
  // problem of its own.
  EXPECT_EQ(outcome.exit_code, 1);
  EXPECT_THAT(outcome.out, HasSubstr(folder.File("registry.reg") + ": cannot be read"));
  WriteFile(folder.File("registry.reg"),
            "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"SQLTimeout\"=\"15\"\n");
  outcome = RunTessaly(folder, {"--check"});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  EXPECT_EQ(outcome.out,
            folder.File("registry.reg") + ": the server reads every setting as written\n");
}

// With a TLS port, the check loads the TLS files as the listener would.
TEST(ServerShellTest, CheckLoadsTheTlsFilesOfATlsPort) {
  TempDir folder;
  TestAuthority authority(folder, "gateway-ca");
  const CertificateFiles server = authority.IssueServer();
  const std::string settings = folder.File("settings.reg");
  // Rewrites the whole settings file with the same certificate; the key is the one thing that
  // differs between the two checks.
  auto write = [&](const std::string& key) {
    WriteFile(settings,
              "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tessaly]\n\"TLS.Port\"=\"9629\"\n"
              "\"TLS.CertificateFile\"=\"" +
                  server.certificate + "\"\n\"TLS.KeyFile\"=\"" + key + "\"\n");
  };
  // The matching pair goes first: it shows that the settings are good as such, so the failure
  // after the exchange can come from the key alone.
  write(server.key);
  Outcome outcome = RunTessaly(folder, {"--check", settings});
  EXPECT_EQ(outcome.exit_code, 0) << outcome.out;
  // The key of another certificate: readable, but no use to the listener.
  write(authority.IssueServer("other").key);
  outcome = RunTessaly(folder, {"--check", settings});
  EXPECT_EQ(outcome.exit_code, 1);
  // The beginning and the end of the report are checked, and the reason between them is left open.
  EXPECT_THAT(outcome.out, HasSubstr(settings + ": TLS: "));
  EXPECT_THAT(outcome.out, HasSubstr(": the TLS listener cannot start\n"));
}

TEST(ServerShellTest, ASecondInstanceStopsAndLeavesTheFirstServing) {
  TessalyServer first(GatewayOptions());
  ASSERT_TRUE(first.Start());
  TessalyServerOptions options;
  // The second instance works in the first one's folder and, with write_registry off, on the
  // registry already there, so the two really are rivals for one registration.
  options.shared_folder = &first.folder();
  options.write_registry = false;
  options.wait_until_listening = false;
  TessalyServer second(options);
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.WaitForExit(kSwitchTimeout), 1);
  // The start is announced before the instance finds the other one, so both lines are expected, in
  // this order.
  EXPECT_EQ(second.Stdout(), "Service started\nTessaly Gateway Already Running\n");
  TempDir database;
  EXPECT_TRUE(ServerAnswers(first.port(), SqliteConnectionString(database)));
  EXPECT_EQ(first.Stop(), 0);
}

TEST(ServerShellTest, ServiceModeReportsToSystemdAndStopsOnSigterm) {
  TessalyServerOptions options = GatewayOptions();
  options.service_registration = true;
  TempDir sockets;
  // The socket has to exist before the server starts, or its first report would have nowhere to
  // go.
  NotifySocket notify(sockets.File("notify"));
  options.environment["NOTIFY_SOCKET"] = notify.path();
  TessalyServer server(options);
  ASSERT_TRUE(server.Start());
  EXPECT_TRUE(notify.WaitFor("READY=1"));
  TempDir database;
  EXPECT_TRUE(ServerAnswers(server.port(), SqliteConnectionString(database)));

  // A second instance under the same manager reports running, then stops at once.
  TessalyServerOptions second_options = options;
  // The copied options keep the service registration and NOTIFY_SOCKET, so both instances report
  // to the same socket; only the folder and the waiting change.
  second_options.shared_folder = &server.folder();
  second_options.write_registry = false;
  second_options.wait_until_listening = false;
  TessalyServer second(second_options);
  ASSERT_TRUE(second.Start());
  EXPECT_EQ(second.WaitForExit(kSwitchTimeout), 1);
  // The second instance's message is looked for through the first server, since the two share a
  // folder.
  EXPECT_TRUE(server.WaitForEvent("Tessaly Gateway Already Running"));
  EXPECT_TRUE(ServerAnswers(server.port(), SqliteConnectionString(database)));

  notify.Drain();  // the second instance's reports
  // The second instance has stopped too and may have sent the same reports. Counting the messages
  // after the drain lets the checks below accept only those that arrive later.
  const std::size_t reports_before_stop = notify.messages().size();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.WaitForExit(std::chrono::seconds(10)), 0);
  EXPECT_TRUE(notify.WaitFor("STOPPING=1", reports_before_stop));
  EXPECT_TRUE(notify.WaitFor("STATUS=stopped", reports_before_stop));
  // Read after the process has ended, so that "Service stopped" can be demanded as the very last
  // entry.
  std::vector<std::string> shell_events = server.EventTexts("Tessaly Gateway");
  EXPECT_THAT(shell_events, ::testing::Contains("Service started"));
  EXPECT_EQ(shell_events.back(), "Service stopped");
  EXPECT_EQ(server.Stdout(), "");
}

TEST(ServerShellTest, AProcessStopsOnSigint) {
  TessalyServer server(GatewayOptions());
  ASSERT_TRUE(server.Start());
  server.Signal(SIGINT);
  // An interrupt is an orderly end for a process, with the same exit code as SIGTERM gives a
  // service.
  EXPECT_EQ(server.WaitForExit(std::chrono::seconds(10)), 0);
}

// ListenerAddress confines the listener to one local address; a text that is no address keeps
// the server from listening at all rather than on every address.
TEST(ServerShellTest, TheListenerAddressConfinesTheListener) {
  TessalyServerOptions options = GatewayOptions();
  options.settings["ListenerAddress"] = "127.0.0.1";
  TessalyServer local(options);
  ASSERT_TRUE(local.Start());
  TempDir database;
  EXPECT_TRUE(ServerAnswers(local.port(), SqliteConnectionString(database)));
  int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(local.port());
  target.sin_addr.s_addr = htonl(0x7f000002u);  // 127.0.0.2, another local address
  EXPECT_NE(connect(other, reinterpret_cast<sockaddr*>(&target), sizeof target), 0);
  close(other);
  EXPECT_EQ(local.Stop(), 0);

  // The same options are used again with a text that is no address, so the exit code 3 below can
  // be put down to this one setting.
  options.settings["ListenerAddress"] = "every address";
  options.wait_until_listening = false;
  TessalyServer nowhere(options);
  ASSERT_TRUE(nowhere.Start());
  EXPECT_EQ(nowhere.WaitForExit(std::chrono::seconds(10)), 3);
  EXPECT_THAT(nowhere.EventTexts("Tessaly"),
              ::testing::Contains("DoWinsock reports listener address not valid: every address"));
}

}  // namespace
}  // namespace tessaly::testing
