/*
 * Turns the string values of one registry key into typed settings and keeps the version in force
 * behind a mutex, where readers share it as an immutable object. Values pass through small helpers
 * that substitute a default when the store gives no text. ReloadSettings copies the current
 * version, lets LoadSettings overwrite the copy from a snapshot, then publishes it or, when the
 * old values are kept, records just the snapshot. The listener and metrics readers bypass the
 * published version and read the store on each call.
 */
#include "server/settings/settings.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

// The number at the start of value `name`, or nullopt when it cannot be read.
std::optional<std::int64_t> ReadNumber(const platform::RegistryStore& store,
                                       std::string_view name) {
  std::optional<std::string> text = store.ReadText(
      platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath, name, kSettingsValueBufferBytes);
  // Only absent text gives nullopt. Text without digits still counts as a number, 0, so "abc" for
  // SQLTimeout yields 0 and not the default 15.
  if (!text) return std::nullopt;
  return LeadingNumber(*text);
}

// The number of value `name` reduced to the field's width, or `fallback`.
template <typename T>
T NumberOr(const platform::RegistryStore& store, std::string_view name, T fallback) {
  std::optional<std::int64_t> number = ReadNumber(store, name);
  return number ? static_cast<T>(*number) : fallback;
}

// The text of address list `name` (or `fallback`), with the closing ";" a non-empty list
// must have.
std::string AddressListOr(const platform::RegistryStore& store, std::string_view name,
                          std::string_view fallback) {
  std::string list(store
                       .ReadText(platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath, name,
                                 kSettingsValueBufferBytes)
                       .value_or(std::string(fallback)));
  if (!list.empty() && list.back() != ';') list.push_back(';');
  return list;
}

// The text of value `name` read with a buffer of `buffer_bytes`, or `fallback`.
std::string TextOr(const platform::RegistryStore& store, std::string_view name,
                   std::string_view fallback, std::size_t buffer_bytes) {
  return store.ReadText(platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath, name, buffer_bytes)
      .value_or(std::string(fallback));
}

// The list of value `name`, read with the buffer of the policy's lists, or `fallback`'s.
std::vector<std::string> ListOr(const platform::RegistryStore& store, std::string_view name,
                                std::string_view fallback) {
  // The fallback is split like a stored value, so "*" gives one entry and "" gives an empty
  // vector.
  return SplitSettingsList(TextOr(store, name, fallback, kPolicyListBufferBytes));
}

}  // namespace

// Cuts one entry off the front of `rest` per pass. For " a ; ;b" the entries are " a ", " " and
// "b", and the result is {"a", "b"}.
std::vector<std::string> SplitSettingsList(std::string_view list) {
  std::vector<std::string> entries;
  for (std::string_view rest = list; !rest.empty();) {
    // Without a further ";" find returns npos, and the minimum makes the entry run to the end.
    const std::size_t end = std::min(rest.find(';'), rest.size());
    const std::string_view entry = rest.substr(0, end);
    const std::size_t first = entry.find_first_not_of(" \t");
    if (first != std::string_view::npos) {
      entries.emplace_back(entry.substr(first, entry.find_last_not_of(" \t") - first + 1));
    }
    // Steps over the ";" as well. After the last entry `end` equals the size, so the minimum keeps
    // remove_prefix within the view, beyond which its behaviour is undefined.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return entries;
}

SettingsLoad LoadSettings(const platform::RegistryStore& store, Settings& settings) {
  const bool key_read = store.KeyExists(platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath);
  // Returns before any field is assigned, so the caller's values stay as the earlier load left
  // them.
  if (!key_read && settings.read_from_registry) return SettingsLoad::kKeptLastGood;
  // Once true the flag stays true. ReloadSettings copies it along with the version, which is how a
  // later load knows that there are values to keep.
  settings.read_from_registry = settings.read_from_registry || key_read;
  if (std::optional<std::int64_t> level = ReadNumber(store, "DebugLevel")) {
    settings.DebugLevel = static_cast<std::int32_t>(*level);
  }
  settings.SQLTimeout = NumberOr(store, "SQLTimeout", kDefaultSQLTimeoutSeconds);
  settings.SocketTimeout = NumberOr(store, "SocketTimeout", kDefaultSocketTimeoutSeconds);
  settings.IPAllow = AddressListOr(store, "IP.Allow", kDefaultIPAllow);
  settings.IPDeny = AddressListOr(store, "IP.Deny", "");
  settings.ProxyProtocolFrom = AddressListOr(store, "ProxyProtocol.From", "");
  settings.UseCDATA = NumberOr(store, "UseCDATA", kDefaultUseCDATA);
  settings.UseMSDTD = NumberOr(store, "UseMSDTD", kDefaultUseMSDTD);
  settings.MaxThreadCount = NumberOr(store, "MaxThreadCount", kDefaultMaxThreadCount);
  settings.MaxConnectionsPerAddress = NumberOr(store, "MaxConnectionsPerAddress", std::uint32_t{0});
  settings.ThreadIdleSeconds = NumberOr(store, "ThreadIdleSeconds", kDefaultThreadIdleSeconds);
  // The type of the fallback sets the width of the result. A plain 0 would make it int and cut
  // "5000000000" to 705032704.
  settings.MaxResultBytes = NumberOr(store, "MaxResultBytes", std::uint64_t{0});
  settings.DriversAllow = ListOr(store, "Drivers.Allow", kDefaultDriversAllow);
  settings.ConnectionStringAllowKeys = ListOr(store, "ConnectionString.AllowKeys", "");
  settings.ConnectionStringDeny = ListOr(store, "ConnectionString.Deny", "");
  settings.PoolIdleSeconds = NumberOr(store, "PoolIdleSeconds", std::int32_t{0});
  settings.PoolMaxIdle = NumberOr(store, "PoolMaxIdle", kDefaultPoolMaxIdle);
  settings.PoolDrivers = ListOr(store, "PoolDrivers", "");
  settings.TLSAllowSubjects = ListOr(store, "TLS.AllowSubjects", kDefaultTLSAllowSubjects);
  return key_read ? SettingsLoad::kRead : SettingsLoad::kDefaults;
}

SettingsLoad ReloadSettings(const platform::RegistryStore& store, PublishedSettings& settings) {
  std::shared_ptr<const platform::RegistryStore> snapshot = store.Snapshot();
  // Snapshots are compared by address, not content. The stored shared_ptr keeps the last one
  // alive, so a new snapshot cannot appear at the same address and pass for it.
  if (const std::optional<PublishedSettings::ReloadSource> last = settings.LastReload();
      last && last->snapshot == snapshot) {
    return last->load;
  }
  // Starting from the current version carries over DebugLevel and read_from_registry, which
  // LoadSettings consults or may leave alone.
  Settings next = *settings.Current();
  const SettingsLoad load = LoadSettings(*snapshot, next);
  PublishedSettings::ReloadSource source{std::move(snapshot), load};
  if (load != SettingsLoad::kKeptLastGood) {
    settings.Publish(std::move(next), std::move(source));
  } else {
    // `next` is dropped and the version in force stays. Recording the snapshot lets the next
    // reload return kKeptLastGood without another load while the store hands out the same one.
    settings.KeepLastReload(std::move(source));
  }
  return load;
}

PublishedSettings::PublishedSettings(Settings initial) { Publish(std::move(initial)); }

std::shared_ptr<const Settings> PublishedSettings::Current() const {
  const platform::MutexLock guard(mutex_);
  // The lock covers just the copy of the pointer; a replaced version lives until its last holder
  // lets go.
  return current_;
}

void PublishedSettings::Publish(Settings settings) { Publish(std::move(settings), std::nullopt); }

void PublishedSettings::Publish(Settings settings, std::optional<ReloadSource> source) {
  auto published = std::make_shared<const Settings>(std::move(settings));
  // Read before the move below, which leaves `published` null.
  const std::int32_t level = published->DebugLevel;
  {
    const platform::MutexLock guard(mutex_);
    current_ = std::move(published);
    last_reload_ = std::move(source);
  }
  // Stored after the lock is released, so a reader may briefly see the new version with the old
  // level. Relaxed order is enough because no other data is reached through this number.
  debug_level_.store(level, std::memory_order_relaxed);
}

std::optional<PublishedSettings::ReloadSource> PublishedSettings::LastReload() const {
  const platform::MutexLock guard(mutex_);
  return last_reload_;
}

void PublishedSettings::KeepLastReload(ReloadSource source) {
  const platform::MutexLock guard(mutex_);
  last_reload_ = std::move(source);
}

std::int32_t ReadListenerPort(const platform::RegistryStore& store) {
  return NumberOr(store, "ListenerPort", kDefaultListenerPort);
}

std::string ReadListenerAddress(const platform::RegistryStore& store) {
  return TextOr(store, "ListenerAddress", kDefaultListenerAddress, kSettingsValueBufferBytes);
}

ListenerSettings ReadListenerSettings(const platform::RegistryStore& store) {
  ListenerSettings listeners;
  // Compared at full 64 bits, so "4294967296" still counts as non-zero. Text without digits reads
  // as 0 and turns the listener off.
  listeners.plain_listener = NumberOr(store, "PlainListener", std::int64_t{1}) != 0;
  listeners.tls_port = NumberOr(store, "TLS.Port", std::int32_t{0});
  listeners.tls_certificate_file = TextOr(store, "TLS.CertificateFile", "", kPathBufferBytes);
  listeners.tls_key_file = TextOr(store, "TLS.KeyFile", "", kPathBufferBytes);
  listeners.tls_client_ca_file = TextOr(store, "TLS.ClientCAFile", "", kPathBufferBytes);
  return listeners;
}

MetricsSettings ReadMetricsSettings(const platform::RegistryStore& store) {
  MetricsSettings metrics;
  metrics.port = NumberOr(store, "Metrics.Port", std::int32_t{0});
  metrics.address =
      TextOr(store, "Metrics.Address", kDefaultMetricsAddress, kSettingsValueBufferBytes);
  // Uses the larger list buffer, since a connection string over the usual 256 bytes would
  // otherwise read as empty.
  metrics.ready_connection_string =
      TextOr(store, "Ready.ConnectionString", "", kPolicyListBufferBytes);
  return metrics;
}

std::int64_t LeadingNumber(std::string_view text) {
  std::size_t at = 0;
  // Blanks as the C library's number readers skip them.
  while (at < text.size() &&
         std::string_view(" \t\n\v\f\r").find(text[at]) != std::string_view::npos) {
    ++at;
  }
  bool negative = false;
  // Takes one sign at most: in "+-5" the second sign ends the number before any digit, which gives
  // 0.
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Unsigned arithmetic wraps, which keeps exactly the low 64 bits of a long number.
  std::uint64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  // Negating while unsigned wraps instead of overflowing: "-1" becomes 2^64 - 1, which converts to
  // -1.
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

}  // namespace tessaly
