#include "server/sql/persist/persist_recordset_xml.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_text.h"
#include "platform/database/database.h"
#include "server/sql/document/result_document.h"
#include "server/sql/persist/persisted_xml.h"

namespace tessaly::sql {
namespace {

constexpr std::string_view kCrLf = "\r\n";
// The saved file is read back in pieces of this size; the memory of each piece read is given
// back to the system at once, so that the file and the text are never both held whole.
constexpr std::size_t kReadBackBytes = 4 * 1024 * 1024;

// An anonymous file in memory (memfd), closed, and so freed, when the owner goes out of scope.
// No folder holds it: nothing is created or removed in the file system, and no other process
// can find it. Save is handed its /proc/self/fd path, which opens the same file.
class MemoryFile {
 public:
  // Nothing when the file cannot be made.
  static std::optional<MemoryFile> Make() {
    const int fd = memfd_create(kTemporaryFilePrefix.data(), MFD_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return MemoryFile(fd);
  }

  MemoryFile(MemoryFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  MemoryFile& operator=(MemoryFile&&) = delete;
  ~MemoryFile() {
    if (fd_ >= 0) close(fd_);
  }

  int fd() const { return fd_; }
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  explicit MemoryFile(int fd) : fd_(fd) {}
  int fd_;
};

// Reads `size` bytes at `offset` of `fd` into `into`; false when the file ends early or
// cannot be read.
bool ReadExactly(int fd, char* into, std::size_t size, off_t offset) {
  while (size > 0) {
    const ssize_t got = pread(fd, into, size, offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    into += got;
    size -= static_cast<std::size_t>(got);
    offset += got;
  }
  return true;
}

// Widens each of the `line_feeds` line feeds in bytes[begin, end) to "\r\n" in place, the
// widened bytes ending at end + line_feeds (the room behind `end` is the text's). Works from
// the end, so that each byte moves at most once. A line feed is found with string_view::rfind,
// not memrchr: the sanitizers check memrchr's whole range at every call, which made the
// widening quadratic in the instrumented builds.
void WidenLineFeeds(char* bytes, std::size_t begin, std::size_t end, std::size_t line_feeds) {
  std::size_t src = end;
  std::size_t dst = end + line_feeds;
  for (; line_feeds > 0; --line_feeds) {
    const std::size_t line_feed = begin + std::string_view(bytes + begin, src - begin).rfind('\n');
    const std::size_t piece = src - line_feed - 1;
    dst -= piece;
    std::memmove(bytes + dst, bytes + line_feed + 1, piece);
    dst -= kCrLf.size();
    std::memcpy(bytes + dst, kCrLf.data(), kCrLf.size());
    src = line_feed;
  }
}

// The file's bytes, each line feed written as "\r\n", and "\r\n" behind the last piece:
// the file is taken line by line, each line without its line feed and with "\r\n" appended,
// the piece after the last line feed included. Nothing when it cannot be read. Each piece of
// the file is read straight into the text, widened there, and then dropped from the file.
std::optional<std::string> ReadBackWithCrLfLines(const MemoryFile& file, std::size_t max_bytes) {
  struct stat status {};
  if (fstat(file.fd(), &status) != 0) return std::nullopt;
  const std::size_t file_size = static_cast<std::size_t>(status.st_size);
  const auto check_bound = [&](std::size_t at_least) {
    if (max_bytes != 0 && at_least > max_bytes) throw ResultTooLarge();
  };
  check_bound(file_size + kCrLf.size());
  std::string text;
  // At most every byte is a line feed: the text never needs more than twice the file, and so
  // grows in its own block without being copied. Room that is never written takes no memory.
  text.reserve(2 * file_size + kCrLf.size());
  for (std::size_t offset = 0; offset < file_size;) {
    const std::size_t piece = std::min(kReadBackBytes, file_size - offset);
    const std::size_t begin = text.size();
    text.resize(begin + piece);
    if (!ReadExactly(file.fd(), text.data() + begin, piece, static_cast<off_t>(offset))) {
      return std::nullopt;
    }
    if (piece < file_size) {
      // The piece's memory goes back at once; the outcome changes nothing else.
      fallocate(file.fd(), FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                static_cast<off_t>(piece));
    }
    offset += piece;
    const std::size_t line_feeds = static_cast<std::size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(begin), text.end(), '\n'));
    check_bound(text.size() + line_feeds + (file_size - offset) + kCrLf.size());
    text.resize(text.size() + line_feeds);
    WidenLineFeeds(text.data(), begin, begin + piece, line_feeds);
  }
  text.append(kCrLf);
  return text;
}

}  // namespace

std::string PersistRecordsetXml(std::shared_ptr<platform::Recordset> recordset,
                                std::size_t max_bytes) {
  if (recordset == nullptr) {
    throw platform::DatabaseError(automation::E_POINTER, "PersistRecordsetXml: no recordset");
  }
  std::optional<MemoryFile> file = MemoryFile::Make();
  if (!file) return std::string(kConversionFailureText);
  try {
    PersistedXmlForm form;
    recordset->Save(automation::Utf16FromUtf8(file->path()), platform::kPersistXml, form);
  } catch (const platform::DatabaseError& error) {
    if (error.code() == platform::kErrorTimeLimit ||
        error.code() == platform::kErrorResultTooLarge) {
      throw;
    }
    return automation::HresultMessage(error.code());
  }
  std::optional<std::string> text = ReadBackWithCrLfLines(*file, max_bytes);
  if (!text) return std::string(kConversionFailureText);
  return std::move(*text);
}

}  // namespace tessaly::sql
