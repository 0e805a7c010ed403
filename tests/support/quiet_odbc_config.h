#pragma once

// The ODBC configuration tests connect with: the driver list in force ($ODBCSYSINI's, else the
// system's) with every driver's Debug and CommLog switched off. Debian's odbcinst.ini
// switches psqlODBC's CommLog on for every program, and psqlODBC then leaves a log file in
// /tmp for each process that connected, whatever its connection strings said.

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {

// `odbcinst_ini` with the value of every Debug and CommLog line set to 0.
std::string WithoutDriverLogs(const std::string& odbcinst_ini);

// The odbcinst.ini in force for this process: $ODBCSYSINI/odbcinst.ini when ODBCSYSINI is
// set, else /etc/odbcinst.ini ("" when it cannot be read).
std::string DriverListInForce();

// Writes the configuration in force without driver logs into `folder` (an odbcinst.ini, and
// the odbc.ini in force as it is), for a process whose ODBCSYSINI names `folder`.
void WriteQuietOdbcConfiguration(const std::filesystem::path& folder);

// A private copy of the configuration in force without driver logs (odbc.ini copied as it
// is), and ODBCSYSINI pointing this process at it for the object's lifetime. Not for use
// while other threads read the environment.
class QuietOdbcConfiguration {
 public:
  QuietOdbcConfiguration();
  // The folder for ODBCSYSINI.
  std::string folder() const { return folder_.path().string(); }

 private:
  TempDir folder_;
  std::optional<ScopedEnv> odbc_sys_ini_;
};

}  // namespace tessaly::testing
