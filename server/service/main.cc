// The tessaly executable: the server's process entry with the production platform. The one
// place that builds the server's objects.

#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "platform/odbc/connect_turn.h"
#include "platform/registry/registry_store.h"
#include "platform/systemd/instance_lock.h"
#include "platform/systemd/service_notifier.h"
#include "platform/systemd/unit_manager.h"
#include "server/connection/listener.h"
#include "server/service/process_entry.h"
#include "server/service/production_listener.h"
#include "server/service/server_context.h"
#include "server/settings/settings.h"

namespace {

// Blocks from this size on (a result document's pieces, a persisted text) are mapped for
// themselves and given back to the system when freed. Left to adjust itself, the allocator
// raises this bound after the first such block is freed and serves later ones from the
// connection thread's heap, which keeps what it held: each big answer would then add to the
// server's memory instead of reusing it.
constexpr int kOwnMappingBytes = 1024 * 1024;

// The running executable's absolute path, as the service's unit must name it.
std::string ExecutablePath(const char* argv0) {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) path = std::filesystem::absolute(argv0 ? argv0 : "tessaly", error);
  return path.string();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tessaly;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
  // Before any thread: lets database connects run in parallel (see connect_turn.h).
  platform::UseCCharacterTypeInEnvironment();
  // The one context of the process, never destroyed: detached connection threads may still
  // use it while the process ends.
  server::ServerContext& context = *new server::ServerContext(platform::OpenDefaultRegistryStore());
  std::unique_ptr<platform::UnitManager> units = platform::NewSystemdUnitManager();
  std::unique_ptr<platform::ServiceNotifier> notifier = platform::NewSystemdNotifier();
  std::unique_ptr<platform::InstanceLock> instance_lock = platform::NewFlockInstanceLock();

  server::ServicePlatform services;
  services.registry = context.registry.get();
  services.registry_location = platform::DefaultRegistryPath().string();
  services.units = units.get();
  services.notifier = notifier.get();
  services.instance_lock = instance_lock.get();
  services.out = &std::cout;
  services.err = &std::cerr;
  services.executable_path = ExecutablePath(argc > 0 ? argv[0] : nullptr);
  services.read_listener_port = [&context] { return ReadListenerPort(*context.registry); };
  services.listen = [&context](std::uint16_t port, const std::atomic<int>* running,
                               const std::function<void(std::uint16_t)>& on_listening,
                               std::string* failure) {
    const int result = server::RunProductionListener(context, port, running, on_listening, failure);
    context.database->ClosePool();  // the idle ones; a connection still serving ends with it
    return result;
  };
  services.wake_listener = &server::WakeListener;

  int exit_code = server::ProcessEntry(argc, argv, std::move(services));
  // Connection threads may still run when the server stops; the process ends here without
  // running the destructors of the objects they share.
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(exit_code);
}
