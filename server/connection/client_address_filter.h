#pragma once

#include <string_view>

#include "server/diagnostics/log_diagnostic.h"
#include "server/settings/settings.h"

namespace tessaly::server {

// Refusal messages (level 2), each followed directly by the client's address text.
inline constexpr std::string_view kNotInAllowListMessage =
    "Connection rejected (not in IP.allow) from: ";
inline constexpr std::string_view kInDenyListMessage = "Connection rejected (in IP.deny) from: ";

enum class AddressVerdict { kAdmitted, kNotAllowed, kDenied };

// The filter's decision for `address` (dotted decimal text, as the socket layer writes it)
// against the lists as LoadSettings leaves them: empty, or each entry ended by ";".
//
// An entry is four parts separated by "."; parts compare as texts, byte for byte, and a part
// "*" matches its position and every later one. With IP.Allow exactly "*;" only IP.Deny is
// consulted (a deny entry starting with "*" then admits). Otherwise an identical IP.Allow
// entry admits outright, an address that IP.Allow admits through a "*" is tested against
// IP.Deny, and anything else is refused. The scans share four part slots that are not
// cleared between entries or between the two scans, so entries of other lengths shift later
// parts into other slots; stored configurations rely on exactly this reading.
AddressVerdict ClassifyClientAddress(std::string_view address, std::string_view ip_allow,
                                     std::string_view ip_deny);

// Whether the client at `address` may be served under `settings`' IPAllow and IPDeny.
// Logs the refusal message (level 2) through `diagnostics`; admission logs nothing. The
// listener judges each connection, a connection thread the client a balancer names.
bool CheckClientAddress(std::string_view address, const Settings& settings,
                        const Diagnostics& diagnostics);

// Whether `list` (entries ended by ";" as LoadSettings leaves them) names `address`: an entry
// of four parts separated by "." matches when each part equals the address's, and a part "*"
// matches its place and every later one. Plain matching, for ProxyProtocol.From.
bool AddressListNames(std::string_view list, std::string_view address);

}  // namespace tessaly::server
