/*
 * Turns Winsock error codes into fixed English text and builds the one-line message for a failed
 * socket operation. The calling thread's last error feeds the composer, which looks the code up in
 * a constant table, falls back to a general text when there is no entry, and cuts the result to
 * the size limit. The table is the only shared data and is never written, so the lookup needs no
 * lock.
 */
#include "platform/net/socket_error_text.h"

#include <string>

#include "platform/net/socket_error.h"
#include "platform/net/socket_error_codes.h"

namespace tessaly::platform {
namespace {

// The text views a string literal, so a view handed out by the lookup stays valid for the whole
// run.
struct SocketErrorEntry {
  int code;
  std::string_view text;
};

// Winsock error codes and this system's fixed wording for them, searched from the top.
constexpr SocketErrorEntry kSocketErrors[] = {
    {wsa::kNoError, "No error"},
    {wsa::kInterrupted, "Interrupted system call"},
    {wsa::kBadDescriptor, "Bad file number"},
    {wsa::kAccessDenied, "Permission denied"},
    {wsa::kBadAddress, "Bad address"},
    {wsa::kInvalidArgument, "Invalid argument"},
    {wsa::kTooManySockets, "Too many open sockets"},
    {wsa::kWouldBlock, "Operation would block"},
    {wsa::kInProgress, "Operation now in progress"},
    {wsa::kAlreadyInProgress, "Operation already in progress"},
    {wsa::kNotASocket, "Socket operation on non-socket"},
    {wsa::kDestinationRequired, "Destination address required"},
    {wsa::kMessageTooLong, "Message too long"},
    {wsa::kWrongProtocolType, "Protocol wrong type for socket"},
    {wsa::kBadProtocolOption, "Bad protocol option"},
    {wsa::kProtocolNotSupported, "Protocol not supported"},
    {wsa::kSocketTypeNotSupported, "Socket type not supported"},
    {wsa::kOperationNotSupported, "Operation not supported on socket"},
    {wsa::kProtocolFamilyNotSupported, "Protocol family not supported"},
    {wsa::kAddressFamilyNotSupported, "Address family not supported"},
    {wsa::kAddressInUse, "Address already in use"},
    {wsa::kAddressNotAvailable, "Can't assign requested address"},
    {wsa::kNetworkDown, "Network is down"},
    {wsa::kNetworkUnreachable, "Network is unreachable"},
    {wsa::kNetworkReset, "Net connection reset"},
    {wsa::kConnectionAborted, "Software caused connection abort"},
    {wsa::kConnectionReset, "Connection reset by peer"},
    {wsa::kNoBufferSpace, "No buffer space available"},
    {wsa::kAlreadyConnected, "Socket is already connected"},
    {wsa::kNotConnected, "Socket is not connected"},
    {wsa::kShutDown, "Can't send after socket shutdown"},
    {wsa::kTooManyReferences, "Too many references, can't splice"},
    {wsa::kTimedOut, "Connection timed out"},
    {wsa::kConnectionRefused, "Connection refused"},
    {wsa::kSymbolicLinkLoop, "Too many levels of symbolic links"},
    {wsa::kNameTooLong, "File name too long"},
    {wsa::kHostDown, "Host is down"},
    {wsa::kHostUnreachable, "No route to host"},
    {wsa::kNotEmpty, "Directory not empty"},
    {wsa::kTooManyProcesses, "Too many processes"},
    {wsa::kTooManyUsers, "Too many users"},
    {wsa::kDiskQuotaExceeded, "Disc quota exceeded"},
    {wsa::kStaleHandle, "Stale NFS file handle"},
    {wsa::kRemote, "Too many levels of remote in path"},
    {wsa::kSystemNotReady, "Network subsystem is unavailable"},
    {wsa::kVersionNotSupported, "Winsock version not supported"},
    {wsa::kNotInitialised, "Winsock not yet initialized"},
    {wsa::kHostNotFound, "Host not found"},
    {wsa::kTryAgain, "Non-authoritative host not found"},
    {wsa::kNoRecovery, "Non-recoverable errors"},
    {wsa::kNoData, "Valid name, no data record of requested type"},
    {wsa::kDisconnecting, "Graceful disconnect in progress"},
    {wsa::kSystemCallFailure, "System call failure"},
    {wsa::kNotEnoughMemory, "Insufficient memory available"},
    {wsa::kOperationAborted, "Overlapped operation aborted"},
    {wsa::kIoIncomplete, "Overlapped I/O object not signalled"},
    {wsa::kIoPending, "Overlapped I/O will complete later"},
    {wsa::kInvalidParameter, "One or more parameters are invalid"},
    {wsa::kInvalidHandle, "Event object handle not valid"},
};
// Adding or removing an entry means changing this number and the count in the test. A code listed
// twice would still pass here, but the test counts distinct codes and would come up short.
static_assert(std::size(kSocketErrors) == 59);

constexpr std::string_view kUnknownSocketError = "unknown error";

}  // namespace

// A linear scan where the first match wins, so the table needs no sorting.
std::string_view SocketErrorDescription(int code) {
  for (const auto& entry : kSocketErrors) {
    if (entry.code == code) return entry.text;
  }
  // An empty view can stand for "no entry" because each entry in the table has a non-empty text.
  return {};
}

std::string ComposeSocketErrorText(std::string_view operation, int code) {
  std::string_view description = SocketErrorDescription(code);
  // The number is still printed after the general text, so an unlisted code can be identified:
  // 10100 gives "unknown error (10100)".
  if (description.empty()) description = kUnknownSocketError;
  std::string message;
  // The 16 covers the rest of the message at its longest: ": ", " (" and ")" take 5 bytes, and the
  // longest int, -2147483648, takes 11.
  message.reserve(operation.size() + description.size() + 16);
  message.append(operation).append(": ").append(description);
  message.append(" (").append(std::to_string(code)).append(")");
  // The cut takes bytes from the end, so the code is lost first, then the text. A 240-byte
  // operation with code 10061 keeps only ": Connection re" after it.
  if (message.size() > kMaxSocketErrorTextBytes) message.resize(kMaxSocketErrorTextBytes);
  return message;
}

// The last error is read as an argument, before any of the message is built, so the string work in
// the composer can't change which code is reported.
std::string SocketErrorText(std::string_view operation) {
  return ComposeSocketErrorText(operation, LastSocketError());
}

}  // namespace tessaly::platform
