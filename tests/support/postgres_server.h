#pragma once

// A private PostgreSQL 15 cluster for tests that go through psqlODBC: initdb in a fresh
// folder, started on a free loopback port (and a unix socket in the same folder), stopped
// with "pg_ctl stop -m immediate" and removed on destruction. While it lives, ODBCSYSINI
// points this process at a configuration without driver logs (QuietOdbcConfiguration). When the
// test runs as root the cluster runs as the user postgres (runuser), and the folder is handed to
// that user.
//
//   if (!PostgresServer::Available()) GTEST_SKIP() << "PostgreSQL is not installed";
//   PostgresServer pg;
//   ASSERT_TRUE(pg.started());
//   pg.Execute("create table t (id int)");
//   ... connect with pg.ConnectionString() ...

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/cleanup_watcher.h"
#include "tests/support/quiet_odbc_config.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {

class PostgresServer {
 public:
  // True when the server binaries (initdb, pg_ctl) are installed.
  static bool Available();

  // Creates and starts the cluster, with a database and a password-protected login role
  // (both named "tessaly"). Failures fail the current test and leave started() false.
  PostgresServer();
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }
  // The folder of its unix socket, where local logins are trusted.
  std::string socket_folder() const { return folder_.path().string(); }

  // "DRIVER={PostgreSQL Unicode};Server=127.0.0.1;Port=<port>;Database=tessaly;Uid=tessaly;
  // Pwd=<password>;BoolsAsChar=0" (booleans as SQL_BIT rather than the driver's default text).
  std::string ConnectionString() const;

  // Runs `sql` with psql over the unix socket; true on success, otherwise fails the current
  // test. Stops at the first failing statement.
  bool Execute(const std::string& sql) const;
  // The output of `sql` (one value) without the line end; nullopt after failing the test.
  std::optional<std::string> QueryValue(const std::string& sql) const;

 private:
  std::optional<std::string> Psql(const std::string& sql,
                                  const std::vector<std::string>& options) const;
  bool Initialize();
  bool Start();
  void StartWatcher();

  // psqlODBC writes no log files for this process while the cluster lives.
  QuietOdbcConfiguration odbc_;
  TempDir folder_;
  std::string data_dir_;
  std::string password_;
  std::uint16_t port_ = 0;
  bool started_ = false;
  // Stops the cluster and removes its folder when this process ends without the destructor.
  CleanupWatcher watcher_;
};

}  // namespace tessaly::testing
