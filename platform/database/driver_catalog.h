#pragma once

// What the ODBC configuration says about drivers and data sources: the stand-in for the
// driver manager's own look-ups, so that a request can be checked before the driver
// manager acts on it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::platform {

class DriverCatalog {
 public:
  virtual ~DriverCatalog() = default;

  // The library (the "Driver" entry) of the driver registered under `name` in odbcinst.ini;
  // nullopt when no driver is registered under that name.
  virtual std::optional<std::string> DriverLibrary(std::string_view name) const = 0;
  // The "Driver" entry of data source `name` in odbc.ini (the user's or the system's): a
  // registered driver's name or a library; nullopt when the data source is not defined.
  // Both give nullopt for an empty name.
  virtual std::optional<std::string> DataSourceDriver(std::string_view name) const = 0;
};

}  // namespace tessaly::platform
