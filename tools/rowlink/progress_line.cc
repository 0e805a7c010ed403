#include "tools/rowlink/progress_line.h"

#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
// After the C library's headers: the kernel's tcp_info has the received-byte count.
#include <linux/tcp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace tessaly::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(250);

// The bytes received so far on this process's TCP connection to `port`, if there is one.
std::optional<std::uint64_t> ReceivedFromPort(std::uint16_t port) {
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return std::nullopt;
  std::optional<std::uint64_t> received;
  while (const dirent* entry = readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(folder)) continue;
    struct stat status {};
    if (fstat(static_cast<int>(fd), &status) != 0 || !S_ISSOCK(status.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &length) != 0 ||
        peer.sin_family != AF_INET || ntohs(peer.sin_port) != port) {
      continue;
    }
    tcp_info info{};
    socklen_t info_length = sizeof info;
    if (getsockopt(static_cast<int>(fd), IPPROTO_TCP, TCP_INFO, &info, &info_length) == 0 &&
        info_length >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) {
      received = info.tcpi_bytes_received;
      break;
    }
  }
  closedir(folder);
  return received;
}

void WriteAll(int fd, const std::string& text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t written = ::write(fd, rest.data(), rest.size());
    if (written <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
}

}  // namespace

std::string ProgressText(std::uint64_t bytes, double seconds) {
  const double mib = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char text[96];
  std::snprintf(text, sizeof text, "rowlink: %.1f MiB received, %.1f MiB/s", mib,
                seconds > 0 ? mib / seconds : 0.0);
  return text;
}

ProgressLine::ProgressLine(std::uint16_t port, int fd) : port_(port), fd_(fd) {
  if (isatty(fd_) == 1) thread_ = std::thread([this] { Watch(); });
}

ProgressLine::~ProgressLine() { Stop(); }

void ProgressLine::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ProgressLine::Watch() {
  const Clock::time_point start = Clock::now();
  bool shown = false;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!wake_.wait_for(lock, kPollInterval, [this] { return stopping_; })) {
    const std::optional<std::uint64_t> received = ReceivedFromPort(port_);
    if (!received || *received < kProgressAfterBytes) continue;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Carriage return, the text, and the rest of the line erased.
    WriteAll(fd_, "\r" + ProgressText(*received, seconds) + "\x1b[K");
    shown = true;
  }
  if (shown) WriteAll(fd_, "\r\x1b[K");
}

}  // namespace tessaly::tools
