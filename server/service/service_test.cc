/*
 * Tests the service shell without systemd, a registry file or a real socket. The fixture's
 * Platform() hands a ServiceModule pointers to in-memory fakes and lambdas over the fixture's own
 * members; the test then calls registration, the control handler, Run or ProcessEntry and reads
 * back what the fakes recorded. Tests of a running server put Run on a second thread, wait for a
 * sign that it listens, request the stop and join before they read the plain members that thread
 * wrote. Log lines land in the memory event sink in service mode, which a new module starts in,
 * and in `out` otherwise.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "platform/net/socket_error.h"
#include "platform/net/socket_error_codes.h"
#include "platform/registry/registry_store_wrapper.h"
#include "server/service/process_entry.h"
#include "server/service/registration.h"
#include "server/service/run.h"
#include "server/service/service_control.h"
#include "testing/memory_event_sink.h"
#include "testing/memory_registry_store.h"
#include "tests/support/scoped_env.h"

namespace tessaly::server {
namespace {

using platform::Hive;
using platform::ServiceState;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Keeps the installed units as a set of names and logs the changing calls in order. Open and
// IsInstalled leave no trace in `calls`, so tests can compare that list exactly.
class FakeUnitManager final : public platform::UnitManager {
 public:
  bool Open() override { return can_open; }
  bool IsInstalled(const std::string& unit) override { return units.count(unit) > 0; }
  bool Create(const platform::ServiceDefinition& service) override {
    // The call and its environment are recorded before the outcome is decided, so a refused Create
    // shows up in `calls` too.
    calls.push_back("create " + service.unit_name + " " + service.executable);
    environment = service.environment;
    // A unit that already exists is refused, so replacing a service works only when the old one
    // was deleted first.
    if (!create_works || units.count(service.unit_name)) return false;
    units.insert(service.unit_name);
    return true;
  }
  void Stop(const std::string& unit) override { calls.push_back("stop " + unit); }
  bool Delete(const std::string& unit) override {
    calls.push_back("delete " + unit);
    // With delete_works false the erase is skipped and the unit stays installed, which the
    // "delete" failure case relies on.
    return delete_works && units.erase(unit) > 0;
  }

  bool can_open = true;
  bool create_works = true;
  bool delete_works = true;
  std::set<std::string> units;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> environment;  // of the last Create
};

// Run reports from its own thread while the test polls, so the list is guarded by the mutex and
// Reports() returns a copy.
class FakeNotifier final : public platform::ServiceNotifier {
 public:
  bool LaunchedByManager() const override { return false; }
  bool Report(ServiceState state) override {
    std::lock_guard<std::mutex> lock(mutex);
    reports.push_back(state);
    return true;
  }
  std::vector<ServiceState> Reports() {
    std::lock_guard<std::mutex> lock(mutex);
    return reports;
  }

  std::mutex mutex;
  std::vector<ServiceState> reports;
};

// Grants or refuses the lock according to `available`. The name is noted even on a refusal; it is
// a plain string, so read it only after the thread in Run has been joined.
class FakeInstanceLock final : public platform::InstanceLock {
 public:
  bool TryAcquire(const std::string& name) override {
    acquired_name = name;
    held = available.load();
    return available;
  }
  void Release() override { held = false; }

  // Read by the test while Run holds the lock on its own thread.
  std::atomic<bool> available{true};
  std::atomic<bool> held{false};
  std::string acquired_name;
};

// A store whose writes fail with `error`, as an unwritable registry file does.
class UnwritableRegistry final : public platform::RegistryStoreWrapper {
 public:
  using RegistryStoreWrapper::RegistryStoreWrapper;
  std::error_code Apply(const platform::RegistryBatch&) override {
    return std::make_error_code(std::errc::permission_denied);
  }
};

// The AppID entries that RegisterServer writes, with no TypeLib key. Resetting the store to this
// text therefore also drops library versions left by an earlier step.
constexpr char kRegisteredAsProcess[] =
    "REGEDIT4\n\n"
    "[HKEY_CLASSES_ROOT\\AppID\\{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}]\n"
    "@=\"Tessaly\"\n\n"
    "[HKEY_CLASSES_ROOT\\AppID\\Tessaly.EXE]\n"
    "\"AppID\"=\"{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}\"\n";

// State carries over between modules made in one test, because each Platform() points at the same
// fakes. A test can so register with one module and look at the outcome of the next call.
class ServiceShellTest : public ::testing::Test {
 protected:
  // The lambdas capture the fixture and not the module, as ServicePlatform demands of functions
  // that are copied into the listener thread. Set registry_override before calling this, since the
  // choice of store is made here.
  ServicePlatform Platform() {
    ServicePlatform services;
    services.registry = registry_override ? registry_override : &registry;
    services.registry_location = "/test/registry.reg";
    services.units = &units;
    services.notifier = &notifier;
    services.instance_lock = &instance_lock;
    services.out = &out;
    services.err = &err;
    services.executable_path = "/opt/tessaly-1.0/bin/tessaly";
    services.read_listener_port = [this] { return listener_port_setting; };
    // Stands in for the accept loop: it announces the port, then polls the running flag until the
    // stop clears it. It ends without a wake-up, so wake_listener only has to record its port.
    services.listen = [this](std::uint16_t port, const std::atomic<int>* running,
                             const std::function<void(std::uint16_t)>& on_listening, std::string*) {
      reports_before_listening = notifier.Reports();
      if (listen_fails) {
        // Set on the listener thread, where ListenerThread asks for the error text. The failure
        // string stays empty, which is what makes it fall back to the socket error.
        platform::SetLastSocketError(platform::wsa::kAddressInUse);
        return 3;
      }
      // Must come before listened_port is stored: a test that sees listened_port change may then
      // rely on Run's side already knowing the bound port.
      on_listening(port == 0 ? kSystemChosenPort : port);
      listened_port = port;
      while (*running != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return 0;
    };
    services.wake_listener = [this](std::uint16_t port) { woken_port = port; };
    return services;
  }

  // Waits until the notifier has been told `state`, 10 s at most.
  void WaitUntilReported(ServiceState state) {
    // The deadline turns a Run that never reports into a test failure instead of a hang. ASSERT_LT
    // returns from the enclosing function, which is why this helper returns void.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!::testing::Value(notifier.Reports(), ::testing::Contains(state))) {
      ASSERT_LT(std::chrono::steady_clock::now(), until) << "never reported";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Joins source and text, so an expected line such as "Tessaly Gateway: Service installed" checks
  // both at once.
  std::vector<std::string> EventTexts() const {
    std::vector<std::string> texts;
    for (const auto& event : events->Events()) texts.push_back(event.source + ": " + event.text);
    return texts;
  }

  // Gives nullopt for a value that is not there, which is how tests see that LocalService was
  // removed. It reads the fixture's own store, even when an override is set.
  std::optional<std::string> AppIdValue(std::string_view name) const {
    return registry.ReadText(Hive::HKEY_CLASSES_ROOT, kServerAppIdKey, name, 260);
  }

  platform::MemoryRegistryStore registry;
  platform::RegistryStore* registry_override = nullptr;
  FakeUnitManager units;
  FakeNotifier notifier;
  FakeInstanceLock instance_lock;
  std::ostringstream out;
  std::ostringstream err;
  // The port the fake accept loop reports it bound when asked for port 0.
  static constexpr std::uint16_t kSystemChosenPort = 40123;
  std::int32_t listener_port_setting = 9628;
  // -1 means the accept loop has not announced a port. 0 cannot serve for that, as it is a port a
  // test asks for.
  std::atomic<int> listened_port{-1};
  std::atomic<int> woken_port{-1};
  bool listen_fails = false;
  // What the notifier had been told when the accept loop was entered.
  std::vector<ServiceState> reports_before_listening;
  std::shared_ptr<platform::MemoryEventSink> events = std::make_shared<platform::MemoryEventSink>();
  // Declared after `events`, which it is built from; members are destroyed in reverse order, so
  // the scope ends before the fixture lets go of the sink.
  platform::ScopedDefaultEventSink sink_scope{events};
};

TEST_F(ServiceShellTest, RegisteringAsAProcessWritesTheAppIdAndTheTypeLibrary) {
  ServiceModule module(Platform());
  EXPECT_EQ(RegisterServer(module, true, false), 0);
  EXPECT_EQ(registry.ReadText(Hive::HKEY_CLASSES_ROOT, kServerAppIdKey, "", 260), "Tessaly");
  EXPECT_EQ(registry.ReadText(Hive::HKEY_CLASSES_ROOT, kExecutableAppIdKey, "AppID", 260),
            std::string(kAppId));
  EXPECT_EQ(AppIdValue("LocalService"), std::nullopt);
  // The library's entries sit below its id and version; the locale 0x409 appears as the subkey
  // "409", in hexadecimal without a prefix.
  const std::string version_key = "TypeLib\\" + std::string(kTypeLibraryId) + "\\1.0";
  EXPECT_EQ(registry.ReadText(Hive::HKEY_CLASSES_ROOT, version_key, "", 260),
            "Tessaly Gateway 1.0 Type Library");
  EXPECT_EQ(registry.ReadText(Hive::HKEY_CLASSES_ROOT, version_key + "\\409\\linux", "", 260),
            "/opt/tessaly-1.0/bin/tessaly");
  EXPECT_EQ(registry.ReadText(Hive::HKEY_CLASSES_ROOT, version_key + "\\HELPDIR", "", 260),
            "/opt/tessaly-1.0/bin");
  EXPECT_THAT(EventTexts(), ElementsAre("Tessaly Gateway: RegisterServer Called",
                                        "Tessaly Gateway: Adjusted App ID",
                                        "Tessaly Gateway: Tessaly Gateway not registered as a "
                                        "service"));
  // No unit was installed, so the Uninstall that starts each registration returns before it stops
  // or deletes anything.
  EXPECT_THAT(units.calls, IsEmpty());
}

TEST_F(ServiceShellTest, RegisteringAsAServiceReplacesAnExistingService) {
  // ServiceToCreate adds the registry location only when the environment does not name one. A
  // TESSALY_REGISTRY set where the tests run would take its place and break the check below.
  const testing::ScopedEnv no_registry_variable("TESSALY_REGISTRY", std::nullopt);
  units.units.insert(std::string(kServiceUnitName));
  ServiceModule module(Platform());
  EXPECT_EQ(RegisterServer(module, true, true), 0);
  EXPECT_EQ(AppIdValue("LocalService"), "Tessaly");
  EXPECT_EQ(AppIdValue("ServiceParameters"), "-Service");
  // The order matters: Install leaves an existing unit alone, so the new definition takes effect
  // only after the old unit is stopped and deleted.
  EXPECT_THAT(units.calls,
              ElementsAre("stop tessaly-gateway.service", "delete tessaly-gateway.service",
                          "create tessaly-gateway.service "
                          "/opt/tessaly-1.0/bin/tessaly"));
  // The service runs as its own user, so the unit names the registry file written here.
  EXPECT_THAT(units.environment, ::testing::Contains(std::pair<std::string, std::string>(
                                     "TESSALY_REGISTRY", "/test/registry.reg")));
  EXPECT_THAT(
      EventTexts(),
      ElementsAre("Tessaly Gateway: RegisterServer Called", "Tessaly Gateway: Adjusted App ID",
                  "Tessaly Gateway: Setting Key Names", "Tessaly Gateway: In Install method",
                  "Tessaly Gateway: Service is not installed",
                  "Tessaly Gateway: Service installed"));
}

TEST_F(ServiceShellTest, RegisteringAsAProcessAfterAServiceRemovesTheService) {
  ServiceModule module(Platform());
  ASSERT_EQ(RegisterServer(module, true, true), 0);
  EXPECT_EQ(RegisterServer(module, true, false), 0);
  // RegisterServer queues the removal of LocalService on both paths, and only the service path
  // writes it again in the same batch.
  EXPECT_EQ(AppIdValue("LocalService"), std::nullopt);
  EXPECT_THAT(units.units, IsEmpty());
}

TEST_F(ServiceShellTest, UnregisteringKeepsTheAppIdKeyAndForeignEntries) {
  // Another server's AppID and a version 2.0 of this server's own library: both sit beside keys
  // that UnregisterServer removes and must survive it.
  registry.Reset(
      "REGEDIT4\n\n[HKEY_CLASSES_ROOT\\AppID\\{00000000-1111-2222-3333-444444444444}]\n"
      "@=\"Other\"\n\n"
      "[HKEY_CLASSES_ROOT\\TypeLib\\{5E1C2B6F-3D44-4A9E-8F21-6B0D7C93A415}\\2.0]\n"
      "@=\"A later version\"\n");
  ServiceModule module(Platform());
  ASSERT_EQ(RegisterServer(module, true, true), 0);
  EXPECT_EQ(UnregisterServer(module), 0);
  EXPECT_FALSE(registry.KeyExists(Hive::HKEY_CLASSES_ROOT, kServerAppIdKey));
  EXPECT_FALSE(registry.KeyExists(Hive::HKEY_CLASSES_ROOT, kExecutableAppIdKey));
  EXPECT_THAT(registry.ListSubkeys(Hive::HKEY_CLASSES_ROOT, "AppID"),
              ElementsAre("{00000000-1111-2222-3333-444444444444}"));
  EXPECT_THAT(
      registry.ListSubkeys(Hive::HKEY_CLASSES_ROOT, "TypeLib\\" + std::string(kTypeLibraryId)),
      ElementsAre("2.0"));
  EXPECT_THAT(units.units, IsEmpty());

  // Without another version the library's key goes as a whole.
  registry.Reset(kRegisteredAsProcess);
  // Writes version 1.0 as the library's only version, so this time its removal leaves nothing
  // under TypeLib.
  ASSERT_EQ(RegisterServer(module, true, false), 0);
  EXPECT_EQ(UnregisterServer(module), 0);
  EXPECT_THAT(registry.ListSubkeys(Hive::HKEY_CLASSES_ROOT, "TypeLib"), IsEmpty());
}

TEST_F(ServiceShellTest, ServiceManagerFailuresAreShownAndAMissingServiceFailsTheRegistration) {
  // Each row breaks one step of the service manager and gives the exact text on `err`, so a second
  // message would fail the row. In "manager", IsInstalled is false when Open fails: Uninstall
  // returns quietly and only Install complains.
  const struct {
    const char* name;
    bool can_open, create_works, delete_works, installed_before;
    const char* message;
    int result;
  } cases[] = {
      {"manager", false, true, true, false, "Tessaly Gateway: Couldn't open service manager\n",
       kServiceNotInstalledResult},
      {"create", true, false, true, false, "Tessaly Gateway: Couldn't create service\n",
       kServiceNotInstalledResult},
      // The old service stays and counts as installed.
      {"delete", true, true, false, true, "Tessaly Gateway: Service could not be deleted\n", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh fake clears the units and calls of the row before, and `err` is emptied because
    // messages append to it.
    units = FakeUnitManager();
    units.can_open = c.can_open;
    units.create_works = c.create_works;
    units.delete_works = c.delete_works;
    if (c.installed_before) units.units.insert(std::string(kServiceUnitName));
    err.str("");
    ServiceModule module(Platform());
    EXPECT_EQ(RegisterServer(module, true, true), c.result);
    EXPECT_EQ(err.str(), c.message);
  }
}

TEST_F(ServiceShellTest, AnUnwritableRegistryFailsEverySwitchWithItsError) {
  UnwritableRegistry unwritable(registry);
  registry_override = &unwritable;
  // The exit code is the error's own number. Both RegisterServer and UnregisterServer return the
  // value of the first Apply that fails.
  const int denied = static_cast<int>(std::errc::permission_denied);
  for (const char* command_switch : {"-RegServer", "-Service", "-UnregServer"}) {
    const char* argv[] = {"/usr/bin/tessaly", command_switch};
    EXPECT_EQ(ProcessEntry(2, argv, Platform()), denied) << command_switch;
  }
  // The registry write comes before Install, so a denied write leaves no service behind.
  EXPECT_THAT(units.units, IsEmpty());
}

TEST_F(ServiceShellTest, ControlHandlerStopsOnlyOnStop) {
  ServiceModule module(Platform());
  *module.running = 1;
  for (std::uint32_t control :
       {kControlPause, kControlContinue, kControlInterrogate, kControlShutdown}) {
    ServiceHandler(module, control);
  }
  // The flag was set to 1 by hand because no Run is active here; still 1 shows that none of the
  // four codes took the stop path.
  EXPECT_EQ(*module.running, 1);
  EXPECT_THAT(EventTexts(), IsEmpty());
  EXPECT_THAT(notifier.Reports(), IsEmpty());

  ServiceHandler(module, kControlParamChange);
  EXPECT_EQ(*module.running, 1);
  // 200 lies outside the codes of ServiceControlCode, which run from 1 to 6, and so reaches the
  // "Bad service request" branch.
  ServiceHandler(module, 200);
  EXPECT_THAT(EventTexts(),
              ElementsAre("Tessaly Gateway: Settings change noticed: they are read for every "
                          "connection",
                          "Tessaly Gateway: Bad service request"));

  // One call must do all three parts of the stop: clear the flag, report stop pending and post the
  // quit message.
  ServiceHandler(module, kControlStop);
  EXPECT_EQ(*module.running, 0);
  EXPECT_THAT(notifier.Reports(), ElementsAre(ServiceState::kStopPending));
  module.quit.Wait();  // posted: returns at once
}

TEST(ControlDispatcherTest, StopSignalsArriveAsTheStopControlAndSighupAsASettingsChange) {
  // Built before the signals are raised, since its constructor is what blocks them.
  ControlDispatcher dispatcher;
  // Has to be an ASSERT: without a signalfd the signals keep their default action, and the raises
  // below would end the test process.
  ASSERT_TRUE(dispatcher.installed());
  std::vector<std::uint32_t> controls;
  // Blocked on this thread, so they wait for the dispatcher instead of ending the test.
  raise(SIGHUP);
  raise(SIGTERM);
  // A second stop signal of another number, because the same standard signal raised twice while
  // pending is delivered once and the count would stay at two.
  raise(SIGINT);
  dispatcher.Dispatch([&](std::uint32_t control) {
    controls.push_back(control);
    // Finish is called from inside the handler, so Dispatch returns after the third control;
    // otherwise it would go on waiting for signals.
    if (controls.size() == 3) dispatcher.Finish();
  });
  // Pending signals are delivered lowest number first: SIGHUP 1, SIGINT 2, SIGTERM 15.
  EXPECT_THAT(controls, ElementsAre(kControlParamChange, kControlStop, kControlStop));
}

TEST_F(ServiceShellTest, RunServesUntilTheStopAndWakesTheListener) {
  listener_port_setting = 70000;  // only the low 16 bits count
  ServiceModule module(Platform());
  // Run blocks until the quit message and needs its own thread. The server:: prefix is required,
  // as the plain name would find the member Run of ::testing::Test.
  std::thread run([&] { server::Run(module); });
  WaitUntilReported(ServiceState::kRunning);
  EXPECT_EQ(*module.running, 1);
  EXPECT_TRUE(instance_lock.held);
  RequestStop(module);
  run.join();
  // 70000 - 65536 = 4464, the value left by ListenerThread's cast to 16 bits. The wake-up uses the
  // same port.
  EXPECT_EQ(listened_port, 4464);
  EXPECT_EQ(woken_port, 4464);
  EXPECT_FALSE(instance_lock.held);
  EXPECT_EQ(instance_lock.acquired_name, "Tessaly Gateway");
  EXPECT_EQ(module.exit_code, 0);
  // The list ends at stop pending because reporting stopped is the work of ServiceMain, which this
  // test does not go through.
  EXPECT_THAT(notifier.Reports(), ElementsAre(ServiceState::kRunning, ServiceState::kStopPending));
}

TEST_F(ServiceShellTest, ReadyGoesOutOnlyOnceTheListenerIsBound) {
  ServiceModule module(Platform());
  std::thread run([&] { server::Run(module); });
  WaitUntilReported(ServiceState::kRunning);
  RequestStop(module);
  run.join();
  // The fake took this copy on entering the accept loop, before it announced the port, so an early
  // running report would appear in it.
  EXPECT_THAT(reports_before_listening, ::testing::IsEmpty());
  EXPECT_THAT(notifier.Reports(), ElementsAre(ServiceState::kRunning, ServiceState::kStopPending));
}

// The port taken: no READY=1, the reason where the operator looks, a non-zero exit code (so
// the service manager's restart on failure can act), the lock released.
TEST_F(ServiceShellTest, AListenerThatCannotBeSetUpEndsTheRunWithAFailure) {
  listen_fails = true;
  // The mode decides where the reason goes: to `err` for a process, to the event log for a
  // service.
  for (const bool service_mode : {false, true}) {
    SCOPED_TRACE(service_mode);
    ServiceModule module(Platform());
    module.service_mode = service_mode;
    err.str("");
    server::Run(module);  // returns without a stop request
    EXPECT_EQ(module.exit_code, kListenFailedExitCode);
    EXPECT_FALSE(instance_lock.held);
    EXPECT_EQ(*module.running, 0);
    // 9628 is the port asked for; it stands because the accept loop never reported a bound one.
    // The rest is the socket error text.
    const std::string why =
        "Cannot listen on port 9628: establish listener: Address already in use (10048)";
    if (service_mode) {
      EXPECT_THAT(EventTexts(), ::testing::Contains("Tessaly Gateway: " + why));
    } else {
      EXPECT_EQ(err.str(), "Tessaly Gateway: " + why + "\n");
    }
    // The notifier's list covers both passes, so the second pass checks the first one's reports
    // again.
    EXPECT_THAT(notifier.Reports(), ::testing::Not(::testing::Contains(ServiceState::kRunning)));
  }
}

// With ListenerPort 0 the system chooses the port: the stop wakes the listener on the port
// the accept loop reports it bound.
TEST_F(ServiceShellTest, StopWakesTheListenerOnThePortItBoundForPortZero) {
  listener_port_setting = 0;
  ServiceModule module(Platform());
  std::thread run([&] { server::Run(module); });
  while (listened_port < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Safe to request now, as Run sets the flag to 1 before it starts the listener and will not
  // overwrite the cleared flag.
  RequestStop(module);
  run.join();
  // listened_port keeps the port asked for, 0, while the wake-up must go to the reported 40123.
  // Run skips the wake-up for port 0, so woken_port would stay -1 if the report were lost.
  EXPECT_EQ(listened_port, 0);
  EXPECT_EQ(woken_port, kSystemChosenPort);
  EXPECT_EQ(module.exit_code, 0);
}

TEST_F(ServiceShellTest, ASecondInstanceStopsWithoutListening) {
  instance_lock.available = false;
  ServiceModule module(Platform());
  module.service_mode = false;
  server::Run(module);
  // In process mode the lines go to `out` without the service name in front.
  EXPECT_EQ(out.str(), "Service started\nTessaly Gateway Already Running\n");
  EXPECT_EQ(listened_port, -1);
  EXPECT_EQ(*module.running, 0);
  EXPECT_EQ(module.exit_code, kAlreadyRunningExitCode);
  // The refused run goes through RequestStop, which reports stop pending in process mode too;
  // running was never reported.
  EXPECT_THAT(notifier.Reports(), ElementsAre(ServiceState::kStopPending));
}

TEST_F(ServiceShellTest, ProcessEntryAnswersHelpAndVersionAndRefusesAnUnregisteredServer) {
  const char* help[] = {"tessaly", "--help"};
  EXPECT_EQ(ProcessEntry(2, help, Platform()), 0);
  EXPECT_THAT(out.str(), HasSubstr("Usage: tessaly [-RegServer | -Service | -UnregServer]"));
  out.str("");
  const char* version[] = {"tessaly", "--version"};
  EXPECT_EQ(ProcessEntry(2, version, Platform()), 0);
  EXPECT_THAT(out.str(), ::testing::StartsWith("tessaly "));

  // No switch and an empty registry: the server refuses to start, and the error names both the
  // command that registers it and the registry it looked in.
  const char* plain[] = {"tessaly"};
  EXPECT_EQ(ProcessEntry(1, plain, Platform()), kRegistryKeyNotFound);
  EXPECT_THAT(err.str(), HasSubstr("tessaly -RegServer"));
  EXPECT_THAT(err.str(), HasSubstr("/test/registry.reg"));
  EXPECT_EQ(listened_port, -1);
}

}  // namespace
}  // namespace tessaly::server
