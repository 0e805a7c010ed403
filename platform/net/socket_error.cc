/*
 * Keeps a last socket error for each thread and translates system failures into the Winsock codes
 * stored there. Two pure mappings do the translation, one for errno values and one for getaddrinfo
 * results, and the second hands over to the first when the resolver reports a system error.
 * Neither mapping stores anything: the caller passes the result to SetLastSocketError itself.
 */
#include "platform/net/socket_error.h"

#include <netdb.h>

#include <cerrno>

#include "platform/net/socket_error_codes.h"

namespace tessaly::platform {
namespace {

// One copy per thread, so a failure in one thread can't overwrite the code another is about to
// read. Nothing here resets it after a success.
thread_local int last_socket_error = 0;

}  // namespace

int LastSocketError() { return last_socket_error; }

void SetLastSocketError(int code) { last_socket_error = code; }

int WinsockErrorFromErrno(int errno_value) {
  // A table of names rather than arithmetic, because Linux numbers its errno values differently:
  // ECONNREFUSED is 111 there but must become 10061.
  switch (errno_value) {
    // The errno values that Winsock took over, each with its WSAE twin.
    case EINTR:
      return wsa::kInterrupted;
    case EBADF:
      return wsa::kBadDescriptor;
    case EACCES:
      return wsa::kAccessDenied;
    case EFAULT:
      return wsa::kBadAddress;
    case EINVAL:
      return wsa::kInvalidArgument;
    case EMFILE:
      return wsa::kTooManySockets;
    // On Linux EAGAIN has the same value, so this case also covers a send that runs into its time
    // limit; a separate EAGAIN label would not compile.
    case EWOULDBLOCK:
      return wsa::kWouldBlock;
    case EINPROGRESS:
      return wsa::kInProgress;
    case EALREADY:
      return wsa::kAlreadyInProgress;
    case ENOTSOCK:
      return wsa::kNotASocket;
    case EDESTADDRREQ:
      return wsa::kDestinationRequired;
    case EMSGSIZE:
      return wsa::kMessageTooLong;
    case EPROTOTYPE:
      return wsa::kWrongProtocolType;
    case ENOPROTOOPT:
      return wsa::kBadProtocolOption;
    case EPROTONOSUPPORT:
      return wsa::kProtocolNotSupported;
    case ESOCKTNOSUPPORT:
      return wsa::kSocketTypeNotSupported;
    case EOPNOTSUPP:
      return wsa::kOperationNotSupported;
    case EPFNOSUPPORT:
      return wsa::kProtocolFamilyNotSupported;
    case EAFNOSUPPORT:
      return wsa::kAddressFamilyNotSupported;
    case EADDRINUSE:
      return wsa::kAddressInUse;
    case EADDRNOTAVAIL:
      return wsa::kAddressNotAvailable;
    case ENETDOWN:
      return wsa::kNetworkDown;
    case ENETUNREACH:
      return wsa::kNetworkUnreachable;
    case ENETRESET:
      return wsa::kNetworkReset;
    case ECONNABORTED:
      return wsa::kConnectionAborted;
    case ECONNRESET:
      return wsa::kConnectionReset;
    case ENOBUFS:
      return wsa::kNoBufferSpace;
    case EISCONN:
      return wsa::kAlreadyConnected;
    case ENOTCONN:
      return wsa::kNotConnected;
    case ESHUTDOWN:
      return wsa::kShutDown;
    case ETOOMANYREFS:
      return wsa::kTooManyReferences;
    case ETIMEDOUT:
      return wsa::kTimedOut;
    case ECONNREFUSED:
      return wsa::kConnectionRefused;
    case ELOOP:
      return wsa::kSymbolicLinkLoop;
    case ENAMETOOLONG:
      return wsa::kNameTooLong;
    case EHOSTDOWN:
      return wsa::kHostDown;
    case EHOSTUNREACH:
      return wsa::kHostUnreachable;
    case ENOTEMPTY:
      return wsa::kNotEmpty;
    case EUSERS:
      return wsa::kTooManyUsers;
    case EDQUOT:
      return wsa::kDiskQuotaExceeded;
    case ESTALE:
      return wsa::kStaleHandle;
    case EREMOTE:
      return wsa::kRemote;
    // Linux-only values, given the Winsock code that says the same to a reader.
    case EPIPE:
      return wsa::kShutDown;  // sending on a connection that is shut down or gone
    case ENOMEM:
      return wsa::kNotEnoughMemory;
    // The system-wide limit on open files shares a code with EMFILE, the limit of one process, so
    // the two can't be told apart afterwards.
    case ENFILE:
      return wsa::kTooManySockets;
    case EPERM:
      return wsa::kAccessDenied;
    // Also reached by 0, which becomes 10107 and not "no error", so call this only after a
    // failure.
    default:
      return wsa::kSystemCallFailure;
  }
}

// `errno_value` is used only for EAI_SYSTEM; callers with another code can pass 0.
int WinsockErrorFromResolver(int eai_code, int errno_value) {
  switch (eai_code) {
    case EAI_NONAME:
      return wsa::kHostNotFound;
    case EAI_AGAIN:
      return wsa::kTryAgain;
    case EAI_FAIL:
      return wsa::kNoRecovery;
    // These two are GNU extensions in netdb.h, not part of POSIX.
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return wsa::kNoData;
    case EAI_MEMORY:
      return wsa::kNotEnoughMemory;
    // The resolver failed in a system call and errno has the cause: with EMFILE the result is
    // 10024.
    case EAI_SYSTEM:
      return WinsockErrorFromErrno(errno_value);
    // Takes in results such as EAI_SERVICE or EAI_FAMILY, which a repeat of the same request would
    // not cure.
    default:
      return wsa::kNoRecovery;
  }
}

}  // namespace tessaly::platform
