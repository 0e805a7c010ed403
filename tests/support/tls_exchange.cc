/*
 * Sends one request over TLS to a loopback server and collects the answer, either through the
 * project's own TLS stream or through the openssl command. A client object keeps its context
 * across exchanges and, when resuming, also the session the last one left, which the next one
 * offers to the server. Errors come back in the result instead of failing the test here.
 */
#include "tests/support/tls_exchange.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include "platform/net/byte_stream.h"
#include "platform/tls/tls_context.h"
#include "platform/tls/tls_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/tessaly_server.h"

namespace tessaly::testing {

TlsClient::TlsClient(TlsExchangeOptions options, bool resume)
    : options_(std::move(options)), resume_(resume) {
  platform::TlsContextResult made = platform::MakeClientContext(
      {options_.ca_file, options_.client.certificate, options_.client.key});
  // A constructor has no result to return, so the failure is kept and reported by each Exchange()
  // that finds no context.
  context_ = std::move(made.context);
  failure_ = std::move(made.failure);
}

TlsClient::~TlsClient() { SSL_SESSION_free(session_); }

TlsExchangeResult TlsClient::Exchange(std::uint16_t port, std::string_view request) {
  TlsExchangeResult result;
  if (!context_) {
    result.failure = failure_;
    return result;
  }
  const int fd = ConnectLoopback(port);
  if (fd < 0) {
    result.failure = "no connection";
    return result;
  }
  platform::PosixSocketApi().SetNoDelay(fd);
  platform::SocketStream transport(platform::PosixSocketApi(), fd);
  {
    // The stream works on the descriptor through transport, so this scope destroys it before the
    // descriptor is closed.
    platform::TlsStream session(context_.get(), platform::TlsStream::Role::kClient, transport);
    session.ExpectServerName(options_.server_name);
    // Offers the session stored by the previous exchange; this has to come before the handshake.
    if (resume_) session.OfferSession(session_);
    result.failure = session.Handshake(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    result.resumed = session.Resumed();
    if (result.failure.empty() &&
        platform::SendAll(session, request) == platform::SendOutcome::kSent) {
      char buffer[65536];
      for (;;) {
        const platform::StreamRead read = session.Read(buffer, sizeof buffer, 10);
        // A close, a time-out and an error all end the loop alike, and the answer keeps what
        // arrived until then.
        if (read.status != platform::StreamReadStatus::kData) break;
        result.answer.append(buffer, read.size);
        // The limit is checked after a whole read is appended, so the answer can exceed it: with a
        // limit of 1000, a first read of 4096 bytes leaves 4096. The callback runs while the
        // connection is still open and no longer read.
        if (result.answer.size() >= options_.read_at_most) {
          if (options_.stalled) options_.stalled();
          break;
        }
      }
      session.ShutdownSend();
      if (resume_) {
        SSL_SESSION_free(session_);
        // Taken after reading, because TLS 1.3 servers send session tickets after the handshake.
        // The earlier session is freed first, and the destructor frees the last one.
        session_ = session.TakeSession();
      }
    }
  }
  ::close(fd);
  return result;
}

TlsExchangeResult TlsExchange(std::uint16_t port, std::string_view request,
                              const TlsExchangeOptions& options) {
  return TlsClient(options, /*resume=*/false).Exchange(port, request);
}

CommandResult OpensslClient(std::uint16_t port, std::string_view request,
                            const std::vector<std::string>& arguments) {
  TempDir folder;
  const std::string input = folder.File("request"), output = folder.File("answer");
  WriteFile(input, std::string(request));
  // -quiet also keeps s_client from quitting at the end of its input, so it waits for the answer;
  // -verify_return_error makes a failed certificate check end the connection.
  std::string command =
      "openssl s_client -quiet -verify_return_error -connect 127.0.0.1:" + std::to_string(port);
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  command += " < '" + input + "' > '" + output + "' 2>/dev/null";
  const int status = std::system(command.c_str());
  // The answer is read before folder is destroyed; -1 means that the shell did not exit normally.
  return {ReadFile(output), WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace tessaly::testing
