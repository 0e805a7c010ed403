#pragma once

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace tessaly::platform {

// A shared TLS configuration: the certificates, keys and rules that sessions are made from.
// Sessions (TlsStream) hold what they need of it, so it may be replaced while they run.
using TlsContext = std::shared_ptr<ssl_ctx_st>;

// A configuration, or why none could be made (one line naming the file; never a secret).
struct TlsContextResult {
  TlsContext context;
  std::string failure;
};

// The server's files, PEM: its certificate (the chain may follow it in the same file), its
// private key, and the certificate authorities a client certificate must chain to (empty: no
// client certificate is asked for).
struct TlsServerFiles {
  std::string certificate;
  std::string key;
  std::string client_ca;
};

// Every server session offers TLS 1.2 and 1.3 only, with forward-secret AEAD suites, and gives
// returning clients a ticket to resume with. Fails when a file is missing or cannot be parsed,
// the key does not match the certificate, a key needs a passphrase, or the key file can be
// read by more than its owner and the service's own groups (KeyFileExposure).
TlsContextResult MakeServerContext(const TlsServerFiles& files);

// A client's files: the authorities the server's certificate must chain to (empty: the
// system's store), and its own certificate and key when the server asks for one (both or
// neither).
struct TlsClientFiles {
  std::string ca;
  std::string certificate;
  std::string key;
};

// Client sessions verify the server's chain and name (TlsStream::ExpectServerName) during
// the handshake, and speak TLS 1.2 and 1.3 only.
TlsContextResult MakeClientContext(const TlsClientFiles& files);

// Why the private key at `path` is too exposed to use, or empty: it may be read or written by
// others, written by its group, or read by a group that is not one of this process's
// groups. Also fails when the file cannot be examined.
std::string KeyFileExposure(const std::string& path);

}  // namespace tessaly::platform
