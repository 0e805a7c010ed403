// Feeds arbitrary bytes to the request handler as one client's data: the framing (blocks,
// NUL bytes, the terminator, the size bound), the parse and the element lookup. Nothing may
// crash, hang or read out of bounds; the answer is sent only for usable requests.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/byte_stream.h"
#include "protocol/request_reader.h"
#include "server/connection/request_handler.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/settings/settings.h"

namespace {

using tessaly::platform::StreamRead;
using tessaly::platform::StreamReadStatus;

// A client that sends the fuzzer's bytes and then closes, and takes every answer at once.
class BytesStream final : public tessaly::platform::ByteStream {
 public:
  explicit BytesStream(std::string_view data) : data_(data) {}

  StreamRead Read(char* buffer, std::size_t size, int) override {
    if (data_.empty()) return {StreamReadStatus::kEnd};
    const std::size_t count = std::min(data_.size(), size);
    std::memcpy(buffer, data_.data(), count);
    data_.remove_prefix(count);
    return {StreamReadStatus::kData, count};
  }
  ssize_t Write(const char*, std::size_t size) override { return static_cast<ssize_t>(size); }
  tessaly::platform::StreamWait WaitWritable(std::optional<std::chrono::milliseconds>) override {
    return tessaly::platform::StreamWait::kReady;
  }
  std::optional<std::uint64_t> BytesTaken() override { return std::nullopt; }
  bool ShutdownSend() override { return true; }

 private:
  std::string_view data_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Above every level: the diagnostics are filtered out instead of flooding the log.
  static const tessaly::PublishedSettings settings([] {
    tessaly::Settings quiet;
    quiet.DebugLevel = 4;
    return quiet;
  }());
  static const tessaly::server::Diagnostics diagnostics(settings.debug_level());
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  tessaly::protocol::ReadRequest(text);

  tessaly::server::ConnectionServices services;
  services.settings = &settings;
  services.diagnostics = &diagnostics;
  services.execute_sql = [](const tessaly::Settings&, std::string_view, std::string_view,
                            tessaly::server::RequestReport&) {
    return std::vector<std::string>{"<result/>"};
  };
  BytesStream stream(text);
  tessaly::server::ServeRequest(services, *settings.Current(), stream, /*wait_seconds=*/1);
  return 0;
}
