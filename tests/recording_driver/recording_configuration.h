#pragma once

// A private ODBC configuration in which every driver is the recording driver: copies of it
// under the file names of the real drivers, registered in odbcinst.ini under their Debian
// names, and data sources of each in odbc.ini. A connect through it records which library the
// driver manager loaded and the connection string it handed that library, and fails.
//
//   RecordingConfiguration odbc;            // points ODBCSYSINI, ODBCINI and the driver here
//   ... SQLDriverConnect(..."DSN=shop;"...) ...
//   std::optional<Recording> seen = odbc.Take();
//
// The constructor sets the environment of the process; not for use while other threads read
// it. The driver manager reads ODBCSYSINI once per process, so a process makes one
// configuration and keeps it. Copies of the library are needed because the driver manager
// chooses a driver by its file, and the policy tells a driver's family by the file's name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaly::testing {

struct Recording {
  // The path the driver library was loaded from.
  std::string library;
  // The connection string as the driver manager handed it to the driver.
  std::string connection_string;
};

class RecordingConfiguration {
 public:
  // Drivers "SQLite3" (libsqlite3odbc.so), "PostgreSQL Unicode" (psqlodbcw.so), "MariaDB
  // Unicode" (libmaodbc.so) and "Other Driver" (libother.so); data sources "shop" (SQLite3),
  // "reports" (PostgreSQL Unicode), "sales" (MariaDB Unicode) and "orphan" (a driver that is
  // not registered); `other_driver_name`, when given, registers libother.so under a second
  // name, and `more_sources` is added to odbc.ini.
  explicit RecordingConfiguration(std::string_view other_driver_name = {},
                                  std::string_view more_sources = {});
  ~RecordingConfiguration();
  RecordingConfiguration(const RecordingConfiguration&) = delete;
  RecordingConfiguration& operator=(const RecordingConfiguration&) = delete;

  const std::filesystem::path& folder() const { return folder_; }

  // What the driver recorded since the last Take, and forgets it; nullopt when no connect
  // reached a driver.
  std::optional<Recording> Take() const;

 private:
  std::filesystem::path folder_;
  std::filesystem::path recording_;
};

}  // namespace tessaly::testing
