#include "tests/support/file_requesting_mariadb.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>

#include "tests/support/free_port.h"

namespace tessaly::testing {
namespace {

// Client capabilities the greeting offers: long password, long flag, connect with database,
// local files, protocol 4.1, transactions, secure connection, multi statements and results,
// plugin authentication.
constexpr std::uint32_t kCapabilities =
    0x0001 | 0x0004 | 0x0008 | 0x0080 | 0x0200 | 0x2000 | 0x8000 | 0x10000 | 0x20000 | 0x80000;
constexpr char kCommandQuit = 0x01;
constexpr char kCommandQuery = 0x03;
constexpr char kCommandPing = 0x0e;
constexpr std::string_view kOk("\x00\x00\x00\x02\x00\x00\x00", 7);
constexpr std::string_view kUnsupported("\xff\x28\x04#HY000unsupported", 18);
constexpr timeval kReadLimit{.tv_sec = 5, .tv_usec = 0};

struct Packet {
  unsigned char sequence;
  std::string payload;
};

bool ReadExactly(int socket, char* into, std::size_t size) {
  while (size > 0) {
    const ssize_t got = recv(socket, into, size, 0);
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
  }
  return true;
}

std::optional<Packet> ReadPacket(int socket) {
  unsigned char header[4];
  if (!ReadExactly(socket, reinterpret_cast<char*>(header), 4)) return std::nullopt;
  Packet packet{.sequence = header[3],
                .payload = std::string(header[0] | header[1] << 8 | header[2] << 16, '\0')};
  if (!ReadExactly(socket, packet.payload.data(), packet.payload.size())) return std::nullopt;
  return packet;
}

bool SendPacket(int socket, unsigned char sequence, std::string_view payload) {
  std::string packet{static_cast<char>(payload.size() & 0xff),
                     static_cast<char>(payload.size() >> 8 & 0xff),
                     static_cast<char>(payload.size() >> 16 & 0xff), static_cast<char>(sequence)};
  packet.append(payload);
  return send(socket, packet.data(), packet.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(packet.size());
}

std::string Greeting() {
  std::string greeting(
      "\x0a"
      "5.5.5-10.11.6-MariaDB",
      22);
  greeting.push_back('\0');
  greeting
      .append(
          "\x07\x00\x00\x00"
          "abcdefgh",
          12)
      .push_back('\0');
  greeting.push_back(static_cast<char>(kCapabilities & 0xff));
  greeting.push_back(static_cast<char>(kCapabilities >> 8 & 0xff));
  greeting.append("\x21\x02\x00", 3);
  greeting.push_back(static_cast<char>(kCapabilities >> 16 & 0xff));
  greeting.push_back(static_cast<char>(kCapabilities >> 24 & 0xff));
  greeting.push_back(21);
  greeting.append(10, '\0');
  greeting.append("ijklmnopqrst").push_back('\0');
  greeting.append("mysql_native_password").push_back('\0');
  return greeting;
}

}  // namespace

FileRequestingMariaDb::FileRequestingMariaDb(std::string requested_file)
    : requested_file_(std::move(requested_file)) {
  const LoopbackListener listener = ListenOnLoopback(16);
  listener_ = listener.socket;
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (listener_ < 0 || stop_ < 0) return;
  port_ = listener.port;
  thread_ = std::thread([this] { Serve(); });
}

FileRequestingMariaDb::~FileRequestingMariaDb() {
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (listener_ >= 0) close(listener_);
  if (stop_ >= 0) close(stop_);
}

std::string FileRequestingMariaDb::ConnectionString() const {
  return "DRIVER={MariaDB Unicode};SERVER=127.0.0.1;PORT=" + std::to_string(port_) + ";UID=u;PWD=p";
}

std::string FileRequestingMariaDb::Received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

void FileRequestingMariaDb::Serve() {
  for (;;) {
    pollfd waiting[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (poll(waiting, 2, -1) < 0 || (waiting[1].revents & POLLIN) != 0) return;
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &kReadLimit, sizeof kReadLimit);
    Converse(client);
    close(client);
  }
}

void FileRequestingMariaDb::Converse(int client) {
  if (!SendPacket(client, 0, Greeting())) return;
  const std::optional<Packet> login = ReadPacket(client);
  if (!login || !SendPacket(client, login->sequence + 1, kOk)) return;
  for (;;) {
    const std::optional<Packet> command = ReadPacket(client);
    if (!command || command->payload.empty() || command->payload[0] == kCommandQuit) return;
    const std::string_view text = std::string_view(command->payload).substr(1);
    bool answered = false;
    if (command->payload[0] == kCommandQuery &&
        !(text.size() >= 3 && strncasecmp(text.data(), "SET", 3) == 0)) {
      // The file request; the client answers with the file in packets and an empty one, or
      // with an empty one alone when it refuses.
      if (!SendPacket(client, 1, "\xfb" + requested_file_)) return;
      std::optional<Packet> part;
      while ((part = ReadPacket(client)) && !part->payload.empty()) {
        std::lock_guard lock(mutex_);
        received_.append(part->payload);
      }
      if (!part) return;
      answered = SendPacket(client, part->sequence + 1, kOk);
    } else {
      answered =
          SendPacket(client, 1,
                     command->payload[0] == kCommandQuery || command->payload[0] == kCommandPing
                         ? kOk
                         : kUnsupported);
    }
    if (!answered) return;
  }
}

}  // namespace tessaly::testing
