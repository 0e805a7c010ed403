#include "platform/net/socket_error.h"

#include <netdb.h>

#include <cerrno>

namespace tessaly::platform {
namespace {

thread_local int last_socket_error = 0;

// Winsock codes used below beyond the WSABASEERR + n family.
constexpr int kWsaNotEnoughMemory = 8;
constexpr int kWsaSystemCallFailure = 10107;
constexpr int kWsaHostNotFound = 11001;
constexpr int kWsaTryAgain = 11002;
constexpr int kWsaNoRecovery = 11003;
constexpr int kWsaNoData = 11004;

}  // namespace

int LastSocketError() { return last_socket_error; }

void SetLastSocketError(int code) { last_socket_error = code; }

int WinsockErrorFromErrno(int errno_value) {
  switch (errno_value) {
    // The errno values that Winsock took over, each with its WSAE twin.
    case EINTR:
      return 10004;
    case EBADF:
      return 10009;
    case EACCES:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
      return 10024;
    case EWOULDBLOCK:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return 10051;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return 10065;
    case ENOTEMPTY:
      return 10066;
    case EUSERS:
      return 10068;
    case EDQUOT:
      return 10069;
    case ESTALE:
      return 10070;
    case EREMOTE:
      return 10071;
    // Linux-only values, given the Winsock code that says the same to a reader.
    case EPIPE:
      return 10058;  // sending on a connection that is shut down or gone
    case ENOMEM:
      return kWsaNotEnoughMemory;
    case ENFILE:
      return 10024;
    case EPERM:
      return 10013;
    default:
      return kWsaSystemCallFailure;
  }
}

int WinsockErrorFromResolver(int eai_code, int errno_value) {
  switch (eai_code) {
    case EAI_NONAME:
      return kWsaHostNotFound;
    case EAI_AGAIN:
      return kWsaTryAgain;
    case EAI_FAIL:
      return kWsaNoRecovery;
    case EAI_NODATA:
    case EAI_ADDRFAMILY:
      return kWsaNoData;
    case EAI_MEMORY:
      return kWsaNotEnoughMemory;
    case EAI_SYSTEM:
      return WinsockErrorFromErrno(errno_value);
    default:
      return kWsaNoRecovery;
  }
}

}  // namespace tessaly::platform
