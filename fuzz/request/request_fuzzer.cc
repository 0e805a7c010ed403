// Feeds arbitrary bytes to the request handler as one client's data: the framing (blocks,
// NUL bytes, the terminator, the size bound), the parse and the element lookup. Nothing may
// crash, hang or read out of bounds; the answer is sent only for usable requests.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/net/socket_api.h"
#include "protocol/request_reader.h"
#include "server/connection/request_handler.h"
#include "server/settings/settings.h"

namespace {

using tessaly::platform::SocketHandle;
using tessaly::platform::WaitResult;

// A connection whose client sends the fuzzer's bytes and then closes; everything else
// succeeds at once.
class BytesSocket final : public tessaly::platform::SocketApi {
 public:
  explicit BytesSocket(std::string_view data) : data_(data) {}

  SocketHandle OpenTcpSocket() override { return 3; }
  bool SetReuseAddress(SocketHandle) override { return true; }
  bool Bind(SocketHandle, tessaly::platform::Ipv4Address, std::uint16_t) override { return true; }
  bool Listen(SocketHandle, int) override { return true; }
  SocketHandle Accept(SocketHandle, tessaly::platform::Ipv4Address*) override {
    return tessaly::platform::kInvalidSocket;
  }
  bool Connect(SocketHandle, tessaly::platform::Ipv4Address, std::uint16_t) override {
    return false;
  }
  WaitResult WaitReadable(SocketHandle, int) override { return WaitResult::kReadable; }
  bool SetSendTimeout(SocketHandle, int) override { return true; }
  ssize_t Send(SocketHandle, const char*, std::size_t size) override {
    return static_cast<ssize_t>(size);
  }
  ssize_t Receive(SocketHandle, char* buffer, std::size_t size) override {
    std::size_t count = data_.size() < size ? data_.size() : size;
    std::memcpy(buffer, data_.data(), count);
    data_.remove_prefix(count);
    return static_cast<ssize_t>(count);
  }
  std::optional<std::uint16_t> LocalPort(SocketHandle) override { return std::nullopt; }
  bool ShutdownSend(SocketHandle) override { return true; }
  bool Close(SocketHandle) override { return true; }
  std::optional<tessaly::platform::Ipv4Address> LookupHost(std::string_view) override {
    return std::nullopt;
  }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Above every level: the diagnostics are filtered out instead of flooding the log.
  static tessaly::Settings settings;
  settings.DebugLevel = 4;
  static const tessaly::server::Diagnostics diagnostics(settings.DebugLevel);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaly::protocol::ReadRequest(text);

  BytesSocket socket(text);
  tessaly::server::SocketMap table;
  tessaly::server::ConnectionServices services;
  services.sockets = &socket;
  services.settings = &settings;
  services.diagnostics = &diagnostics;
  services.socket_map = &table;
  services.execute_sql = [](std::string_view, std::string_view) {
    return std::string("<result/>");
  };
  tessaly::server::ReadAndWriteSocket(services, 3, table.Insert(3));
  return 0;
}
