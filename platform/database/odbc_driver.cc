#include "platform/database/odbc_driver.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/automation/bstr.h"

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
                 std::chrono::seconds(0)},
    DriverTraits{"psqlodbca.so",
                 true,
                 SessionReset::kStatement,
                 {u"ROLLBACK", u"DISCARD ALL"},
                 std::chrono::seconds(0),
                 /*narrow_only=*/true},
    // Connector/ODBC 3.1 accepts SQL_ATTR_RESET_CONNECTION but resets nothing (user variables,
    // sql_mode and an open transaction survive it), and MariaDB has no statement that resets
    // a session: no reset is known.
    DriverTraits{"libmaodbc.so", false, SessionReset::kNone, {}},
    DriverTraits{.library = "libsqlite3odbc.so", .narrow_only = true},
    DriverTraits{.library = "libsqliteodbc.so", .narrow_only = true},
};

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; };
    return lower(x) == lower(y);
  });
}

std::u16string_view Trimmed(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// A DRIVER= value: a library path as it is, a driver name through odbcinst.ini.
std::string LibraryOfDriver(const DriverCatalog& catalog, const std::string& driver) {
  if (driver.find('/') != std::string::npos) return std::string(LibraryFileName(driver));
  return std::string(LibraryFileName(catalog.DriverLibrary(driver).value_or("")));
}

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

TextCalls TextCallsOfDrivers(const std::vector<std::string>& libraries) {
  if (libraries.empty()) return TextCalls::kWide;
  for (const std::string& library : libraries) {
    const DriverTraits* traits = FindDriverTraits(library);
    if (traits == nullptr || !traits->narrow_only) return TextCalls::kWide;
  }
  return TextCalls::kNarrowUtf8;
}

std::vector<std::string_view> DriversWithSessionReset() {
  std::vector<std::string_view> libraries;
  for (const DriverTraits& traits : kDriverTable) {
    if (traits.reset != SessionReset::kNone) libraries.push_back(traits.library);
  }
  return libraries;
}

std::u16string ConnectionAttribute(std::u16string_view connection_string,
                                   std::u16string_view keyword) {
  constexpr std::size_t npos = std::u16string_view::npos;
  std::u16string_view rest = connection_string;
  while (!rest.empty()) {
    const std::size_t stop = rest.find_first_of(u"=;");
    if (stop == npos) break;
    if (rest[stop] == u';') {  // an attribute without "=" names nothing
      rest.remove_prefix(stop + 1);
      continue;
    }
    const std::u16string_view key = Trimmed(rest.substr(0, stop));
    rest.remove_prefix(stop + 1);
    // A value in braces runs to the closing brace and may hold ";"; any other to the next ";".
    const std::size_t first = rest.find_first_not_of(u" \t");
    std::u16string_view value;
    std::size_t end = npos;
    std::u16string unescaped;
    if (first != npos && rest[first] == u'{') {
      // "}}" inside the braces stands for "}".
      std::size_t close = first + 1;
      while ((close = rest.find(u'}', close)) != npos && close + 1 < rest.size() &&
             rest[close + 1] == u'}') {
        close += 2;
      }
      for (std::size_t i = first + 1; i < std::min(close, rest.size()); ++i) {
        unescaped.push_back(rest[i]);
        if (rest[i] == u'}') ++i;
      }
      value = unescaped;
      end = close == npos ? npos : rest.find(u';', close);
    } else {
      end = rest.find(u';');
      value = Trimmed(rest.substr(0, end));
    }
    if (EqualIgnoringCase(key, keyword)) return std::u16string(value);
    rest.remove_prefix(end == npos ? rest.size() : end + 1);
  }
  return {};
}

std::vector<std::string> DriverLibraries(std::u16string_view connection_string,
                                         const DriverCatalog& catalog) {
  std::vector<std::string> libraries;
  const std::string driver =
      automation::Utf8FromUtf16(ConnectionAttribute(connection_string, u"DRIVER"));
  if (!driver.empty()) libraries.push_back(LibraryOfDriver(catalog, driver));
  const std::string dsn = automation::Utf8FromUtf16(ConnectionAttribute(connection_string, u"DSN"));
  if (!dsn.empty() || driver.empty()) {
    // Without DRIVER= and DSN= the driver manager uses the data source "DEFAULT".
    const std::optional<std::string> source_driver =
        catalog.DataSourceDriver(dsn.empty() ? "DEFAULT" : dsn);
    libraries.push_back(source_driver ? LibraryOfDriver(catalog, *source_driver) : std::string());
  }
  return libraries;
}

}  // namespace tessaly::platform
