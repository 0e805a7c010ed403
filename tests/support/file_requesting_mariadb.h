#pragma once

// A MariaDB server of a hostile client's choosing: it takes any login, answers the driver's
// SET statements at connect, and answers every other query with a request for the local file
// `requested_file` (the reply a LOAD DATA LOCAL INFILE gets), which the client library
// honours for a statement it takes for such a LOAD. What the client sends back is kept: a
// test asserts that no byte of the gateway's file arrived. One thread serves the connections
// one at a time; every read has a time limit.

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace tessaly::testing {

class FileRequestingMariaDb {
 public:
  explicit FileRequestingMariaDb(std::string requested_file);
  ~FileRequestingMariaDb();
  FileRequestingMariaDb(const FileRequestingMariaDb&) = delete;
  FileRequestingMariaDb& operator=(const FileRequestingMariaDb&) = delete;

  // The port listened on; 0 when the server could not listen.
  std::uint16_t port() const { return port_; }
  // A MariaDB connection string for this port.
  std::string ConnectionString() const;
  // The file contents clients sent so far, one after the other.
  std::string Received() const;

 private:
  void Serve();
  void Converse(int client);

  const std::string requested_file_;
  int listener_ = -1;
  int stop_ = -1;  // an eventfd, readable once the server is to end
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::string received_;
  std::thread thread_;
};

}  // namespace tessaly::testing
