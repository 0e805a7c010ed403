#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/net/socket_api.h"

namespace tessaly::platform {

// How a read of a ByteStream ended.
enum class StreamReadStatus {
  kData,    // bytes were read
  kEnd,     // the peer has closed its side
  kNoData,  // the wait ended without data: its time passed, or the wait itself failed
  kFailed,  // the read failed
};

struct StreamRead {
  StreamReadStatus status = StreamReadStatus::kFailed;
  std::size_t size = 0;  // bytes read, with kData
};

// How a wait for room to write ended.
enum class StreamWait {
  kReady,     // a write would take something now (or fail at once)
  kTimedOut,  // the time passed first
  kFailed,    // the wait itself failed
};

// A connected byte stream as one request exchange sees it, on either side: read with a time
// limit, write without waiting, wait for room to write, tell how much the peer has taken,
// shut down the sending side. SocketStream is the one over a socket; tests and the fuzzer
// give their own. A failure sets the calling thread's last socket error as the socket calls
// do. One stream belongs to one thread.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits at most `timeout_seconds` for data (0 only polls; a negative time fails the wait),
  // then reads up to `size` bytes into `buffer`.
  virtual StreamRead Read(char* buffer, std::size_t size, int timeout_seconds) = 0;

  // Writes what the stream can take now, without waiting, and returns how many bytes it took;
  // -1 on failure, with the last socket error wsa::kWouldBlock when it can take nothing now.
  virtual ssize_t Write(const char* data, std::size_t size) = 0;

  // Waits at most `timeout` (0 only polls) until a write could take something; nullopt waits
  // without a limit.
  virtual StreamWait WaitWritable(std::optional<std::chrono::milliseconds> timeout) = 0;

  // How many of the bytes written so far the peer has taken (acknowledged as received). A
  // write only hands bytes to the stream's buffers; this is what has left them. nullopt when
  // the stream cannot tell: every byte written then counts as taken.
  virtual std::optional<std::uint64_t> BytesTaken() = 0;

  // Shuts down the sending side; the peer then reads the end of data.
  virtual bool ShutdownSend() = 0;
};

// The stream of a connected socket. Neither owns nor closes it.
class SocketStream final : public ByteStream {
 public:
  SocketStream(SocketApi& sockets, SocketHandle socket) : sockets_(sockets), socket_(socket) {}

  StreamRead Read(char* buffer, std::size_t size, int timeout_seconds) override;
  ssize_t Write(const char* data, std::size_t size) override;
  StreamWait WaitWritable(std::optional<std::chrono::milliseconds> timeout) override;
  // What was written through this stream less what the socket still holds unacknowledged.
  std::optional<std::uint64_t> BytesTaken() override;
  bool ShutdownSend() override;

 private:
  SocketApi& sockets_;
  const SocketHandle socket_;
  std::uint64_t written_ = 0;
};

// The send deadline of one answer, however many SendAll calls it takes: the peer must take
// some of it (ByteStream::BytesTaken) within `limit` of the start and then of each time it
// last took some. Bytes that a write only moves into the stream's buffers are no progress: a
// kernel that grows its send buffer takes them from a peer that reads nothing.
class SendDeadline {
 public:
  explicit SendDeadline(
      std::chrono::milliseconds limit,
      std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now())
      : limit_(limit), last_progress_(start) {}

  // Counts `bytes` handed to the stream: what the peer takes when its stream cannot tell.
  void Wrote(std::size_t bytes) { written_ += bytes; }

  // Notes what `stream` says the peer has taken by now (a count above the last one is
  // progress) and returns the time left until the deadline, zero or less once it has passed.
  std::chrono::milliseconds Left(ByteStream& stream);

 private:
  const std::chrono::milliseconds limit_;
  std::chrono::steady_clock::time_point last_progress_;
  std::uint64_t written_ = 0;
  std::uint64_t taken_ = 0;
};

// How SendAll ended.
enum class SendOutcome {
  kSent,     // every byte was handed to the stream
  kFailed,   // a write took nothing or failed, or a wait for room failed
  kStalled,  // the peer took nothing before the deadline
};

// Writes all of `data`, however little each write takes, waiting for room in between, until
// a write takes nothing or fails, or the peer's progress misses `deadline` (null: no
// deadline). The deadline is looked at before every write and at least once a second while
// the stream has no room, so a stalled peer is cut off within its limit and one second of
// the last time it took anything.
SendOutcome SendAll(ByteStream& stream, std::string_view data, SendDeadline* deadline = nullptr);

// The bounded end of a connection whose sending side is shut down: reads and discards what
// the peer still sends until it closes, a read fails, or `drain_seconds` have passed (0 or
// less: only what has already arrived is read, once), so a peer that never closes cannot
// hold the caller. `discarded` (may be empty) is called for each block thrown away.
void Drain(ByteStream& stream, int drain_seconds, const std::function<void()>& discarded = {});

// The graceful close of `socket`: shuts down its sending side, Drain, then closes it;
// returns whether the close succeeded. The socket is gone either way.
bool DrainAndClose(SocketApi& sockets, SocketHandle socket, int drain_seconds);

}  // namespace tessaly::platform
