#pragma once

#include <string_view>

namespace tessaly::protocol {

// The declaration that every local failure result of the client component begins with.
inline constexpr std::string_view kXmlDeclaration = "<?xml version=\"1.0\"?>\r\n";

// The client component's own failure documents, returned in place of an answer when the
// exchange fails. The first two follow kXmlDeclaration; the last two carry it. Callers
// recognise them by their `status="failure"` (the server's documents say `state`).
inline constexpr std::string_view kLookupFailedDocument =
    "<result status=\"failure\">\r\n<error>Could not lookup client address</error>\r\n"
    "</result>\r\n";
inline constexpr std::string_view kConnectFailedDocument =
    "<result status=\"failure\">\r\n<error>Could not connect to remote host</error>\r\n"
    "</result>\r\n";
inline constexpr std::string_view kTimeoutDocument =
    "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n"
    "<error>Connection timed out waiting for response</error>\r\n</result>";
inline constexpr std::string_view kNoAnswerDocument =
    "<?xml version=\"1.0\"?>\r\n<result status=\"failure\">\r\n"
    "<error>Communication error, connection possibly denied</error>\r\n</result>";

// The error text of a TLS exchange that could not begin starts with this, followed by the
// reason ("TLS failure: certificate has expired").
inline constexpr std::string_view kTlsFailurePrefix = "TLS failure: ";

}  // namespace tessaly::protocol
