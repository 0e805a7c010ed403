/*
 * Feeds one metrics object through its observer calls, renders it once and looks for exact lines
 * in the text. A table of outcomes supplies both the calls and the expected count of each outcome,
 * while the totals across outcomes are written out by hand. The pool's and the watchdog's values
 * come in through the gauges at the render.
 */
#include "server/service/gateway_metrics.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tessaly::server {
namespace {

using std::chrono::milliseconds;
using ::testing::HasSubstr;

TEST(GatewayMetricsTest, CountsEachOutcomeAndItsTimesAndBytes) {
  GatewayMetrics metrics;
  struct Finished {
    RequestOutcome outcome;
    int times;
    milliseconds duration;
    std::uint64_t bytes;
  };
  // Both 31 s requests exceed the highest bound, 30 s, so they appear only in the +Inf bucket.
  const Finished finished[] = {
      {RequestOutcome::kSuccess, 3, milliseconds(4), 100},
      {RequestOutcome::kFailureDocument, 2, milliseconds(40), 50},
      {RequestOutcome::kRefusedByAddressFilter, 1, milliseconds(0), 0},
      {RequestOutcome::kRefusedByConnectionLimit, 1, milliseconds(0), 0},
      {RequestOutcome::kRefusedByAddressLimit, 1, milliseconds(0), 0},
      {RequestOutcome::kRefusedByPolicy, 1, milliseconds(1), 70},
      {RequestOutcome::kRefusedByBound, 1, milliseconds(2000), 90},
      {RequestOutcome::kUnusable, 2, milliseconds(31000), 0},
      {RequestOutcome::kClientCutOff, 1, milliseconds(600), 1000},
  };
  int total = 0;
  for (const Finished& f : finished) {
    for (int i = 0; i < f.times; ++i, ++total) {
      metrics.ConnectionAccepted();
      RequestReport report;
      report.outcome = f.outcome;
      report.duration = f.duration;
      report.answer_bytes = f.bytes;
      metrics.RequestFinished(report);
    }
  }
  // 14 accepted less 13 finished leaves 1 open.
  metrics.ConnectionAccepted();  // one still open
  metrics.SettingsReloaded(SettingsLoad::kRead);
  // The failed read comes last because the check below reflects the latest reload alone, whereas
  // the counters keep both.
  metrics.SettingsReloaded(SettingsLoad::kKeptLastGood);
  EXPECT_FALSE(metrics.LastSettingsReadSucceeded());
  metrics.TlsHandshake(true);
  metrics.TlsHandshake(false);
  metrics.TlsHandshake(true);

  ScrapedGauges gauges;
  // Filled by position: idle, reused, connected, closed. The values differ, so a swap would show.
  gauges.pool = {2, 5, 3, 1};
  gauges.cancelled_queries = 4;
  const std::string text = metrics.Render(gauges);
  for (const Finished& f : finished) {
    // The closing newline keeps an expected 1 from matching 10 or 13.
    EXPECT_THAT(text, HasSubstr("tessaly_requests_total{outcome=\"" +
                                std::string(RequestOutcomeName(f.outcome)) + "\"} " +
                                std::to_string(f.times) + "\n"));
  }
  // Buckets are cumulative: three requests of 4 ms, three of 0 and one of 1 ms give 7 at 0.005,
  // and the two of 40 ms make 9. The sum in ms is 12 + 80 + 1 + 2000 + 62000 + 600 = 64693; the
  // bytes are 300 + 100 + 70 + 90 + 1000 = 1560.
  for (const char* line : {
           "tessaly_request_duration_seconds_bucket{le=\"0.005\"} 7\n",
           "tessaly_request_duration_seconds_bucket{le=\"0.05\"} 9\n",
           "tessaly_request_duration_seconds_bucket{le=\"1\"} 10\n",
           "tessaly_request_duration_seconds_bucket{le=\"2.5\"} 11\n",
           "tessaly_request_duration_seconds_bucket{le=\"30\"} 11\n",
           "tessaly_request_duration_seconds_bucket{le=\"+Inf\"} 13\n",
           "tessaly_request_duration_seconds_count 13\n",
           "tessaly_request_duration_seconds_sum 64.693\n",
           "tessaly_answer_bytes_total 1560\n",
           "tessaly_connections_open 1\n",
           "tessaly_connections_total 14\n",
           "tessaly_pool_idle_connections 2\n",
           "tessaly_pool_reused_total 5\n",
           "tessaly_pool_connected_total 3\n",
           "tessaly_pool_closed_total 1\n",
           "tessaly_queries_cancelled_total 4\n",
           "tessaly_settings_reloads_total 2\n",
           "tessaly_settings_read_failures_total 1\n",
           "tessaly_tls_handshakes_total 3\n",
           "tessaly_tls_handshake_failures_total 1\n",
           "# TYPE tessaly_request_duration_seconds histogram\n",
           "# TYPE tessaly_requests_total counter\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(total, 13);  // and one more accepted, still open
}

}  // namespace
}  // namespace tessaly::server
