#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessaly::platform {

// What a service is created with. The service runs `executable` with no arguments.
struct ServiceDefinition {
  std::string unit_name;    // "tessaly-gateway.service"
  std::string description;  // "Tessaly Gateway"
  std::string executable;   // absolute path
  // Variables the service runs with (name, value), e.g. the TESSALY_* variables set when
  // the service was created, so that it finds the same registry file.
  std::vector<std::pair<std::string, std::string>> environment;
};

// The service manager's table of installed services: the stand-in for creating, stopping
// and deleting a service. Calls are made from one thread at a time.
class UnitManager {
 public:
  virtual ~UnitManager() = default;

  // Whether the table can be changed at all ("opening the service manager").
  virtual bool Open() = 0;
  virtual bool IsInstalled(const std::string& unit_name) = 0;
  // Creates the service; false when it exists already or cannot be written.
  virtual bool Create(const ServiceDefinition& service) = 0;
  // Asks a running service to stop; the outcome is not reported.
  virtual void Stop(const std::string& unit_name) = 0;
  // Removes the service; false when it cannot be removed.
  virtual bool Delete(const std::string& unit_name) = 0;
};

// $TESSALY_UNIT_DIR when set, else /etc/systemd/system.
std::string UnitDirectory();

// The folder of the instance lock in the service's sandbox (its RuntimeDirectory).
inline constexpr char kServiceLockDirectory[] = "/run/tessaly";

// The unit file for `service`: Type=notify, Description, a quoted ExecStart and one
// Environment= line per variable, started after the network is up and restarted after a
// failure. The service runs sandboxed as the unprivileged user "tessaly" (a static user of
// that name when one exists, else one systemd allocates): no capabilities and no way to gain
// privileges, the file system read-only but for its private /tmp, its runtime folder (which
// holds the instance lock: TESSALY_LOCK_DIR is always kServiceLockDirectory) and its state
// folder /var/lib/tessaly, no home folders, no devices, only IPv4, IPv6 and local sockets, the
// kernel's tunables, modules, logs and clock out of reach, and system calls limited to those
// of ordinary services. Characters that systemd would read as specifiers, variables, escapes
// or line ends are escaped, so a path runs exactly the named file and a value stands for
// itself. The installed package writes its unit with this same text.
std::string UnitFileText(const ServiceDefinition& service);

// The TESSALY_* variables of this process, in the order of its environment.
std::vector<std::pair<std::string, std::string>> TessalyEnvironment();

// Unit files in UnitDirectory(). When systemd runs and the folder is its own (no
// $TESSALY_UNIT_DIR), changes are followed by "systemctl daemon-reload" and Stop runs
// "systemctl stop"; a test's private folder never touches the running manager.
std::unique_ptr<UnitManager> NewSystemdUnitManager();

}  // namespace tessaly::platform
