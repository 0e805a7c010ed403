#pragma once

#include <memory>
#include <string>

namespace tessaly::platform {

// What a service is created with. The service runs `executable` with no arguments.
struct ServiceDefinition {
  std::string unit_name;    // "tessaly-gateway.service"
  std::string description;  // "Tessaly Gateway"
  std::string executable;   // absolute path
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

// The unit file for `service`: Type=notify, Description and a quoted ExecStart. Characters
// that systemd would read as specifiers, variables, escapes or line ends are escaped, so a
// path runs exactly the named file and nothing else.
std::string UnitFileText(const ServiceDefinition& service);

// Unit files in UnitDirectory(). When systemd runs and the folder is its own (no
// $TESSALY_UNIT_DIR), changes are followed by "systemctl daemon-reload" and Stop runs
// "systemctl stop"; a test's private folder never touches the running manager.
std::unique_ptr<UnitManager> NewSystemdUnitManager();

}  // namespace tessaly::platform
