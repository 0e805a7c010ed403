#include "server/settings/settings.h"

#include <memory>
#include <optional>
#include <string>

namespace tessaly {
namespace {

// The number at the start of value `name`, or nullopt when it cannot be read.
std::optional<std::int64_t> ReadNumber(const platform::RegistryStore& store,
                                       std::string_view name) {
  std::optional<std::string> text = store.ReadText(
      platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath, name, kSettingsValueBufferBytes);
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

}  // namespace

SettingsLoad LoadSettings(const platform::RegistryStore& store, Settings& settings) {
  const bool key_read = store.KeyExists(platform::Hive::HKEY_LOCAL_MACHINE, kSettingsKeyPath);
  if (!key_read && settings.read_from_registry) return SettingsLoad::kKeptLastGood;
  settings.read_from_registry = settings.read_from_registry || key_read;
  // Every new value is computed in full before its one store, so a connection thread never
  // sees a default that the registry value is about to replace.
  constexpr auto kRelaxed = std::memory_order_relaxed;
  if (std::optional<std::int64_t> level = ReadNumber(store, "DebugLevel")) {
    settings.DebugLevel.store(static_cast<std::int32_t>(*level), kRelaxed);
  }
  settings.SQLTimeout.store(NumberOr(store, "SQLTimeout", kDefaultSQLTimeoutSeconds), kRelaxed);
  settings.SocketTimeout.store(NumberOr(store, "SocketTimeout", kDefaultSocketTimeoutSeconds),
                               kRelaxed);
  settings.IPAllow = AddressListOr(store, "IP.Allow", kDefaultIPAllow);
  settings.IPDeny = AddressListOr(store, "IP.Deny", "");
  settings.UseCDATA.store(NumberOr(store, "UseCDATA", kDefaultUseCDATA), kRelaxed);
  settings.UseMSDTD.store(NumberOr(store, "UseMSDTD", kDefaultUseMSDTD), kRelaxed);
  settings.MaxThreadCount = NumberOr(store, "MaxThreadCount", kDefaultMaxThreadCount);
  settings.MaxConnectionsPerAddress = NumberOr(store, "MaxConnectionsPerAddress", std::uint32_t{0});
  settings.ThreadIdleSeconds = NumberOr(store, "ThreadIdleSeconds", kDefaultThreadIdleSeconds);
  settings.MaxResultBytes.store(NumberOr(store, "MaxResultBytes", std::uint64_t{0}), kRelaxed);
  settings.DriversAllow.Store(
      TextOr(store, "Drivers.Allow", kDefaultDriversAllow, kPolicyListBufferBytes));
  settings.ConnectionStringDeny.Store(
      TextOr(store, "ConnectionString.Deny", "", kPolicyListBufferBytes));
  settings.PoolIdleSeconds.store(NumberOr(store, "PoolIdleSeconds", std::int32_t{0}), kRelaxed);
  settings.PoolMaxIdle.store(NumberOr(store, "PoolMaxIdle", kDefaultPoolMaxIdle), kRelaxed);
  settings.PoolDrivers.Store(TextOr(store, "PoolDrivers", "", kPolicyListBufferBytes));
  settings.TLSAllowSubjects.Store(
      TextOr(store, "TLS.AllowSubjects", kDefaultTLSAllowSubjects, kPolicyListBufferBytes));
  return key_read ? SettingsLoad::kRead : SettingsLoad::kDefaults;
}

SettingsLoad ReloadSettings(const platform::RegistryStore& store, Settings& settings) {
  return LoadSettings(*store.Snapshot(), settings);
}

std::int32_t ReadListenerPort(const platform::RegistryStore& store) {
  return NumberOr(store, "ListenerPort", kDefaultListenerPort);
}

std::string ReadListenerAddress(const platform::RegistryStore& store) {
  return TextOr(store, "ListenerAddress", kDefaultListenerAddress, kSettingsValueBufferBytes);
}

ListenerSettings ReadListenerSettings(const platform::RegistryStore& store) {
  ListenerSettings listeners;
  listeners.plain_listener = NumberOr(store, "PlainListener", std::int64_t{1}) != 0;
  listeners.tls_port = NumberOr(store, "TLS.Port", std::int32_t{0});
  listeners.tls_certificate_file = TextOr(store, "TLS.CertificateFile", "", kPathBufferBytes);
  listeners.tls_key_file = TextOr(store, "TLS.KeyFile", "", kPathBufferBytes);
  listeners.tls_client_ca_file = TextOr(store, "TLS.ClientCAFile", "", kPathBufferBytes);
  return listeners;
}

std::int64_t LeadingNumber(std::string_view text) {
  std::size_t at = 0;
  // Blanks as the C library's number readers skip them.
  while (at < text.size() &&
         std::string_view(" \t\n\v\f\r").find(text[at]) != std::string_view::npos) {
    ++at;
  }
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Unsigned arithmetic wraps, which keeps exactly the low 64 bits of a long number.
  std::uint64_t magnitude = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  return static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
}

}  // namespace tessaly
