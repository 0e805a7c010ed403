#include "server/connection/request_handler.h"

#include <atomic>
#include <string>

#include "platform/net/socket_error_text.h"
#include "protocol/end_marker.h"
#include "protocol/request_limits.h"
#include "protocol/request_reader.h"
#include "server/connection/shutdown_connection.h"
#include "server/diagnostics/log_diagnostic.h"

namespace tessaly::server {

namespace {

// Sends `answer` whole unless a send takes nothing or fails.
void SendAnswer(platform::SocketApi& sockets, platform::SocketHandle socket,
                std::string_view answer) {
  std::size_t offset = 0;
  while (offset < answer.size()) {
    ssize_t sent = sockets.Send(socket, answer.data() + offset, answer.size() - offset);
    if (sent <= 0) {
      LogDiagnostic("ReadWriteSocket reports no data to return", kLevelInformation);
      return;
    }
    offset += static_cast<std::size_t>(sent);
  }
}

void ReportReplaceFailure(std::string_view message) { LogDiagnostic(message, kLevelWarning); }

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
bool HandleRequest(const ConnectionServices& services, platform::SocketHandle socket,
                   std::string_view request_text) {
  const protocol::RequestReading reading =
      protocol::ReadRequest(request_text, ReportReplaceFailure);
  if (!reading.request) {
    const std::string_view report = RequestFaultReport(reading.fault);
    if (!report.empty()) LogDiagnostic(report, kLevelWarning);
    return false;
  }
  const protocol::SqlRequest& request = *reading.request;
  LogDiagnostic(std::string("ReadWriteSocket reports executing SQL:").append(request.sql),
                kLevelInformation);
  const std::string answer = services.execute_sql(request.connection_string, request.sql);
  SendAnswer(*services.sockets, socket, answer);
  return true;
}

// The read phase: true when a complete request was executed and answered.
bool ReadAndHandle(const ConnectionServices& services, platform::SocketHandle socket,
                   int wait_seconds) {
  platform::SocketApi& sockets = *services.sockets;
  std::string request_text;
  char block[protocol::kReceiveBlockBytes];
  for (;;) {
    if (sockets.WaitReadable(socket, wait_seconds) != platform::WaitResult::kReadable) {
      return false;
    }
    ssize_t received = sockets.Receive(socket, block, sizeof block);
    if (received <= 0) return false;
    LogDiagnostic("ReadWriteSocket reports receiving client data", kLevelInformation);
    std::string_view bytes(block, static_cast<std::size_t>(received));
    bytes = bytes.substr(0, bytes.find('\0'));  // a NUL ends this block's text
    if (request_text.size() + bytes.size() > protocol::kMaxRequestBytes) return false;
    const std::size_t searched = request_text.size();
    request_text.append(bytes);
    if (protocol::EndMarkerArrived(request_text, protocol::kRequestTerminator, searched)) {
      return HandleRequest(services, socket, request_text);
    }
  }
}

constexpr std::string_view kCloseFailure =
    "ReadAndWriteSocket reports fatal exception closing connection.";

// Shutdown and drain, removal of the entry, then the close: the entry goes before the
// socket value can be handed out again. Each step is guarded on its own, so the entry is
// removed and the socket released whatever an earlier step did.
void CloseConnection(const ConnectionServices& services, platform::SocketHandle socket,
                     ConnectionId id, int wait_seconds) noexcept {
  try {
    ShutdownAndDrain(*services.sockets, socket, wait_seconds);
  } catch (...) {
    LogDiagnostic(kCloseFailure, kLevelWarning);
  }
  try {
    services.socket_map->Remove(socket, id);
  } catch (...) {
    // A failed removal leaves a stale entry behind; the connection is closed regardless.
  }
  try {
    if (CloseConnectionSocket(*services.sockets, socket)) {
      LogDiagnostic("ReadAndWriteSocket reports closing connection", kLevelInformation);
    } else {
      LogDiagnostic(platform::SocketErrorText("shutdown connection"), kLevelWarning);
    }
  } catch (...) {
    LogDiagnostic(kCloseFailure, kLevelWarning);
  }
}

}  // namespace

void ReadAndWriteSocket(const ConnectionServices& services, platform::SocketHandle socket,
                        ConnectionId id) noexcept {
  const int wait_seconds = services.settings->SocketTimeout.load(std::memory_order_relaxed);
  try {
    if (!ReadAndHandle(services, socket, wait_seconds)) {
      LogDiagnostic("ReadWriteSocket reports invalid data received, no SQL executed.",
                    kLevelWarning);
    }
  } catch (...) {
    LogDiagnostic("ReadAndWriteSocket reports fatal exception reading data.", kLevelWarning);
  }
  CloseConnection(services, socket, id, wait_seconds);
}

}  // namespace tessaly::server
