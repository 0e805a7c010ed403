#pragma once

// The main routine that both modes share, and the listener thread it starts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/sync/mutex.h"
#include "server/service/service_module.h"

namespace tessaly::server {

// How long a stopping Run waits for the listener thread to finish its drain before it
// returns anyway (the process then ends, taking the thread with it).
inline constexpr int kListenerStopWaitMilliseconds = 3000;

// The main routine: logs "Service started", sets the running flag, makes the single-instance
// check, starts the listener thread, reports running in service mode once the listener is
// bound (READY=1 never goes out for a server that does not listen), and waits for the quit
// message. Another instance holding the lock: logs "Tessaly Gateway Already Running",
// performs the stop request and returns with exit_code kAlreadyRunningExitCode. A listener
// that cannot be set up: says why ("Cannot listen on port N: " and the socket error text; on
// stderr in process mode, in the event log in service mode) and returns with exit_code
// kListenFailedExitCode. At the stop the running flag is cleared and the listener woken, so
// it closes its socket.
void Run(ServiceModule& module);

// What a listener thread shares with the Run that waits for it. Held by both through a
// shared pointer, so the thread may outlive the Run that started it.
struct ListenerCompletion {
  // The port the accept loop listens on: the one it was given, then the one it reports it
  // bound; 0 until it is known.
  std::atomic<std::uint16_t> port{0};
  platform::Mutex mutex;
  std::condition_variable_any finished_changed;  // also announces `listening`
  bool listening GUARDED_BY(mutex) = false;
  bool finished GUARDED_BY(mutex) = false;
  // Why the listener could not be set up (finished without listening).
  std::string failure GUARDED_BY(mutex);
};

// The listener thread's body: reads the port once, then runs the accept loop with the
// port's low 16 bits and `running` until it returns, keeping the port it reports it bound.
void ListenerThread(const ServicePlatform& platform, std::shared_ptr<std::atomic<int>> running,
                    std::shared_ptr<ListenerCompletion> completion);

}  // namespace tessaly::server
