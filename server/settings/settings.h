#pragma once

// The server's settings: string values under HKEY_LOCAL_MACHINE\SOFTWARE\Tessaly, each with
// a default that applies while the value is missing or unreadable. The server only reads
// them; an administrator writes them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/registry_store.h"
#include "platform/sync/mutex.h"
#include "protocol/default_port.h"

namespace tessaly {

// Where the settings live, and the buffer each value is read with: data longer than it make
// the value unreadable, so it takes its default.
inline constexpr std::string_view kSettingsKeyPath = "SOFTWARE\\Tessaly";
inline constexpr std::size_t kSettingsValueBufferBytes = 256;

inline constexpr std::int32_t kDefaultSQLTimeoutSeconds = 15;
inline constexpr std::int32_t kDefaultSocketTimeoutSeconds = 30;
inline constexpr std::string_view kDefaultIPAllow = "*;";  // "*" with its closing ";"
inline constexpr std::uint8_t kDefaultUseCDATA = 0;
inline constexpr std::int16_t kDefaultUseMSDTD = 2;
inline constexpr std::uint32_t kDefaultMaxThreadCount = 5;
inline constexpr std::uint32_t kDefaultThreadIdleSeconds = 30;
inline constexpr std::int32_t kDefaultListenerPort = protocol::kDefaultPort;
inline constexpr std::string_view kDefaultListenerAddress = "0.0.0.0";
inline constexpr std::string_view kDefaultDriversAllow = "*";
inline constexpr std::uint32_t kDefaultPoolMaxIdle = 64;
// The connection policy's lists are read with a larger buffer than the other values, so that
// a long list of an operator is not mistaken for an unreadable one (which would take the
// default and so admit everything).
inline constexpr std::size_t kPolicyListBufferBytes = 64 * 1024;
// File paths are read with a buffer of the system's longest path.
inline constexpr std::size_t kPathBufferBytes = 4096;
inline constexpr std::string_view kDefaultTLSAllowSubjects = "*";

// One version of the server's settings, as one load of the registry made it. The server
// works with versions that never change once published (PublishedSettings): a reload makes a
// new one, and a connection keeps the one it started with to its end. Its fields carry the
// names of the registry values; lists the server uses entry by entry are kept parsed.
struct Settings {
  // Threshold of event reporting. 0 at start; a reload without the value keeps the last one.
  std::int32_t DebugLevel = 0;
  // Seconds: connection and command time-out of the database connection.
  std::int32_t SQLTimeout = kDefaultSQLTimeoutSeconds;
  // Seconds the request handler waits for the next data from the client.
  std::int32_t SocketTimeout = kDefaultSocketTimeoutSeconds;
  // Not 0: string values are rendered as CDATA sections. The low byte of the number.
  std::uint8_t UseCDATA = kDefaultUseCDATA;
  // 1: the database's persisted XML as is; 2: converted; other: the server's own writer.
  // The low 16 bits of the number.
  std::int16_t UseMSDTD = kDefaultUseMSDTD;
  // Bytes a result document may have; a larger result is answered with a failure document,
  // found out while the rows are read and the document is written. 0 (the default) sets no
  // limit; the number is taken unsigned, so "-1" sets none either.
  std::uint64_t MaxResultBytes = 0;
  // The connection policy ("Drivers.Allow", "ConnectionString.AllowKeys",
  // "ConnectionString.Deny"): driver and data source names a request may use ("*": every
  // registered one), further keys a client may set for a driver library ("library:key"
  // entries), and keys refused; read as lists (SplitSettingsList).
  std::vector<std::string> DriversAllow{std::string(kDefaultDriversAllow)};
  std::vector<std::string> ConnectionStringAllowKeys;
  std::vector<std::string> ConnectionStringDeny;
  // The connection pool: seconds an idle connection is kept ("PoolIdleSeconds", 0: no pool),
  // idle connections kept in all ("PoolMaxIdle"), and the driver libraries whose connections
  // are pooled ("PoolDrivers": file names separated by ";", each kept without its surrounding
  // blanks, empty entries left out; none: those with a known reset).
  std::int32_t PoolIdleSeconds = 0;
  std::uint32_t PoolMaxIdle = kDefaultPoolMaxIdle;
  std::vector<std::string> PoolDrivers;
  // The names a client certificate must carry on the TLS port ("TLS.AllowSubjects"): subject
  // common names, DNS names or e-mail addresses of its alternative names, read as a list
  // (SplitSettingsList); "*" admits every certificate that chains to TLS.ClientCAFile.
  std::vector<std::string> TLSAllowSubjects{std::string(kDefaultTLSAllowSubjects)};

  // Address lists of the client filter ("IP.Allow", "IP.Deny"), entries separated by ";".
  // After a load a list is either empty or ends with ";".
  std::string IPAllow{kDefaultIPAllow};
  std::string IPDeny;
  // The load balancers whose connections begin with a PROXY header that names the real client
  // ("ProxyProtocol.From": addresses as in IP.Allow, "*" parts allowed, separated by ";"). The
  // address filter and MaxConnectionsPerAddress then judge the client the header names. Empty
  // (the default): no balancer is trusted, and a connection that begins with a header is
  // refused.
  std::string ProxyProtocolFrom;
  // Limit on connections served at once; the listener compares it as an unsigned number,
  // so "-1" in the registry means no limit.
  std::uint32_t MaxThreadCount = kDefaultMaxThreadCount;
  // Limit on connections served at once from one client address (0: no limit): a new one is
  // refused while this many from its address are being served.
  std::uint32_t MaxConnectionsPerAddress = 0;
  // Seconds a connection thread whose connection is done stays parked for the next one before
  // it ends.
  std::uint32_t ThreadIdleSeconds = kDefaultThreadIdleSeconds;

  // Whether a load has ever found the settings key (written by LoadSettings only).
  bool read_from_registry = false;
};

// The version of the settings in force, replaced whole: a reader takes the version of the
// moment and keeps it as long as it needs, never seeing part of one and part of another.
//
// Threads: Publish on the thread that reloads (the listener's), Current and debug_level
// from any thread.
enum class SettingsLoad;

class PublishedSettings {
 public:
  // Publishes `initial` (the defaults when omitted).
  explicit PublishedSettings(Settings initial = {});
  PublishedSettings(const PublishedSettings&) = delete;
  PublishedSettings& operator=(const PublishedSettings&) = delete;

  std::shared_ptr<const Settings> Current() const EXCLUDES(mutex_);
  void Publish(Settings settings) EXCLUDES(mutex_);
  // The DebugLevel of the version in force, for the diagnostics filter, which every thread
  // consults at any moment (the listener's start-up before any reload included).
  const std::atomic<std::int32_t>& debug_level() const { return debug_level_; }

 private:
  friend SettingsLoad ReloadSettings(const platform::RegistryStore& store,
                                     PublishedSettings& settings);

  // The registry snapshot the last reload read and what it found, while the version in force
  // is the one that reload left (a Publish forgets it).
  struct ReloadSource {
    std::shared_ptr<const platform::RegistryStore> snapshot;
    SettingsLoad load;
  };
  void Publish(Settings settings, std::optional<ReloadSource> source) EXCLUDES(mutex_);
  std::optional<ReloadSource> LastReload() const EXCLUDES(mutex_);
  void KeepLastReload(ReloadSource source) EXCLUDES(mutex_);

  mutable platform::Mutex mutex_;
  std::shared_ptr<const Settings> current_ GUARDED_BY(mutex_);
  std::optional<ReloadSource> last_reload_ GUARDED_BY(mutex_);
  std::atomic<std::int32_t> debug_level_{0};
};

// The entries of a list setting: the texts between its ";", each without the blanks (spaces,
// tabs) around it, empty ones left out. A version keeps its lists split this way, once per
// load rather than once per use.
std::vector<std::string> SplitSettingsList(std::string_view list);

// What a reload found.
enum class SettingsLoad {
  // The settings key was read: each field has its value, or its default where the value is
  // missing or unreadable.
  kRead,
  // There is no settings key and there never was: each field has its default.
  kDefaults,
  // The settings key cannot be read (the file is missing, empty, not a regular file, too
  // large, not well-formed, or lacks the key) after an earlier load read it: the values of
  // that load are kept, so that an address filter never falls back to admitting everyone.
  kKeptLastGood,
};

// Reloads `settings` from `store`: each field gets the number (or text) of its registry
// value, or its default when the value is missing, too long or unreadable; DebugLevel keeps
// its current value instead. When the settings key cannot be read, the values of the last
// load that read it are kept (kKeptLastGood). Never fails and reports nothing.
SettingsLoad LoadSettings(const platform::RegistryStore& store, Settings& settings);

// LoadSettings from one snapshot of `store` into a new version made from the one in force,
// which is then published whole: the registry file is read once, and a file replaced during
// the reload gives all values of the old version or all of the new one, never some of each.
// When the store hands out the very snapshot the last reload read (so it has not changed) and
// nothing was published since, the version in force is what LoadSettings would make again:
// it stays, and the reload gives what the last one found. The reload at every accepted
// connection.
SettingsLoad ReloadSettings(const platform::RegistryStore& store, PublishedSettings& settings);

// The "ListenerPort" value as a number, 9628 when it cannot be read. The caller uses its low
// 16 bits (70000 listens on 4464).
std::int32_t ReadListenerPort(const platform::RegistryStore& store);

// The "ListenerAddress" value (the local IPv4 address to listen on), "0.0.0.0" when it cannot
// be read. Read at start, like the port.
std::string ReadListenerAddress(const platform::RegistryStore& store);

// The listeners, read at start: the plain one on ListenerPort unless "PlainListener" is 0, and
// a TLS one on "TLS.Port" (0: none) with the server's certificate chain and key files
// ("TLS.CertificateFile", "TLS.KeyFile", PEM) and, when "TLS.ClientCAFile" is set, the
// authorities every client certificate must chain to (a client must then present one).
struct ListenerSettings {
  bool plain_listener = true;
  std::int32_t tls_port = 0;  // its low 16 bits are used
  std::string tls_certificate_file;
  std::string tls_key_file;
  std::string tls_client_ca_file;
};
ListenerSettings ReadListenerSettings(const platform::RegistryStore& store);

// The HTTP endpoint of the metrics and health checks, read at start: "Metrics.Port" (0, the
// default: none; the low 16 bits are used), "Metrics.Address" (the local IPv4 address,
// 127.0.0.1 by default), and "Ready.ConnectionString" (when set, /ready also runs "select 1"
// through it; it may hold a password).
inline constexpr std::string_view kDefaultMetricsAddress = "127.0.0.1";
struct MetricsSettings {
  std::int32_t port = 0;
  std::string address{kDefaultMetricsAddress};
  std::string ready_connection_string;
};
MetricsSettings ReadMetricsSettings(const platform::RegistryStore& store);

// The decimal number at the start of `text`: leading blanks, at most one sign, then digits
// up to the first other character; no digits give 0. The result is the number's low 64 bits
// in two's complement, so converting it to a narrower integer keeps the low bits of the
// exact number ("65537" as int16_t is 1, "256" as uint8_t is 0).
std::int64_t LeadingNumber(std::string_view text);

}  // namespace tessaly
