// rowlink against the real tessaly and a SQLite database: non-ASCII SQL and values arrive
// unchanged in every result form, and a database failure is exit status 1.
#include <gtest/gtest.h>

#include <cstdlib>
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

// Runs `sql` through rowlink against a fresh server with UseMSDTD `form`.
ToolResult RunAgainstServer(const std::string& form, const SqliteDatabase& database,
                            const std::string& sql) {
  TessalyServerOptions options;
  options.settings = {{"UseMSDTD", form}};
  TessalyServer server(options);
  EXPECT_TRUE(server.Start()) << server.Stderr();
  return RunTool({RowlinkProgramPath(), "-p", std::to_string(server.port()), "-c",
                  database.ConnectionString(), sql},
                 "", std::chrono::seconds(30));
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

// Non-ASCII text inside the SQL reaches the database as written: a WHERE on it matches and a
// selected literal comes back whole, in every result form.
TEST(RowlinkEndToEndTest, NonAsciiTextInTheSqlReachesTheDatabase) {
  RegisteredComponent component;
  SqliteDatabase database(std::string("CREATE TABLE names (id INTEGER, name TEXT);") +
                          "INSERT INTO names VALUES (1, '" + kZoe + "'), (2, 'plain');");
  const std::string sql = std::string("SELECT id, '") + kEuro + kNihongo +
                          "' AS sign FROM names WHERE name = '" + kZoe + "'";
  for (const char* form : kResultForms) {
    SCOPED_TRACE(std::string("UseMSDTD ") + form);
    ToolResult run = RunAgainstServer(form, database, sql);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_NE(run.output.find(std::string(kEuro) + kNihongo), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("plain"), std::string::npos) << run.output;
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
