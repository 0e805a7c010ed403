#pragma once

// The service manager's side of the server: the control handler, the service entry, and
// the dispatcher on which control requests arrive. With systemd the stop control is
// SIGTERM (SIGINT for a process run by hand), received through a signalfd.

#include <signal.h>

#include <cstdint>
#include <functional>

#include "server/service/service_module.h"

namespace tessaly::server {

// Control codes of the service manager.
enum ServiceControlCode : std::uint32_t {
  kControlStop = 1,
  kControlPause = 2,
  kControlContinue = 3,
  kControlInterrogate = 4,
  kControlShutdown = 5,
  kControlParamChange = 6,  // the settings may have changed (SIGHUP)
};

// The stop request: reports stop pending, posts the quit message to the Run thread and
// clears the running flag.
void RequestStop(ServiceModule& module);

// The control handler: stop performs RequestStop; pause, continue, interrogate and
// shutdown do nothing; a change of the settings logs "Settings change noticed: they are read
// for every connection" and goes on; any other code logs "Bad service request".
void ServiceHandler(ServiceModule& module, std::uint32_t control);

// Receives the stop signals and hands them to a handler as kControlStop, and SIGHUP (which
// would otherwise end the process) as kControlParamChange. Construct it on the main thread
// before any other thread starts: it blocks SIGTERM, SIGINT and SIGHUP for the process, so
// that only the dispatcher receives them. When no signalfd can be made, the
// signals keep their default action (they end the process) and installed() is false.
// The destructor restores the thread's earlier signal mask.
class ControlDispatcher {
 public:
  ControlDispatcher();
  ~ControlDispatcher();
  ControlDispatcher(const ControlDispatcher&) = delete;
  ControlDispatcher& operator=(const ControlDispatcher&) = delete;

  bool installed() const { return signal_fd_ >= 0; }
  // Calls `handler` for each control request until Finish() is called. Returns at once
  // when not installed.
  void Dispatch(const std::function<void(std::uint32_t)>& handler);
  // Makes Dispatch return; callable from any thread.
  void Finish();

 private:
  int signal_fd_ = -1;
  int finished_fd_ = -1;
  sigset_t previous_mask_;  // restored on destruction
};

// The service entry, on the service thread: reports start pending, runs Run, reports
// stopped and logs "Service stopped". `handler_installed` false: logs "Handler not
// installed" and returns.
void ServiceMain(ServiceModule& module, bool handler_installed);

// Runs the module: in service mode, when the service manager launched the process,
// ServiceMain on a service thread while this thread dispatches control requests;
// otherwise (service mode cleared) Run on this thread while a control thread dispatches
// the stop signals. Returns the exit code.
int StartModule(ServiceModule& module);

}  // namespace tessaly::server
