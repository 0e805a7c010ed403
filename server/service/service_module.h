#pragma once

// The service shell's process-wide state: the service's name and mode, its status towards
// the service manager, the running flag the listener watches, the Run thread's quit
// message, and the platform services the shell works through.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "platform/registry/registry_store.h"
#include "platform/systemd/instance_lock.h"
#include "platform/systemd/service_notifier.h"
#include "platform/systemd/unit_manager.h"

namespace tessaly::server {

// Service name, display name, event source of LogEvent, caption of messages, and the name
// of the single-instance lock.
inline constexpr std::string_view kServiceName = "Tessaly Gateway";
// The systemd unit that stands for the installed service.
inline constexpr std::string_view kServiceUnitName = "tessaly-gateway.service";

// The server's AppID registration under HKEY_CLASSES_ROOT.
inline constexpr std::string_view kAppIdRootKey = "AppID";
inline constexpr std::string_view kServerAppIdKey = "AppID\\{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}";
inline constexpr std::string_view kExecutableAppIdKey = "AppID\\Tessaly.EXE";
inline constexpr std::string_view kAppId = "{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}";
inline constexpr std::string_view kLocalServiceValue = "LocalService";
// Bytes the mode decision reads the LocalService value with.
inline constexpr std::size_t kLocalServiceBufferBytes = 260;

// The server's (empty) type library TESSALYDLib.
inline constexpr std::string_view kTypeLibraryId = "{5E1C2B6F-3D44-4A9E-8F21-6B0D7C93A415}";

// Exit code of a run that stopped because another instance holds the single-instance lock.
inline constexpr int kAlreadyRunningExitCode = 1;
// The exit code when the listening socket cannot be set up (the port is taken, the address
// is not the machine's): the server does not run on without a listener.
inline constexpr int kListenFailedExitCode = 3;

// The platform services the shell reaches, so tests can hand it doubles. Every pointer
// must outlive the ServiceModule that holds it.
struct ServicePlatform {
  platform::RegistryStore* registry = nullptr;
  // Where the registry lives, for messages ("/etc/tessaly/registry.reg").
  std::string registry_location;
  platform::UnitManager* units = nullptr;
  platform::ServiceNotifier* notifier = nullptr;
  platform::InstanceLock* instance_lock = nullptr;
  // LogEvent's lines outside service mode.
  std::ostream* out = nullptr;
  // Message boxes of the shell, one line each, and the usage errors of the command line.
  std::ostream* err = nullptr;
  // Absolute path of the running executable.
  std::string executable_path;

  // The listener side, run on the listener thread: the port to listen on (read once), the
  // accept loop (DoWinsock's contract) and the wake-up that lets it see a cleared running
  // flag. Copied into the listener thread, so they must not refer to the ServiceModule.
  std::function<std::int32_t()> read_listener_port;
  // `listen` calls its third argument once the socket listens, with the port it really bound
  // (the one the system chose when the port asked for is 0); returning without that call
  // means the listener could not be set up: the text its fourth argument points to says why
  // when the listener's settings are at fault, and otherwise the last socket error of its
  // thread does.
  std::function<int(std::uint16_t port, const std::atomic<int>* running,
                    const std::function<void(std::uint16_t port)>& on_listening,
                    std::string* failure)>
      listen;
  std::function<void(std::uint16_t)> wake_listener;
};

// The Run thread's quit message: an eventfd that any thread (or a signal handler) posts to
// and the Run thread waits on, with a flag beside it for a wait without a descriptor.
class QuitSignal {
 public:
  QuitSignal();
  ~QuitSignal();
  QuitSignal(const QuitSignal&) = delete;
  QuitSignal& operator=(const QuitSignal&) = delete;

  // Posts the quit message. Async-signal-safe; never fails towards the caller.
  void Post() noexcept;
  // Blocks until a quit message has been posted (it stays posted).
  void Wait();

 private:
  int fd_;
  std::atomic<bool> posted_{false};  // lock-free, so Post stays async-signal-safe
};

// The one ServiceModule of a process.
//
// Threads: service_mode is written on the main thread before any other thread starts;
// state, running and quit are shared by the Run thread, the control handler and the listener.
struct ServiceModule {
  explicit ServiceModule(ServicePlatform services) : platform(std::move(services)) {}

  ServicePlatform platform;
  const std::string service_name{kServiceName};
  // True from initialisation on; cleared when the registration asks for a process, or when
  // the service manager did not launch the process.
  std::atomic<bool> service_mode{true};
  std::atomic<platform::ServiceState> state{platform::ServiceState::kStopped};
  // The running flag: 1 while the listener may accept. Shared with the listener thread,
  // which may outlive the module at the end of the process.
  std::shared_ptr<std::atomic<int>> running = std::make_shared<std::atomic<int>>(0);
  QuitSignal quit;
  // The exit code of the process after a run.
  std::atomic<int> exit_code{0};
};

// Sets the current state and reports it to the service manager.
void ReportStatus(ServiceModule& module, platform::ServiceState state);

// The shell's message writer: in service mode one information event with the service name
// as source; otherwise the text and a line break on the platform's output.
void LogEvent(ServiceModule& module, std::string_view text);

// One information event with the source "Tessaly Gateway", whatever the mode.
void LogServiceEvent(std::string_view text);

// The stand-in for the shell's message boxes: "Tessaly Gateway: <text>" on the error output.
void ShowMessage(ServiceModule& module, std::string_view text);

}  // namespace tessaly::server
