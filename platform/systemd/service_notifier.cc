/*
 * Reports service states to systemd through sd_notify and tells from the environment whether a
 * manager is listening. The notifier keeps no state of its own: every call looks at NOTIFY_SOCKET
 * afresh.
 */
#include "platform/systemd/service_notifier.h"

#include <stdlib.h>
#include <systemd/sd-daemon.h>

#include <string>

namespace tessaly::platform {

std::string_view ServiceStateName(ServiceState state) {
  switch (state) {
    case ServiceState::kStartPending:
      return "start pending";
    case ServiceState::kRunning:
      return "running";
    case ServiceState::kStopPending:
      return "stop pending";
    case ServiceState::kStopped:
      return "stopped";
  }
  return "unknown";
}

namespace {

class SystemdNotifier final : public ServiceNotifier {
 public:
  bool LaunchedByManager() const override {
    const char* socket = getenv("NOTIFY_SOCKET");
    return socket != nullptr && *socket != '\0';
  }

  // Builds one message per report; kStartPending and kStopped carry the STATUS line alone.
  // sd_notify gives 0 when NOTIFY_SOCKET is unset and a negative number on failure, so only a
  // positive result counts as sent.
  bool Report(ServiceState state) override {
    std::string message;
    if (state == ServiceState::kRunning) message = "READY=1\n";
    if (state == ServiceState::kStopPending) message = "STOPPING=1\n";
    message += "STATUS=";
    message += ServiceStateName(state);
    // unset_environment 0: the socket stays known for every later report.
    return sd_notify(0, message.c_str()) > 0;
  }
};

}  // namespace

std::unique_ptr<ServiceNotifier> NewSystemdNotifier() {
  return std::make_unique<SystemdNotifier>();
}

}  // namespace tessaly::platform
