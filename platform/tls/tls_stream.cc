/*
 * Runs a TLS session over a ByteStream by giving OpenSSL a BIO whose reads and writes call the
 * transport. Each public operation sets deadline_ or clears the flags, calls OpenSSL, and the
 * Binding callbacks use that deadline and record in timed_out_ or stalled_ why the transport
 * stopped. The operation then combines the flags with SSL_get_error to tell a wait that ran out
 * from a broken connection. OpenSSL's error queue belongs to the thread, so it is cleared before a
 * call to keep old failures out of the result.
 */
#include "platform/tls/tls_stream.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>

#include "platform/net/ipv4_address.h"
#include "platform/net/socket_error.h"
#include "platform/net/socket_error_codes.h"

namespace tessaly::platform {

using Clock = std::chrono::steady_clock;

namespace {

// The text of one ASN.1 string, or empty.
std::string Text(const ASN1_STRING* value) {
  // The length is taken from the value itself, so a zero byte inside a name is kept and cannot
  // make a longer name compare equal to its beginning.
  if (value == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                     static_cast<std::size_t>(ASN1_STRING_length(value)));
}

std::string CommonName(X509* certificate) {
  X509_NAME* subject = X509_get_subject_name(certificate);
  // The search starts before the first entry (-1), so the first common name wins when there are
  // several.
  const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
  if (at < 0) return {};
  return Text(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at)));
}

}  // namespace

// The BIO under the session: its reads and writes are the transport's.
struct TlsStream::Binding {
  static TlsStream& Of(BIO* bio) { return *static_cast<TlsStream*>(BIO_get_data(bio)); }

  static int Read(BIO* bio, char* buffer, int size) {
    TlsStream& stream = Of(bio);
    BIO_clear_retry_flags(bio);
    // Rounded up because the transport counts whole seconds: a read given 1 second has slightly
    // less left by now, and rounding down would turn it into 0. A deadline already passed is
    // clamped to 0.
    const auto left = std::chrono::ceil<std::chrono::seconds>(stream.deadline_ - Clock::now());
    const StreamRead read =
        stream.transport_.Read(buffer, static_cast<std::size_t>(size),
                               static_cast<int>(std::max<Clock::rep>(left.count(), 0)));
    switch (read.status) {
      case StreamReadStatus::kData:
        return static_cast<int>(read.size);
      case StreamReadStatus::kEnd:
        return 0;
      case StreamReadStatus::kNoData:
        // The retry flag makes OpenSSL report SSL_ERROR_WANT_READ and keep the session usable;
        // timed_out_ tells the caller that the time ran out.
        stream.timed_out_ = true;
        BIO_set_retry_read(bio);
        return -1;
      case StreamReadStatus::kFailed:
        break;
    }
    return -1;
  }

  static int Write(BIO* bio, const char* data, int size) {
    TlsStream& stream = Of(bio);
    BIO_clear_retry_flags(bio);
    const ssize_t sent = stream.transport_.Write(data, static_cast<std::size_t>(size));
    // A short count is enough, since OpenSSL keeps the rest of the record and offers it again.
    if (sent > 0) return static_cast<int>(sent);
    if (sent < 0 && LastSocketError() == wsa::kWouldBlock) {
      stream.stalled_ = true;
      BIO_set_retry_write(bio);
    }
    return -1;
  }

  // A flush has to succeed although nothing is buffered here, because OpenSSL flushes during the
  // handshake and takes a failure as output still waiting.
  static long Control(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

  static int Create(BIO* bio) {
    // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    return 1;
  }

  // Verification goes on as configured; the certificate is only looked at, so that a
  // refused one can be named.
  static int RememberPresented(int verified, X509_STORE_CTX* store) {
    // OpenSSL passes no user pointer to this callback, so the stream is found through the
    // session's application data, set in the constructor.
    SSL* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* stream = ssl == nullptr ? nullptr : static_cast<TlsStream*>(SSL_get_app_data(ssl));
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (stream != nullptr && leaf != nullptr) stream->presented_name_ = CommonName(leaf);
    return verified;
  }

  static BIO_METHOD* Method() {
    // Made once, on first use, and kept for the life of the process, so that all streams share one
    // method table and one BIO type index.
    static BIO_METHOD* const method = [] {
      BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "byte stream");
      BIO_meth_set_read(made, Read);
      BIO_meth_set_write(made, Write);
      BIO_meth_set_ctrl(made, Control);
      BIO_meth_set_create(made, Create);
      return made;
    }();
    return method;
  }
};

std::string TakeTlsError(std::string fallback) {
  // The oldest entry is taken, as later ones tend to be consequences of it. A code without a text
  // also gives the fallback.
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  const char* reason = ERR_reason_error_string(code);
  return reason != nullptr ? std::string(reason) : fallback;
}

TlsStream::TlsStream(ssl_ctx_st* context, Role role, ByteStream& transport)
    : transport_(transport) {
  // When the session or its BIO cannot be made, ssl_ stays null; the other methods test for that
  // instead of the constructor throwing.
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr) return;
  BIO* bio = BIO_new(Binding::Method());
  if (bio == nullptr) {
    SSL_free(ssl_);
    ssl_ = nullptr;
    return;
  }
  BIO_set_data(bio, this);
  // The session takes over the one reference to the BIO, used for both directions, so SSL_free
  // releases it too.
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_app_data(ssl_, this);
  // The mode is the one inherited from the context; only the callback is added.
  SSL_set_verify(ssl_, SSL_get_verify_mode(ssl_), Binding::RememberPresented);
  if (role == Role::kServer) {
    SSL_set_accept_state(ssl_);
  } else {
    SSL_set_connect_state(ssl_);
  }
}

TlsStream::~TlsStream() { SSL_free(ssl_); }

bool TlsStream::ExpectServerName(const std::string& name) {
  if (ssl_ == nullptr) return false;
  // An address is matched against the certificate's IP entries and no SNI is sent, since SNI
  // carries host names only.
  if (ParseDottedText(name)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), name.c_str()) == 1;
  }
  // A wildcard must be a whole label: *.example.org can match, w*.example.org cannot.
  X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl_), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set_tlsext_host_name(ssl_, name.c_str()) == 1 &&
         SSL_set1_host(ssl_, name.c_str()) == 1;
}

std::string TlsStream::Handshake(Clock::time_point deadline) {
  if (ssl_ == nullptr) return TakeTlsError("no TLS session could be made");
  ERR_clear_error();
  deadline_ = deadline;
  int result = 0;
  int error = SSL_ERROR_NONE;
  // The transport writes without waiting: a flight it cannot take yet is written again once
  // there is room, until the deadline.
  for (;;) {
    // Cleared on each round, or a stall that has since been resolved would be reported as a
    // timeout.
    timed_out_ = false;
    stalled_ = false;
    result = SSL_do_handshake(ssl_);
    if (result == 1) return {};
    error = SSL_get_error(ssl_, result);
    // Only a full transport is worth another round. A read that found nothing has already waited
    // until the deadline.
    if (error != SSL_ERROR_WANT_WRITE || !stalled_) break;
    if (!WaitForRoom()) {
      ERR_clear_error();
      return "timed out";
    }
  }
  if (timed_out_ || stalled_) {
    ERR_clear_error();
    return "timed out";
  }
  // Asked before the error queue because it is more exact: "certificate has expired" rather than a
  // general verification failure.
  const long verify = SSL_get_verify_result(ssl_);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return X509_verify_cert_error_string(verify);
  }
  // A lost transport often leaves the queue empty, so the fallback says what happened.
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_ZERO_RETURN) {
    return TakeTlsError("connection closed during the handshake");
  }
  return TakeTlsError();
}

std::string TlsStream::PeerCommonName() const {
  X509* peer = ssl_ == nullptr ? nullptr : SSL_get0_peer_certificate(ssl_);
  // After a refused verification the session may hold no peer certificate, so the name noted by
  // RememberPresented is used.
  return peer == nullptr ? presented_name_ : CommonName(peer);
}

bool TlsStream::HasPeerCertificate() const {
  return ssl_ != nullptr && SSL_get0_peer_certificate(ssl_) != nullptr;
}

bool TlsStream::PeerHasName(std::string_view name) const {
  if (ssl_ == nullptr) return false;
  X509* peer = SSL_get0_peer_certificate(ssl_);
  if (peer == nullptr) return false;
  if (CommonName(peer) == name) return true;
  // The decoded list is owned here and is null when the extension is absent; the count is then -1,
  // the loop is skipped and freeing null does nothing.
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(peer, NID_subject_alt_name, nullptr, nullptr));
  bool found = false;
  for (int i = 0; !found && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* entry = sk_GENERAL_NAME_value(names, i);
    // Names are compared byte for byte, so case matters and wildcards are not expanded.
    if (entry->type == GEN_DNS) found = Text(entry->d.dNSName) == name;
    if (entry->type == GEN_EMAIL) found = Text(entry->d.rfc822Name) == name;
  }
  GENERAL_NAMES_free(names);
  return found;
}

bool TlsStream::Resumed() const { return ssl_ != nullptr && SSL_session_reused(ssl_) == 1; }

std::string TlsStream::Version() const { return ssl_ == nullptr ? "" : SSL_get_version(ssl_); }

StreamRead TlsStream::Read(char* buffer, std::size_t size, int timeout_seconds) {
  if (ssl_ == nullptr) return {StreamReadStatus::kFailed};
  if (timeout_seconds < 0) {
    SetLastSocketError(wsa::kInvalidArgument);
    return {StreamReadStatus::kNoData};
  }
  ERR_clear_error();
  // One deadline covers the whole call: if a record arrives in pieces, each further transport read
  // gets only the time left.
  deadline_ = Clock::now() + std::chrono::seconds(timeout_seconds);
  timed_out_ = false;
  std::size_t read = 0;
  if (SSL_read_ex(ssl_, buffer, size, &read) == 1) return {StreamReadStatus::kData, read};
  // SSL_get_error looks at the error queue, so the queue may be cleared only after it.
  const int error = SSL_get_error(ssl_, 0);
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return {StreamReadStatus::kEnd};
  if (error == SSL_ERROR_WANT_READ && timed_out_) return {StreamReadStatus::kNoData};
  return {StreamReadStatus::kFailed};
}

ssize_t TlsStream::Write(const char* data, std::size_t size) {
  if (ssl_ == nullptr) return -1;
  ERR_clear_error();
  stalled_ = false;
  std::size_t written = 0;
  // May accept less than `size`, since the contexts allow partial writes.
  if (SSL_write_ex(ssl_, data, size, &written) == 1) return static_cast<ssize_t>(written);
  ERR_clear_error();
  // After kWouldBlock the caller must repeat the same data, because OpenSSL may already hold an
  // encrypted record made from it.
  SetLastSocketError(stalled_ ? wsa::kWouldBlock : wsa::kConnectionAborted);
  return -1;
}

StreamWait TlsStream::WaitWritable(std::optional<std::chrono::milliseconds> timeout) {
  return transport_.WaitWritable(timeout);
}

std::optional<std::uint64_t> TlsStream::BytesTaken() { return transport_.BytesTaken(); }

bool TlsStream::ShutdownSend() {
  // Before the handshake is finished SSL_shutdown is an error, so only the transport is shut down.
  if (ssl_ != nullptr && SSL_is_init_finished(ssl_)) {
    // The closing alert is small; a peer that leaves no room for it within a second goes
    // without it.
    deadline_ = Clock::now() + std::chrono::seconds(1);
    for (;;) {
      ERR_clear_error();
      stalled_ = false;
      const int result = SSL_shutdown(ssl_);
      // A result of 0 means our alert went out and the peer's has not come yet, which is enough
      // for closing the sending side.
      if (result >= 0 || SSL_get_error(ssl_, result) != SSL_ERROR_WANT_WRITE || !stalled_ ||
          !WaitForRoom()) {
        break;
      }
    }
    ERR_clear_error();
  }
  return transport_.ShutdownSend();
}

bool TlsStream::WaitForRoom() {
  // Rounded down, so less than a millisecond left counts as no time.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
  return left.count() > 0 && transport_.WaitWritable(left) == StreamWait::kReady;
}

ssl_session_st* TlsStream::TakeSession() {
  // Adds a reference, so the session can outlive this stream.
  return ssl_ == nullptr ? nullptr : SSL_get1_session(ssl_);
}

void TlsStream::OfferSession(ssl_session_st* session) {
  // OpenSSL takes its own reference. Null is accepted, so a first connection needs no special
  // case.
  if (ssl_ != nullptr && session != nullptr) SSL_set_session(ssl_, session);
}

}  // namespace tessaly::platform
