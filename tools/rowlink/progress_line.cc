#include "tools/rowlink/progress_line.h"

#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>
#include <string>

namespace tessaly::tools {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kPollInterval = std::chrono::milliseconds(250);

// The inode numbers of this process's sockets, read from the names of its descriptors
// ("socket:[12345]"). Only names are read: the descriptors themselves, which another
// thread uses, are never touched.
std::set<std::uint64_t> OwnSocketInodes() {
  std::set<std::uint64_t> inodes;
  DIR* folder = opendir("/proc/self/fd");
  if (folder == nullptr) return inodes;
  while (const dirent* entry = readdir(folder)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    char target[64];
    const ssize_t length = readlink(path.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    target[length] = '\0';
    unsigned long long inode = 0;
    if (std::sscanf(target, "socket:[%llu]", &inode) == 1) inodes.insert(inode);
  }
  closedir(folder);
  return inodes;
}

// The bytes received so far on this process's TCP connection to `port`, if there is one,
// from the kernel's socket diagnostics (which list every TCP socket of the machine, each
// with its inode and, when asked, its tcp_info).
std::optional<std::uint64_t> ReceivedFromPort(std::uint16_t port) {
  const std::set<std::uint64_t> own = OwnSocketInodes();
  if (own.empty()) return std::nullopt;
  const int netlink = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (netlink < 0) return std::nullopt;
  struct {
    nlmsghdr header;
    inet_diag_req_v2 request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_INET;
  query.request.sdiag_protocol = IPPROTO_TCP;
  query.request.idiag_states = ~0u;
  query.request.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  std::optional<std::uint64_t> received;
  if (send(netlink, &query, sizeof query, 0) == static_cast<ssize_t>(sizeof query)) {
    alignas(nlmsghdr) char buffer[16384];
    bool done = false;
    while (!done) {
      const ssize_t got = recv(netlink, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      int length = static_cast<int>(got);
      // NLMSG_OK compares the header's unsigned length with the signed remainder the macros
      // count down; clang warns about that inside the system's macro, gcc does not.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-compare"
      for (const auto* header = reinterpret_cast<const nlmsghdr*>(buffer); NLMSG_OK(header, length);
           header = NLMSG_NEXT(header, length)) {
#pragma GCC diagnostic pop
        if (header->nlmsg_type == NLMSG_DONE || header->nlmsg_type == NLMSG_ERROR) {
          done = true;
          break;
        }
        const auto* socket_entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        if (ntohs(socket_entry->id.idiag_dport) != port ||
            own.count(socket_entry->idiag_inode) == 0) {
          continue;
        }
        int attributes_length =
            static_cast<int>(header->nlmsg_len - NLMSG_LENGTH(sizeof *socket_entry));
        for (const auto* attribute = reinterpret_cast<const rtattr*>(socket_entry + 1);
             RTA_OK(attribute, attributes_length);
             attribute = RTA_NEXT(attribute, attributes_length)) {
          if (attribute->rta_type != INET_DIAG_INFO) continue;
          constexpr std::size_t kNeeded =
              offsetof(tcp_info, tcpi_bytes_received) + sizeof(tcp_info::tcpi_bytes_received);
          if (RTA_PAYLOAD(attribute) < kNeeded) continue;
          tcp_info info{};
          std::memcpy(&info, RTA_DATA(attribute), kNeeded);
          received = info.tcpi_bytes_received;
        }
      }
    }
  }
  close(netlink);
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
