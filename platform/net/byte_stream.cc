/*
 * Moves bytes over a connected socket with bounded waits. The socket stream counts what it has
 * written, and from that and the unacknowledged bytes derives what the peer has taken. The send
 * loop asks the deadline for the time left before each write, and the deadline in turn asks the
 * stream for that count. Closing runs in a fixed order: shut down sending, drain, close.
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
  const ssize_t sent = sockets_.Send(socket_, data, size);
  // A failure is -1, which would wrap the unsigned count if added.
  if (sent > 0) written_ += static_cast<std::uint64_t>(sent);
  return sent;
}

StreamWait SocketStream::WaitWritable(std::optional<std::chrono::milliseconds> timeout) {
  switch (sockets_.WaitWritable(socket_, timeout)) {
    // Waits in both directions share one result type, so kReadable here means ready for writing.
    case WaitResult::kReadable:
      return StreamWait::kReady;
    case WaitResult::kTimedOut:
      return StreamWait::kTimedOut;
    case WaitResult::kFailed:
      break;
  }
  return StreamWait::kFailed;
}

std::optional<std::uint64_t> SocketStream::BytesTaken() {
  const std::optional<std::size_t> held = sockets_.UnacknowledgedBytes(socket_);
  // The socket may hold bytes that were not written through this stream; with 100 written and 300
  // held, the subtraction would wrap.
  if (!held || *held > written_) return std::nullopt;
  return written_ - *held;
}

bool SocketStream::ShutdownSend() { return sockets_.ShutdownSend(socket_); }

std::chrono::milliseconds SendDeadline::Left(ByteStream& stream) {
  const auto now = std::chrono::steady_clock::now();
  const std::uint64_t taken = stream.BytesTaken().value_or(written_);
  if (taken > taken_) {
    taken_ = taken;
    last_progress_ = now;
  }
  // The cast cuts toward zero, so less than a millisecond left counts as passed.
  return std::chrono::duration_cast<std::chrono::milliseconds>(last_progress_ + limit_ - now);
}

SendOutcome SendAll(ByteStream& stream, std::string_view data, SendDeadline* deadline) {
  // The longest wait for room between two looks at the peer's progress.
  constexpr std::chrono::milliseconds kProgressLook(1000);
  while (!data.empty()) {
    std::optional<std::chrono::milliseconds> wait;
    if (deadline != nullptr) {
      const std::chrono::milliseconds left = deadline->Left(stream);
      if (left.count() <= 0) return SendOutcome::kStalled;
      // With 30 s left this waits 1 s, with 400 ms left 400 ms. Without a deadline `wait` stays
      // empty and has no limit.
      wait = std::min(left, kProgressLook);
    }
    const ssize_t sent = stream.Write(data.data(), data.size());
    if (sent > 0) {
      if (deadline != nullptr) deadline->Wrote(static_cast<std::size_t>(sent));
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent == 0 || LastSocketError() != wsa::kWouldBlock) return SendOutcome::kFailed;
    // A timeout is no failure here: the loop goes round, and the deadline decides whether the peer
    // has stalled.
    if (stream.WaitWritable(wait) == StreamWait::kFailed) return SendOutcome::kFailed;
  }
  return SendOutcome::kSent;
}

void Drain(ByteStream& stream, int drain_seconds, const std::function<void()>& discarded) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(drain_seconds);
  char buffer[kDrainBlockBytes];
  for (;;) {
    // Waits are whole seconds; the last one is rounded up so that a peer is given the
    // full time to close.
    const auto left = std::chrono::ceil<std::chrono::seconds>(deadline - Clock::now()).count();
    // Once the time is up this passes 0, a poll, because a negative time would fail the wait.
    const StreamRead read =
        stream.Read(buffer, sizeof buffer, left > 0 ? static_cast<int>(left) : 0);
    if (read.status != StreamReadStatus::kData) break;
    if (discarded) discarded();
    // Ends the drain even if the peer keeps sending; with zero seconds it stops after one block.
    if (Clock::now() >= deadline) break;
  }
}

bool DrainAndClose(SocketApi& sockets, SocketHandle socket, int drain_seconds) {
  SocketStream stream(sockets, socket);
  // Comes first so that the peer sees the end of data and can close. The result is not needed, as
  // the drain and the close follow either way.
  stream.ShutdownSend();
  Drain(stream, drain_seconds);
  return sockets.Close(socket);
}

}  // namespace tessaly::platform
