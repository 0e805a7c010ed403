#pragma once

#include <memory>
#include <string_view>

namespace tessaly::platform {

// The states a service reports to its manager.
enum class ServiceState { kStartPending, kRunning, kStopPending, kStopped };

// The name a state carries in status texts: "start pending", "running", ...
std::string_view ServiceStateName(ServiceState state);

// The service manager's side of a running service: whether the process was launched by the
// manager (the dispatcher is available) and the status reports. Implementations are
// thread-safe: reports arrive from the service thread and the control handler's thread.
class ServiceNotifier {
 public:
  virtual ~ServiceNotifier() = default;

  // True when the process was started by the service manager.
  virtual bool LaunchedByManager() const = 0;
  // Reports `state`; false when the report could not be delivered. Never throws.
  virtual bool Report(ServiceState state) = 0;
};

// systemd with Type=notify: launched by the manager when $NOTIFY_SOCKET is set; running is
// "READY=1", stop pending "STOPPING=1", and every report carries "STATUS=<state name>".
std::unique_ptr<ServiceNotifier> NewSystemdNotifier();

}  // namespace tessaly::platform
