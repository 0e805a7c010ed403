#include "server/sql/policy/connection_policy.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/database/connection_string.h"
#include "platform/odbc/odbc_driver.h"

namespace tessaly::server::policy {
namespace {

using platform::ConnectionAttribute;
using platform::ParseConnectionString;
using platform::SameKeyword;
using platform::SplitAtEverySemicolon;
using platform::TrimBlanks;

// Keys by which the installed drivers write files, trace or load code, in every spelling the
// driver reads (letter case aside). They are refused whatever driver a request names: a key
// means nothing to a driver that does not know it, so no request loses anything by it.
struct RefusedKey {
  std::string_view key;
  std::string_view reason;
};
constexpr RefusedKey kRefusedKeys[] = {
    // The driver manager.
    {"FILEDSN", "reads a data source file on the server"},
    {"SAVEFILE", "writes a data source file on the server"},
    // The SQLite driver.
    {"Tracefile", "writes a trace file on the server"},
    {"LoadExt", "loads extension libraries into the server"},
    // psqlODBC (B2 and B3 are its short forms of Debug and CommLog).
    {"Debug", "writes debug logs on the server"},
    {"B2", "writes debug logs on the server"},
    {"CommLog", "writes communication logs, passwords included, on the server"},
    {"B3", "writes communication logs, passwords included, on the server"},
    {"Logdir", "chooses the folder the driver writes its logs to"},
    {"pqopt",
     "hands options to the PostgreSQL client library, which reads key files and can load "
     "cryptographic engines"},
    // MariaDB Connector/ODBC.
    {"PLUGIN_DIR", "loads client plugins from a folder on the server"},
    {"TRACE", "writes a trace file on the server"},
    {"USE_MYCNF",
     "makes the driver read the server's option files, which may hold the server's own "
     "passwords"},
};

// MariaDB Connector/ODBC takes a bit mask of options under either key. Its bit 4 makes the
// driver write a trace of every call to maodbc.log in the home folder; its bit 65536 (like
// the key USE_MYCNF) makes it read the server user's option files, whose [client] and [odbc]
// groups may hold that user's own password, which a client would then log in with.
constexpr std::string_view kOptionsKeys[] = {"OPTION", "OPTIONS"};
constexpr std::uint64_t kOptionsRefusedBits = 4 | 65536;
constexpr std::size_t kMaxOptionsDigits = 10;  // the mask is a 32-bit number
constexpr std::string_view kOptionsReason =
    "switches the driver's trace file on (bit 4) or makes it read the server's option files "
    "(bit 65536), or is not a plain decimal number";

// True for a decimal mask without a refused bit. Anything else is refused rather than
// guessed at: the driver might read other forms of a number differently.
bool OptionsAllowed(std::string_view value) {
  if (value.empty() || value.size() > kMaxOptionsDigits) return false;
  std::uint64_t mask = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    mask = mask * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return (mask & kOptionsRefusedBits) == 0;
}

// The driver families whose logging the policy switches off, or whose SQL it checks, told by
// the file name of the driver's library.
enum class DriverFamily { kOther, kSqlite, kPostgreSql, kMariaDb };

DriverFamily FamilyOfLibrary(std::string_view file) {
  if (file.find("psqlodbc") != std::string_view::npos) return DriverFamily::kPostgreSql;
  if (file.find("maodbc") != std::string_view::npos) return DriverFamily::kMariaDb;
  if (file.find("sqlite3odbc") != std::string_view::npos ||
      file.find("sqliteodbc") != std::string_view::npos) {
    return DriverFamily::kSqlite;
  }
  return DriverFamily::kOther;
}

// What the string passed on ends with for psqlODBC: odbcinst.ini may switch its logs on for
// every program (Debian's does), and a later key of the connection string wins over it.
constexpr std::string_view kPostgreSqlLoggingOff = "CommLog=0;Debug=0";

// SQLite has no dynamic SQL, so a call of the function shows its name in the text.
constexpr std::string_view kLoadExtension = "load_extension";

// The MariaDB client library sends the database server any file of the server's machine that
// a LOAD DATA LOCAL INFILE or LOAD XML LOCAL INFILE statement names, and Connector/ODBC has no
// key or option bit that switches this off. The statement cannot be hidden in dynamic SQL (the
// driver sends PREPARE and EXECUTE IMMEDIATE as prepared statements, in which the database
// server refuses LOAD) nor in a stored routine (the client library then sends no file), so its
// words show in the text, with only blanks and comments between LOCAL and INFILE.
constexpr std::string_view kLocal = "LOCAL";
constexpr std::string_view kInfile = "INFILE";

// Letters, digits, "_" and "$" make up a word ("local_infile" is one word to the server).
bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// How many of the characters at the start of `text` come before the next word, skipping
// comments as the MariaDB server reads them and every character that is not part of a word.
// A versioned comment ("/*!50700 ...*/", "/*M!100000 ...*/") is code to the server: only its
// markers and version are skipped. Skipping more than the server would is harmless here, as
// anything the server reads between LOCAL and INFILE makes the statement invalid; skipping less
// would let a comment hide INFILE, so "--" and "#" always end the line here.
// Every character looked at is taken from `budget`; nullopt when it runs out.
std::optional<std::size_t> LengthBeforeNextWord(std::string_view text, std::size_t& budget) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t from = at;
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("/*!") || rest.starts_with("/*M!") || rest.starts_with("/*m!")) {
      at += rest[2] == '!' ? 3 : 4;
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    } else if (rest.starts_with("/*")) {
      const std::size_t end = rest.find("*/", 2);
      at = end == std::string_view::npos ? text.size() : at + end + 2;
    } else if (rest.starts_with("#") || rest.starts_with("--")) {
      const std::size_t end = rest.find('\n');
      at = end == std::string_view::npos ? text.size() : at + end + 1;
    } else if (!IsWordCharacter(rest[0])) {
      ++at;
    } else {
      break;
    }
    if (at - from > budget) return std::nullopt;
    budget -= at - from;
  }
  return at;
}

// Each LOCAL starts its own skip, so a text of many LOCALs before one far comment end would
// take time quadratic in its length; the skips together may look at this many characters per
// character of the text, more than any real statement needs.
constexpr std::size_t kLocalInfileScanBudgetPerCharacter = 8;

enum class LocalInfileScan { kAbsent, kPresent, kTooInvolved };

// Whether the words LOCAL and INFILE follow each other in `sql`, in any letter case, with
// blanks, comments or other characters that are no part of a word between them. Inside a
// string or an identifier they count too: refusing such a rare text is safer than a second
// reading of MariaDB's quoting rules, which a client can change with sql_mode.
LocalInfileScan ScanForLocalInfile(std::string_view sql) {
  std::size_t budget = kLocalInfileScanBudgetPerCharacter * sql.size();
  for (std::size_t at = 0; at + kLocal.size() <= sql.size(); ++at) {
    if (!SameKeyword(sql.substr(at, kLocal.size()), kLocal)) continue;
    const std::string_view rest = sql.substr(at + kLocal.size());
    const std::optional<std::size_t> separator = LengthBeforeNextWord(rest, budget);
    if (!separator) return LocalInfileScan::kTooInvolved;
    if (*separator > 0 && SameKeyword(rest.substr(*separator, kInfile.size()), kInfile)) {
      return LocalInfileScan::kPresent;
    }
  }
  return LocalInfileScan::kAbsent;
}

std::string Refused(std::string_view what) {
  return std::string("Connection refused: ").append(what);
}

std::string KeyRefused(std::string_view key, std::string_view reason) {
  return Refused(std::string("key ").append(key).append(" ").append(reason));
}

// The entries of a ";"-separated settings list, without blanks and empty entries.
std::vector<std::string_view> ListEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t end = std::min(list.find(';', at), list.size());
    const std::string_view entry = TrimBlanks(list.substr(at, end - at));
    if (!entry.empty()) entries.push_back(entry);
    at = end + 1;
  }
  return entries;
}

bool Listed(const std::vector<std::string_view>& entries, std::string_view name) {
  for (std::string_view entry : entries) {
    if (SameKeyword(entry, name)) return true;
  }
  return false;
}

// Why one pair is refused by itself, or nullopt.
std::optional<std::string> AttributeRefusal(const ConnectionAttribute& attribute,
                                            const std::vector<std::string_view>& denied) {
  const bool driver = SameKeyword(attribute.key, "DRIVER");
  if ((driver || SameKeyword(attribute.key, "SETUP")) &&
      attribute.value.find('/') != std::string::npos) {
    return KeyRefused(driver ? "DRIVER" : "SETUP",
                      "names a library by its path; only drivers registered by name in "
                      "odbcinst.ini may be used");
  }
  if ((driver || SameKeyword(attribute.key, "DSN")) &&
      attribute.value.size() > kMaxDriverNameLength) {
    return KeyRefused(driver ? "DRIVER" : "DSN", "is longer than 255 characters");
  }
  for (const RefusedKey& refused : kRefusedKeys) {
    if (SameKeyword(attribute.key, refused.key)) return KeyRefused(refused.key, refused.reason);
  }
  for (std::string_view options_key : kOptionsKeys) {
    if (SameKeyword(attribute.key, options_key) && !OptionsAllowed(attribute.value)) {
      return KeyRefused(options_key, kOptionsReason);
    }
  }
  for (std::string_view entry : denied) {
    if (SameKeyword(attribute.key, entry)) {
      return KeyRefused(entry, "is refused by the setting ConnectionString.Deny");
    }
  }
  return std::nullopt;
}

// The one value of `key` among `attributes` (empty when absent), or a refusal when the key
// is given more than once: drivers differ in which of two they take.
std::optional<std::string> SingleValue(const std::vector<ConnectionAttribute>& attributes,
                                       std::string_view key, std::string& value) {
  bool seen = false;
  for (const ConnectionAttribute& attribute : attributes) {
    if (!SameKeyword(attribute.key, key)) continue;
    if (seen) return KeyRefused(key, "is given more than once");
    seen = true;
    value = attribute.value;
  }
  return std::nullopt;
}

// The families of the driver named by DRIVER and of the one behind DSN: a string may name
// both, and the policy holds for either that the driver manager takes.
struct Families {
  bool sqlite = false;
  bool postgresql = false;
  bool mariadb = false;
  std::string first_library;  // the driver's library the string resolves to first
};

Families FamiliesOf(const std::vector<ConnectionAttribute>& attributes,
                    const platform::DriverCatalog& catalog) {
  Families families;
  for (const std::string& library : platform::DriverLibraries(attributes, catalog)) {
    if (families.first_library.empty()) families.first_library = library;
    const DriverFamily family = FamilyOfLibrary(library);
    families.sqlite = families.sqlite || family == DriverFamily::kSqlite;
    families.postgresql = families.postgresql || family == DriverFamily::kPostgreSql;
    families.mariadb = families.mariadb || family == DriverFamily::kMariaDb;
  }
  return families;
}

std::optional<std::string> Check(std::string_view text, std::string_view sql,
                                 const PolicySettings& settings,
                                 const platform::DriverCatalog& catalog, Families& families) {
  const std::optional<std::vector<ConnectionAttribute>> attributes = ParseConnectionString(text);
  if (!attributes) return Refused("the connection string does not parse as key=value pairs");
  const std::vector<std::string_view> denied = ListEntries(settings.connection_string_deny);
  // Both readings: the driver manager's, and that of drivers which split at every ";".
  for (const std::vector<ConnectionAttribute>& reading :
       {*attributes, SplitAtEverySemicolon(text)}) {
    for (const ConnectionAttribute& attribute : reading) {
      if (std::optional<std::string> refusal = AttributeRefusal(attribute, denied)) return refusal;
    }
  }

  std::string driver;
  std::string data_source;
  if (auto refusal = SingleValue(*attributes, "DRIVER", driver)) return refusal;
  if (auto refusal = SingleValue(*attributes, "DSN", data_source)) return refusal;
  if (driver.empty() && data_source.empty()) {
    return Refused("the connection string names no DRIVER and no DSN");
  }
  const std::vector<std::string_view> allowed = ListEntries(settings.drivers_allow);
  const bool any = Listed(allowed, "*");
  if (!driver.empty()) {
    if (!catalog.DriverLibrary(driver)) {
      return KeyRefused("DRIVER", "names no driver registered in odbcinst.ini");
    }
    if (!any && !Listed(allowed, driver)) {
      return KeyRefused("DRIVER", "names a driver outside the setting Drivers.Allow");
    }
  }
  if (!data_source.empty() && !any && !Listed(allowed, data_source)) {
    return KeyRefused("DSN", "names a data source outside the setting Drivers.Allow");
  }

  families = FamiliesOf(*attributes, catalog);
  if (families.sqlite) {
    for (std::size_t at = 0; at + kLoadExtension.size() <= sql.size(); ++at) {
      if (SameKeyword(sql.substr(at, kLoadExtension.size()), kLoadExtension)) {
        return std::string(
            "SQL refused: the function load_extension loads libraries into the server and is "
            "not allowed with the SQLite driver");
      }
    }
  }
  if (families.mariadb) {
    switch (ScanForLocalInfile(sql)) {
      case LocalInfileScan::kAbsent:
        break;
      case LocalInfileScan::kPresent:
        return std::string(
            "SQL refused: LOCAL INFILE makes the driver send a file of the server's machine to "
            "the database and is not allowed with the MariaDB driver");
      case LocalInfileScan::kTooInvolved:
        return std::string(
            "SQL refused: its many LOCAL words and comments are too involved to check for LOCAL "
            "INFILE, which is not allowed with the MariaDB driver");
    }
  }
  return std::nullopt;
}

}  // namespace

PolicyDecision ApplyConnectionPolicy(std::string_view connection_string, std::string_view sql,
                                     const PolicySettings& settings,
                                     const platform::DriverCatalog& catalog) {
  // The executor hands the texts on up to their first NUL; the policy judges the same text.
  const std::string_view text = connection_string.substr(0, connection_string.find('\0'));
  sql = sql.substr(0, sql.find('\0'));
  PolicyDecision decision;
  Families families;
  if (std::optional<std::string> refusal = Check(text, sql, settings, catalog, families)) {
    decision.refusal = std::move(*refusal);
    return decision;
  }
  decision.connection_string = text;
  decision.driver_library = std::move(families.first_library);
  if (families.postgresql) {
    const std::string_view written = TrimBlanks(text);
    if (!written.empty() && written.back() != ';') decision.connection_string.push_back(';');
    decision.connection_string.append(kPostgreSqlLoggingOff);
  }
  return decision;
}

}  // namespace tessaly::server::policy
