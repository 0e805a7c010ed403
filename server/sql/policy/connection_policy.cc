#include "server/sql/policy/connection_policy.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "platform/odbc/odbc_driver.h"

namespace tessaly::server::policy {
namespace {

// A driver family: the libraries that belong to it, the keys a client may set for it, the
// pairs the server adds to what the client set, and the words its SQL may not hold.
struct ForbiddenWord {
  std::string_view word;
  std::string_view reason;
  // Only where the word begins a word: at the start of the SQL or after a character other
  // than an ASCII letter, digit, "_" or "$". Otherwise anywhere, inside words too.
  bool at_word_start = false;
};

struct AddedPair {
  std::string_view key;
  std::string_view value;
};

struct DriverFamily {
  std::string_view name;
  std::span<const std::string_view> libraries;
  std::span<const std::string_view> keys;
  std::span<const AddedPair> added;
  std::span<const ForbiddenWord> forbidden_words;
};

// The SQLite driver. Its keys choose the database file, the lock time-out and how values are
// typed. Left out: LoadExt (loads extension libraries), Tracefile (writes a trace file),
// JournalMode and SyncPragma (pasted into a PRAGMA statement that the driver runs, so SQL of
// the client's choosing would run unchecked), and NoCreat, which the server sets itself.
constexpr std::string_view kSqliteLibraries[] = {"libsqlite3odbc.so", "libsqliteodbc.so"};
constexpr std::string_view kSqliteKeys[] = {
    "DRIVER",  "DSN",        "Database",  "UID",     "PWD",       "Timeout", "NoTXN",
    "StepAPI", "ShortNames", "LongNames", "NoWCHAR", "FKSupport", "BigInt",  "JDConv"};
// A database is a file the client names by its path: the driver would create a missing one,
// and ATTACH another, anywhere the server user may write (a file of the server's machine that
// another program then reads, such as ~/.ssh/authorized_keys). With NoCreat the driver opens
// only a database that exists, and ATTACH inherits that; VACUUM INTO creates its file anyway,
// so the word VACUUM is refused in the SQL.
constexpr AddedPair kSqliteAdded[] = {{"NoCreat", "1"}};
// SQLite has no dynamic SQL, so a call of a function shows its name in the text, and neither
// function runs from a view or trigger; the driver offers no key that switches them off. The
// library is built with the two-argument fts3_tokenizer, which installs a tokenizer from a
// pointer the SQL gives (the next fts3 table calls through it); its one-argument form tells
// an address in the server. Four pragmas set the library's state for every connection of the
// process, not the client's alone: a lowered hard_heap_limit (it is never raised again) fails
// the SQLite requests of every client, and temp_store_directory, which SQLite warns is not
// safe to change while other threads use the library, moves every client's temporary files.
constexpr std::string_view kProcessWide =
    "changes the SQLite library's state for every connection of the server";
constexpr ForbiddenWord kSqliteWords[] = {
    {"load_extension", "loads a library into the server with the SQLite driver"},
    {"fts3_tokenizer", "makes the SQLite driver call code at an address the SQL gives"},
    {"hard_heap_limit", kProcessWide},
    {"soft_heap_limit", kProcessWide},
    {"temp_store_directory", kProcessWide},
    {"data_store_directory", kProcessWide},
    {"VACUUM", "writes a new file of the server's machine (VACUUM INTO) with the SQLite driver",
     true}};

// psqlODBC. Its keys choose the server, port, database, user, password, TLS, keep-alive
// times, and how values are typed and fetched. Left out: Debug, CommLog and their short forms B2
// and B3, Logdir (logs, passwords included, written on the server), ConnSettings and its short form
// A6 (SQL run at connect, unchecked), pqopt (options of the PostgreSQL client library, which reads
// certificate and key files and can load cryptographic engines), and the certificate paths of that
// library.
constexpr std::string_view kPostgreSqlLibraries[] = {"psqlodbcw.so", "psqlodbca.so"};
constexpr std::string_view kPostgreSqlKeys[] = {"DRIVER",
                                                "DSN",
                                                "Server",
                                                "Servername",
                                                "Port",
                                                "Database",
                                                "UID",
                                                "Username",
                                                "PWD",
                                                "Password",
                                                "SSLmode",
                                                "ReadOnly",
                                                "KeepaliveTime",
                                                "KeepaliveInterval",
                                                "BoolsAsChar",
                                                "TextAsLongVarchar",
                                                "UnknownsAsLongVarchar",
                                                "MaxVarcharSize",
                                                "MaxLongVarcharSize",
                                                "ByteaAsLongVarBinary",
                                                "UseDeclareFetch",
                                                "Fetch",
                                                "UseServerSidePrepare"};
// odbcinst.ini may switch psqlODBC's logs on for every program (Debian's does), and a later
// key of the connection string wins over it. The PostgreSQL client library reads the server
// user's password file (~/.pgpass) when the string sets no password, and presents the server
// user's client certificate and key (~/.postgresql) to whatever server the client names: the
// server user's credentials, not the client's. They are pointed at a path that cannot exist
// (below a file), which the library takes for no file.
constexpr AddedPair kPostgreSqlAdded[] = {
    {"CommLog", "0"},
    {"Debug", "0"},
    {"pqopt", "passfile=/dev/null/none sslcert=/dev/null/none sslkey=/dev/null/none"}};

// MariaDB Connector/ODBC. Its keys choose the server, port, database, user, password,
// character set, time-outs, TLS without files, and OPTION bits of a safe mask. Left out:
// INITSTMT (SQL run at connect, unchecked), PLUGIN_DIR (loads client plugins from a folder),
// USE_MYCNF (reads the server user's option files, which may hold that user's passwords),
// TRACE, SOCKET (a socket of the server's machine), SSLKEY, SSLCERT, SSLCA, SSLCAPATH,
// SSLCRL, SSLCRLPATH, SERVERKEY and TLSKEYPWD (files of the server's machine, which the
// driver may send to a database server of the client's choosing).
constexpr std::string_view kMariaDbLibraries[] = {"libmaodbc.so"};
constexpr std::string_view kMariaDbKeys[] = {
    "DRIVER",  "DSN",      "SERVER",    "PORT",         "DATABASE",     "UID",           "USER",
    "PWD",     "PASSWORD", "CHARSET",   "CONN_TIMEOUT", "READ_TIMEOUT", "WRITE_TIMEOUT", "OPTION",
    "OPTIONS", "FORCETLS", "SSLVERIFY", "TLSVERSION",   "TLSPEERFP",    "SSLCIPHER"};
// The client library sends the database server any file of the server's machine that LOAD
// DATA LOCAL INFILE or LOAD XML LOCAL INFILE names, and neither it nor the driver has a key
// or option bit that switches this off. Every form of the statement holds the word, and no
// comment, string or quoting rule can hide it from a scan of the whole text.
// A database server may also ask for a file in answer to any statement, and the client
// library sends it for a statement whose text begins with the letters "load" (LOAD INDEX, a
// bare LOAD): a server of the client's choosing reads any file that way. Which part of the
// SQL the driver sends as a statement of its own (after a ";", a comment, blanks) is the
// driver's reading, so every word that begins with them refuses the request.
constexpr ForbiddenWord kMariaDbWords[] = {
    {"INFILE", "makes the MariaDB driver send a file of the server's machine to the database"},
    {"LOAD",
     "at the start of a statement makes the MariaDB driver send any file of the server's "
     "machine that the database server asks for",
     true}};

// Connector/ODBC takes a bit mask of options under OPTION or OPTIONS. Refused bits: 4 writes
// a trace of every call to maodbc.log in the home folder; 8192 (named pipes) reaches a local
// pipe or socket; 65536 (like USE_MYCNF) reads the server user's option files; 524288 writes
// a log of every query. The mask is a 32-bit number.
constexpr std::uint64_t kMariaDbRefusedOptionBits = 4 | 8192 | 65536 | 524288;
constexpr std::uint64_t kMariaDbOptionMask = 0xFFFFFFFFu & ~kMariaDbRefusedOptionBits;
constexpr std::size_t kMaxOptionDigits = 10;

constexpr std::string_view kOtherKeys[] = {"DRIVER",   "DSN",    "UID", "PWD",
                                           "DATABASE", "SERVER", "PORT"};

constexpr DriverFamily kSqlite{"SQLite", kSqliteLibraries, kSqliteKeys, kSqliteAdded, kSqliteWords};
constexpr DriverFamily kPostgreSql{
    "psqlODBC", kPostgreSqlLibraries, kPostgreSqlKeys, kPostgreSqlAdded, {}};
constexpr DriverFamily kMariaDb{"MariaDB", kMariaDbLibraries, kMariaDbKeys, {}, kMariaDbWords};
constexpr DriverFamily kOther{"other", {}, kOtherKeys, {}, {}};

const DriverFamily& FamilyOf(std::string_view library) {
  library = platform::LibraryFileName(library);
  for (const DriverFamily* family : {&kSqlite, &kPostgreSql, &kMariaDb}) {
    if (std::ranges::find(family->libraries, library) != family->libraries.end()) return *family;
  }
  return kOther;
}

constexpr std::string_view kHiddenKeyReason =
    "a braced value holds \";\" and then text that a driver reading at every \";\" would take "
    "for a key it may not be given";

std::string Refused(std::string_view what) {
  return std::string("Connection refused: ").append(what);
}

std::string KeyRefused(std::string_view key, std::string_view reason) {
  return Refused(std::string("key ").append(key).append(" ").append(reason));
}

template <typename Entries>
bool Listed(const Entries& entries, std::string_view name) {
  return std::ranges::any_of(entries,
                             [name](std::string_view entry) { return SameKey(entry, name); });
}

// The keys a client may set for one request, and those refused whatever the tables say.
class KeyRules {
 public:
  KeyRules(const DriverFamily& family, std::string_view library, const PolicySettings& settings)
      : family_(family), library_(library), denied_(settings.connection_string_deny) {
    for (std::string_view entry : settings.connection_string_allow_keys) {
      const std::size_t colon = entry.rfind(':');
      if (colon == std::string_view::npos) continue;
      if (TrimBlanks(entry.substr(0, colon)) == library_) {
        widened_.push_back(TrimBlanks(entry.substr(colon + 1)));
      }
    }
  }

  // Why `key` may not be set, or nullopt.
  std::optional<std::string> Refusal(std::string_view key) const {
    if (Listed(denied_, key))
      return KeyRefused(key, "is refused by the setting ConnectionString.Deny");
    const bool in_table = std::ranges::any_of(
        family_.keys, [key](std::string_view allowed) { return SameKey(allowed, key); });
    if (in_table || Listed(widened_, key)) return std::nullopt;
    return KeyRefused(key, std::string("is not one a client may set for the driver ")
                               .append(library_)
                               .append(" (see ConnectionString.AllowKeys)"));
  }

 private:
  const DriverFamily& family_;
  std::string_view library_;
  std::span<const std::string> denied_;
  std::vector<std::string_view> widened_;
};

// psqlODBC's keys for the host. The PostgreSQL client library takes a host that begins with
// "/" or "@" for a unix socket of the server's machine, and an empty host (or one left out,
// or an empty entry of a list) for its default socket: there the database may trust the
// server's own local user, whose login the client would borrow. A host is therefore one name
// or address: letters, digits, ".", "-", "_" and ":" (IPv6).
bool IsPostgreSqlHostKey(std::string_view key) {
  return SameKey(key, "Server") || SameKey(key, "Servername");
}

bool IsHostCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_' || c == ':';
}

// Why one admitted key's value may not be passed on, or nullopt.
std::optional<std::string> ValueRefusal(const DriverFamily& family, const ConnectionPair& pair) {
  const bool name = SameKey(pair.key, "DRIVER") || SameKey(pair.key, "DSN");
  if (name && pair.value.size() > kMaxDriverNameLength) {
    return KeyRefused(pair.key, "is longer than 255 characters");
  }
  if (!name && pair.value.size() > kMaxValueLength) {
    return KeyRefused(pair.key, "has a value longer than 8192 characters");
  }
  if (&family == &kPostgreSql && IsPostgreSqlHostKey(pair.key) &&
      (pair.value.empty() || !std::ranges::all_of(pair.value, IsHostCharacter))) {
    return KeyRefused(pair.key,
                      "is not a host name or address (letters, digits, \".\", \"-\", \"_\", "
                      "\":\"); a unix socket of the server's machine may not be named");
  }
  if (&family == &kMariaDb && (SameKey(pair.key, "OPTION") || SameKey(pair.key, "OPTIONS"))) {
    // Anything but plain decimal digits is refused rather than guessed at: the driver might
    // read other forms of a number differently.
    const bool digits =
        !pair.value.empty() && pair.value.size() <= kMaxOptionDigits &&
        std::ranges::all_of(pair.value, [](char c) { return c >= '0' && c <= '9'; });
    std::uint64_t mask = 0;
    for (char c : digits ? std::string_view(pair.value) : std::string_view()) {
      mask = mask * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (!digits || (mask & ~kMariaDbOptionMask) != 0) {
      return KeyRefused(pair.key,
                        "sets a bit outside the safe mask (4 trace file, 8192 named pipe, "
                        "65536 option files, 524288 query log, or above 32 bits) or is not a "
                        "plain decimal number");
    }
  }
  return std::nullopt;
}

// The one pair of `key` in `pairs`, or null. Keys are already known to be unique.
const ConnectionPair* Find(const std::vector<ConnectionPair>& pairs, std::string_view key) {
  const auto found = std::ranges::find_if(
      pairs, [key](const ConnectionPair& pair) { return SameKey(pair.key, key); });
  return found == pairs.end() ? nullptr : &*found;
}

std::optional<std::string> RepeatedKey(const std::vector<std::string_view>& keys) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) {
      if (SameKey(keys[i], keys[j])) return std::string(keys[i]);
    }
  }
  return std::nullopt;
}

// The driver library of the one DRIVER or DSN of `pairs`, or the refusal.
std::optional<std::string> ResolveDriver(const std::vector<ConnectionPair>& pairs,
                                         const PolicySettings& settings,
                                         const platform::DriverCatalog& catalog,
                                         std::string& library) {
  const ConnectionPair* driver = Find(pairs, "DRIVER");
  const ConnectionPair* source = Find(pairs, "DSN");
  if (driver == nullptr && source == nullptr) {
    return Refused("the connection string names no DRIVER and no DSN");
  }
  if (driver != nullptr && source != nullptr) {
    return Refused("the connection string names both a DRIVER and a DSN; give one of them");
  }
  const ConnectionPair& named = driver != nullptr ? *driver : *source;
  // The driver manager takes an empty DSN for the data source "DEFAULT", and the catalog's
  // look-up of an empty name answers with the first section it has.
  if (named.value.empty()) return KeyRefused(named.key, "is empty");
  if (named.value.size() > kMaxDriverNameLength) {
    return KeyRefused(named.key, "is longer than 255 characters");
  }
  std::optional<std::string> registered;
  if (driver != nullptr) {
    if (driver->value.find('/') != std::string::npos) {
      return KeyRefused("DRIVER",
                        "names a library by its path; only drivers registered by name in "
                        "odbcinst.ini may be used");
    }
    registered = catalog.DriverLibrary(driver->value);
    if (!registered) return KeyRefused("DRIVER", "names no driver registered in odbcinst.ini");
  } else {
    const std::optional<std::string> source_driver = catalog.DataSourceDriver(source->value);
    if (!source_driver) return KeyRefused("DSN", "names no data source defined in odbc.ini");
    // odbc.ini gives the driver by its name in odbcinst.ini or as the library's path.
    registered = source_driver->find('/') != std::string::npos
                     ? source_driver
                     : catalog.DriverLibrary(*source_driver);
    if (!registered) {
      return KeyRefused("DSN",
                        "names a data source whose driver is not registered in odbcinst.ini");
    }
  }
  const std::span<const std::string> allowed = settings.drivers_allow;
  if (!Listed(allowed, "*") && !Listed(allowed, named.value)) {
    return KeyRefused(named.key, driver != nullptr
                                     ? "names a driver outside the setting Drivers.Allow"
                                     : "names a data source outside the setting Drivers.Allow");
  }
  library = platform::LibraryFileName(*registered);
  return std::nullopt;
}

bool IsWordCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$';
}

// The first forbidden word of `family` that occurs in `sql` in any letter case, anywhere or,
// for a word so marked, wherever it begins a word.
const ForbiddenWord* ForbiddenWordIn(const DriverFamily& family, std::string_view sql) {
  for (const ForbiddenWord& forbidden : family.forbidden_words) {
    for (std::size_t at = 0; at + forbidden.word.size() <= sql.size(); ++at) {
      if (forbidden.at_word_start && at > 0 && IsWordCharacter(sql[at - 1])) continue;
      if (SameKey(sql.substr(at, forbidden.word.size()), forbidden.word)) return &forbidden;
    }
  }
  return nullptr;
}

// The pairs of `text`, or the refusal: a text outside the grammar, or a key given twice (the
// driver manager takes the last DRIVER, the first DSN, and drivers differ).
std::optional<std::string> ReadPairs(std::string_view text, std::vector<ConnectionPair>& pairs) {
  if (text.size() > kMaxConnectionStringLength) {
    return Refused("the connection string is longer than 16384 characters");
  }
  ParsedConnectionString parsed = ParseConnectionString(text);
  if (parsed.fault) return Refused("the connection string " + parsed.fault->reason);
  std::vector<std::string_view> keys;
  for (const ConnectionPair& pair : parsed.pairs) keys.push_back(pair.key);
  if (std::optional<std::string> key = RepeatedKey(keys)) {
    return KeyRefused(*key, "is given more than once");
  }
  pairs = std::move(parsed.pairs);
  return std::nullopt;
}

std::optional<std::string> Check(std::string_view text, std::string_view sql,
                                 const PolicySettings& settings,
                                 const platform::DriverCatalog& catalog, PolicyDecision& decision) {
  ParsedConnectionString parsed;
  if (auto refusal = ReadPairs(text, parsed.pairs)) return refusal;

  std::string library;
  if (auto refusal = ResolveDriver(parsed.pairs, settings, catalog, library)) return refusal;
  const DriverFamily& family = FamilyOf(library);
  const KeyRules rules(family, library, settings);
  for (const ConnectionPair& pair : parsed.pairs) {
    if (auto refusal = rules.Refusal(pair.key)) return refusal;
    if (auto refusal = ValueRefusal(family, pair)) return refusal;
  }

  // A driver that splits at every ";" reads keys out of braced values; what it could find
  // must pass the same rules, and none of it may repeat a key or name a second driver or
  // data source. The text found is part of a value, so the refusal does not show it.
  const std::vector<std::string> split_keys =
      KeysSplitAtEverySemicolon(BuildConnectionString(parsed.pairs));
  std::size_t names = 0;
  for (const std::string& key : split_keys) {
    if (rules.Refusal(key)) return Refused(kHiddenKeyReason);
    if (SameKey(key, "DRIVER") || SameKey(key, "DSN")) ++names;
  }
  if (names != 1 ||
      RepeatedKey(std::vector<std::string_view>(split_keys.begin(), split_keys.end()))) {
    return Refused(kHiddenKeyReason);
  }
  // A data source names its host in odbc.ini, the operator's choice; a DRIVER string must.
  if (&family == &kPostgreSql && Find(parsed.pairs, "DRIVER") != nullptr &&
      std::ranges::none_of(
          parsed.pairs, [](const ConnectionPair& pair) { return IsPostgreSqlHostKey(pair.key); })) {
    return Refused(
        "the connection string names no Server: the psqlODBC driver would reach the database "
        "through a unix socket of the server's machine");
  }

  if (const ForbiddenWord* forbidden = ForbiddenWordIn(family, sql)) {
    return std::string("SQL refused: it holds the word ")
        .append(forbidden->word)
        .append(", which ")
        .append(forbidden->reason);
  }

  decision.pairs = std::move(parsed.pairs);
  for (const AddedPair& added : family.added) {
    decision.pairs.push_back({std::string(added.key), std::string(added.value)});
  }
  decision.connection_string = BuildConnectionString(decision.pairs);
  if (decision.connection_string.size() > kMaxConnectionStringLength) {
    return Refused("the connection string is longer than 16384 characters once rebuilt");
  }
  decision.driver_library = std::move(library);
  return std::nullopt;
}

}  // namespace

std::string ResolveDriverLibrary(std::string_view connection_string,
                                 const platform::DriverCatalog& catalog) {
  std::vector<ConnectionPair> pairs;
  std::string library;
  if (ReadPairs(connection_string, pairs) ||
      ResolveDriver(pairs, PolicySettings{}, catalog, library)) {
    return {};
  }
  return library;
}

std::vector<std::string_view> AllowedKeysOf(std::string_view library) {
  const DriverFamily& family = FamilyOf(library);
  return {family.keys.begin(), family.keys.end()};
}

PolicyDecision ApplyConnectionPolicy(std::string_view connection_string, std::string_view sql,
                                     const PolicySettings& settings,
                                     const platform::DriverCatalog& catalog) {
  // The executor hands the SQL on up to its first NUL; the policy judges the same text. A
  // NUL in the connection string is a control character like any other.
  sql = sql.substr(0, sql.find('\0'));
  PolicyDecision decision;
  if (std::optional<std::string> refusal =
          Check(connection_string, sql, settings, catalog, decision)) {
    PolicyDecision refused;
    refused.refusal = std::move(*refusal);
    return refused;
  }
  return decision;
}

}  // namespace tessaly::server::policy
