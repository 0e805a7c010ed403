#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/net/byte_stream.h"

struct ssl_st;
struct ssl_ctx_st;
struct ssl_session_st;

namespace tessaly::platform {

// One side of a TLS session over another byte stream (the connection's SocketStream): the
// same reads, writes and bounds as the stream under it, with the bytes encrypted on the way.
// The transport's own reads and writes carry the records, so its read time limit holds for
// every record and a read waits at most its time in all, however many records it takes. A
// write takes what the transport takes without waiting; one that could not finish its records
// fails with wsa::kWouldBlock and is to be made again with the same data (as SendAll does). One
// stream belongs to one thread, like its transport.
class TlsStream final : public ByteStream {
 public:
  // The session of `context` (an SSL_CTX, shared) over `transport`, which must outlive the
  // stream. A server stream answers the handshake; a client stream starts it, offering
  // `server_name` (SNI) unless it is an address.
  enum class Role { kServer, kClient };
  TlsStream(ssl_ctx_st* context, Role role, ByteStream& transport);
  ~TlsStream() override;
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  // Client side: the name the server's certificate must carry (a DNS name, or an IPv4
  // address matched against the certificate's IP entries) and that is offered as SNI.
  // Call before Handshake; false when the name cannot be set.
  bool ExpectServerName(const std::string& name);

  // Runs the handshake; every wait ends by `deadline`. An empty text on success, otherwise
  // why it failed, on one line ("certificate has expired", "no certificate presented",
  // "timed out", "wrong version number"...). No secret is ever part of it.
  std::string Handshake(std::chrono::steady_clock::time_point deadline);

  // The subject common name of the certificate the peer presented, verified or not (empty
  // when it presented none), so that a refusal can name it. Once the handshake has
  // succeeded: whether the peer presented a certificate, and whether `name` is one of the names it
  // is issued to: the common name, a DNS name or an e-mail address of its alternative names.
  std::string PeerCommonName() const;
  bool HasPeerCertificate() const;
  bool PeerHasName(std::string_view name) const;
  // Whether the session was resumed from a ticket rather than made by a full handshake.
  bool Resumed() const;
  // The protocol version's name ("TLSv1.3").
  std::string Version() const;

  StreamRead Read(char* buffer, std::size_t size, int timeout_seconds) override;
  ssize_t Write(const char* data, std::size_t size) override;
  // Room to write is the transport's: the session holds no records of its own in between.
  StreamWait WaitWritable(std::optional<std::chrono::milliseconds> timeout) override;
  // What the peer has taken of the records, as the transport tells it (nullopt when it cannot).
  std::optional<std::uint64_t> BytesTaken() override;
  // Sends the closing alert, then shuts down the transport's sending side.
  bool ShutdownSend() override;

  // The session a client stream may offer when it connects next; take it after the answer
  // (a TLS 1.3 ticket comes with the server's data) and after ShutdownSend (a session left
  // without the closing alert cannot be resumed). Null when there is none. Owned by the caller
  // (SSL_SESSION_free).
  ssl_session_st* TakeSession();
  // Offers `session` (not owned) for resumption; before Handshake.
  void OfferSession(ssl_session_st* session);

  // For the transport's callbacks.
  struct Binding;

 private:
  // Waits for room to write in the transport until deadline_; whether there is.
  bool WaitForRoom();

  ssl_st* ssl_ = nullptr;
  ByteStream& transport_;
  std::chrono::steady_clock::time_point deadline_{};  // of the wait being made
  bool timed_out_ = false;                            // the transport's last read found no data
  bool stalled_ = false;                              // the transport's last write took nothing
  std::string presented_name_;  // the common name of the certificate being verified
  friend struct Binding;
};

// The first failure in this thread's OpenSSL error queue as one line, without the queue's
// codes, and the queue cleared; `fallback` when it is empty.
std::string TakeTlsError(std::string fallback = "TLS failure");

}  // namespace tessaly::platform
