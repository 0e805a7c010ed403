#pragma once

// The Winsock error codes this system reports socket failures with (LastSocketError), by
// their Winsock meaning. Most are WSABASEERR (10000) plus the errno value of the same
// meaning on the system Winsock was modelled on; the resolver's are 11001 to 11004; a few
// general system codes appear where Winsock reports them.
namespace tessaly::platform::wsa {

inline constexpr int kNoError = 0;
inline constexpr int kInvalidHandle = 6;  // event object handle not valid
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kInvalidParameter = 87;
inline constexpr int kOperationAborted = 995;  // overlapped operation aborted
inline constexpr int kIoIncomplete = 996;      // overlapped I/O object not signalled
inline constexpr int kIoPending = 997;         // overlapped I/O will complete later

inline constexpr int kInterrupted = 10004;
inline constexpr int kBadDescriptor = 10009;
inline constexpr int kAccessDenied = 10013;
inline constexpr int kBadAddress = 10014;
inline constexpr int kInvalidArgument = 10022;
inline constexpr int kTooManySockets = 10024;
inline constexpr int kWouldBlock = 10035;
inline constexpr int kInProgress = 10036;
inline constexpr int kAlreadyInProgress = 10037;
inline constexpr int kNotASocket = 10038;
inline constexpr int kDestinationRequired = 10039;
inline constexpr int kMessageTooLong = 10040;
inline constexpr int kWrongProtocolType = 10041;
inline constexpr int kBadProtocolOption = 10042;
inline constexpr int kProtocolNotSupported = 10043;
inline constexpr int kSocketTypeNotSupported = 10044;
inline constexpr int kOperationNotSupported = 10045;
inline constexpr int kProtocolFamilyNotSupported = 10046;
inline constexpr int kAddressFamilyNotSupported = 10047;
inline constexpr int kAddressInUse = 10048;
inline constexpr int kAddressNotAvailable = 10049;
inline constexpr int kNetworkDown = 10050;
inline constexpr int kNetworkUnreachable = 10051;
inline constexpr int kNetworkReset = 10052;
inline constexpr int kConnectionAborted = 10053;
inline constexpr int kConnectionReset = 10054;
inline constexpr int kNoBufferSpace = 10055;
inline constexpr int kAlreadyConnected = 10056;
inline constexpr int kNotConnected = 10057;
inline constexpr int kShutDown = 10058;  // can't send after socket shutdown
inline constexpr int kTooManyReferences = 10059;
inline constexpr int kTimedOut = 10060;
inline constexpr int kConnectionRefused = 10061;
inline constexpr int kSymbolicLinkLoop = 10062;
inline constexpr int kNameTooLong = 10063;
inline constexpr int kHostDown = 10064;
inline constexpr int kHostUnreachable = 10065;
inline constexpr int kNotEmpty = 10066;
inline constexpr int kTooManyProcesses = 10067;
inline constexpr int kTooManyUsers = 10068;
inline constexpr int kDiskQuotaExceeded = 10069;
inline constexpr int kStaleHandle = 10070;
inline constexpr int kRemote = 10071;  // too many levels of remote in path
inline constexpr int kSystemNotReady = 10091;
inline constexpr int kVersionNotSupported = 10092;
inline constexpr int kNotInitialised = 10093;
inline constexpr int kDisconnecting = 10101;  // graceful disconnect in progress
inline constexpr int kSystemCallFailure = 10107;

inline constexpr int kHostNotFound = 11001;
inline constexpr int kTryAgain = 11002;    // non-authoritative host not found
inline constexpr int kNoRecovery = 11003;  // non-recoverable errors
inline constexpr int kNoData = 11004;      // valid name, no data record of requested type

}  // namespace tessaly::platform::wsa
