/*
 * Builds the command line as one text and looks in it for a registration switch. The scan moves
 * from one "-" or "/" to the next and compares everything after it with the known names, so
 * separators inside a path are tried too and simply fail to match.
 */
#include "server/service/command_line.h"

#include <array>
#include <utility>

namespace tessaly::server {

namespace {

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) line += ' ';
    line += argv[i];
  }
  return line;
}

std::optional<std::size_t> FindOneOf(std::string_view text, std::string_view set) {
  std::size_t position = text.find_first_of(set);
  if (position == std::string_view::npos) return std::nullopt;
  return position + 1;
}

CommandSwitch ScanCommandLine(std::string_view command_line) {
  static constexpr std::array<std::pair<std::string_view, CommandSwitch>, 3> kSwitches = {{
      {"UnregServer", CommandSwitch::kUnregServer},
      {"RegServer", CommandSwitch::kRegServer},
      {"Service", CommandSwitch::kService},
  }};
  std::string_view rest = command_line;
  // Each round cuts `rest` just past a separator, so it shrinks until none is left. For "tessaly
  // --RegServer" the first cut leaves "-RegServer", which matches nothing, and the second leaves
  // "RegServer".
  for (auto after = FindOneOf(rest, "-/"); after; after = FindOneOf(rest, "-/")) {
    rest.remove_prefix(*after);
    for (const auto& [name, command_switch] : kSwitches) {
      if (EqualsIgnoringAsciiCase(rest, name)) return command_switch;
    }
  }
  return CommandSwitch::kNone;
}

}  // namespace tessaly::server
