// rowlink against the real tessaly and a SQLite database: non-ASCII SQL and values arrive
// unchanged in every result form, and a database failure is exit status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/client/registered_component.h"
#include "tests/support/database_tool.h"
#include "tests/support/sqlite_database.h"
#include "tests/support/tessaly_server.h"

namespace tessaly::testing {
namespace {

std::string RowlinkProgramPath() {
  const char* build = std::getenv("TESSALY_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/bin/rowlink";
}

constexpr char kZoe[] = "Zo\xC3\xAB";
constexpr char kNihongo[] = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
constexpr char kEuro[] = "\xE2\x82\xAC";
constexpr char kEmoji[] = "\xF0\x9F\x98\x80";  // beyond the Basic Multilingual Plane

// Runs `sql` through rowlink against a fresh server with UseMSDTD `form`.
ToolResult RunAgainstServer(const std::string& form, const SqliteDatabase& database,
                            const std::string& sql, const std::vector<std::string>& options = {}) {
  TessalyServerOptions server_options;
  server_options.settings = {{"UseMSDTD", form}};
  TessalyServer server(server_options);
  EXPECT_TRUE(server.Start()) << server.Stderr();
  std::vector<std::string> arguments = {RowlinkProgramPath(), "-p", std::to_string(server.port()),
                                        "-c", database.ConnectionString()};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.push_back(sql);
  return RunTool(arguments, "", std::chrono::seconds(30));
}

// demo/demo.sql of the source tree this file belongs to.
std::string DemoScript() {
  const std::filesystem::path source = std::filesystem::path(__FILE__).parent_path() / "../..";
  std::ifstream file(source / "demo/demo.sql");
  EXPECT_TRUE(file.is_open());
  return {std::istreambuf_iterator<char>(file), {}};
}

const char* const kResultForms[] = {"0", "1", "2"};  // own writer, pass-through, converted

TEST(RowlinkEndToEndTest, StoredNonAsciiTextArrivesUnchangedInEveryResultForm) {
  RegisteredComponent component;
  SqliteDatabase database(std::string("CREATE TABLE names (id INTEGER, name TEXT);") +
                          "INSERT INTO names VALUES (1, '" + kZoe + "'), (2, '" + kNihongo +
                          "'), (3, '" + kEuro + "'), (4, NULL);");
  for (const char* form : kResultForms) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    ToolResult run = RunAgainstServer(form, database, "SELECT id, name FROM names ORDER BY id");
    EXPECT_EQ(run.exit_code, 0) << run.output;
    for (const char* text : {kZoe, kNihongo, kEuro}) {
      EXPECT_NE(run.output.find(text), std::string::npos) << text << "\n" << run.output;
    }
  }
}

// Non-ASCII text inside the SQL, an emoji among it, reaches the database as written: a WHERE
// on it matches and a selected literal comes back whole, in every result form.
TEST(RowlinkEndToEndTest, NonAsciiTextInTheSqlReachesTheDatabase) {
  RegisteredComponent component;
  SqliteDatabase database(std::string("CREATE TABLE names (id INTEGER, name TEXT);") +
                          "INSERT INTO names VALUES (1, '" + kZoe + kEmoji + "'), (2, 'plain');");
  const std::string sql = std::string("SELECT id, '") + kEuro + kEmoji + kNihongo +
                          "' AS sign FROM names WHERE name = '" + kZoe + kEmoji + "'";
  for (const char* form : kResultForms) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    ToolResult run = RunAgainstServer(form, database, sql);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(std::string(kEuro) + kEmoji + kNihongo), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("plain"), std::string::npos) << run.output;
  }
}

// The demo database as a table, CSV and JSON, whichever form the server answers in. The
// forms write dates and numbers differently; names, text, nulls and the row count agree.
TEST(RowlinkEndToEndTest, DemoDatabaseAsTableCsvAndJsonInEveryResultForm) {
  RegisteredComponent component;
  SqliteDatabase database(DemoScript());
  const std::string sql = "SELECT id, name, city FROM customers ORDER BY id";
  for (const char* form : kResultForms) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    // The converted form sorts its columns by name.
    const bool sorted = std::string(form) == "2";
    ToolResult run = RunAgainstServer(form, database, sql, {"-f", "table"});
    EXPECT_EQ(run.exit_code, 0);
    const std::string header =
        sorted ? "  city  | id |         name\n" : " id |         name         |  city\n";
    EXPECT_EQ(run.output.rfind(header, 0), 0u) << run.output;
    EXPECT_NE(run.output.find("\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() - 9), "(4 rows)\n") << run.output;

    run = RunAgainstServer(form, database, sql, {"-f", "csv"});
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(
        run.output,
        sorted ? "city,id,name\r\nLeeds,1,Ann Archer\r\nZ\xC3\xBCrich,2,Zo\xC3\xAB Brandt\r\n"
                 "\xE6\x9D\xB1\xE4\xBA\xAC,3,\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90\r\n"
                 ",4,O'Neill & Sons <Ltd>\r\n"
               : "id,name,city\r\n1,Ann Archer,Leeds\r\n2,Zo\xC3\xAB Brandt,Z\xC3\xBCrich\r\n"
                 "3,\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90,\xE6\x9D\xB1\xE4\xBA\xAC\r\n"
                 "4,O'Neill & Sons <Ltd>,\r\n");

    run = RunAgainstServer(form, database, sql + " LIMIT 1 OFFSET 3", {"-f", "json", "--columns"});
    EXPECT_EQ(run.exit_code, 0);
    const std::string id = std::string(form) == "1" ? "4" : "\"4\"";
    EXPECT_EQ(run.output, sorted
                              ? "[\n  [\"id\",\"name\"],\n  [\"4\",\"O'Neill & Sons <Ltd>\"]\n]\n"
                              : "[\n  [\"id\",\"name\",\"city\"],\n  [" + id +
                                    ",\"O'Neill & Sons <Ltd>\",null]\n]\n");
  }
}

TEST(RowlinkEndToEndTest, DatabaseFailureExitsWithOne) {
  RegisteredComponent component;
  SqliteDatabase database;
  TessalyServer server;
  ASSERT_TRUE(server.Start()) << server.Stderr();
  ToolResult run = RunTool({RowlinkProgramPath(), "-p", std::to_string(server.port()), "-c",
                            database.ConnectionString(), "-"},
                           "SELECT * FROM missing_table", std::chrono::seconds(30));
  EXPECT_EQ(run.exit_code, 1) << run.output;
  EXPECT_NE(run.output.find("<result state=\"failure\">"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("missing_table"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace tessaly::testing
