// Feeds arbitrary text to the connection policy: the bytes up to the first line feed are the
// connection string, the rest the SQL; the first byte picks the settings. Nothing may crash
// or read out of bounds, and what the policy admits must be a string that reads back as the
// very pairs it judged.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/sql/policy/connection_policy.h"
#include "server/sql/policy/connection_string.h"

namespace {

class FixedCatalog final : public tessaly::platform::DriverCatalog {
 public:
  std::optional<std::string> DriverLibrary(std::string_view name) const override {
    using tessaly::server::policy::SameKey;
    if (SameKey(name, "SQLite3")) return "libsqlite3odbc.so";
    if (SameKey(name, "PostgreSQL Unicode")) return "psqlodbcw.so";
    if (SameKey(name, "MariaDB Unicode")) return "libmaodbc.so";
    return std::nullopt;
  }
  std::optional<std::string> DataSourceDriver(std::string_view name) const override {
    if (tessaly::server::policy::SameKey(name, "shop")) return "SQLite3";
    return std::nullopt;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const FixedCatalog catalog;
  const bool restricted = (data[0] & 1) != 0;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t line_end = input.find('\n');
  const std::string_view connection_string = input.substr(0, line_end);
  const std::string_view sql =
      line_end == std::string_view::npos ? std::string_view() : input.substr(line_end + 1);
  static const std::vector<std::string> kAllow = {"SQLite3", "shop"};
  static const std::vector<std::string> kDeny = {"Timeout", "UID"};
  static const std::vector<std::string> kAllowKeys = {"libsqlite3odbc.so:JournalMode"};
  tessaly::server::policy::PolicySettings settings;
  if (restricted) {
    settings.drivers_allow = kAllow;
    settings.connection_string_deny = kDeny;
    settings.connection_string_allow_keys = kAllowKeys;
  }
  const tessaly::server::policy::PolicyDecision decision =
      tessaly::server::policy::ApplyConnectionPolicy(connection_string, sql, settings, catalog);
  if (decision.refusal.empty()) {
    const tessaly::server::policy::ParsedConnectionString again =
        tessaly::server::policy::ParseConnectionString(decision.connection_string);
    if (again.fault || again.pairs != decision.pairs) std::abort();
  } else if (!decision.connection_string.empty()) {
    std::abort();
  }
  return 0;
}
