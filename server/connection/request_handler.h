#pragma once

#include <chrono>

#include "platform/net/byte_stream.h"
#include "platform/net/socket_api.h"
#include "server/connection/connection_services.h"
#include "server/connection/socket_map.h"

namespace tessaly::server {

// Serves one accepted connection to its end, on the connection's own thread: receives
// blocks of protocol::kReceiveBlockBytes until the text holds protocol::kRequestTerminator
// after its start, takes the request apart (protocol::ReadRequest), runs the SQL through the
// executor, sends the result document unchanged, closes the connection gracefully and
// removes the table entry of connection `id`. A request that is incomplete, longer than
// protocol::kMaxRequestBytes or unusable gets no answer.
//
// Every wait is bounded by SocketTimeout (read once at the start): the whole request must
// arrive within SocketTimeout seconds of the accept (what has already arrived by then is still
// taken, for one more second at most); the answer is cut off once the client has taken none
// of it for SocketTimeout seconds (at least 1), within a second more (bytes that only reach
// the server's send buffer are no progress); the closing drain lasts at most 2 s.
//
// Messages, in the order they can occur ("RWS" is "ReadWriteSocket reports ", "RAWS"
// "ReadAndWriteSocket reports "): RWS"receiving client data" (1) per block; the refusal of an
// unusable request (2): RAWS"Tiller Parser exception." when the parser throws, RWS"receiving
// invalid XML string" without a root or after a parse error, RWS"no connection string found."
// or RWS"no SQL string found." for a missing element, nothing for an empty text; a failure
// report of the SQL text's decoding (2); RWS"executing SQL:" + the SQL (1); RWS"no data to return"
// (1) when a send takes nothing or fails, RWS"client took no data for N s, answer cut off" (2)
// instead when the client took nothing for that long; RWS"invalid data received, no SQL executed."
// (2) when no request was executed; RAWS"fatal exception reading data." (2) instead of it after an
// exception; ShutdownConnection's own messages; then RAWS"closing connection" (1), or the
// socket error text for "shutdown connection" (2) when the close fails.
//
// On return the socket is closed and the entry is gone. The entry is removed before the
// socket is released, so the listener never acts on a socket value after this connection
// has let go of it. Never throws.
//
// `accepted` is when the connection was accepted: the request's deadline counts from then.
//
// A connection of the TLS port (services.tls set) first makes its TLS session with the
// configuration of the moment (made again when its files changed; a failure to do so is
// reported at level 3, "ReadWriteSocket reports TLS files cannot be used, keeping the last
// good ones: " + why). The handshake must end within the same deadline as the request, which
// then travels inside the session. A client certificate (asked for when TLS.ClientCAFile is
// set) must carry a name of TLS.AllowSubjects, read once per connection. Messages, naming the
// client's address `peer` and the certificate's subject ("(subject \"alice\")", "(no client
// certificate)"): RWS"TLS handshake from A S refused: " + why (2) when the handshake fails or
// times out; RWS"TLS client from A S refused: subject not in TLS.AllowSubjects" (2); otherwise
// RWS"TLS connection from A S, " + the protocol version (+ ", resumed") (1). A refused
// connection gets no answer and is closed at once. The closing alert goes out before the
// connection is shut down.
//
// A connection from a trusted balancer (services.from_balancer) begins with a PROXY header,
// read within the same deadline before anything else; the client it names is then the
// connection's client: the address filter's lists and MaxConnectionsPerAddress of the
// connection's settings judge it (the filter's own messages; RWS"too many connections from" + A
// (2)), the TLS messages name it, and once it is admitted RWS"connection from A through
// balancer B" (1) says so.
// A header that cannot be read: RWS"PROXY header from balancer B refused: " + why (2). A
// header of the balancer's own connection (a health check) keeps the balancer as client.
//
// On the plain port a first block that begins as a TLS handshake or a PROXY header is refused
// at once: RWS"TLS handshake on the plain port, refused" (2), RWS"PROXY header from an address
// not in ProxyProtocol.From, refused" (2).
void ReadAndWriteSocket(
    const ConnectionServices& services, platform::SocketHandle socket, ConnectionId id,
    std::chrono::steady_clock::time_point accepted = std::chrono::steady_clock::now(),
    platform::Ipv4Address peer = {}) noexcept;

// The request part of ReadAndWriteSocket on any byte stream: receives the request within
// `wait_seconds` of `start`, executes it under `settings` and sends the answer, with the same
// messages up to and without the invalid-data one. True when a request was executed and answered
// (or its sending failed); false when it was incomplete, too long or unusable, and nothing was
// sent. Neither shuts down nor closes the stream. May throw (memory). `report`, when given, gets
// what the executor says of the request and the bytes the client took; its outcome is left as it is
// for a request that was not executed.
bool ServeRequest(const ConnectionServices& services, const Settings& settings,
                  platform::ByteStream& stream, int wait_seconds,
                  std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(),
                  RequestReport* report = nullptr);

}  // namespace tessaly::server
