// tessaly_manual: makes a manual page, a --help header and a sample settings file from one
// manual source (see manual_page.h). Run by the build:
//   tessaly_manual SOURCE --date DATE --version VERSION [--roff OUT] [--help-header OUT NAME]
//                  [--settings-sample OUT KEY-PATH]
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/manual/manual_page.h"

namespace {

// Replaces the whole file, and names the path on standard error when that fails.
bool WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing flushes the buffer, so a failed write shows in the check below; the destructor would
  // drop it.
  out.close();
  if (out) return true;
  std::cerr << "tessaly_manual: cannot write " << path << "\n";
  return false;
}

// The name is pasted in as it is and must be a valid C++ identifier; only the help text is
// escaped.
std::string HelpHeader(const std::string& source, const std::string& name,
                       const std::string& help) {
  return "// Generated from " + source +
         " by tessaly_manual; edit that file instead.\n"
         "#pragma once\n\n#include <string_view>\n\nnamespace tessaly::manual {\n\n"
         "inline constexpr std::string_view " +
         name + " =\n    " + tessaly::manual::CppStringLiteral(help) +
         ";\n\n}  // namespace tessaly::manual\n";
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) {
    std::cerr << "usage: tessaly_manual SOURCE --date DATE --version VERSION [--roff OUT] "
                 "[--help-header OUT NAME] [--settings-sample OUT KEY-PATH]\n";
    return 2;
  }
  const std::string source_path = args[0];
  std::ifstream in(source_path, std::ios::binary);
  std::stringstream source;
  source << in.rdbuf();
  // This catches a file that did not open. An empty file passes and is refused by ParsePage, for
  // its first line.
  if (!in) {
    std::cerr << "tessaly_manual: cannot read " << source_path << "\n";
    return 1;
  }
  std::string error;
  std::optional<tessaly::manual::Page> page = tessaly::manual::ParsePage(source.str(), &error);
  if (!page) {
    std::cerr << source_path << ": " << error << "\n";
    return 1;
  }
  std::string date, version, roff, header, header_name, sample, key_path;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& option = args[i];
    const std::size_t values = option == "--help-header" || option == "--settings-sample" ? 2 : 1;
    // With SOURCE, --help-header and OUT there are 3 arguments, and 1 + 2 >= 3 reports the absent
    // NAME. This runs before the option is recognized, so an unknown option at the end is reported
    // as lacking a value.
    if (i + values >= args.size()) {
      std::cerr << "tessaly_manual: " << option << " needs " << values << " value(s)\n";
      return 2;
    }
    const std::string& first = args[i + 1];
    if (option == "--date") {
      date = first;
    } else if (option == "--version") {
      version = first;
    } else if (option == "--roff") {
      roff = first;
    } else if (option == "--help-header") {
      header = first;
      header_name = args[i + 2];
    } else if (option == "--settings-sample") {
      sample = first;
      key_path = args[i + 2];
    } else {
      std::cerr << "tessaly_manual: unknown option " << option << "\n";
      return 2;
    }
    // Skips the values; the loop's own step skips the option.
    i += values;
  }
  using namespace tessaly::manual;
  // An empty path means that output was not asked for. A failed write ends the run with 1, and
  // outputs written before it stay. Date and version are used only here and may be empty.
  if (!roff.empty() && !WriteText(roff, RenderRoff(*page, date, version))) return 1;
  if (!header.empty() &&
      !WriteText(header, HelpHeader(source_path, header_name, RenderHelp(*page)))) {
    return 1;
  }
  if (!sample.empty() && !WriteText(sample, RenderSettingsSample(*page, key_path))) return 1;
  return 0;
}
