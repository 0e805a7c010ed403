#include "tools/rowlink/rowlink_options.h"

#include <charconv>

#include "manual/rowlink_help.h"

namespace tessaly::tools {
namespace {

constexpr int kInt16Min = -32768;
constexpr int kInt16Max = 32767;

bool ParseInteger(const std::string& text, int min, int max, int* out) {
  int value = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end || value < min || value > max) {
    return false;
  }
  *out = value;
  return true;
}

}  // namespace

std::optional<RowlinkOptions> ParseRowlinkOptions(const std::vector<std::string>& arguments,
                                                  std::string* error) {
  RowlinkOptions options;
  std::vector<std::string> positional;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (options_ended || argument == "-" || argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    const char letter = argument[1];
    if (argument.size() > 2 && argument[1] == '-') {
      *error = "unknown option " + argument;
      return std::nullopt;
    }
    if (std::string("Hpctd").find(letter) == std::string::npos) {
      *error = "unknown option -" + std::string(1, letter);
      return std::nullopt;
    }
    std::string value;
    if (argument.size() > 2) {
      value = argument.substr(2);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      *error = "option -" + std::string(1, letter) + " needs a value";
      return std::nullopt;
    }
    int number = 0;
    switch (letter) {
      case 'H':
        options.host = value;
        break;
      case 'c':
        options.connection_string = value;
        break;
      case 'p':
        if (!ParseInteger(value, 0, 65535, &number)) {
          *error = "PORT must be a number from 0 to 65535, not \"" + value + "\"";
          return std::nullopt;
        }
        options.port = static_cast<std::int16_t>(static_cast<std::uint16_t>(number));
        break;
      case 't':
      case 'd':
        if (!ParseInteger(value, kInt16Min, kInt16Max, &number)) {
          *error = std::string(letter == 't' ? "SECONDS" : "LEVEL") +
                   " must be a number from -32768 to 32767, not \"" + value + "\"";
          return std::nullopt;
        }
        (letter == 't' ? options.socket_timeout : options.debug_level) =
            static_cast<std::int16_t>(number);
        break;
    }
  }
  if (options.help || options.version) return options;
  if (positional.size() != 1) {
    *error = positional.empty() ? "the SQL text is missing" : "only one SQL text may be given";
    return std::nullopt;
  }
  options.sql = positional[0];
  return options;
}

std::string UsageText() { return std::string(manual::kRowlinkHelp); }

int ExitCodeForResult(const std::string& result) {
  if (result.empty()) return 1;
  if (result.find("<result state=\"failure\">") != std::string::npos ||
      result.find("<result status=\"failure\">") != std::string::npos) {
    return 1;
  }
  return 0;
}

}  // namespace tessaly::tools
