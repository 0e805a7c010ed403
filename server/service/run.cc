#include "server/service/run.h"

#include <chrono>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "platform/net/socket_error_text.h"
#include "server/service/service_control.h"

namespace tessaly::server {

namespace {

// Waits until the listener listens (nullopt) or has given up (why). Not bounded by a time:
// setting up the socket does not wait on anything outside the process.
std::optional<std::string> WaitUntilListening(ListenerCompletion& completion) {
  platform::MutexLock lock(completion.mutex);
  while (!completion.listening && !completion.finished) {
    completion.finished_changed.wait(completion.mutex);
  }
  if (completion.listening) return std::nullopt;
  return completion.failure;
}

// Waits until the listener has finished, at most `limit`; whether it has.
bool WaitUntilFinished(ListenerCompletion& completion, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  platform::MutexLock lock(completion.mutex);
  while (!completion.finished) {
    if (completion.finished_changed.wait_until(completion.mutex, deadline) ==
        std::cv_status::timeout) {
      break;
    }
  }
  return completion.finished;
}

}  // namespace

void ListenerThread(const ServicePlatform& platform, std::shared_ptr<std::atomic<int>> running,
                    std::shared_ptr<ListenerCompletion> completion) {
  const auto port = static_cast<std::uint16_t>(platform.read_listener_port());
  completion->port = port;
  std::string failure;
  platform.listen(
      port, running.get(),
      [&completion](std::uint16_t bound) {
        completion->port = bound;
        platform::MutexLock lock(completion->mutex);
        completion->listening = true;
        completion->finished_changed.notify_all();
      },
      &failure);
  if (failure.empty()) failure = platform::SocketErrorText("establish listener");
  platform::MutexLock lock(completion->mutex);
  if (!completion->listening) completion->failure = std::move(failure);
  completion->finished = true;
  completion->finished_changed.notify_all();
}

void Run(ServiceModule& module) {
  LogEvent(module, "Service started");
  *module.running = 1;

  platform::InstanceLock& instance_lock = *module.platform.instance_lock;
  if (!instance_lock.TryAcquire(module.service_name)) {
    LogEvent(module, "Tessaly Gateway Already Running");
    RequestStop(module);
    // The run did not serve: the service manager and the shell must see a failure.
    module.exit_code = kAlreadyRunningExitCode;
    return;
  }

  auto completion = std::make_shared<ListenerCompletion>();
  std::thread listener;
  try {
    listener = std::thread([services = module.platform, running = module.running, completion]() {
      ListenerThread(services, running, completion);
    });
  } catch (const std::system_error&) {
    platform::MutexLock lock(completion->mutex);
    completion->finished = true;
    completion->failure = "no listener thread could be started";
  }

  if (const std::optional<std::string> failure = WaitUntilListening(*completion)) {
    const std::string why =
        "Cannot listen on port " + std::to_string(completion->port) + ": " + *failure;
    if (module.service_mode) {
      LogEvent(module, why);
    } else {
      ShowMessage(module, why);
    }
    module.exit_code = kListenFailedExitCode;
    *module.running = 0;
    if (listener.joinable()) listener.join();
    instance_lock.Release();
    return;
  }
  if (module.service_mode) ReportStatus(module, platform::ServiceState::kRunning);

  module.quit.Wait();

  *module.running = 0;
  // The accept loop tests the flag only before each accept: a connection of our own lets
  // it see the flag, shut down the connections still open and close the listening socket.
  if (std::uint16_t port = completion->port; port != 0) module.platform.wake_listener(port);
  const bool finished =
      WaitUntilFinished(*completion, std::chrono::milliseconds(kListenerStopWaitMilliseconds));
  // A listener still draining ends with the process; it holds its own copies of everything
  // it uses.
  if (listener.joinable()) {
    if (finished) {
      listener.join();
    } else {
      listener.detach();
    }
  }
  instance_lock.Release();
}

}  // namespace tessaly::server
