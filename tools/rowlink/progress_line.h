// The progress line that rowlink shows on a terminal while a large answer arrives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace tessaly::tools {

// Answers smaller than this come without a progress line.
inline constexpr std::uint64_t kProgressAfterBytes = std::uint64_t{1} << 20;

// "rowlink: 12.3 MiB received, 4.1 MiB/s": the text of the line for `bytes` received in
// `seconds`.
std::string ProgressText(std::uint64_t bytes, double seconds);

// The component gives no word while it reads an answer, so a thread of this class watches
// the process's TCP connection to the server's `port` (the one connection rowlink has) and
// reads its received-byte count from the kernel's socket diagnostics four times a second,
// without touching the descriptor the component uses. Once more than
// kProgressAfterBytes have come, it keeps one line on `fd` up to date, rewritten in place;
// Stop (or the destructor) ends the thread and clears the line. Does nothing when `fd` is
// not a terminal.
class ProgressLine {
 public:
  ProgressLine(std::uint16_t port, int fd);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Stop();

 private:
  void Watch();

  const std::uint16_t port_;
  const int fd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread thread_;
};

}  // namespace tessaly::tools
