#pragma once

// The main routine that both modes share, and the listener thread it starts.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "server/service/service_module.h"

namespace tessaly::server {

// How long a stopping Run waits for the listener thread to finish its drain before it
// returns anyway (the process then ends, taking the thread with it).
inline constexpr int kListenerStopWaitMilliseconds = 3000;

// The main routine: logs "Service started", reports running in service mode, sets the
// running flag, makes the single-instance check, starts the listener thread and waits for
// the quit message. Another instance holding the lock: logs "Tessaly Gateway Already
// Running", performs the stop request and returns with exit_code kAlreadyRunningExitCode.
// At the stop the running flag is cleared and the listener woken, so it closes its socket.
void Run(ServiceModule& module);

// What a listener thread shares with the Run that waits for it. Held by both through a
// shared pointer, so the thread may outlive the Run that started it.
struct ListenerCompletion {
  // The port the accept loop was given; 0 until it is known.
  std::atomic<std::uint16_t> port{0};
  std::mutex mutex;
  std::condition_variable finished_changed;
  bool finished = false;  // guarded by mutex
};

// The listener thread's body: reads the port once, then runs the accept loop with the
// port's low 16 bits and `running` until it returns.
void ListenerThread(const ServicePlatform& platform, std::shared_ptr<std::atomic<int>> running,
                    std::shared_ptr<ListenerCompletion> completion);

}  // namespace tessaly::server
