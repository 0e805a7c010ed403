#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>

#include "platform/eventlog/event_sink_selection.h"
#include "platform/eventlog/json_text.h"

namespace tessaly::platform {
namespace {

// New log files are readable by the owner's group (an operator's group), not by everyone:
// event texts carry SQL statements.
constexpr mode_t kLogFileMode = 0640;

// The current time as ISO 8601 in UTC with milliseconds: "2024-05-01T12:34:56.789Z".
std::string UtcTimestamp() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm parts{};
  gmtime_r(&now.tv_sec, &parts);
  char buffer[40];
  const std::size_t length = strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &parts);
  std::string stamp(buffer, length);
  char millis[8];
  snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(now.tv_nsec / 1000000));
  return stamp.append(millis);
}

class JsonFileEventSink : public EventSink {
 public:
  explicit JsonFileEventSink(std::string path) : path_(std::move(path)) {}

  bool Report(std::string_view source, EventType type, std::string_view text) override {
    return ReportWithFields(source, type, text, {});
  }

  bool ReportWithFields(std::string_view source, EventType type, std::string_view text,
                        std::span<const EventField> fields) override {
    try {
      std::string line;
      line.reserve(text.size() + source.size() + 96);
      line.append("{\"time\":\"").append(UtcTimestamp()).append("\",\"source\":");
      AppendJsonString(line, source);
      line.append(",\"type\":\"").append(EventTypeName(type)).append("\",\"text\":");
      AppendJsonString(line, text);
      for (const EventField& field : fields) {
        line.append(",\"").append(field.name).append("\":");
        if (field.number) {
          line.append(field.value);
        } else {
          AppendJsonString(line, field.value);
        }
      }
      line.append("}\n");
      return AppendLine(line);
    } catch (...) {
      return false;
    }
  }

 private:
  // Writes the line, and says once on stderr (again after a success in between) that the
  // log cannot be written.
  bool AppendLine(std::string_view line) {
    errno = 0;
    if (WriteLine(line)) {
      failure_said_.store(false, std::memory_order_relaxed);
      return true;
    }
    const int error = errno;
    if (!failure_said_.exchange(true, std::memory_order_relaxed)) {
      const std::string message = "cannot write the event log " + path_ + ": " +
                                  std::strerror(error != 0 ? error : ENOSPC) + "\n";
      (void)!::write(STDERR_FILENO, message.data(), message.size());
    }
    return false;
  }

  // Opened per entry, like an event source registered for each entry: a rotated or removed
  // file is recreated at the next entry and no descriptor is held in between. Each entry is
  // one write, so that entries of other threads and processes never come between its bytes.
  bool WriteLine(std::string_view line) {
    const int fd =
        ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kLogFileMode);
    if (fd < 0) return false;
    // A line torn by an earlier short write is ended first, so that this entry is not joined
    // onto half of another.
    const bool end_torn_line = torn_line_.load(std::memory_order_relaxed);
    std::string ended;
    if (end_torn_line) line = ended.append("\n").append(line);
    ssize_t written;
    do {
      written = ::write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    const bool whole = written == static_cast<ssize_t>(line.size());
    if (whole || (end_torn_line && written == 1)) {
      torn_line_.store(false, std::memory_order_relaxed);
    } else if (written > 0) {
      // Part of the entry went out (a full disk): it is dropped, and its torn line ended now
      // if a byte still fits, else before the next entry. Completing it instead could let
      // another writer's entry come between its halves.
      torn_line_.store(::write(fd, "\n", 1) != 1, std::memory_order_relaxed);
      errno = ENOSPC;
    }
    ::close(fd);
    return whole;
  }

  std::atomic<bool> torn_line_{false};
  std::atomic<bool> failure_said_{false};
  const std::string path_;
};

}  // namespace

std::unique_ptr<EventSink> NewJsonFileEventSink(std::string absolute_path) {
  return std::make_unique<JsonFileEventSink>(std::move(absolute_path));
}

}  // namespace tessaly::platform
