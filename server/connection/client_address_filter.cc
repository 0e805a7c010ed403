#include "server/connection/client_address_filter.h"

#include <array>
#include <string>

namespace tessaly::server {

namespace {

using Parts = std::array<std::string, 4>;

bool IsWildcard(const std::string& part) { return part == "*"; }

// A1 to A4: the first three "." end A1, A2 and A3; later dots are dropped.
Parts SplitAddress(std::string_view address) {
  Parts parts;
  size_t index = 0;
  for (char c : address) {
    if (c != '.') {
      parts[index] += c;
    } else if (index < 3) {
      ++index;
    }
  }
  return parts;
}

enum class EntryStep { kNextEntry, kStop };

// Walks `list`: every "." or ";" stores the current part in the slot the counter names and
// advances the counter (wrapping after the fourth); every ";" then tests the entry with
// `test`, which may end the scan. The counter starts at the first slot for each scan; the
// slots keep whatever earlier entries and scans left in them.
template <typename EntryTest>
void ScanList(std::string_view list, Parts& slots, EntryTest test) {
  size_t counter = 0;
  std::string part;
  for (char c : list) {
    if (c != ';' && c != '.') {
      part += c;
      continue;
    }
    slots[counter] = std::move(part);
    part.clear();
    counter = (counter + 1) % slots.size();
    if (c == ';' && test(slots) == EntryStep::kStop) return;
  }
}

AddressVerdict ClassifyAllowAll(const Parts& address, std::string_view ip_deny, Parts& slots) {
  if (ip_deny.empty()) return AddressVerdict::kAdmitted;
  AddressVerdict verdict = AddressVerdict::kAdmitted;
  ScanList(ip_deny, slots, [&](const Parts& s) {
    if (IsWildcard(s[0])) return EntryStep::kStop;  // admitted
    if (s[0] != address[0]) return EntryStep::kNextEntry;
    for (size_t i = 1; i < 3; ++i) {
      if (IsWildcard(s[i])) {
        verdict = AddressVerdict::kDenied;
        return EntryStep::kStop;
      }
      if (s[i] != address[i]) return EntryStep::kNextEntry;
    }
    if (IsWildcard(s[3]) || s[3] == address[3]) {
      verdict = AddressVerdict::kDenied;
      return EntryStep::kStop;
    }
    return EntryStep::kNextEntry;
  });
  return verdict;
}

// Tests one entry of the allow-list mode from the first slot on: each wildcard slot reached
// sets `matched`, and the walk stops at the first slot that differs from the address (a "*"
// differs from every address part). True when all four slots equal the address.
bool EntryEquals(const Parts& s, const Parts& address, bool& matched) {
  for (size_t i = 0; i < 4; ++i) {
    if (IsWildcard(s[i])) matched = true;
    if (s[i] != address[i]) return false;
  }
  return true;
}

AddressVerdict ClassifyAllowList(const Parts& address, std::string_view ip_allow,
                                 std::string_view ip_deny, Parts& slots) {
  if (ip_allow.empty()) return AddressVerdict::kNotAllowed;
  bool matched = false;
  bool identical = false;
  ScanList(ip_allow, slots, [&](const Parts& s) {
    identical = EntryEquals(s, address, matched);
    return identical ? EntryStep::kStop : EntryStep::kNextEntry;
  });
  if (identical) return AddressVerdict::kAdmitted;
  if (!matched) return AddressVerdict::kNotAllowed;
  matched = false;
  if (ip_deny.empty()) return AddressVerdict::kAdmitted;
  ScanList(ip_deny, slots, [&](const Parts& s) {
    if (EntryEquals(s, address, matched)) matched = true;
    return EntryStep::kNextEntry;
  });
  return matched ? AddressVerdict::kDenied : AddressVerdict::kAdmitted;
}

}  // namespace

AddressVerdict ClassifyClientAddress(std::string_view address, std::string_view ip_allow,
                                     std::string_view ip_deny) {
  Parts parts = SplitAddress(address);
  Parts slots;  // shared by the allow scan and the deny scan
  if (ip_allow == kDefaultIPAllow) return ClassifyAllowAll(parts, ip_deny, slots);
  return ClassifyAllowList(parts, ip_allow, ip_deny, slots);
}

bool AddressListNames(std::string_view list, std::string_view address) {
  const Parts wanted = SplitAddress(address);
  while (!list.empty()) {
    const std::size_t end = std::min(list.find(';'), list.size());
    std::string_view entry = list.substr(0, end);
    list.remove_prefix(std::min(end + 1, list.size()));
    bool matches = !entry.empty();
    for (std::size_t part = 0; matches && part < wanted.size(); ++part) {
      const std::size_t dot = std::min(entry.find('.'), entry.size());
      const std::string_view text = entry.substr(0, dot);
      if (text == "*") break;
      matches = text == wanted[part] && (part + 1 < wanted.size()) == (dot < entry.size());
      entry.remove_prefix(std::min(dot + 1, entry.size()));
    }
    if (matches) return true;
  }
  return false;
}

bool CheckClientAddress(std::string_view address, const Settings& settings,
                        const Diagnostics& diagnostics) {
  switch (ClassifyClientAddress(address, settings.IPAllow, settings.IPDeny)) {
    case AddressVerdict::kAdmitted:
      return true;
    case AddressVerdict::kNotAllowed:
      diagnostics.LogDiagnostic(std::string(kNotInAllowListMessage).append(address), kLevelWarning);
      return false;
    case AddressVerdict::kDenied:
      diagnostics.LogDiagnostic(std::string(kInDenyListMessage).append(address), kLevelWarning);
      return false;
  }
  return false;
}

}  // namespace tessaly::server
