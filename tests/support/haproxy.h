#pragma once

// HAProxy (Debian's haproxy) as a TCP load balancer for tests and benchmarks: run in the
// foreground from a generated configuration in a folder of its own, on a free loopback port,
// round robin over `backends` with a TCP health check every 100 ms (one failure marks a
// server down, one success up). Its warnings ("Server gateway/s1 is DOWN") go to Log().
// Stopped (SIGTERM, then SIGKILL after 5 s) on destruction.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace tessaly::testing {

class Haproxy {
 public:
  // True when /usr/sbin/haproxy is installed.
  static bool Available();

  // `server_options` are added to each backend's server line (e.g. "send-proxy-v2
  // check-send-proxy": a PROXY header on every connection, health checks included).
  explicit Haproxy(const std::vector<std::uint16_t>& backends,
                   const std::string& server_options = "");
  ~Haproxy();
  Haproxy(const Haproxy&) = delete;
  Haproxy& operator=(const Haproxy&) = delete;

  std::uint16_t port() const { return port_; }
  std::string Log() const;

 private:
  TempDir folder_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace tessaly::testing
