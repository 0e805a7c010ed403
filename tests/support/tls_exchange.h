#pragma once

// The TLS counterpart of Exchange (tessaly_server.h): one request over a TLS session with the
// server at 127.0.0.1:`port`, made with the product's own TLS stream, and the same request
// through the openssl command's s_client.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tls/tls_context.h"
#include "tests/support/test_certificates.h"

struct ssl_session_st;

namespace tessaly::testing {

struct TlsExchangeOptions {
  explicit TlsExchangeOptions(std::string ca, CertificateFiles own = {},
                              std::string name = "localhost")
      : ca_file(std::move(ca)), client(std::move(own)), server_name(std::move(name)) {}
  std::string ca_file;      // the authority the server's certificate must chain to
  CertificateFiles client;  // the client's own, when the server asks for one
  std::string server_name;
  // A client that stops reading: once this much of the answer has come, `stalled` runs with
  // the session still open and nothing more read, and the exchange ends after it.
  std::size_t read_at_most = SIZE_MAX;
  std::function<void()> stalled;
};

struct TlsExchangeResult {
  std::string failure;   // why the handshake failed; empty once it succeeded
  std::string answer;    // everything the server sent inside the session before it closed
  bool resumed = false;  // the session was resumed from the last exchange's ticket
};

// Exchanges with one client configuration, one after the other. With `resume` each offers the
// session of the last one, as a returning client does. One thread at a time.
class TlsClient {
 public:
  TlsClient(TlsExchangeOptions options, bool resume);
  ~TlsClient();
  TlsClient(const TlsClient&) = delete;
  TlsClient& operator=(const TlsClient&) = delete;

  TlsExchangeResult Exchange(std::uint16_t port, std::string_view request);

 private:
  TlsExchangeOptions options_;
  bool resume_;
  platform::TlsContext context_;
  std::string failure_;  // why there is no context_
  ssl_session_st* session_ = nullptr;
};

// One exchange of a new client.
TlsExchangeResult TlsExchange(std::uint16_t port, std::string_view request,
                              const TlsExchangeOptions& options);

// `request` sent through "openssl s_client -quiet" with `arguments` added (e.g. "-CAfile",
// path); what it wrote to standard output, and its exit code.
struct CommandResult {
  std::string output;
  int exit_code = -1;
};
CommandResult OpensslClient(std::uint16_t port, std::string_view request,
                            const std::vector<std::string>& arguments);

}  // namespace tessaly::testing
