#include "client/request_exchange.h"

#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>

#include "client/client_event_log.h"
#include "platform/eventlog/event_sink.h"
#include "platform/net/byte_stream.h"
#include "platform/net/ipv4_address.h"
#include "platform/net/socket_error_text.h"
#include "platform/tls/tls_context.h"
#include "platform/tls/tls_stream.h"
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

// Frames an answer that arrives in reads and hands its bytes on: the answer is complete
// once kResultEndMarker has arrived after its first byte, and then ends with the
// kAnswerStepBytes step of the read that holds the marker's last byte. Of the bytes handed
// on it keeps only the first few (an answer that begins with the marker never completes)
// and the last few, which a marker may straddle.
class AnswerFraming {
 public:
  explicit AnswerFraming(AnswerSink& answer) : answer_(answer) {}

  // Where the next read goes; room for kAnswerReadBytes.
  char* read_space() { return buffer_.get() + kCarried; }
  // Hands on the `size` bytes just read into read_space(), up to the end of the answer's
  // last step; true when that ended the answer.
  bool Take(std::size_t size) {
    const char* read = read_space();
    if (opening_.size() < kMarker.size()) {
      opening_.append(read, std::min(size, kMarker.size() - opening_.size()));
    }
    const char* window = read - carried_;
    const std::size_t window_size = carried_ + size;
    const char* marker = opening_.size() == kMarker.size() && opening_ != kMarker
                             ? FindMarker(window, window_size)
                             : nullptr;
    if (marker != nullptr) {
      const std::size_t marker_end = static_cast<std::size_t>(marker - read) + kMarker.size();
      const std::size_t steps = (marker_end + kAnswerStepBytes - 1) / kAnswerStepBytes;
      size = std::min(size, steps * kAnswerStepBytes);
    }
    answer_.Append(std::string_view(read, size));
    received_ += size;
    if (marker != nullptr) return true;
    // The end of what was read moves to just before the next read.
    const std::size_t carry = std::min(window_size, kCarried);
    std::memmove(read_space() - carry, window + window_size - carry, carry);
    carried_ = carry;
    return false;
  }
  std::size_t received() const { return received_; }

 private:
  static constexpr std::string_view kMarker = protocol::kResultEndMarker;
  static constexpr std::size_t kCarried = kMarker.size() - 1;

  // The first marker in [data, data + size), or null. Candidates are found 16 places at a
  // time by the marker's first byte and the 't' seven bytes on, which in a document rarely
  // stand so (a closing tag of another name has the same first byte, not the same eighth),
  // and only they are compared whole.
  static const char* FindMarker(const char* data, std::size_t size) {
    std::size_t at = 0;
#if defined(__SSE2__)
    static_assert(kMarker[7] == 't');
    const __m128i first = _mm_set1_epi8(kMarker[0]), eighth = _mm_set1_epi8(kMarker[7]);
    for (; at + 16 + kCarried <= size; at += 16) {
      const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i on = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + 7));
      for (unsigned candidates = static_cast<unsigned>(_mm_movemask_epi8(
               _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(on, eighth))));
           candidates != 0; candidates &= candidates - 1) {
        const char* candidate = data + at + __builtin_ctz(candidates);
        if (std::memcmp(candidate, kMarker.data(), kMarker.size()) == 0) return candidate;
      }
    }
#endif
    return static_cast<const char*>(memmem(data + at, size - at, kMarker.data(), kMarker.size()));
  }

  AnswerSink& answer_;
  const std::unique_ptr<char[]> buffer_ =
      std::make_unique_for_overwrite<char[]>(kCarried + kAnswerReadBytes);
  std::size_t carried_ = 0;  // bytes of the earlier reads kept just before read_space()
  std::size_t received_ = 0;
  std::string opening_;  // the answer's first bytes, up to the marker's length
};

// The answer as one text.
class TextSink final : public AnswerSink {
 public:
  void Append(std::string_view bytes) override { text.append(bytes); }
  void Clear() override { text.clear(); }
  std::string text;
};

// Closes the connection on every way out of the exchange, an exception included.
struct ConnectionCloser {
  SocketApi& sockets;
  SocketHandle socket;
  std::int16_t socket_timeout;
  ~ConnectionCloser() { CloseConnection(sockets, socket, socket_timeout); }
};

void GiveFailureResult(std::string_view document, AnswerSink& answer) {
  answer.Append(kXmlDeclaration);
  answer.Append(document);
}

// The TLS session over the connected `transport`: the server is verified before the request
// goes out inside the session; the closing alert follows the answer.
void ExchangeOverTls(platform::ByteStream& transport, std::string_view sql,
                     const ExchangeSettings& settings, AnswerSink& answer) {
  const TlsSettings& tls = *settings.tls;
  const auto fail = [&](const std::string& why) {
    LogClientEvent(settings.debug_level, "ExecSQL reports TLS failure: " + why, kLevelError);
    answer.Append(TlsFailureDocument(why));
  };
  const platform::TlsContextResult made =
      platform::MakeClientContext({tls.ca_file, tls.certificate_file, tls.key_file});
  if (!made.context) return fail(made.failure);
  const std::string& name = tls.server_name.empty() ? settings.host_name : tls.server_name;
  platform::TlsStream session(made.context.get(), platform::TlsStream::Role::kClient, transport);
  if (!session.ExpectServerName(name)) return fail("the server name " + name + " cannot be used");
  const std::string why =
      session.Handshake(std::chrono::steady_clock::now() +
                        std::chrono::seconds(std::max<int>(settings.socket_timeout, 0)));
  if (!why.empty()) return fail(why);
  LogClientEvent(settings.debug_level,
                 "ExecSQL reports TLS session with " + name + ", " + session.Version(),
                 kLevelInformation);
  ReadAndWriteToSocket(session, sql, settings, answer);
  session.ShutdownSend();
}

}  // namespace

std::string TlsFailureDocument(std::string_view why) {
  std::string document(kXmlDeclaration);
  document += "<result status=\"failure\">\r\n<error>";
  document += protocol::kTlsFailurePrefix;
  for (const char c : why) {
    switch (c) {
      case '&':
        document += "&amp;";
        break;
      case '<':
        document += "&lt;";
        break;
      case '>':
        document += "&gt;";
        break;
      default:
        document += c;
    }
  }
  document += "</error>\r\n</result>\r\n";
  return document;
}

void ReadAndWriteToSocket(platform::ByteStream& stream, std::string_view sql,
                          const ExchangeSettings& settings, AnswerSink& answer) {
  if (sql.empty()) return;

  const std::string request =
      protocol::BuildRequestDocument(settings.connection_string, protocol::EscapeSqlText(sql));
  if (platform::SendAll(stream, request) != platform::SendOutcome::kSent) {
    LogClientEvent(settings.debug_level, "ReadAndWriteToSocket reports socket write error",
                   kLevelWarning);
    return;
  }

  AnswerFraming framing(answer);
  for (;;) {
    const platform::StreamRead read =
        stream.Read(framing.read_space(), kAnswerReadBytes, settings.socket_timeout);
    if (read.status == platform::StreamReadStatus::kNoData) {
      answer.Clear();
      answer.Append(kTimeoutDocument);
      return;
    }
    if (read.status != platform::StreamReadStatus::kData || framing.Take(read.size)) break;
  }
  if (framing.received() == 0) answer.Append(kNoAnswerDocument);
}

void CloseConnection(SocketApi& sockets, SocketHandle socket, std::int16_t socket_timeout) {
  platform::DrainAndClose(sockets, socket, std::max<int>(socket_timeout, 1));
}

void ExecSQL(SocketApi& sockets, std::string_view sql, const ExchangeSettings& settings,
             AnswerSink& answer) {
  std::string initializing = "ExecSQL reports initializing with SQL: ";
  initializing.append(sql);
  LogClientEvent(settings.debug_level, initializing, kLevelInformation);

  const std::optional<Ipv4Address> address = LookupServerAddress(sockets, settings.host_name);
  if (!address) {
    LogClientEvent(settings.debug_level, platform::SocketErrorText("lookup address"),
                   kLevelWarning);
    GiveFailureResult(kLookupFailedDocument, answer);
    return;
  }
  const std::string dotted = platform::ToDottedText(*address);
  LogClientEvent(settings.debug_level, "ExecSQL reports attempting to connect to host: " + dotted,
                 kLevelInformation);

  const SocketHandle socket = sockets.OpenTcpSocket();
  if (socket == platform::kInvalidSocket) {
    LogClientEvent(settings.debug_level, platform::SocketErrorText("connect to server"),
                   kLevelError);
    GiveFailureResult(kConnectFailedDocument, answer);
    return;
  }
  if (!sockets.Connect(socket, *address, static_cast<std::uint16_t>(settings.port))) {
    LogClientEvent(settings.debug_level, platform::SocketErrorText("connect to server"),
                   kLevelError);
    sockets.Close(socket);
    GiveFailureResult(kConnectFailedDocument, answer);
    return;
  }
  LogClientEvent(settings.debug_level, "ExecSQL reports connected to host: " + dotted,
                 kLevelInformation);

  ConnectionCloser closer{sockets, socket, settings.socket_timeout};
  platform::SocketStream stream(sockets, socket);
  if (settings.tls) {
    sockets.SetNoDelay(socket);  // whole records, each sent at once
    ExchangeOverTls(stream, sql, settings, answer);
  } else {
    ReadAndWriteToSocket(stream, sql, settings, answer);
  }
}

std::string ExecSQL(SocketApi& sockets, std::string_view sql, const ExchangeSettings& settings) {
  TextSink answer;
  ExecSQL(sockets, sql, settings, answer);
  return std::move(answer.text);
}

}  // namespace tessaly::client
