/*
 * Copies the ODBC configuration in force to another folder with the driver log switches set to 0.
 * The source folder comes from ODBCSYSINI itself, so QuietOdbcConfiguration must write its copy
 * before it points that variable at the new folder.
 */
#include "tests/support/quiet_odbc_config.h"

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <system_error>

namespace tessaly::testing {
namespace {

std::string ConfigurationFolder() {
  const char* folder = std::getenv("ODBCSYSINI");
  // An empty ODBCSYSINI counts as unset.
  return folder != nullptr && *folder != '\0' ? folder : "/etc";
}

std::string ReadIfThere(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error) ? ReadFile(path) : std::string();
}

}  // namespace

std::string WithoutDriverLogs(const std::string& odbcinst_ini) {
  static const std::regex kLogLine("^([ \t]*(Debug|CommLog)[ \t]*=).*$", std::regex::ECMAScript |
                                                                             std::regex::icase |
                                                                             std::regex::multiline);
  // "$01" is group 1 in its two-digit form, and the last 0 is the new value; "$10" would name
  // group 10. "CommLog = 1" becomes "CommLog =0".
  return std::regex_replace(odbcinst_ini, kLogLine, "$010");
}

std::string DriverListInForce() {
  return ReadIfThere(std::filesystem::path(ConfigurationFolder()) / "odbcinst.ini");
}

void WriteQuietOdbcConfiguration(const std::filesystem::path& folder) {
  const std::filesystem::path from(ConfigurationFolder());
  std::filesystem::create_directories(folder);
  WriteFile(folder / "odbcinst.ini", WithoutDriverLogs(DriverListInForce()));
  WriteFile(folder / "odbc.ini", ReadIfThere(from / "odbc.ini"));
}

QuietOdbcConfiguration::QuietOdbcConfiguration() {
  WriteQuietOdbcConfiguration(folder_.path());
  odbc_sys_ini_.emplace("ODBCSYSINI", folder());
}

}  // namespace tessaly::testing
