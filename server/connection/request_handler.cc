#include "server/connection/request_handler.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/net/byte_stream.h"
#include "platform/net/proxy_header.h"
#include "platform/net/socket_error_text.h"
#include "platform/tls/tls_stream.h"
#include "protocol/end_marker.h"
#include "protocol/request_limits.h"
#include "protocol/request_reader.h"
#include "server/connection/client_address_filter.h"
#include "server/connection/shutdown_connection.h"
#include "server/diagnostics/log_diagnostic.h"

namespace tessaly::server {

namespace {

using Clock = std::chrono::steady_clock;

// The closing drain waits at most this long for the peer to close its side.
constexpr int kCloseDrainSeconds = 2;

// How a TLS client's first record begins (a handshake record of version 3.x): never the
// start of a request text, which is XML.
constexpr std::string_view kTlsHandshakeRecord = "\x16\x03";

// Sends the pieces of `answer` in order unless a send takes nothing or fails, or the client
// takes nothing of it for `progress_seconds` (at least 1): a client that never reads cannot
// hold the thread. Each piece is freed once it has gone. The report gets the bytes of the
// pieces the client took, and the outcome kClientCutOff when it did not take them all.
void SendAnswer(const ConnectionServices& services, platform::ByteStream& stream,
                std::vector<std::string> answer, int progress_seconds, RequestReport& report) {
  progress_seconds = std::max(progress_seconds, 1);
  platform::SendDeadline deadline{std::chrono::seconds(progress_seconds)};
  platform::SendOutcome outcome = platform::SendOutcome::kSent;
  for (std::string& piece : answer) {
    outcome = platform::SendAll(stream, piece, &deadline);
    if (outcome != platform::SendOutcome::kSent) break;
    report.answer_bytes += piece.size();
    std::string().swap(piece);
  }
  if (outcome != platform::SendOutcome::kSent) report.outcome = RequestOutcome::kClientCutOff;
  switch (outcome) {
    case platform::SendOutcome::kSent:
      break;
    case platform::SendOutcome::kStalled:
      services.diagnostics->LogDiagnostic(
          std::string("ReadWriteSocket reports client took no data for ")
              .append(std::to_string(progress_seconds))
              .append(" s, answer cut off"),
          kLevelWarning);
      break;
    case platform::SendOutcome::kFailed:
      services.diagnostics->LogDiagnostic("ReadWriteSocket reports no data to return",
                                          kLevelInformation);
      break;
  }
}

// The report (level 2) of why a request is unusable; an empty text has none.
std::string_view RequestFaultReport(protocol::RequestFault fault) {
  using protocol::RequestFault;
  switch (fault) {
    case RequestFault::kParserException:
      return "ReadAndWriteSocket reports Tiller Parser exception.";
    case RequestFault::kInvalidXml:
      return "ReadWriteSocket reports receiving invalid XML string";
    case RequestFault::kNoConnectionString:
      return "ReadWriteSocket reports no connection string found.";
    case RequestFault::kNoSql:
      return "ReadWriteSocket reports no SQL string found.";
    case RequestFault::kNone:
    case RequestFault::kEmptyText:
      break;
  }
  return {};
}

// Handles a complete request text; true once the answer has been sent (or its sending has
// failed), false when the request is unusable (and its fault has been reported).
// The request text is given back once it has been read: a long request is not held while
// its SQL runs.
bool HandleRequest(const ConnectionServices& services, const Settings& settings,
                   platform::ByteStream& stream, std::string&& request_text, int wait_seconds,
                   RequestReport& report) {
  const protocol::RequestReading reading =
      protocol::ReadRequest(request_text, [&services](std::string_view message) {
        services.diagnostics->LogDiagnostic(message, kLevelWarning);
      });
  std::string().swap(request_text);
  if (!reading.request) {
    const std::string_view fault = RequestFaultReport(reading.fault);
    if (!fault.empty()) services.diagnostics->LogDiagnostic(fault, kLevelWarning);
    return false;
  }
  const protocol::SqlRequest& request = *reading.request;
  constexpr std::string_view kExecuting = "ReadWriteSocket reports executing SQL:";
  // A text that would not be logged (filtered out, or too long) is not made at all.
  if (services.diagnostics->Passes(kLevelInformation) &&
      kExecuting.size() + request.sql.size() <= kMaxDiagnosticTextBytes) {
    services.diagnostics->LogDiagnostic(std::string(kExecuting).append(request.sql),
                                        kLevelInformation);
  }
  SendAnswer(services, stream,
             services.execute_sql(settings, request.connection_string, request.sql, report),
             wait_seconds, report);
  return true;
}

}  // namespace

// The whole request must arrive within `wait_seconds` of `start`, however it is spread over
// the blocks: each wait lasts what is left (rounded up to whole seconds, so at least a poll).
// Past the deadline only what has already arrived is taken, and for one second at most, so
// that neither a trickle of bytes nor a steady stream can hold the thread.
bool ServeRequest(const ConnectionServices& services, const Settings& settings,
                  platform::ByteStream& stream, int wait_seconds, Clock::time_point start,
                  RequestReport* report) {
  RequestReport unreported;
  if (report == nullptr) report = &unreported;
  const Clock::time_point deadline = start + std::chrono::seconds(std::max(wait_seconds, 0));
  const Clock::time_point last_read = deadline + std::chrono::seconds(1);
  std::string request_text;
  char block[protocol::kReceiveBlockBytes];
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= last_read) return false;
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - now).count();
    const platform::StreamRead read =
        stream.Read(block, sizeof block, left > 0 ? static_cast<int>(left) : 0);
    if (read.status != platform::StreamReadStatus::kData) return false;
    services.diagnostics->LogDiagnostic("ReadWriteSocket reports receiving client data",
                                        kLevelInformation);
    std::string_view bytes(block, read.size);
    if (request_text.empty() && bytes.starts_with(kTlsHandshakeRecord)) {
      services.diagnostics->LogDiagnostic(
          "ReadWriteSocket reports TLS handshake on the plain port, refused", kLevelWarning);
      return false;
    }
    if (request_text.empty() && platform::StartsAsProxyHeader(bytes)) {
      services.diagnostics->LogDiagnostic(
          "ReadWriteSocket reports PROXY header from an address not in ProxyProtocol.From, "
          "refused",
          kLevelWarning);
      return false;
    }
    bytes = bytes.substr(0, bytes.find('\0'));  // a NUL ends this block's text
    if (request_text.size() + bytes.size() > protocol::kMaxRequestBytes) return false;
    const std::size_t searched = request_text.size();
    request_text.append(bytes);
    if (protocol::EndMarkerArrived(request_text, protocol::kRequestTerminator, searched)) {
      return HandleRequest(services, settings, stream, std::move(request_text), wait_seconds,
                           *report);
    }
  }
}

namespace {

constexpr std::string_view kCloseFailure =
    "ReadAndWriteSocket reports fatal exception closing connection.";

// Shutdown and drain of `stream` (the connection's own, or the TLS session inside it), removal
// of the entry, then the close: the entry goes before the socket value can be handed out
// again. Each step is guarded on its own, so the entry is removed and the socket released
// whatever an earlier step did.
void CloseConnection(const ConnectionServices& services, platform::ByteStream& stream,
                     platform::SocketHandle socket, ConnectionId id, int wait_seconds) noexcept {
  try {
    ShutdownAndDrain(stream, *services.diagnostics, std::min(wait_seconds, kCloseDrainSeconds));
  } catch (...) {
    services.diagnostics->LogDiagnostic(kCloseFailure, kLevelWarning);
  }
  try {
    services.socket_map->Remove(socket, id);
  } catch (...) {
    // A failed removal leaves a stale entry behind; the connection is closed regardless.
  }
  try {
    if (CloseConnectionSocket(*services.sockets, *services.diagnostics, socket)) {
      services.diagnostics->LogDiagnostic("ReadAndWriteSocket reports closing connection",
                                          kLevelInformation);
    } else {
      services.diagnostics->LogDiagnostic(platform::SocketErrorText("shutdown connection"),
                                          kLevelWarning);
    }
  } catch (...) {
    services.diagnostics->LogDiagnostic(kCloseFailure, kLevelWarning);
  }
}

// The PROXY header of a trusted balancer's connection, and the address filter and
// MaxConnectionsPerAddress of `settings` applied to the client it names. True when the
// connection may go on; the report's client then names the client (the balancer itself for a
// connection of its own, such as a health check). A refusal sets the report's outcome.
bool AdmitProxiedClient(const ConnectionServices& services, const Settings& settings,
                        platform::ByteStream& transport, platform::SocketHandle socket,
                        ConnectionId id, int wait_seconds, Clock::time_point accepted,
                        RequestReport& report) {
  std::string& address = report.client;
  const platform::ProxyHeaderRead read = platform::ReadProxyHeader(
      transport, accepted + std::chrono::seconds(std::max(wait_seconds, 0)));
  if (!read.header) {
    services.diagnostics->LogDiagnostic("ReadWriteSocket reports PROXY header from balancer " +
                                            address + " refused: " + read.failure,
                                        kLevelWarning);
    return false;
  }
  if (!read.header->client) return true;
  const std::string balancer = std::exchange(address, platform::ToDottedText(*read.header->client));
  if (!CheckClientAddress(address, settings, *services.diagnostics)) {
    report.outcome = RequestOutcome::kRefusedByAddressFilter;
    return false;
  }
  if (!services.socket_map->MoveTo(socket, id, *read.header->client,
                                   settings.MaxConnectionsPerAddress)) {
    report.outcome = RequestOutcome::kRefusedByAddressLimit;
    services.diagnostics->LogDiagnostic(
        std::string("ReadWriteSocket reports too many connections from").append(address),
        kLevelWarning);
    return false;
  }
  services.diagnostics->LogDiagnostic(
      "ReadWriteSocket reports connection from " + address + " through balancer " + balancer,
      kLevelInformation);
  return true;
}

// Whether `allowed` (TLS.AllowSubjects' entries, "*" for any) admits the
// client certificate of `session`.
bool SubjectAllowed(const platform::TlsStream& session, const std::vector<std::string>& allowed) {
  return std::ranges::any_of(allowed, [&session](const std::string& entry) {
    return entry == "*" || session.PeerHasName(entry);
  });
}

// The TLS handshake of a connection of the TLS port, within `wait_seconds` of `accepted`, and
// the check of the client's certificate. True when the session may carry a request; a refusal
// is reported (level 2) with the client's address and the certificate's subject.
bool OpenTls(const ConnectionServices& services, const Settings& settings,
             platform::TlsStream& session, const std::string& address, int wait_seconds,
             Clock::time_point accepted) {
  const std::string why =
      session.Handshake(accepted + std::chrono::seconds(std::max(wait_seconds, 0)));
  services.observer->TlsHandshake(why.empty());
  const std::string subject = session.PeerCommonName();
  const std::string named =
      subject.empty() ? std::string(" (no client certificate)") : " (subject \"" + subject + "\")";
  if (!why.empty()) {
    services.diagnostics->LogDiagnostic(std::string("ReadWriteSocket reports TLS handshake from ")
                                            .append(address)
                                            .append(named)
                                            .append(" refused: ")
                                            .append(why),
                                        kLevelWarning);
    return false;
  }
  if (session.HasPeerCertificate() && !SubjectAllowed(session, settings.TLSAllowSubjects)) {
    services.diagnostics->LogDiagnostic(std::string("ReadWriteSocket reports TLS client from ")
                                            .append(address)
                                            .append(named)
                                            .append(" refused: subject not in TLS.AllowSubjects"),
                                        kLevelWarning);
    return false;
  }
  services.diagnostics->LogDiagnostic(std::string("ReadWriteSocket reports TLS connection from ")
                                          .append(address)
                                          .append(named)
                                          .append(", ")
                                          .append(session.Version())
                                          .append(session.Resumed() ? ", resumed" : ""),
                                      kLevelInformation);
  return true;
}

}  // namespace

void ReadAndWriteSocket(const ConnectionServices& services, platform::SocketHandle socket,
                        ConnectionId id, Clock::time_point accepted,
                        platform::Ipv4Address peer) noexcept {
  const std::shared_ptr<const Settings> settings = services.settings->Current();
  const int wait_seconds = settings->SocketTimeout;
  platform::SocketStream transport(*services.sockets, socket);
  std::optional<platform::TlsStream> session;
  platform::ByteStream* stream = &transport;
  RequestReport report;
  try {
    report.client = platform::ToDottedText(peer);
    if (services.from_balancer && !AdmitProxiedClient(services, *settings, transport, socket, id,
                                                      wait_seconds, accepted, report)) {
      stream = nullptr;
    }
    if (stream != nullptr && services.tls != nullptr) {
      std::string failure;
      const platform::TlsContext context = services.tls->Current(&failure);
      if (!failure.empty()) {
        services.diagnostics->LogDiagnostic(
            "ReadWriteSocket reports TLS files cannot be used, keeping the last good ones: " +
                failure,
            kLevelError);
      }
      // The session writes whole records; the closing alert must not wait for the answer's
      // acknowledgement.
      services.sockets->SetNoDelay(socket);
      session.emplace(context.get(), platform::TlsStream::Role::kServer, transport);
      const bool opened =
          OpenTls(services, *settings, *session, report.client, wait_seconds, accepted);
      report.certificate_subject = session->PeerCommonName();
      stream = opened ? &*session : nullptr;
    }
    if (stream != nullptr &&
        !ServeRequest(services, *settings, *stream, wait_seconds, accepted, &report)) {
      services.diagnostics->LogDiagnostic(
          "ReadWriteSocket reports invalid data received, no SQL executed.", kLevelWarning);
    }
  } catch (...) {
    services.diagnostics->LogDiagnostic("ReadAndWriteSocket reports fatal exception reading data.",
                                        kLevelWarning);
  }
  report.duration = Clock::now() - accepted;
  services.observer->RequestFinished(report);
  // A refused handshake has no session to close: the connection itself is closed.
  CloseConnection(services, stream != nullptr ? *stream : transport, socket, id, wait_seconds);
}

}  // namespace tessaly::server
