/*
 * Checks the parser through its public functions with tables of argument lists: accepted lines
 * with the fields they must give, the TLS options on their own, refused lines, and the wording of
 * the help text. The expected defaults are written out as literals, so changing a default means
 * changing these tables and the help fragments as well.
 */
#include "tools/rowlink/rowlink_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::tools {
namespace {

// One accepted command line and the fields expected from it. The last two members have defaults,
// so cases that do not concern the output format can leave them out.
struct ParseCase {
  std::vector<std::string> arguments;
  std::string host;
  std::int16_t port;
  std::optional<std::string> connection_string;
  std::int16_t socket_timeout;
  std::int16_t debug_level;
  std::string sql;
  OutputFormat format = OutputFormat::kXml;
  bool columns = false;
};

// Covers separate, attached and '=' values. Port 65535 is expected as -1 and 32768 as -32768, the
// signed reading of the same 16 bits. The case with "--" shows that "-d" after it is SQL text, and
// that an empty -c value is kept as a set but empty string.
TEST(RowlinkOptionsTest, ParsesOptionsAndTheSqlText) {
  const std::vector<ParseCase> cases = {
      {{"SELECT 1"}, "127.0.0.1", 9628, std::nullopt, 30, 2, "SELECT 1"},
      {{"-f", "table", "x"}, "127.0.0.1", 9628, std::nullopt, 30, 2, "x", OutputFormat::kTable},
      {{"-fcsv", "x"}, "127.0.0.1", 9628, std::nullopt, 30, 2, "x", OutputFormat::kCsv},
      {{"--format=json", "--columns", "x"},
       "127.0.0.1",
       9628,
       std::nullopt,
       30,
       2,
       "x",
       OutputFormat::kJson,
       true},
      {{"--format", "xml", "x"}, "127.0.0.1", 9628, std::nullopt, 30, 2, "x"},
      {{"-H", "db.example", "-p", "65535", "-c", "DSN=a;Pwd=-x", "-t", "0", "-d", "4", "-"},
       "db.example",
       -1,
       "DSN=a;Pwd=-x",
       0,
       4,
       "-"},
      {{"-p1234", "-t-1", "-c", "", "--", "-d"}, "127.0.0.1", 1234, "", -1, 2, "-d"},
      {{"-p", "32768", "x"}, "127.0.0.1", -32768, std::nullopt, 30, 2, "x"},
  };
  for (const ParseCase& c : cases) {
    std::string error;
    std::optional<RowlinkOptions> options = ParseRowlinkOptions(c.arguments, &error);
    const std::string label = ::testing::PrintToString(c.arguments);
    // An assertion rather than an expectation: the lines below dereference the optional, so the
    // test must stop here if parsing failed.
    ASSERT_TRUE(options.has_value()) << label << " " << error;
    EXPECT_EQ(options->host, c.host) << label;
    EXPECT_EQ(options->port, c.port) << label;
    EXPECT_EQ(options->connection_string, c.connection_string) << label;
    EXPECT_EQ(options->socket_timeout, c.socket_timeout) << label;
    EXPECT_EQ(options->debug_level, c.debug_level) << label;
    EXPECT_EQ(options->sql, c.sql) << label;
    EXPECT_EQ(options->format, c.format) << label;
    EXPECT_EQ(options->columns, c.columns) << label;
  }
  // Neither call gives an SQL text, which shows that both flags lift that requirement.
  std::string error;
  EXPECT_TRUE(ParseRowlinkOptions({"--help"}, &error)->help);
  EXPECT_TRUE(ParseRowlinkOptions({"--version"}, &error)->version);
}

// Giving a file or name must turn on TLS without --tls. The last case mixes both ways of writing a
// value and leaves out --cacert, so its field must stay empty while the others are filled.
TEST(RowlinkOptionsTest, TheTlsOptionsAskForTlsAndCarryTheirValues) {
  const struct Case {
    std::vector<std::string> arguments;
    bool tls;
    std::string ca, certificate, key, name;
  } cases[] = {
      {{"x"}, false, "", "", "", ""},
      {{"--tls", "x"}, true, "", "", "", ""},
      {{"--cacert", "ca.pem", "x"}, true, "ca.pem", "", "", ""},
      {{"--cert=me.pem", "--key", "me.key", "--servername=db", "x"},
       true,
       "",
       "me.pem",
       "me.key",
       "db"},
  };
  for (const Case& c : cases) {
    const std::string label = ::testing::PrintToString(c.arguments);
    std::string error;
    const std::optional<RowlinkOptions> options = ParseRowlinkOptions(c.arguments, &error);
    ASSERT_TRUE(options.has_value()) << label << " " << error;
    EXPECT_EQ(options->tls, c.tls) << label;
    EXPECT_EQ(options->tls_ca_file, c.ca) << label;
    EXPECT_EQ(options->tls_certificate_file, c.certificate) << label;
    EXPECT_EQ(options->tls_key_file, c.key) << label;
    EXPECT_EQ(options->tls_server_name, c.name) << label;
    // The SQL text must still be "x", which shows that an option's value was not mistaken for a
    // positional argument, nor the reverse.
    EXPECT_EQ(options->sql, "x") << label;
  }
}

// The cases sit close to what is accepted: 65536 is one above the highest port, "--formats=json"
// and "--certs=a" extend real names by a letter, and "--tls=1" gives a value to a flag that takes
// none. "-c" and "--cacert" at the end of the list have no argument left to take.
TEST(RowlinkOptionsTest, RefusesUsageErrorsWithAReason) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"a", "b"},
      {"-p", "65536", "x"},
      {"-p", "-1", "x"},
      {"-p", "12a", "x"},
      {"-t", "40000", "x"},
      {"-x", "x"},
      {"--port", "1", "x"},
      {"x", "-c"},
      {""},
      {" \t\r\n"},
      {"-f", "yaml", "x"},
      {"--format"},
      {"--format=", "x"},
      {"--formats=json", "x"},
      {"x", "--cacert"},
      {"--certs=a", "x"},
      {"--tls=1", "x"},
  };
  for (const std::vector<std::string>& arguments : cases) {
    // A fresh string for each case, so a reason left by an earlier one cannot satisfy the check
    // below.
    std::string error;
    EXPECT_FALSE(ParseRowlinkOptions(arguments, &error).has_value())
        << ::testing::PrintToString(arguments);
    EXPECT_FALSE(error.empty()) << ::testing::PrintToString(arguments);
  }
}

// Looks for each fragment on its own, so the order and layout of the help may change as long as
// these spellings remain. An option added to the parser is covered only once its fragment is added
// here.
TEST(RowlinkOptionsTest, HelpNamesEveryOptionWithItsDefault) {
  const std::string usage = UsageText();
  for (const char* text :
       {"-H HOST",    "default 127.0.0.1", "-p PORT",     "default 9628", "-c CONNECTION-STRING",
        "-t SECONDS", "default 30",        "-d LEVEL",    "default 2",    "standard input",
        "regsvr",     "--format FORMAT",   "--columns",   "Exit status",  "3 the",
        "--tls",      "--cacert FILE",     "--cert FILE", "--key FILE",   "--servername NAME"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace tessaly::tools
