#pragma once

// Prometheus (Debian's prometheus) for tests: run in the foreground from a generated
// configuration in a folder of its own, on a free loopback port, scraping one target every
// second, its data in that folder. Stopped (SIGTERM, then SIGKILL after 5 s) on destruction.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/temp_dir.h"

namespace tessaly::testing {

class PrometheusServer {
 public:
  // True when /usr/bin/prometheus is installed.
  static bool Available();

  // Scrapes http://127.0.0.1:`target_port`/metrics as job "tessaly".
  explicit PrometheusServer(std::uint16_t target_port);
  ~PrometheusServer();
  PrometheusServer(const PrometheusServer&) = delete;
  PrometheusServer& operator=(const PrometheusServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The value of an instant query that yields one sample, through the HTTP API; nullopt while
  // Prometheus does not answer or the query yields no sample.
  std::optional<double> Query(const std::string& expression) const;
  std::string Log() const;

 private:
  TempDir folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tessaly::testing
