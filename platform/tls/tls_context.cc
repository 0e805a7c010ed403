#include "platform/tls/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/tls/tls_stream.h"

namespace tessaly::platform {
namespace {

// The TLS 1.2 suites: ephemeral key exchange and authenticated encryption only. TLS 1.3's
// own suites all are.
constexpr const char* kTls12Suites =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

constexpr const char* kGroups = "X25519:P-256:P-384";

// Names this system's server sessions, so that a ticket is only taken back by it.
constexpr unsigned char kSessionContext[] = "tessaly";

// A key that asks for a passphrase fails instead of asking on a terminal.
int NoPassphrase(char*, int, int, void*) { return 0; }

TlsContextResult Failure(std::string text) {
  ERR_clear_error();
  return {nullptr, std::move(text)};
}

// Why `path` cannot be read, or empty.
std::string Unreadable(const std::string& what, const std::string& path) {
  if (path.empty()) return what + " is not set";
  if (::access(path.c_str(), R_OK) != 0) {
    return what + " " + path + " cannot be read: " + std::strerror(errno);
  }
  return {};
}

TlsContext NewContext(const SSL_METHOD* method) {
  ERR_clear_error();
  TlsContext context(SSL_CTX_new(method), SSL_CTX_free);
  if (!context) return context;
  SSL_CTX* ctx = context.get();
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION);
  SSL_CTX_set_cipher_list(ctx, kTls12Suites);
  // The key exchange groups in the order of the usual server profile, whatever the system's
  // OpenSSL configuration prefers: X25519 costs a fraction of the larger prime curves.
  SSL_CTX_set1_groups_list(ctx, kGroups);
  // A peer that closes without the closing alert ends the data like a plain close: the
  // answer's end marker, not the alert, tells a whole answer.
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  // A write returns what went out record by record, so a stalled peer is seen by the bytes it
  // took, and a retried write may come from another place.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_default_passwd_cb(ctx, NoPassphrase);
  return context;
}

// Loads the certificate chain and the key of one side into `ctx`; empty text on success.
std::string LoadIdentity(SSL_CTX* ctx, const std::string& certificate, const std::string& key) {
  if (SSL_CTX_use_certificate_chain_file(ctx, certificate.c_str()) != 1) {
    return "certificate file " + certificate + " cannot be parsed: " + TakeTlsError();
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return "key file " + key + " does not match certificate " + certificate;
    }
    return "key file " + key + " cannot be parsed: " + TakeTlsError();
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return "key file " + key + " does not match certificate " + certificate;
  }
  return {};
}

// Whether this process belongs to group `group`.
bool InOwnGroups(gid_t group) {
  if (group == ::getegid()) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == group) return true;
  }
  return false;
}

}  // namespace

std::string KeyFileExposure(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return "key file " + path + " cannot be examined: " + std::strerror(errno);
  }
  const mode_t mode = status.st_mode & 0777;
  std::array<char, 8> octal{};
  std::snprintf(octal.data(), octal.size(), "%04o", static_cast<unsigned>(mode));
  if ((mode & (S_IRWXO | S_IWGRP | S_IXGRP)) != 0 ||
      ((mode & S_IRGRP) != 0 && !InOwnGroups(status.st_gid))) {
    return "key file " + path + " can be used by others (mode " + octal.data() +
           "); allow at most the owner and the service's group to read it (chmod 0640)";
  }
  return {};
}

TlsContextResult MakeServerContext(const TlsServerFiles& files) {
  for (const auto& [what, path] :
       {std::pair<std::string, const std::string&>("TLS.CertificateFile", files.certificate),
        {"TLS.KeyFile", files.key}}) {
    if (std::string why = Unreadable(what, path); !why.empty()) return Failure(why);
  }
  if (!files.client_ca.empty()) {
    if (std::string why = Unreadable("TLS.ClientCAFile", files.client_ca); !why.empty()) {
      return Failure(why);
    }
  }
  if (std::string why = KeyFileExposure(files.key); !why.empty()) return Failure(why);
  TlsContext context = NewContext(TLS_server_method());
  if (!context) return Failure("no TLS configuration could be made: " + TakeTlsError());
  SSL_CTX* ctx = context.get();
  if (std::string why = LoadIdentity(ctx, files.certificate, files.key); !why.empty()) {
    return Failure(why);
  }
  // The chain sent is the certificate file's: the client authorities are no source of it.
  SSL_CTX_set_mode(ctx, SSL_MODE_NO_AUTO_CHAIN);
  SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
  // One ticket per full handshake: each connection carries one request, so a client needs
  // one to come back with, and it resumes with a new one each time.
  SSL_CTX_set_num_tickets(ctx, 1);
  // Resumption is by ticket alone; the server keeps no cache of sessions.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  if (!files.client_ca.empty()) {
    if (SSL_CTX_load_verify_locations(ctx, files.client_ca.c_str(), nullptr) != 1) {
      return Failure("client CA file " + files.client_ca + " cannot be parsed: " + TakeTlsError());
    }
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(files.client_ca.c_str());
    if (names == nullptr) {
      return Failure("client CA file " + files.client_ca + " holds no certificate");
    }
    SSL_CTX_set_client_CA_list(ctx, names);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return {std::move(context), {}};
}

TlsContextResult MakeClientContext(const TlsClientFiles& files) {
  TlsContext context = NewContext(TLS_client_method());
  if (!context) return Failure("no TLS configuration could be made: " + TakeTlsError());
  SSL_CTX* ctx = context.get();
  if (files.ca.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
      return Failure("the system's certificate store cannot be read: " + TakeTlsError());
    }
  } else {
    if (std::string why = Unreadable("CA file", files.ca); !why.empty()) return Failure(why);
    if (SSL_CTX_load_verify_locations(ctx, files.ca.c_str(), nullptr) != 1) {
      return Failure("CA file " + files.ca + " cannot be parsed: " + TakeTlsError());
    }
  }
  if (files.certificate.empty() != files.key.empty()) {
    return Failure("a client certificate needs its key, and a key its certificate");
  }
  if (!files.certificate.empty()) {
    for (const auto& [what, path] :
         {std::pair<std::string, const std::string&>("certificate file", files.certificate),
          {"key file", files.key}}) {
      if (std::string why = Unreadable(what, path); !why.empty()) return Failure(why);
    }
    if (std::string why = LoadIdentity(ctx, files.certificate, files.key); !why.empty()) {
      return Failure(why);
    }
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Sessions are kept by the caller (TlsStream::TakeSession), not in a cache of the context.
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  return {std::move(context), {}};
}

}  // namespace tessaly::platform
