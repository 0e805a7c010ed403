#include "client/request_exchange.h"

#include <algorithm>
#include <optional>

#include "client/client_event_log.h"
#include "platform/automation/huge_pages.h"
#include "platform/eventlog/event_sink.h"
#include "platform/net/byte_stream.h"
#include "platform/net/ipv4_address.h"
#include "platform/net/socket_error_text.h"
#include "protocol/end_marker.h"
#include "protocol/request_writer.h"

namespace tessaly::client {
namespace {

using platform::Ipv4Address;
using platform::SocketApi;
using platform::SocketHandle;

using platform::kLevelError;
using platform::kLevelInformation;
using platform::kLevelWarning;

// The numbers-and-dots reading first, then the resolver; the all-ones address is "none" on
// either road.
std::optional<Ipv4Address> LookupServerAddress(SocketApi& sockets, std::string_view host) {
  std::optional<Ipv4Address> address = platform::ParseDottedText(host);
  if (address && *address != platform::kIpv4Broadcast) return address;
  address = sockets.LookupHost(host);
  if (address && *address == platform::kIpv4Broadcast) return std::nullopt;
  return address;
}

// Makes room for `more` bytes behind the text, growing by doubling into a block that is
// advised to take huge pages (a big answer is written once, page by page).
void MakeRoom(std::string& text, std::size_t more) {
  if (text.capacity() - text.size() >= more) return;
  std::string grown;
  grown.reserve(std::max(2 * text.capacity(), text.size() + more));
  automation::AdviseHugePages(grown.data(), grown.capacity());
  grown.append(text);
  text.swap(grown);
}

// Cuts `answer`, whose last read began at `read_start` and brought the end marker, behind
// the kAnswerStepBytes step of that read that holds the marker's last byte.
void EndWithMarkerStep(std::string& answer, std::size_t read_start) {
  constexpr std::string_view marker = protocol::kResultEndMarker;
  const std::size_t from = read_start >= marker.size() ? read_start - (marker.size() - 1) : 0;
  const std::size_t marker_end = answer.find(marker, from) + marker.size();
  const std::size_t steps = (marker_end - read_start + kAnswerStepBytes - 1) / kAnswerStepBytes;
  answer.resize(std::min(answer.size(), read_start + steps * kAnswerStepBytes));
}

// Closes the connection on every way out of the exchange, an exception included.
struct ConnectionCloser {
  SocketApi& sockets;
  SocketHandle socket;
  std::int16_t socket_timeout;
  ~ConnectionCloser() { CloseConnection(sockets, socket, socket_timeout); }
};

std::string FailureResult(std::string_view document) {
  std::string result(kXmlDeclaration);
  result.append(document);
  return result;
}

}  // namespace

std::string ReadAndWriteToSocket(platform::ByteStream& stream, std::string_view sql,
                                 const ExchangeSettings& settings) {
  std::string answer;
  if (sql.empty()) return answer;

  const std::string request =
      protocol::BuildRequestDocument(settings.connection_string, protocol::EscapeSqlText(sql));
  if (platform::SendAll(stream, request) != platform::SendOutcome::kSent) {
    LogClientEvent(settings.debug_level, "ReadAndWriteToSocket reports socket write error",
                   kLevelWarning);
    return answer;
  }

  for (;;) {
    // Received straight into the answer's end: no copy from a buffer of its own.
    const std::size_t searched = answer.size();
    MakeRoom(answer, kAnswerReadBytes);
    answer.resize(searched + kAnswerReadBytes);
    const platform::StreamRead read =
        stream.Read(answer.data() + searched, kAnswerReadBytes, settings.socket_timeout);
    answer.resize(searched + read.size);
    if (read.status == platform::StreamReadStatus::kNoData) {
      return std::string(kTimeoutDocument);
    }
    if (read.status != platform::StreamReadStatus::kData) break;
    if (protocol::EndMarkerArrived(answer, protocol::kResultEndMarker, searched)) {
      EndWithMarkerStep(answer, searched);
      break;
    }
  }
  if (answer.empty()) answer = kNoAnswerDocument;
  return answer;
}

void CloseConnection(SocketApi& sockets, SocketHandle socket, std::int16_t socket_timeout) {
  platform::DrainAndClose(sockets, socket, std::max<int>(socket_timeout, 1));
}

std::string ExecSQL(SocketApi& sockets, std::string_view sql, const ExchangeSettings& settings) {
  std::string initializing = "ExecSQL reports initializing with SQL: ";
  initializing.append(sql);
  LogClientEvent(settings.debug_level, initializing, kLevelInformation);

  const std::optional<Ipv4Address> address = LookupServerAddress(sockets, settings.host_name);
  if (!address) {
    LogClientEvent(settings.debug_level, platform::SocketErrorText("lookup address"),
                   kLevelWarning);
    return FailureResult(kLookupFailedDocument);
  }
  const std::string dotted = platform::ToDottedText(*address);
  LogClientEvent(settings.debug_level, "ExecSQL reports attempting to connect to host: " + dotted,
                 kLevelInformation);

  const SocketHandle socket = sockets.OpenTcpSocket();
  if (socket == platform::kInvalidSocket) {
    LogClientEvent(settings.debug_level, platform::SocketErrorText("connect to server"),
                   kLevelError);
    return FailureResult(kConnectFailedDocument);
  }
  if (!sockets.Connect(socket, *address, static_cast<std::uint16_t>(settings.port))) {
    LogClientEvent(settings.debug_level, platform::SocketErrorText("connect to server"),
                   kLevelError);
    sockets.Close(socket);
    return FailureResult(kConnectFailedDocument);
  }
  LogClientEvent(settings.debug_level, "ExecSQL reports connected to host: " + dotted,
                 kLevelInformation);

  ConnectionCloser closer{sockets, socket, settings.socket_timeout};
  platform::SocketStream stream(sockets, socket);
  return ReadAndWriteToSocket(stream, sql, settings);
}

}  // namespace tessaly::client
