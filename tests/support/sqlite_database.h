#pragma once

// A temporary SQLite database file for tests that go through the SQLite ODBC driver: created
// in a fresh folder (removed with it), filled by SQL run with the sqlite3 tool.

#include <string>

#include "tests/support/temp_dir.h"

namespace tessaly::testing {

// The connection string of an empty SQLite database at `path`, the file made empty when
// missing: the gateway opens only a database that exists, and an empty file is one.
std::string EmptySqliteDatabase(const std::string& path);

class SqliteDatabase {
 public:
  // Creates the file and runs `setup_sql` (any number of statements) on it. A failure of the
  // setup fails the current test.
  explicit SqliteDatabase(const std::string& setup_sql = "");
  SqliteDatabase(const SqliteDatabase&) = delete;
  SqliteDatabase& operator=(const SqliteDatabase&) = delete;

  // Runs `sql` with the sqlite3 tool; true on success, otherwise fails the current test.
  bool Execute(const std::string& sql) const;

  const std::string& path() const { return path_; }
  // "DRIVER={SQLite3};Database=<path>".
  std::string ConnectionString() const;

 private:
  TempDir folder_;
  std::string path_;
};

}  // namespace tessaly::testing
