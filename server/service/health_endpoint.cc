#include "server/service/health_endpoint.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace tessaly::server {
namespace {

// Threads that serve the endpoint's connections; a scrape or a probe each takes one briefly.
constexpr std::size_t kServingThreads = 2;
// Every wait on an HTTP client is bounded: a client that sends or reads nothing is dropped.
constexpr int kClientWaitSeconds = 5;

}  // namespace

HealthEndpoint::HealthEndpoint(Handlers handlers)
    : handlers_(std::move(handlers)), server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  server_->set_read_timeout(kClientWaitSeconds, 0);
  server_->set_write_timeout(kClientWaitSeconds, 0);
  server_->set_keep_alive_timeout(kClientWaitSeconds);
  server_->set_payload_max_length(4096);  // the endpoint takes no request bodies
  server_->Get("/metrics", [this](const httplib::Request&, httplib::Response& response) {
    response.set_content(handlers_.metrics(), "text/plain; version=0.0.4; charset=utf-8");
  });
  server_->Get("/live", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("live\n", "text/plain");
  });
  server_->Get("/ready", [this](const httplib::Request&, httplib::Response& response) {
    const bool ready = handlers_.ready();
    response.status = ready ? 200 : 503;
    response.set_content(ready ? "ready\n" : "not ready\n", "text/plain");
  });
}

HealthEndpoint::~HealthEndpoint() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HealthEndpoint::Start(const std::string& address, std::uint16_t port) {
  errno = 0;
  const int bound = port == 0 ? server_->bind_to_any_port(address)
                              : (server_->bind_to_port(address, port) ? port : -1);
  if (bound <= 0) {
    return std::string("cannot listen on ") + address + ":" + std::to_string(port) +
           (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  }
  port_ = static_cast<std::uint16_t>(bound);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  return {};
}

}  // namespace tessaly::server
