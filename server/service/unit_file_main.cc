// tessaly_unit_file: prints the unit of the service for the server installed at EXECUTABLE
// that reads the registry file REGISTRY, as "tessaly -Service" would write it when run with
// only TESSALY_REGISTRY set. The install step makes the packaged tessaly-gateway.service
// with it; the variables of whoever runs the install stay out of the unit.
#include <iostream>
#include <string_view>

#include "platform/systemd/unit_manager.h"
#include "server/service/registration.h"

int main(int argc, char** argv) {
  if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/') {
    std::cerr << "usage: tessaly_unit_file EXECUTABLE REGISTRY (absolute paths)\n";
    return 2;
  }
  using namespace tessaly;
  platform::ServiceDefinition service = server::ServiceDefinitionFor(server::kServiceName, argv[1]);
  service.environment = {{"TESSALY_REGISTRY", argv[2]}};
  std::cout << platform::UnitFileText(service);
  return std::cout.flush() ? 0 : 1;
}
