/*
 * Runs a real Prometheus as a child process and reads sample values back over its HTTP API. The
 * constructor picks the port, writes the configuration and then launches the child, and later
 * calls rely on that same port and folder. A query makes a single attempt, so a test that needs a
 * value soon after startup has to repeat it.
 */
#include "tests/support/prometheus_server.h"

#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "tests/support/free_port.h"
#include "tests/support/logged_child.h"

namespace tessaly::testing {
namespace {

constexpr char kPrometheus[] = "/usr/bin/prometheus";

}  // namespace

bool PrometheusServer::Available() { return std::filesystem::exists(kPrometheus); }

PrometheusServer::PrometheusServer(std::uint16_t target_port) {
  port_ = FreeLoopbackPort();
  const std::string config_path = folder_.File("prometheus.yml");
  {
    // The inner scope closes the stream, so the whole configuration is on disk before the child
    // starts.
    std::ofstream config(config_path);
    config << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
           << "scrape_configs:\n  - job_name: tessaly\n    static_configs:\n"
           << "      - targets: ['127.0.0.1:" << target_port << "']\n";
  }
  pid_ = StartLoggedChild(
      {kPrometheus, "--config.file=" + config_path, "--storage.tsdb.path=" + folder_.File("data"),
       "--web.listen-address=127.0.0.1:" + std::to_string(port_), "--log.level=warn"},
      folder_.File("prometheus.log"));
}

// The destructor body runs before the members are destroyed, so the child is stopped before its
// folder is removed.
PrometheusServer::~PrometheusServer() { StopChild(pid_); }

std::optional<double> PrometheusServer::Query(const std::string& expression) const {
  httplib::Client client("127.0.0.1", port_);
  client.set_connection_timeout(2);
  client.set_read_timeout(5);
  const httplib::Params params{{"query", expression}};
  const httplib::Result result = client.Get("/api/v1/query", params, httplib::Headers{});
  if (!result || result->status != 200) return std::nullopt;
  // {"status":"success","data":{"resultType":"vector","result":[{"metric":{...},
  // "value":[1700000000.123,"42"]}]}}
  static const std::regex kValue(R"re("value":\[[0-9.e+]+,"([^"]+)"\])re");
  std::smatch match;
  // An empty result array holds no "value" pair and ends here; with several samples the first one
  // is taken.
  if (!std::regex_search(result->body, match, kValue)) return std::nullopt;
  // The pattern accepts any quoted text because Prometheus also writes NaN and +Inf, which stod
  // parses.
  return std::stod(match[1].str());
}

std::string PrometheusServer::Log() const {
  std::ifstream in(folder_.File("prometheus.log"));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tessaly::testing
