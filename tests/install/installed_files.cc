/*
 * Runs the commands of the install tests and lists the files they leave behind.
 */
#include "tests/install/installed_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace tessaly::testing {

ToolResult RunOrFail(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment) {
  std::vector<std::string> command;
  // For example, "DESTDIR=/x" with the command "cmake --install b" runs "env DESTDIR=/x cmake
  // --install b".
  if (!environment.empty()) {
    command.push_back("env");
    command.insert(command.end(), environment.begin(), environment.end());
  }
  command.insert(command.end(), argv.begin(), argv.end());
  ToolResult result = RunTool(command, "", std::chrono::minutes(5));
  std::ostringstream shown;
  for (const std::string& word : command) shown << word << ' ';
  // A failed expectation does not stop the test, so the caller still gets the result.
  EXPECT_EQ(result.exit_code, 0) << shown.str() << "\n" << result.output;
  return result;
}

std::vector<std::string> FilesBelow(const std::filesystem::path& root) {
  std::vector<std::string> files;
  std::error_code error;
  // A missing root yields the end iterator and so an empty list, not an exception.
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    // is_directory follows links, so the second check keeps a link to a folder in the list. Plain
    // folders are left out, even empty ones.
    if (!it->is_directory(error) || it->is_symlink(error)) {
      files.push_back(it->path().lexically_relative(root).string());
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

bool OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

}  // namespace tessaly::testing
