/*
 * Diverts event reports into an in-memory file and reads them back as entries. The constructor
 * settles this program's own sink before it changes the variable; in the other order, forwarded
 * entries could land in the capture itself. Collect continues where the last call stopped.
 */
#include "tools/rowlink/component_events.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/eventlog/event_sink.h"

namespace tessaly::tools {
namespace {

constexpr char kEventLogVariable[] = "TESSALY_EVENTLOG";

int LevelOf(platform::EventType type) {
  switch (type) {
    case platform::EventType::kWarning:
      return platform::kLevelWarning;
    case platform::EventType::kError:
      return platform::kLevelError;
    case platform::EventType::kInformation:
      break;
  }
  return platform::kLevelInformation;
}

}  // namespace

ComponentEventCapture::ComponentEventCapture() {
  // This program's own sink, chosen now from the user's setting, receives what is passed on.
  platform::DefaultEventSink();
  fd_ = memfd_create("rowlink-events", MFD_CLOEXEC);
  if (fd_ < 0) return;
  const std::string path = "/proc/self/fd/" + std::to_string(fd_);
  // The path names a descriptor of this process, so it works only for code running inside it.
  if (setenv(kEventLogVariable, path.c_str(), 1) != 0) {
    ::close(fd_);
    // Makes Collect return nothing and keeps the destructor from closing the descriptor again.
    fd_ = -1;
  }
}

ComponentEventCapture::~ComponentEventCapture() {
  if (fd_ >= 0) ::close(fd_);
}

std::vector<platform::JsonEventLine> ComponentEventCapture::Collect(int forward_level) {
  std::vector<platform::JsonEventLine> entries;
  if (fd_ < 0) return entries;
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::pread(fd_, buffer, sizeof buffer, read_offset_);
    if (got <= 0) break;
    text.append(buffer, static_cast<std::size_t>(got));
    read_offset_ += got;
  }
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::optional<platform::JsonEventLine> entry =
        platform::ReadJsonEventLine(std::string_view(text).substr(start, end - start));
    // A line that does not parse is dropped, neither forwarded nor returned.
    if (!entry) continue;
    if (LevelOf(entry->type) >= forward_level) {
      platform::ReportEvent(entry->source, entry->type, entry->text);
    }
    entries.push_back(std::move(*entry));
  }
  // With 120 bytes read and the last line feed at index 99, start is 100 and the offset goes back
  // 20, so the next call reads that line from its beginning.
  read_offset_ -= static_cast<long>(text.size() - start);  // a line not yet ended
  return entries;
}

}  // namespace tessaly::tools
