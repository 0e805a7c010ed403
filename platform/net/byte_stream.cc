/*
 * Moves bytes over a connected socket and ends connections in a bounded time. SocketStream passes
 * its calls on to SocketApi, while SendAll and Drain know only the ByteStream interface and so
 * work over other streams too. DrainAndClose joins the two in a fixed order: shut down sending,
 * drain, close.
 */
#include "platform/net/byte_stream.h"

#include <algorithm>
#include <chrono>

#include "platform/net/socket_error.h"
#include "platform/net/socket_error_codes.h"

namespace tessaly::platform {
namespace {

// The closing drain reads in blocks of this size.
constexpr std::size_t kDrainBlockBytes = 1024;

}  // namespace

StreamRead SocketStream::Read(char* buffer, std::size_t size, int timeout_seconds) {
  if (sockets_.WaitReadable(socket_, timeout_seconds) != WaitResult::kReadable) {
    return {StreamReadStatus::kNoData};
  }
  const ssize_t received = sockets_.Receive(socket_, buffer, size);
  if (received < 0) return {StreamReadStatus::kFailed};
  if (received == 0) return {StreamReadStatus::kEnd};
  return {StreamReadStatus::kData, static_cast<std::size_t>(received)};
}

ssize_t SocketStream::Write(const char* data, std::size_t size) {
  return sockets_.Send(socket_, data, size);
}

bool SocketStream::SetWriteTimeout(int seconds) {
  return sockets_.SetSendTimeout(socket_, std::max(seconds, 1));
}

bool SocketStream::ShutdownSend() { return sockets_.ShutdownSend(socket_); }

SendOutcome SendAll(ByteStream& stream, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = stream.Write(data.data(), data.size());
    if (sent <= 0) {
      // The last error is consulted only after a negative result; a write returning 0 need not
      // have set it, so an old value could mislead.
      return sent < 0 && LastSocketError() == wsa::kWouldBlock ? SendOutcome::kStalled
                                                               : SendOutcome::kFailed;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return SendOutcome::kSent;
}

void Drain(ByteStream& stream, int drain_seconds, const std::function<void()>& discarded) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so a peer that keeps sending small blocks cannot extend the drain.
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(drain_seconds);
  char buffer[kDrainBlockBytes];
  for (;;) {
    // Waits are whole seconds; the last one is rounded up so that a peer is given the
    // full time to close.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    const StreamRead read =
        stream.Read(buffer, sizeof buffer, left > 0 ? static_cast<int>(left) : 0);
    if (read.status != StreamReadStatus::kData) break;
    if (discarded) discarded();
    // Needed besides the shrinking wait: with no time left, polls would keep succeeding while the
    // peer sends.
    if (Clock::now() >= deadline) break;
  }
}

bool DrainAndClose(SocketApi& sockets, SocketHandle socket, int drain_seconds) {
  SocketStream stream(sockets, socket);
  // The result is ignored on purpose of order: draining and closing follow even when the shutdown
  // fails.
  stream.ShutdownSend();
  Drain(stream, drain_seconds);
  return sockets.Close(socket);
}

}  // namespace tessaly::platform
