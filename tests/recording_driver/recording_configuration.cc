/*
 * Builds a temporary folder of driver copies and ini files, points the process environment at it,
 * and reads back what a loaded copy wrote there. The file `recorded` is the one channel between
 * driver and test, so a connect made in a forked child is seen by the parent's Take too. Each
 * connect truncates that file, so Take has to follow each connect whose recording matters.
 */
#include "tests/recording_driver/recording_configuration.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace tessaly::testing {
namespace {

struct Driver {
  const char* name;
  const char* file;
};
constexpr Driver kDrivers[] = {
    {"SQLite3", "libsqlite3odbc.so"},
    {"PostgreSQL Unicode", "psqlodbcw.so"},
    {"MariaDB Unicode", "libmaodbc.so"},
    {"Other Driver", "libother.so"},
};

std::filesystem::path MakeFolder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "tessaly-recording-XXXXXX").string();
  // mkdtemp fills in the X's in place, so `pattern` names the new folder afterwards.
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

RecordingConfiguration::RecordingConfiguration(std::string_view other_driver_name,
                                               std::string_view more_sources)
    : folder_(MakeFolder()), recording_(folder_ / "recorded") {
  std::ofstream drivers(folder_ / "odbcinst.ini");
  // Each driver is a copy of the recording driver, so its own path tells which one was loaded.
  for (const Driver& driver : kDrivers) {
    std::filesystem::copy_file(TESSALY_RECORDING_ODBC_DRIVER, folder_ / driver.file);
    drivers << "[" << driver.name << "]\nDriver=" << (folder_ / driver.file).string() << "\n";
  }
  if (!other_driver_name.empty()) {
    drivers << "[" << other_driver_name << "]\nDriver=" << (folder_ / "libother.so").string()
            << "\n";
  }
  // This temporary stream closes at the end of the statement and `drivers` when the constructor
  // returns, so both files are complete before a caller can connect.
  std::ofstream(folder_ / "odbc.ini") << "[shop]\nDriver=SQLite3\nDatabase=/nonexistent/shop.db\n"
                                      << "[reports]\nDriver=PostgreSQL Unicode\n"
                                      << "[sales]\nDriver=MariaDB Unicode\n"
                                      << "[orphan]\nDriver=No Such Driver\n"
                                      << more_sources;
  setenv("ODBCSYSINI", folder_.c_str(), 1);
  setenv("ODBCINI", (folder_ / "odbc.ini").c_str(), 1);
  setenv("TESSALY_RECORDING_DRIVER_FILE", recording_.c_str(), 1);
}

RecordingConfiguration::~RecordingConfiguration() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::optional<Recording> RecordingConfiguration::Take() const {
  std::ifstream file(recording_, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  file.close();
  std::error_code ignored;
  // Without the removal, a later connect that reached no driver would return this recording again.
  std::filesystem::remove(recording_, ignored);
  // Splits at the first line feed only: "/tmp/f/libother.so\nDSN=a;\nB=c" gives the library
  // "/tmp/f/libother.so" and the string "DSN=a;\nB=c".
  const std::size_t line_end = text.find('\n');
  if (line_end == std::string::npos) return std::nullopt;
  return Recording{text.substr(0, line_end), text.substr(line_end + 1)};
}

}  // namespace tessaly::testing
