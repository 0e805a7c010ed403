#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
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

// A connected byte stream as one request exchange sees it, on either side: read with a time
// limit, write, shut down the sending side. SocketStream is the one over a socket; tests and
// the fuzzer give their own. A failure sets the calling thread's last socket error as the
// socket calls do. One stream belongs to one thread.
class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Waits at most `timeout_seconds` for data (0 only polls; a negative time fails the wait),
  // then reads up to `size` bytes into `buffer`.
  virtual StreamRead Read(char* buffer, std::size_t size, int timeout_seconds) = 0;

  // Writes up to `size` bytes and returns how many were taken, or -1 on failure; with a
  // write time limit set, a peer that takes nothing for that long fails the write with
  // wsa::kWouldBlock.
  virtual ssize_t Write(const char* data, std::size_t size) = 0;

  // Limits each later write to `seconds` without progress (at least 1).
  virtual bool SetWriteTimeout(int seconds) = 0;

  // Shuts down the sending side; the peer then reads the end of data.
  virtual bool ShutdownSend() = 0;
};

// The stream of a connected socket. Neither owns nor closes it.
class SocketStream final : public ByteStream {
 public:
  SocketStream(SocketApi& sockets, SocketHandle socket) : sockets_(sockets), socket_(socket) {}

  StreamRead Read(char* buffer, std::size_t size, int timeout_seconds) override;
  ssize_t Write(const char* data, std::size_t size) override;
  bool SetWriteTimeout(int seconds) override;
  bool ShutdownSend() override;

 private:
  SocketApi& sockets_;
  const SocketHandle socket_;
};

// How SendAll ended.
enum class SendOutcome {
  kSent,     // every byte was taken
  kFailed,   // a write took nothing or failed
  kStalled,  // the peer took nothing within the stream's write time limit
};

// Writes all of `data`, however little each write takes, until one takes nothing or fails.
SendOutcome SendAll(ByteStream& stream, std::string_view data);

// The bounded end of a connection whose sending side is shut down: reads and discards what
// the peer still sends until it closes, a read fails, or `drain_seconds` have passed (0 or
// less: only what has already arrived is read, once), so a peer that never closes cannot
// hold the caller. `discarded` (may be empty) is called for each block thrown away.
void Drain(ByteStream& stream, int drain_seconds, const std::function<void()>& discarded = {});

// The graceful close of `socket`: shuts down its sending side, Drain, then closes it;
// returns whether the close succeeded. The socket is gone either way.
bool DrainAndClose(SocketApi& sockets, SocketHandle socket, int drain_seconds);

}  // namespace tessaly::platform
