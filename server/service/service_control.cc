/*
 * Turns stop signals into an orderly end of Run. A blocked signal becomes readable on a signalfd,
 * Dispatch maps it to a control code, ServiceHandler calls RequestStop, and the posted quit
 * message lets Run return. Finish then wakes Dispatch through an eventfd, so that StartModule can
 * join its helper thread. The two modes differ in which thread runs Run and which one dispatches.
 */
#include "server/service/service_control.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>

#include "server/service/run.h"

namespace tessaly::server {
namespace {

sigset_t ControlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  return signals;
}

}  // namespace

void RequestStop(ServiceModule& module) {
  // Reported before the quit message is posted: once Run wakes, ServiceMain can report stopped,
  // and stop pending must not follow that.
  ReportStatus(module, platform::ServiceState::kStopPending);
  module.quit.Post();
  *module.running = 0;
}

void ServiceHandler(ServiceModule& module, std::uint32_t control) {
  switch (control) {
    case kControlStop:
      RequestStop(module);
      return;
    case kControlPause:
    case kControlContinue:
    case kControlInterrogate:
    case kControlShutdown:
      return;
    case kControlParamChange:
      LogEvent(module, "Settings change noticed: they are read for every connection");
      return;
    default:
      LogEvent(module, "Bad service request");
  }
}

ControlDispatcher::ControlDispatcher() {
  sigemptyset(&previous_mask_);
  sigset_t signals = ControlSignals();
  if (pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_) != 0) return;
  signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
  finished_fd_ = eventfd(0, EFD_CLOEXEC);
  // Either descriptor missing counts as not installed. Resetting signal_fd_ also keeps the
  // destructor from closing it or restoring the mask a second time.
  if (signal_fd_ < 0 || finished_fd_ < 0) {
    if (signal_fd_ >= 0) close(signal_fd_);
    signal_fd_ = -1;
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
}

ControlDispatcher::~ControlDispatcher() {
  if (signal_fd_ >= 0) {
    close(signal_fd_);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  if (finished_fd_ >= 0) close(finished_fd_);
}

void ControlDispatcher::Dispatch(const std::function<void(std::uint32_t)>& handler) {
  if (!installed()) return;
  pollfd waits[2] = {{signal_fd_, POLLIN, 0}, {finished_fd_, POLLIN, 0}};
  while (true) {
    int ready = poll(waits, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Tested before the signal, so a finished run handles no further request. The eventfd is not
    // read here and stays readable, so a Finish that comes before Dispatch still ends it at the
    // first poll.
    if (waits[1].revents != 0) return;
    if (waits[0].revents != 0) {
      signalfd_siginfo info;
      if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        handler(info.ssi_signo == SIGHUP ? kControlParamChange : kControlStop);
      }
    }
  }
}

void ControlDispatcher::Finish() {
  if (finished_fd_ < 0) return;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = write(finished_fd_, &one, sizeof one);
}

void ServiceMain(ServiceModule& module, bool handler_installed) {
  module.state = platform::ServiceState::kStartPending;
  if (!handler_installed) {
    LogEvent(module, "Handler not installed");
    return;
  }
  ReportStatus(module, platform::ServiceState::kStartPending);
  Run(module);
  ReportStatus(module, platform::ServiceState::kStopped);
  LogEvent(module, "Service stopped");
}

int StartModule(ServiceModule& module) {
  if (module.service_mode && !module.platform.notifier->LaunchedByManager()) {
    module.service_mode = false;
  }
  // Must precede the helper thread: a new thread inherits the signal mask, and one with SIGTERM
  // unblocked would take the signal's default action instead of leaving it to the signalfd.
  auto dispatcher = std::make_unique<ControlDispatcher>();
  auto handler = [&module](std::uint32_t control) { ServiceHandler(module, control); };
  std::thread helper;
  try {
    if (module.service_mode) {
      helper = std::thread([&module, &dispatcher] {
        ServiceMain(module, dispatcher->installed());
        dispatcher->Finish();
      });
    } else {
      helper = std::thread([&dispatcher, &handler] { dispatcher->Dispatch(handler); });
    }
  } catch (const std::system_error&) {
    // No second thread: the stop signals get their default action back (they end the
    // process), and the service entry runs as one whose handler could not be installed.
    dispatcher.reset();
    if (module.service_mode) {
      ServiceMain(module, /*handler_installed=*/false);
    } else {
      Run(module);
    }
    return module.exit_code;
  }
  if (module.service_mode) {
    dispatcher->Dispatch(handler);
  } else {
    Run(module);
    dispatcher->Finish();
  }
  // The helper's lambda refers to locals of this function, so the thread has to end before they
  // go.
  helper.join();
  return module.exit_code;
}

}  // namespace tessaly::server
