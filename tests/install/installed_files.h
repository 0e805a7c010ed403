#pragma once

// Helpers of the install and package tests: commands that must succeed, and the files of a
// tree.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/database_tool.h"

namespace tessaly::testing {

// Runs `argv` (with `env` in front when `environment` is given: "NAME=value" words) and
// fails the current test with its output unless it exits with 0.
ToolResult RunOrFail(const std::vector<std::string>& argv,
                     const std::vector<std::string>& environment = {});

// Every file and symbolic link below `root`, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::filesystem::path& root);

// Whether `program` is found in PATH.
bool OnPath(const std::string& program);

}  // namespace tessaly::testing
