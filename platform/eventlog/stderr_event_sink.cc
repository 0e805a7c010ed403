#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/eventlog/event_sink_selection.h"

namespace tessaly::platform {
namespace {

class StderrEventSink : public EventSink {
 public:
  explicit StderrEventSink(int fd) : fd_(fd) {}

  bool Report(std::string_view source, EventType type, std::string_view text) override {
    try {
      std::string line;
      line.reserve(source.size() + text.size() + 16);
      line.append(source).append(": ").append(EventTypeName(type)).append(": ");
      line.append(text).push_back('\n');
      return WriteLine(line);
    } catch (...) {
      return false;
    }
  }

 private:
  // One write for the whole line keeps concurrent entries apart; should the descriptor take
  // only part of it (a full pipe), the rest follows so that no entry is cut.
  bool WriteLine(std::string_view line) const {
    while (!line.empty()) {
      const ssize_t written = ::write(fd_, line.data(), line.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      line.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
  }

  const int fd_;
};

}  // namespace

std::unique_ptr<EventSink> NewStderrEventSink(int fd) {
  return std::make_unique<StderrEventSink>(fd);
}

}  // namespace tessaly::platform
