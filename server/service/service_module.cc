/*
 * Lets a thread block until the service is told to quit, and routes the shell's status and texts
 * to the notifier, the event log or the output streams. Post sets a flag and signals an eventfd;
 * Wait loops on the flag and uses the descriptor only to sleep. It does not drain the counter, so
 * a later Wait returns at once too.
 */
#include "server/service/service_module.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "platform/eventlog/event_sink.h"

namespace tessaly::server {

QuitSignal::QuitSignal() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

QuitSignal::~QuitSignal() {
  if (fd_ >= 0) close(fd_);
}

void QuitSignal::Post() noexcept {
  // The flag goes first, so a waiter woken by the descriptor finds it already set.
  posted_ = true;
  std::uint64_t one = 1;
  // A full counter already means "posted"; nothing else can fail here.
  [[maybe_unused]] ssize_t ignored = write(fd_, &one, sizeof one);
}

void QuitSignal::Wait() {
  pollfd wait{fd_, POLLIN, 0};
  // Without a descriptor (none could be made) the flag is polled instead.
  const int timeout_ms = fd_ >= 0 ? -1 : 100;
  while (!posted_) poll(&wait, 1, timeout_ms);
}

void ReportStatus(ServiceModule& module, platform::ServiceState state) {
  module.state = state;
  module.platform.notifier->Report(state);
}

void LogEvent(ServiceModule& module, std::string_view text) {
  if (module.service_mode) {
    platform::ReportEvent(module.service_name, platform::EventType::kInformation, text);
    return;
  }
  *module.platform.out << text << '\n' << std::flush;
}

void LogServiceEvent(std::string_view text) {
  platform::ReportEvent(kServiceName, platform::EventType::kInformation, text);
}

void ShowMessage(ServiceModule& module, std::string_view text) {
  *module.platform.err << module.service_name << ": " << text << '\n' << std::flush;
}

}  // namespace tessaly::server
