#pragma once

// A private MariaDB server for tests that go through the MariaDB ODBC driver:
// mariadb-install-db into a fresh folder, mariadbd on a free loopback port (and a unix socket
// in the same folder, no other networking), stopped and removed on destruction, and by a
// watcher when the test process dies first. When the test runs as root the server runs as
// the user mysql, and the folder is handed to that user.
//
// The driver is registered in a private odbcinst.ini (beside the drivers in force, which it
// copies with their logs switched off), and ODBCSYSINI points the process at it from its start: the
// driver manager reads that variable once, at its first use, so it is set before main() in every
// program that links this helper, and child processes inherit it.
//
//   if (!MariaDbServer::Available()) GTEST_SKIP() << "MariaDB is not installed";
//   MariaDbServer db;
//   ASSERT_TRUE(db.started());
//   db.Execute("create table t (id int)");
//   ... connect with db.ConnectionString() ...

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "tests/support/cleanup_watcher.h"
#include "tests/support/temp_dir.h"

namespace tessaly::testing {

class MariaDbServer {
 public:
  // The name of the driver in the private odbcinst.ini.
  static constexpr const char* kDriverName = "Tessaly Test MariaDB";

  // True when the server binaries (mariadb-install-db, mariadbd), the client and the ODBC
  // driver library are installed.
  static bool Available();

  // Creates and starts the server, with a database "tessaly" (utf8mb4) and a login "tessaly"
  // with a fresh password, reachable from 127.0.0.1 only. Failures fail the current test and
  // leave started() false.
  MariaDbServer();
  ~MariaDbServer();
  MariaDbServer(const MariaDbServer&) = delete;
  MariaDbServer& operator=(const MariaDbServer&) = delete;

  bool started() const { return started_; }
  std::uint16_t port() const { return port_; }

  // "DRIVER={Tessaly Test MariaDB};Server=127.0.0.1;Port=<port>;Database=tessaly;Uid=tessaly;
  // Pwd=<password>;CHARSET=utf8mb4".
  std::string ConnectionString() const;

  // The folder of the private odbcinst.ini, the value of ODBCSYSINI; empty when it could not
  // be written.
  static std::string OdbcSysIni();

  // Runs `sql` in the database "tessaly" with the mariadb client over the unix socket, as the
  // server's administrator; true on success, otherwise fails the current test. Stops at the
  // first failing statement.
  bool Execute(const std::string& sql) const;

 private:
  bool Initialize();
  bool Start();
  bool WaitUntilReady();
  void Stop();

  TempDir folder_;
  std::string data_dir_;
  std::string socket_;
  std::string password_;
  std::uint16_t port_ = 0;
  bool started_ = false;
  pid_t server_ = -1;
  // Kills the server and removes its folder when this process ends without the destructor.
  CleanupWatcher watcher_;
};

}  // namespace tessaly::testing
