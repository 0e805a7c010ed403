#pragma once

// The server's metrics in the Prometheus text format: counters kept as the server works (it
// is the ServerObserver the service hands down), and gauges read when they are scraped.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/database/database.h"
#include "server/diagnostics/request_report.h"

namespace tessaly::server {

// What a scrape reads from elsewhere: the database layer's pool and watchdog, the process.
struct ScrapedGauges {
  platform::PoolCounters pool;
  std::uint64_t cancelled_queries = 0;
  std::uint64_t resident_memory_bytes = 0;
  std::uint64_t threads = 0;
  std::uint64_t open_descriptors = 0;
};

class GatewayMetrics final : public ServerObserver {
 public:
  // Upper bounds (seconds) of the request-duration histogram's buckets.
  static constexpr std::array<double, 12> kDurationBuckets = {0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                              0.5,   1,    2.5,   5,    10,  30};

  void ConnectionAccepted() noexcept override;
  void RequestFinished(const RequestReport& report) noexcept override;
  void SettingsReloaded(SettingsLoad load) noexcept override;
  void TlsHandshake(bool completed) noexcept override;

  // Every metric, each with its HELP and TYPE lines (text format 0.0.4):
  //   tessaly_requests_total{outcome}         requests by how they ended
  //   tessaly_request_duration_seconds        histogram, from the accept to the answer's end
  //   tessaly_answer_bytes_total              answer bytes the clients took
  //   tessaly_connections_open, tessaly_connections_total
  //   tessaly_pool_idle_connections, tessaly_pool_reused_total, tessaly_pool_connected_total,
  //   tessaly_pool_closed_total
  //   tessaly_queries_cancelled_total         by the watchdog, past SQLTimeout
  //   tessaly_settings_reloads_total, tessaly_settings_read_failures_total
  //   tessaly_tls_handshakes_total, tessaly_tls_handshake_failures_total
  //   tessaly_process_resident_memory_bytes, tessaly_process_threads,
  //   tessaly_process_open_fds
  std::string Render(const ScrapedGauges& gauges) const;

  // False while the last reload could not read the settings.
  bool LastSettingsReadSucceeded() const {
    return !last_read_failed_.load(std::memory_order_relaxed);
  }

 private:
  static constexpr auto kRelaxed = std::memory_order_relaxed;
  std::array<std::atomic<std::uint64_t>, kRequestOutcomeCount> requests_{};
  // Requests per bucket (not cumulative; Render sums them), the last one above every bound.
  std::array<std::atomic<std::uint64_t>, kDurationBuckets.size() + 1> durations_{};
  std::atomic<std::uint64_t> duration_nanoseconds_{0};
  std::atomic<std::uint64_t> answer_bytes_{0};
  std::atomic<std::uint64_t> accepted_{0};
  std::atomic<std::uint64_t> finished_{0};
  std::atomic<std::uint64_t> reloads_{0};
  std::atomic<std::uint64_t> read_failures_{0};
  std::atomic<bool> last_read_failed_{false};
  std::atomic<std::uint64_t> tls_handshakes_{0};
  std::atomic<std::uint64_t> tls_failures_{0};
};

// The resident memory, threads and open descriptors of this process, from /proc/self; 0 for
// what cannot be read.
ScrapedGauges ProcessGauges();

}  // namespace tessaly::server
