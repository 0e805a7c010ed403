/*
 * Counts the server's events in atomics and renders them in the Prometheus text format. The
 * observer methods add to the counters without a lock, and Render loads them one by one, so a
 * scrape taken under load can mix slightly different moments. Values not counted here reach Render
 * through ScrapedGauges, of which ProcessGauges fills the process's own part from /proc.
 */
#include "server/service/gateway_metrics.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>

namespace tessaly::server {
namespace {

// Render writes one sample for each entry in this order, including those still at zero.
constexpr RequestOutcome kOutcomes[] = {
    RequestOutcome::kSuccess,
    RequestOutcome::kFailureDocument,
    RequestOutcome::kRefusedByAddressFilter,
    RequestOutcome::kRefusedByConnectionLimit,
    RequestOutcome::kRefusedByAddressLimit,
    RequestOutcome::kRefusedByPolicy,
    RequestOutcome::kRefusedByBound,
    RequestOutcome::kUnusable,
    RequestOutcome::kClientCutOff,
};
// Stops the build when kRequestOutcomeCount changes and this list does not. It compares the number
// of entries, not which outcomes they are.
static_assert(std::size(kOutcomes) == kRequestOutcomeCount);

// One metric without labels: its HELP, TYPE and sample lines.
void Metric(std::ostringstream& out, std::string_view name, std::string_view type,
            std::string_view help, std::uint64_t value) {
  out << "# HELP " << name << ' ' << help << "\n# TYPE " << name << ' ' << type << '\n'
      << name << ' ' << value << '\n';
}

}  // namespace

void GatewayMetrics::ConnectionAccepted() noexcept { accepted_.fetch_add(1, kRelaxed); }

void GatewayMetrics::RequestFinished(const RequestReport& report) noexcept {
  // The enumerator's value is the index, from 0 for kSuccess to 8 for kClientCutOff; Render looks
  // the counter up by the same cast.
  requests_[static_cast<std::size_t>(report.outcome)].fetch_add(1, kRelaxed);
  const double seconds = std::chrono::duration<double>(report.duration).count();
  // Finds the first bound that is not below the duration, so a duration equal to a bound falls
  // into that bound's bucket, as the label "le" requires. Were the bounds 1 and 5, then 5 s would
  // go to slot 1 and 6 s to slot 2. That slot past the bounds is the one Render reads as "+Inf",
  // so durations_ needs one slot more than there are bounds.
  std::size_t bucket = 0;
  while (bucket < kDurationBuckets.size() && seconds > kDurationBuckets[bucket]) ++bucket;
  durations_[bucket].fetch_add(1, kRelaxed);
  // Summed as whole nanoseconds, so that adding many short requests loses nothing to rounding;
  // Render converts the total to seconds.
  duration_nanoseconds_.fetch_add(static_cast<std::uint64_t>(report.duration.count()), kRelaxed);
  answer_bytes_.fetch_add(report.answer_bytes, kRelaxed);
  finished_.fetch_add(1, kRelaxed);
}

void GatewayMetrics::SettingsReloaded(SettingsLoad load) noexcept {
  reloads_.fetch_add(1, kRelaxed);
  // The flag is overwritten by each reload and so tells of the latest one, while the failure
  // counter keeps growing.
  const bool failed = load == SettingsLoad::kKeptLastGood;
  if (failed) read_failures_.fetch_add(1, kRelaxed);
  last_read_failed_.store(failed, kRelaxed);
}

void GatewayMetrics::TlsHandshake(bool completed) noexcept {
  tls_handshakes_.fetch_add(1, kRelaxed);
  // A failed handshake counts in both counters, so the successes are their difference.
  if (!completed) tls_failures_.fetch_add(1, kRelaxed);
}

std::string GatewayMetrics::Render(const ScrapedGauges& gauges) const {
  std::ostringstream out;
  // With the stream's default of 6 digits, a sum of 123456.789 would print as 123457.
  out.precision(12);  // the duration sum in seconds, to the microsecond for days of requests
  out << "# HELP tessaly_requests_total Requests by how they ended.\n"
         "# TYPE tessaly_requests_total counter\n";
  for (RequestOutcome outcome : kOutcomes) {
    out << "tessaly_requests_total{outcome=\"" << RequestOutcomeName(outcome) << "\"} "
        << requests_[static_cast<std::size_t>(outcome)].load(kRelaxed) << '\n';
  }
  out << "# HELP tessaly_request_duration_seconds Time from the accept to the end of the "
         "answer.\n# TYPE tessaly_request_duration_seconds histogram\n";
  // Each slot holds only its own requests, but the format wants running totals: slots of 3, 2, 0
  // and 1 are written as 3, 5, 5 and 6.
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < kDurationBuckets.size(); ++i) {
    cumulative += durations_[i].load(kRelaxed);
    out << "tessaly_request_duration_seconds_bucket{le=\"" << kDurationBuckets[i] << "\"} "
        << cumulative << '\n';
  }
  // The total is used for both "+Inf" and the count, which the format requires to be equal;
  // finished_ could have moved on since the slots were read.
  cumulative += durations_.back().load(kRelaxed);
  out << "tessaly_request_duration_seconds_bucket{le=\"+Inf\"} " << cumulative << '\n'
      << "tessaly_request_duration_seconds_sum "
      << static_cast<double>(duration_nanoseconds_.load(kRelaxed)) / 1e9 << '\n'
      << "tessaly_request_duration_seconds_count " << cumulative << '\n';
  Metric(out, "tessaly_answer_bytes_total", "counter", "Answer bytes the clients took.",
         answer_bytes_.load(kRelaxed));
  const std::uint64_t finished = finished_.load(kRelaxed);
  const std::uint64_t accepted = accepted_.load(kRelaxed);
  // The loads are separate, so finished can come out ahead of accepted. With 5 accepted and 6
  // finished the unsigned difference would wrap to a huge number, hence the 0.
  Metric(out, "tessaly_connections_open", "gauge", "Connections accepted and not yet finished.",
         accepted > finished ? accepted - finished : 0);
  Metric(out, "tessaly_connections_total", "counter", "Connections accepted.", accepted);
  Metric(out, "tessaly_pool_idle_connections", "gauge", "Database connections kept idle now.",
         gauges.pool.idle);
  Metric(out, "tessaly_pool_reused_total", "counter", "Database opens served by a kept connection.",
         gauges.pool.hits);
  Metric(out, "tessaly_pool_connected_total", "counter",
         "Database opens of a pooled driver that connected anew.", gauges.pool.misses);
  Metric(out, "tessaly_pool_closed_total", "counter",
         "Kept database connections closed (expired, surplus, dead).", gauges.pool.closed);
  Metric(out, "tessaly_queries_cancelled_total", "counter",
         "Statements the watchdog cancelled past SQLTimeout.", gauges.cancelled_queries);
  Metric(out, "tessaly_settings_reloads_total", "counter", "Settings reloads.",
         reloads_.load(kRelaxed));
  Metric(out, "tessaly_settings_read_failures_total", "counter",
         "Settings reloads that could not read the file and kept the last good settings.",
         read_failures_.load(kRelaxed));
  Metric(out, "tessaly_tls_handshakes_total", "counter", "TLS handshakes on the TLS port.",
         tls_handshakes_.load(kRelaxed));
  Metric(out, "tessaly_tls_handshake_failures_total", "counter",
         "TLS handshakes that failed (refused, cut off or too late).",
         tls_failures_.load(kRelaxed));
  Metric(out, "tessaly_process_resident_memory_bytes", "gauge", "Resident memory of the server.",
         gauges.resident_memory_bytes);
  Metric(out, "tessaly_process_threads", "gauge", "Threads of the server.", gauges.threads);
  Metric(out, "tessaly_process_open_fds", "gauge", "Open file descriptors of the server.",
         gauges.open_descriptors);
  return out.str();
}

// A value whose /proc source cannot be read keeps its initial value. The pool figures and
// cancelled_queries are not set here and have to come from the caller.
ScrapedGauges ProcessGauges() {
  ScrapedGauges gauges;
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (statm >> size >> resident) {
    // The file counts in pages: 2000 resident pages of 4096 bytes make 8192000 bytes.
    gauges.resident_memory_bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // "Threads:" is 8 characters long, and std::stoull skips the blank space that follows it.
    if (line.rfind("Threads:", 0) == 0) gauges.threads = std::stoull(line.substr(8));
  }
  std::error_code error;
  // The error_code forms end the loop on a failure instead of throwing. The count includes
  // descriptors this function holds itself, for the two streams above and the directory being
  // read.
  for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
       it.increment(error)) {
    ++gauges.open_descriptors;
  }
  return gauges;
}

}  // namespace tessaly::server
