/*
 * Turns socket error codes into messages of the form "operation: description (code)".
 * SocketErrorText fetches the last error and passes it to ComposeSocketErrorText, which takes the
 * wording from a fixed table, or a general phrase for an unlisted code, and limits the length.
 */
#include "common/sockerr/socket_error_text.h"

#include <string>

#include "platform/net/socket_error.h"

namespace tessaly {
namespace {

// The text views a string literal, so a description returned from the table stays valid for the
// whole run.
struct SocketErrorEntry {
  int code;
  std::string_view text;
};

// Winsock error codes and this system's fixed wording for them, searched from the top.
constexpr SocketErrorEntry kSocketErrors[] = {
    {0, "No error"},
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Permission denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open sockets"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net connection reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empty"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc quota exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "Winsock version not supported"},
    {10093, "Winsock not yet initialized"},
    {11001, "Host not found"},
    {11002, "Non-authoritative host not found"},
    {11003, "Non-recoverable errors"},
    {11004, "Valid name, no data record of requested type"},
    {10101, "Graceful disconnect in progress"},
    {10107, "System call failure"},
    {8, "Insufficient memory available"},
    {995, "Overlapped operation aborted"},
    {996, "Overlapped I/O object not signalled"},
    {997, "Overlapped I/O will complete later"},
    {87, "One or more parameters are invalid"},
    {6, "Event object handle not valid"},
};
// Adding or dropping a row stops the build until this number is changed too, which catches
// accidental edits.
static_assert(std::size(kSocketErrors) == 59);

constexpr std::string_view kUnknownSocketError = "unknown error";

}  // namespace

// Returns an empty view for an unlisted code. The rows are not in numeric order (8 and 995 follow
// 10107), so the scan is linear and a binary search would miss entries.
std::string_view SocketErrorDescription(int code) {
  for (const auto& entry : kSocketErrors) {
    if (entry.code == code) return entry.text;
  }
  return {};
}

std::string ComposeSocketErrorText(std::string_view operation, int code) {
  std::string_view description = SocketErrorDescription(code);
  // Every row has a text, so empty can only mean that the code was not found; code 0 is listed and
  // gives "No error".
  if (description.empty()) description = kUnknownSocketError;
  std::string message;
  // The 16 extra bytes cover five of punctuation and up to eleven for the number, as in
  // -2147483648, so the appends need no second allocation.
  message.reserve(operation.size() + description.size() + 16);
  message.append(operation).append(": ").append(description);
  message.append(" (").append(std::to_string(code)).append(")");
  // The cut is made at the end, so a very long operation name costs the code first and then the
  // description.
  if (message.size() > kMaxSocketErrorTextBytes) message.resize(kMaxSocketErrorTextBytes);
  return message;
}

// Call this straight after the failing socket call, before another one can replace the last error.
std::string SocketErrorText(std::string_view operation) {
  return ComposeSocketErrorText(operation, platform::LastSocketError());
}

}  // namespace tessaly
