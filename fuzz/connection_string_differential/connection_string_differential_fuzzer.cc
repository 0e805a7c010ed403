// Differential check of the connection policy against the driver manager. The input after
// its first byte is a connection string; the first byte picks the settings. Through the
// recording driver (registered under the real drivers' file names and data sources):
// - whenever the policy admits a string, the driver manager loads the library the policy
//   resolved and hands it exactly the string the policy rebuilt, which reads back as the
//   pairs the policy judged, through the narrow calls and (for ASCII) the wide ones;
// - the client's own text of an admitted string does not crash the driver manager either.
// A refused string never reaches the driver manager, so what it would do there is not asked.

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/odbc/odbc_driver.h"
#include "platform/odbc/odbc_driver_catalog.h"
#include "server/sql/policy/connection_policy.h"
#include "tests/recording_driver/recording_configuration.h"

namespace {

using tessaly::server::policy::PolicyDecision;

const tessaly::testing::RecordingConfiguration* odbc = nullptr;
const tessaly::platform::DriverCatalog* catalog = nullptr;

// Stops the run with what went wrong, for the finding's report.
[[noreturn]] void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "connection_string_differential: %s\n%.*s\n", what,
               static_cast<int>(std::min<std::size_t>(detail.size(), 400)), detail.data());
  std::abort();
}

void Connect(std::string_view connection_string, bool wide) {
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  const auto length =
      static_cast<SQLSMALLINT>(std::min<std::size_t>(connection_string.size(), INT16_MAX));
  if (wide) {
    std::u16string text(connection_string.begin(), connection_string.end());
    SQLDriverConnectW(dbc, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()), length, nullptr, 0,
                      nullptr, SQL_DRIVER_NOPROMPT);
  } else {
    std::string text(connection_string);
    SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), length, nullptr, 0,
                     nullptr, SQL_DRIVER_NOPROMPT);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

void ExpectRecorded(const PolicyDecision& decision, bool wide) {
  Connect(decision.connection_string, wide);
  const std::optional<tessaly::testing::Recording> seen = odbc->Take();
  if (!seen) Fail("the driver manager refused an admitted string", decision.connection_string);
  if (tessaly::platform::LibraryFileName(seen->library) != decision.driver_library) {
    Fail("the driver manager loaded another driver", seen->library);
  }
  if (seen->connection_string != decision.connection_string) {
    Fail("the driver received another string", seen->connection_string);
  }
  const auto again = tessaly::server::policy::ParseConnectionString(seen->connection_string);
  if (again.fault || again.pairs != decision.pairs) {
    Fail("the driver's string reads as other pairs", seen->connection_string);
  }
}

// The client's own text of an admitted string through the wide calls, whose copies of a
// DRIVER value overflowed: the driver manager must take it without crashing. It runs in this
// process, so that a crash is the run's finding with its input kept (a child process per input
// would make the run eight times slower; driver_manager_reading_test tries the known crash in
// one).
void ExpectSurvived(std::string_view text) {
  Connect(text, true);
  odbc->Take();
}

}  // namespace

// Leaks inside the driver manager, which this project cannot mend, are not findings.
extern "C" const char* __lsan_default_suppressions() { return "leak:libodbc.so\n"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  odbc = new tessaly::testing::RecordingConfiguration();
  // The configuration's folder goes when the run ends (libFuzzer ends it with exit).
  std::atexit([] { delete odbc; });
  catalog = tessaly::platform::NewOdbcDriverCatalog().release();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (odbc == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  static const std::vector<std::string> kAllow = {"SQLite3", "shop", "reports"};
  static const std::vector<std::string> kAllowKeys = {"libother.so:Extra Key",
                                                      "libmaodbc.so:SSLCA"};
  static const std::vector<std::string> kDeny = {"UID", "Timeout"};
  tessaly::server::policy::PolicySettings settings;
  if ((data[0] & 1) != 0) settings.drivers_allow = kAllow;
  if ((data[0] & 2) != 0) settings.connection_string_allow_keys = kAllowKeys;
  if ((data[0] & 4) != 0) settings.connection_string_deny = kDeny;
  const PolicyDecision decision =
      tessaly::server::policy::ApplyConnectionPolicy(text, "select 1", settings, *catalog);
  if (!decision.refusal.empty()) {
    if (!decision.connection_string.empty() || !decision.pairs.empty()) {
      Fail("a refusal with a string to hand on", decision.refusal);
    }
    return 0;
  }
  ExpectRecorded(decision, false);
  if (std::all_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    ExpectRecorded(decision, true);
  }
  ExpectSurvived(text);
  return 0;
}
