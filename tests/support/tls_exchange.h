#pragma once

// The TLS counterpart of Exchange (tessaly_server.h): one request over a TLS session with the
// server at 127.0.0.1:`port`, made with the product's own TLS stream, and the same request
// through the openssl command's s_client.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/test_certificates.h"

namespace tessaly::testing {

struct TlsExchangeOptions {
  explicit TlsExchangeOptions(std::string ca, CertificateFiles own = {},
                              std::string name = "localhost")
      : ca_file(std::move(ca)), client(std::move(own)), server_name(std::move(name)) {}
  std::string ca_file;      // the authority the server's certificate must chain to
  CertificateFiles client;  // the client's own, when the server asks for one
  std::string server_name;
};

struct TlsExchangeResult {
  std::string failure;  // why the handshake failed; empty once it succeeded
  std::string answer;   // everything the server sent inside the session before it closed
};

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
