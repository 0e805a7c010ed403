// The command line of `rowlink`, the shell client of the Rowlink component:
//   rowlink [-H HOST] [-p PORT] [-c CONNECTION-STRING] [-t SECONDS] [-d LEVEL]
//           [-f xml|table|csv|json] [--columns] [--tls] [--cacert FILE] [--cert FILE]
//           [--key FILE] [--servername NAME] SQL
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/default_port.h"

namespace tessaly::tools {

inline constexpr char kDefaultHost[] = "127.0.0.1";

// How the rows of an answer are written: the document exactly as it came, aligned columns,
// CSV or JSON (see output_formats.h).
enum class OutputFormat { kXml, kTable, kCsv, kJson };

struct RowlinkOptions {
  std::string host = kDefaultHost;
  std::int16_t port =
      protocol::kDefaultPort;  // 65535 is carried as -1, as the component's 16-bit property
  std::optional<std::string> connection_string;  // unset: the component's stays unset
  std::int16_t socket_timeout = 30;
  // Warnings and errors only: the component's three progress reports per call, with the
  // SQL text, come at level 1.
  std::int16_t debug_level = 2;
  OutputFormat format = OutputFormat::kXml;
  bool columns = false;  // --columns: JSON rows as arrays after an array of the names
  // --tls, and the files and name of --cacert, --cert, --key and --servername (each of
  // which also asks for TLS); empty: the component's default.
  bool tls = false;
  std::string tls_ca_file;
  std::string tls_certificate_file;
  std::string tls_key_file;
  std::string tls_server_name;
  std::string sql;       // the SQL text, or "-" for standard input
  bool help = false;     // --help or -h: print UsageText() and succeed
  bool version = false;  // --version: print the version and succeed
};

// Parses argv[1..]. Options may be written "-p 9628" or "-p9628", "--format json" or
// "--format=json" (the TLS options with a value alike); "--" ends the options. Exactly one SQL
// argument is required (unless help was asked for), and it must not be empty or blank. PORT is
// 0..65535, SECONDS and LEVEL are -32768..32767. nullopt with *error set to a one-line reason on a
// usage error.
std::optional<RowlinkOptions> ParseRowlinkOptions(const std::vector<std::string>& arguments,
                                                  std::string* error);

// Whether an SQL text is empty or only blanks and line breaks: the server would not run it.
bool IsBlankSql(const std::string& sql);

// Every option with its default, for --help.
std::string UsageText();

// The line after a usage error: where the options are described.
inline constexpr char kUsageHint[] = "Try 'rowlink --help' for the options.";

}  // namespace tessaly::tools
