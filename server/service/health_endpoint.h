#pragma once

// The monitoring endpoint: HTTP (cpp-httplib) on a port of its own, served by two threads of
// its own, so that neither a scrape nor a slow or hostile HTTP client ever holds the SQL
// listener or a connection thread.
//
//   GET /metrics  200, the Prometheus text format (text/plain; version=0.0.4)
//   GET /live     200 "live" while the process serves
//   GET /ready    200 "ready" when the readiness check passes, else 503 "not ready"
//   anything else 404

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace tessaly::server {

class HealthEndpoint {
 public:
  struct Handlers {
    std::function<std::string()> metrics;  // the metrics text
    std::function<bool()> ready;           // the readiness check
  };

  explicit HealthEndpoint(Handlers handlers);
  // Stops serving and joins the threads.
  ~HealthEndpoint();
  HealthEndpoint(const HealthEndpoint&) = delete;
  HealthEndpoint& operator=(const HealthEndpoint&) = delete;

  // Binds `address`:`port` (0: a free port) and starts serving; empty on success, else why not.
  std::string Start(const std::string& address, std::uint16_t port);
  // The port it serves on, once started.
  std::uint16_t port() const { return port_; }

 private:
  Handlers handlers_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::uint16_t port_ = 0;
};

}  // namespace tessaly::server
