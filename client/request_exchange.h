#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/net/byte_stream.h"
#include "platform/net/socket_api.h"
#include "protocol/client_failure_documents.h"
#include "protocol/default_port.h"

namespace tessaly::client {

// The TLS properties of the component, read when UseTLS is not 0: the authorities that verify
// the server (empty: the system's store), the client's own certificate and key (PEM, both or
// neither) and the name the server's certificate must carry (empty: the host name).
struct TlsSettings {
  std::string ca_file;
  std::string certificate_file;
  std::string key_file;
  std::string server_name;
};

// What one exchange reads of the component's properties; texts are UTF-8 (an unset
// property is an empty text).
struct ExchangeSettings {
  std::string host_name;
  std::int16_t port = protocol::kDefaultPort;  // used as an unsigned 16-bit port: -1 is 65535
  std::string connection_string;
  std::int16_t socket_timeout = 30;  // seconds each single wait for answer data may last
  std::int16_t debug_level = 1;      // lowest level LogClientEvent reports
  std::optional<TlsSettings> tls;    // set: the exchange speaks TLS
};

// The local failure documents (protocol/client_failure_documents.h).
using protocol::kConnectFailedDocument;
using protocol::kLookupFailedDocument;
using protocol::kNoAnswerDocument;
using protocol::kTimeoutDocument;
using protocol::kXmlDeclaration;

// Bytes asked for by each read of the answer.
inline constexpr std::size_t kAnswerReadBytes = 64 * 1024;
// The answer is framed as if it were read kAnswerStepBytes at a time: once the end marker
// has arrived, it ends with the step that brought the marker's last byte (the bytes of
// that step behind the marker included), and the rest of the read is dropped as the drain
// would drop it. A large read thus gives the same answer as many small ones, in far fewer
// calls.
inline constexpr std::size_t kAnswerStepBytes = 1000;

// Takes an answer's bytes as they arrive, so that a caller can convert them on the way
// instead of holding them twice. A local failure document replaces what came before it.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  // The next bytes of the answer, in order.
  virtual void Append(std::string_view bytes) = 0;
  // Forgets everything appended.
  virtual void Clear() = 0;
};

// One whole exchange with the server, on the caller's thread: looks up
// settings.host_name (dotted text first, then a host name; 255.255.255.255 is no address),
// connects to it on settings.port, runs ReadAndWriteToSocket with `sql` (UTF-8), closes the
// connection (CloseConnection) and leaves the answer in `answer` (UTF-8 bytes as received).
// A lookup or connect failure gives kXmlDeclaration followed by kLookupFailedDocument or
// kConnectFailedDocument. Progress and failures are reported through LogClientEvent with
// settings.debug_level.
//
// With settings.tls the exchange runs inside TLS: before a byte of the request is sent, the
// handshake (within settings.socket_timeout seconds) verifies the server's certificate chain
// and its name. A configuration that cannot be made or a failed handshake gives
// TlsFailureDocument(why) and the event "ExecSQL reports TLS failure: " + why (level 3); the
// connection is then closed without a request. The session's closing alert goes out with
// the close. Throws only what `answer` throws (std::bad_alloc); leaves no
// socket open.
void ExecSQL(platform::SocketApi& sockets, std::string_view sql, const ExchangeSettings& settings,
             AnswerSink& answer);
// The same, with the answer as one text.
std::string ExecSQL(platform::SocketApi& sockets, std::string_view sql,
                    const ExchangeSettings& settings);

// Sends the request for `sql` over the connected `stream` and collects the answer in
// `answer`, which starts empty:
//  - an empty `sql` sends nothing and leaves it empty;
//  - a failed send reports "ReadAndWriteToSocket reports socket write error" (level 2) and
//    leaves it empty;
//  - reads of up to kAnswerReadBytes, each preceded by a wait of at most
//    settings.socket_timeout seconds (negative: the wait fails), until protocol::kResultEndMarker
//    has arrived, the server closes or a read fails. Everything received is appended,
//    including bytes behind the marker in the same step of kAnswerStepBytes;
//  - a failed or timed-out wait gives kTimeoutDocument, whatever came before;
//  - nothing received at all gives kNoAnswerDocument.
// The stream stays open.
void ReadAndWriteToSocket(platform::ByteStream& stream, std::string_view sql,
                          const ExchangeSettings& settings, AnswerSink& answer);

// The local failure document of a TLS exchange that could not begin: kXmlDeclaration, then a
// failure document whose error is kTlsFailurePrefix followed by `why` (escaped for XML).
std::string TlsFailureDocument(std::string_view why);

// Shuts down sending, throws away what the server still sends until it closes its side, a
// read fails or max(socket_timeout, 1) seconds have passed in all (a server that never
// closes must not hold the caller), and closes the socket in every case
// (platform::DrainAndClose).
void CloseConnection(platform::SocketApi& sockets, platform::SocketHandle socket,
                     std::int16_t socket_timeout);

}  // namespace tessaly::client
