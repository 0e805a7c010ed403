/*
 * Creates SQLite files for ODBC tests, either as a bare empty file or by feeding SQL to the
 * sqlite3 tool, and builds the connection strings that open them.
 */
#include "tests/support/sqlite_database.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/database_tool.h"

namespace tessaly::testing {

std::string EmptySqliteDatabase(const std::string& path) {
  // Append mode creates a missing file but keeps the contents of an existing one.
  std::ofstream(path, std::ios::app).close();
  return "DRIVER={SQLite3};Database=" + path;
}

// path_ is built from folder_, so folder_ must stay declared before it.
SqliteDatabase::SqliteDatabase(const std::string& setup_sql) : path_(folder_.File("test.db")) {
  // An empty statement still makes the tool create the file.
  Execute(setup_sql.empty() ? "PRAGMA user_version = 0;" : setup_sql);
}

bool SqliteDatabase::Execute(const std::string& sql) const {
  // With -bail the tool stops at the first failing statement; statements already committed before
  // it stay in effect.
  ToolResult run = RunTool({"sqlite3", "-bail", "-batch", path_}, sql);
  if (run.exit_code != 0) {
    ADD_FAILURE() << "sqlite3 failed (" << run.exit_code << "): " << run.output;
    return false;
  }
  return true;
}

std::string SqliteDatabase::ConnectionString() const {
  return "DRIVER={SQLite3};Database=" + path_;
}

}  // namespace tessaly::testing
