#include "platform/odbc/odbc_driver.h"

#include <algorithm>
#include <array>

namespace tessaly::platform {
namespace {

// Keep one list: every behaviour that depends on the driver is a column here.
constexpr std::array kDriverTable = {
    // A transaction that the client began with BEGIN is open on the server though ODBC is in
    // autocommit mode; DISCARD ALL refuses to run inside it, so ROLLBACK comes first.
    DriverTraits{"psqlodbcw.so",
                 true,
                 SessionReset::kStatement,
                 {u"ROLLBACK", u"DISCARD ALL"},
                 std::chrono::seconds(0),
                 /*narrow_utf8=*/true},
    DriverTraits{"psqlodbca.so",
                 true,
                 SessionReset::kStatement,
                 {u"ROLLBACK", u"DISCARD ALL"},
                 std::chrono::seconds(0),
                 /*narrow_utf8=*/true},
    // Connector/ODBC 3.1 accepts SQL_ATTR_RESET_CONNECTION but resets nothing (user variables,
    // sql_mode and an open transaction survive it), and MariaDB has no statement that resets
    // a session: no reset is known.
    DriverTraits{"libmaodbc.so", false, SessionReset::kNone, {}},
    DriverTraits{.library = "libsqlite3odbc.so", .narrow_utf8 = true, .doubles_from_text = true},
    DriverTraits{.library = "libsqliteodbc.so", .narrow_utf8 = true},
};

}  // namespace

std::string_view LibraryFileName(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

const DriverTraits* FindDriverTraits(std::string_view library) {
  library = LibraryFileName(library);
  for (const DriverTraits& traits : kDriverTable) {
    if (traits.library == library) return &traits;
  }
  return nullptr;
}

namespace {

// Whether every one of `libraries` is a driver of the table with the trait `has`; false for
// none, or for any driver the table does not know.
bool EveryDriverHas(const std::vector<std::string>& libraries, bool DriverTraits::*has) {
  if (libraries.empty()) return false;
  return std::all_of(libraries.begin(), libraries.end(), [has](const std::string& library) {
    const DriverTraits* traits = FindDriverTraits(library);
    return traits != nullptr && traits->*has;
  });
}

}  // namespace

TextCalls TextCallsOfDrivers(const std::vector<std::string>& libraries) {
  return EveryDriverHas(libraries, &DriverTraits::narrow_utf8) ? TextCalls::kNarrowUtf8
                                                               : TextCalls::kWide;
}

bool DoublesFromTextOfDrivers(const std::vector<std::string>& libraries) {
  return EveryDriverHas(libraries, &DriverTraits::doubles_from_text);
}

std::vector<std::string_view> DriversWithSessionReset() {
  std::vector<std::string_view> libraries;
  for (const DriverTraits& traits : kDriverTable) {
    if (traits.reset != SessionReset::kNone) libraries.push_back(traits.library);
  }
  return libraries;
}

}  // namespace tessaly::platform
