#include "platform/net/byte_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/socket_error.h"
#include "platform/net/socket_error_codes.h"

namespace tessaly::platform {
namespace {

// A stream that takes at most `take` bytes per write (then fails as `last_write` says) and
// hands out `reads` in order, each a status with its bytes.
class ScriptedStream final : public ByteStream {
 public:
  struct Step {
    StreamReadStatus status;
    std::string bytes;
  };

  StreamRead Read(char* buffer, std::size_t size, int timeout_seconds) override {
    read_timeouts.push_back(timeout_seconds);
    if (reads.empty()) return {StreamReadStatus::kEnd};
    Step step = reads.front();
    reads.erase(reads.begin());
    const std::size_t count = std::min(size, step.bytes.size());
    std::copy_n(step.bytes.data(), count, buffer);
    return {step.status, count};
  }
  ssize_t Write(const char* data, std::size_t size) override {
    if (writes_left == 0) {
      SetLastSocketError(failure_code);
      return failure_result;
    }
    --writes_left;
    std::this_thread::sleep_for(write_time);
    const std::size_t count = std::min(size, take);
    written.append(data, count);
    return static_cast<ssize_t>(count);
  }
  // Waits out the time: the stream never gets room of its own accord.
  StreamWait WaitWritable(std::optional<std::chrono::milliseconds> timeout) override {
    waits.push_back(timeout.value_or(std::chrono::milliseconds::max()));
    if (timeout) std::this_thread::sleep_for(*timeout);
    if (writes_left == 0 && failure_code == wsa::kWouldBlock) return StreamWait::kTimedOut;
    return StreamWait::kReady;
  }
  std::optional<std::uint64_t> BytesTaken() override {
    if (!tells_taken) return std::nullopt;
    return peer_takes ? written.size() : 0;
  }
  bool ShutdownSend() override {
    shut_down = true;
    return true;
  }

  std::size_t take = 3;
  std::chrono::milliseconds write_time{0};
  bool tells_taken = true;
  bool peer_takes = true;
  std::vector<std::chrono::milliseconds> waits;
  int writes_left = 1000;
  ssize_t failure_result = -1;
  int failure_code = wsa::kConnectionReset;
  std::string written;
  std::vector<Step> reads;
  std::vector<int> read_timeouts;
  bool shut_down = false;
};

TEST(SendAllTest, WritesEverythingOrSaysWhyItStopped) {
  const struct {
    const char* name;
    int writes_left;
    ssize_t failure_result;
    int failure_code;
    SendOutcome outcome;
    std::string written;
  } cases[] = {
      {"partial writes add up", 1000, -1, wsa::kConnectionReset, SendOutcome::kSent, "abcdefgh"},
      {"a write that takes nothing", 2, 0, wsa::kConnectionReset, SendOutcome::kFailed, "abcdef"},
      {"a failed write", 1, -1, wsa::kConnectionReset, SendOutcome::kFailed, "abc"},
  };
  for (const auto& c : cases) {
    ScriptedStream stream;
    stream.writes_left = c.writes_left;
    stream.failure_result = c.failure_result;
    stream.failure_code = c.failure_code;
    EXPECT_EQ(SendAll(stream, "abcdefgh"), c.outcome) << c.name;
    EXPECT_EQ(stream.written, c.written) << c.name;
  }
}

// Only bytes the peer takes are progress: a stream that takes every write into a buffer
// that grows, or that has no room at all, is given up on once the peer has taken nothing for
// the deadline's limit; while the peer takes some (or the stream cannot tell), it goes on.
TEST(SendAllTest, TheDeadlineCountsOnlyWhatThePeerTakes) {
  const struct {
    const char* name;
    bool room_runs_out;
    bool tells_taken;
    bool peer_takes;
    SendOutcome outcome;
  } cases[] = {
      {"a buffer that grows, the peer taking nothing", false, true, false, SendOutcome::kStalled},
      {"no room, the peer taking nothing", true, true, false, SendOutcome::kStalled},
      {"the peer takes as it goes", false, true, true, SendOutcome::kSent},
      {"a stream that cannot tell: written is taken", false, false, false, SendOutcome::kSent},
  };
  const std::string data(200, 'x');
  for (const auto& c : cases) {
    ScriptedStream stream;
    stream.take = 1;
    stream.write_time = std::chrono::milliseconds(2);  // 200 writes: 400 ms, past the limit
    stream.writes_left = c.room_runs_out ? 10 : 1000;
    stream.failure_code = wsa::kWouldBlock;
    stream.tells_taken = c.tells_taken;
    stream.peer_takes = c.peer_takes;
    SendDeadline deadline(std::chrono::milliseconds(100));
    EXPECT_EQ(SendAll(stream, data, &deadline), c.outcome) << c.name;
    EXPECT_EQ(stream.written.size() == data.size(), c.outcome == SendOutcome::kSent) << c.name;
    for (const auto wait : stream.waits) EXPECT_LE(wait.count(), 100) << c.name;
  }
}

// One deadline spans every piece of an answer: a new piece does not start it again.
TEST(SendAllTest, OneDeadlineSpansThePieces) {
  ScriptedStream stream;
  stream.peer_takes = false;
  stream.write_time = std::chrono::milliseconds(30);
  SendDeadline deadline(std::chrono::milliseconds(100));
  SendOutcome outcome = SendOutcome::kSent;
  int pieces = 0;
  for (; pieces < 20 && outcome == SendOutcome::kSent; ++pieces) {
    outcome = SendAll(stream, "abc", &deadline);
  }
  EXPECT_EQ(outcome, SendOutcome::kStalled);
  EXPECT_LT(pieces, 20);
}

TEST(DrainTest, DiscardsUntilTheEndOrTheFirstReadWithoutData) {
  // `discarded` counts the kData steps only; the read that ends the drain must not reach the
  // callback.
  const struct {
    const char* name;
    std::vector<ScriptedStream::Step> reads;
    int discarded;
  } cases[] = {
      {"peer closes after two blocks",
       {{StreamReadStatus::kData, "x"},
        {StreamReadStatus::kData, "y"},
        {StreamReadStatus::kEnd, ""}},
       2},
      {"a failed read ends it",
       {{StreamReadStatus::kData, "x"}, {StreamReadStatus::kFailed, ""}},
       1},
      {"time passed without data", {{StreamReadStatus::kNoData, ""}}, 0},
  };
  for (const auto& c : cases) {
    ScriptedStream stream;
    stream.reads = c.reads;
    int discarded = 0;
    Drain(stream, 5, [&] { ++discarded; });
    EXPECT_EQ(discarded, c.discarded) << c.name;
    EXPECT_FALSE(stream.shut_down) << c.name;  // the caller shuts down
    // The time left is just under 5 seconds at the first read and is rounded up to 5. The lower
    // bound of 4 leaves room for a slow run in which over a second passes before that read.
    EXPECT_LE(stream.read_timeouts.front(), 5) << c.name;
    EXPECT_GE(stream.read_timeouts.front(), 4) << c.name;
  }
}

// Without time left the drain only takes what has arrived: one poll, then it stops even
// when more is said to be there.
TEST(DrainTest, NoTimeReadsOnceWithAPoll) {
  ScriptedStream stream;
  stream.reads = {{StreamReadStatus::kData, "x"}, {StreamReadStatus::kData, "y"}};
  int discarded = 0;
  Drain(stream, 0, [&] { ++discarded; });
  EXPECT_EQ(discarded, 1);
  // A single recorded timeout of 0 shows that the second block was never asked for.
  EXPECT_EQ(stream.read_timeouts, std::vector<int>{0});
}

}  // namespace
}  // namespace tessaly::platform
