/*
 * Turns the argument list into a RowlinkOptions in one pass from left to right, then checks the
 * SQL text once the options are known. Each argument is tried in a fixed order: positional text,
 * "--", the flags without a value, the TLS options from their table, and last the options that
 * share the one-letter path, which --format joins as 'f'. The first error ends the parse with a
 * reason in *error, and a repeated option overwrites its earlier value.
 */
#include "tools/rowlink/rowlink_options.h"

#include <charconv>

#include "manual/rowlink_help.h"

namespace tessaly::tools {
namespace {

// The range of the std::int16_t fields that -t and -d are stored in, so the casts after the check
// lose nothing.
constexpr int kInt16Min = -32768;
constexpr int kInt16Max = 32767;

// The number must fill the whole text: for "12a" from_chars stops at the 'a', short of the end,
// and the text is refused. Leading blanks and a plus sign are refused too. *out changes only on
// success.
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

// The TLS options that take a value, and where it goes.
struct TlsOption {
  std::string_view name;
  // A pointer to member, so one branch of the parser can store the value of whichever option
  // matched.
  std::string RowlinkOptions::*field;
};
constexpr TlsOption kTlsOptions[] = {
    {"--cacert", &RowlinkOptions::tls_ca_file},
    {"--cert", &RowlinkOptions::tls_certificate_file},
    {"--key", &RowlinkOptions::tls_key_file},
    {"--servername", &RowlinkOptions::tls_server_name},
};

// The TLS option `argument` names ("--cacert" or "--cacert=FILE"), or null.
const TlsOption* FindTlsOption(std::string_view argument) {
  for (const TlsOption& option : kTlsOptions) {
    // After the name only the end or '=' may follow. "--certs=a" starts with "--cert" but goes on
    // with 's', so it does not match.
    if (argument.starts_with(option.name) &&
        (argument.size() == option.name.size() || argument[option.name.size()] == '=')) {
      return &option;
    }
  }
  return nullptr;
}

}  // namespace

std::optional<RowlinkOptions> ParseRowlinkOptions(const std::vector<std::string>& arguments,
                                                  std::string* error) {
  RowlinkOptions options;
  std::vector<std::string> positional;
  bool options_ended = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // A lone "-" is the SQL argument for standard input. An empty argument also counts as
    // positional, so it reaches the check for blank SQL at the end.
    if (options_ended || argument == "-" || argument.size() < 2 || argument[0] != '-') {
      positional.push_back(argument);
      continue;
    }
    if (argument == "--") {
      options_ended = true;
      continue;
    }
    if (argument == "--help" || argument == "-h") {
      // Parsing goes on after this flag, so a bad option later in the list is still an error.
      options.help = true;
      continue;
    }
    if (argument == "--version") {
      options.version = true;
      continue;
    }
    if (argument == "--columns") {
      options.columns = true;
      continue;
    }
    if (argument == "--tls") {
      options.tls = true;
      continue;
    }
    if (const TlsOption* tls = FindTlsOption(argument)) {
      const std::size_t name_size = tls->name.size();
      if (argument.size() > name_size) {
        // Skips the name and the '=': for "--cert=me.pem" the name has 6 characters and the value
        // starts at index 7.
        options.*(tls->field) = argument.substr(name_size + 1);
      } else if (i + 1 < arguments.size()) {
        // The next argument is the value even if it begins with '-'; advancing i keeps it from
        // being parsed again.
        options.*(tls->field) = arguments[++i];
      } else {
        *error = "option " + argument + " needs a value";
        return std::nullopt;
      }
      options.tls = true;
      continue;
    }
    std::string long_value;
    bool has_long_value = false;
    if (argument == "--format" || argument.rfind("--format=", 0) == 0) {
      // "--format" alone has 8 characters. "--format=" has 9 and so carries an empty value, which
      // the FORMAT check refuses instead of taking the next argument.
      has_long_value = argument.size() > 8;
      if (has_long_value) long_value = argument.substr(9);
    } else if (argument.size() > 2 && argument[1] == '-') {
      *error = "unknown option " + argument;
      return std::nullopt;
    }
    // The only long option that gets this far is --format, so a second '-' can stand for 'f'.
    const char letter = argument[1] == '-' ? 'f' : argument[1];
    // Checked before a value is fetched, so an unknown letter is reported as such and not as
    // lacking a value.
    if (std::string("Hpctdf").find(letter) == std::string::npos) {
      *error = "unknown option -" + std::string(1, letter);
      return std::nullopt;
    }
    std::string value;
    const bool is_long = argument[1] == '-';
    if (has_long_value) {
      value = long_value;
    } else if (!is_long && argument.size() > 2) {
      // The rest of the argument is the value: "-p1234" gives "1234" and "-t-1" gives "-1".
      value = argument.substr(2);
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      *error = "option " + (is_long ? argument : "-" + std::string(1, letter)) + " needs a value";
      return std::nullopt;
    }
    int number = 0;
    switch (letter) {
      case 'H':
        options.host = value;
        break;
      case 'f':
        if (value == "xml") {
          options.format = OutputFormat::kXml;
        } else if (value == "table") {
          options.format = OutputFormat::kTable;
        } else if (value == "csv") {
          options.format = OutputFormat::kCsv;
        } else if (value == "json") {
          options.format = OutputFormat::kJson;
        } else {
          *error = "FORMAT must be xml, table, csv or json, not \"" + value + "\"";
          return std::nullopt;
        }
        break;
      case 'c':
        // An empty value still sets the optional, which keeps -c "" distinct from no -c at all.
        options.connection_string = value;
        break;
      case 'p':
        if (!ParseInteger(value, 0, 65535, &number)) {
          *error = "PORT must be a number from 0 to 65535, not \"" + value + "\"";
          return std::nullopt;
        }
        // Keeps the 16 bits and changes only their reading: 32767 stays as it is, 32768 becomes
        // -32768 and 65535 becomes -1. Code that needs the port number must cast back to unsigned.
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
  // Comes before the SQL checks, since help and version need no SQL text.
  if (options.help || options.version) return options;
  if (positional.size() != 1) {
    *error = positional.empty() ? "the SQL text is missing" : "only one SQL text may be given";
    return std::nullopt;
  }
  options.sql = positional[0];
  if (IsBlankSql(options.sql)) {
    *error = "the SQL text is empty";
    return std::nullopt;
  }
  return options;
}

bool IsBlankSql(const std::string& sql) {
  // Finding no other character covers both the empty text and one made only of these four.
  return sql.find_first_not_of(" \t\r\n") == std::string::npos;
}

std::string UsageText() { return std::string(manual::kRowlinkHelp); }

}  // namespace tessaly::tools
