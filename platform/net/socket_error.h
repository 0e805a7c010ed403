#pragma once

namespace tessaly::platform {

// The calling thread's last socket error, as a Winsock error code (10061 for a refused
// connection, 11001 for an unknown host, ...). Every failing call of a SocketApi sets it;
// a successful call leaves it as it was. 0 until the thread's first failure.
int LastSocketError();
void SetLastSocketError(int code);

// The Winsock twin of an errno value: ECONNREFUSED -> 10061, EADDRINUSE -> 10048,
// ETIMEDOUT -> 10060, ECONNRESET -> 10054 and every other WSAE code with an errno twin.
// A few errno values without a twin take the nearest Winsock code (EPIPE -> 10058 "can't
// send after shutdown", ENOMEM -> 8, ENFILE -> 10024, EPERM -> 10013); the rest become
// 10107 (system call failure).
int WinsockErrorFromErrno(int errno_value);

// The Winsock code of a getaddrinfo failure: EAI_NONAME -> 11001 (host not found),
// EAI_AGAIN -> 11002 (try again), EAI_FAIL -> 11003 (no recovery), EAI_NODATA and
// EAI_ADDRFAMILY -> 11004 (no address of the requested type), EAI_MEMORY -> 8,
// EAI_SYSTEM -> the twin of `errno_value`; anything else -> 11003.
int WinsockErrorFromResolver(int eai_code, int errno_value);

}  // namespace tessaly::platform
