#include "platform/odbc/odbc_driver_catalog.h"

#include <odbcinst.h>

#include <mutex>

namespace tessaly::platform {
namespace {

// The "Driver" entry of `section` in `file` ("ODBCINST.INI" or "ODBC.INI"), nullopt when
// missing or empty.
std::optional<std::string> DriverEntry(std::string_view section, const char* file) {
  // odbcinst keeps its configuration in process-wide state; one look-up at a time.
  static std::mutex lock;
  // An empty section name would answer with the first section of the file.
  if (section.empty()) return std::nullopt;
  const std::string name(section);
  char entry[1024] = {};
  int length = 0;
  {
    const std::lock_guard<std::mutex> guard(lock);
    length = SQLGetPrivateProfileString(name.c_str(), "Driver", "", entry, sizeof entry, file);
  }
  if (length <= 0 || entry[0] == '\0') return std::nullopt;
  return std::string(entry);
}

class OdbcDriverCatalog final : public DriverCatalog {
 public:
  std::optional<std::string> DriverLibrary(std::string_view name) const override {
    return DriverEntry(name, "ODBCINST.INI");
  }
  std::optional<std::string> DataSourceDriver(std::string_view name) const override {
    return DriverEntry(name, "ODBC.INI");
  }
};

}  // namespace

std::unique_ptr<DriverCatalog> NewOdbcDriverCatalog() {
  return std::make_unique<OdbcDriverCatalog>();
}

}  // namespace tessaly::platform
