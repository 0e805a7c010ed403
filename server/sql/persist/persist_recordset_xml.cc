#include "server/sql/persist/persist_recordset_xml.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_text.h"
#include "platform/database/database.h"
#include "server/sql/document/result_document.h"
#include "server/sql/persist/persisted_xml.h"

namespace tessaly::sql {
namespace {

constexpr std::string_view kCrLf = "\r\n";

// A file made by mkstemp, removed (whatever Save left at its name) when the owner goes out of
// scope, whatever way the call ends. The file is made (empty, mode 0600) and kept: the database
// layer's Save replaces it, so the name is never free for another writer to take in between.
class TemporaryFile {
 public:
  // Nothing when the file cannot be made.
  static std::optional<TemporaryFile> Make() {
    const char* dir = getenv("TMPDIR");
    std::string path = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
    if (path.back() != '/') path.push_back('/');
    path.append(kTemporaryFilePrefix).append("XXXXXX");
    const int fd = mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    close(fd);
    return TemporaryFile(std::move(path));
  }

  TemporaryFile(TemporaryFile&& other) noexcept : path_(std::move(other.path_)) {
    other.path_.clear();
  }
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) remove(path_.c_str());
  }

  const std::string& path() const { return path_; }

 private:
  explicit TemporaryFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The whole file as bytes, in a text with room to grow to `room_for(file size)` bytes in
// place; nothing when the file cannot be opened or read. Room that is never written takes no
// memory.
template <typename Room>
std::optional<std::string> ReadWholeFile(const std::string& path, Room room_for) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat status {};
  std::string bytes;
  bool read_all = fstat(fd, &status) == 0;
  if (read_all) {
    const std::size_t file_size = static_cast<std::size_t>(status.st_size);
    bytes.reserve(room_for(file_size));
    // Sized by the file, with a byte to spare that shows its end without another call.
    bytes.resize(file_size + 1);
  }
  std::size_t size = 0;
  while (read_all) {
    if (size == bytes.size()) bytes.resize(2 * bytes.size());
    const ssize_t got = read(fd, bytes.data() + size, bytes.size() - size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      read_all = got == 0;
      break;
    }
    size += static_cast<std::size_t>(got);
  }
  close(fd);
  if (!read_all) return std::nullopt;
  bytes.resize(size);
  return bytes;
}

// The file's bytes, each line feed written as "\r\n", and "\r\n" behind the last piece:
// the file is taken line by line, each line without its line feed and with "\r\n" appended,
// the piece after the last line feed included. Nothing when it cannot be opened or read.
// The file is read once, into the text; the text then grows once to its final size and the
// line feeds are widened in place, from the end, so that each byte moves at most once.
std::optional<std::string> ReadWithCrLfLines(const std::string& path, std::size_t max_bytes) {
  // At most every byte is a line feed: the text never needs more than twice the file, and so
  // grows in its own block without being copied.
  std::optional<std::string> text =
      ReadWholeFile(path, [](std::size_t file_size) { return 2 * file_size + kCrLf.size() + 1; });
  if (!text) return std::nullopt;
  std::size_t src = text->size();
  std::size_t line_feeds = 0;
  for (const char *at = text->data(), *end = at + src;
       (at = static_cast<const char*>(memchr(at, '\n', end - at))) != nullptr; ++at) {
    ++line_feeds;
  }
  const std::size_t size = src + line_feeds + kCrLf.size();
  if (max_bytes != 0 && size > max_bytes) throw ResultTooLarge();
  text->resize(size);
  char* const bytes = text->data();
  std::size_t dst = src + line_feeds;
  std::memcpy(bytes + dst, kCrLf.data(), kCrLf.size());
  // Each step moves the piece behind the last line feed left of `src` to its place and puts
  // "\r\n" before it; the gap between `dst` and `src` closes by one byte per line feed.
  for (; line_feeds > 0; --line_feeds) {
    const std::size_t line_feed =
        static_cast<std::size_t>(static_cast<const char*>(memrchr(bytes, '\n', src)) - bytes);
    const std::size_t piece = src - line_feed - 1;
    dst -= piece;
    std::memmove(bytes + dst, bytes + line_feed + 1, piece);
    dst -= kCrLf.size();
    std::memcpy(bytes + dst, kCrLf.data(), kCrLf.size());
    src = line_feed;
  }
  return text;
}

}  // namespace

std::string PersistRecordsetXml(std::shared_ptr<platform::Recordset> recordset,
                                std::size_t max_bytes) {
  if (recordset == nullptr) {
    throw platform::DatabaseError(automation::E_POINTER, "PersistRecordsetXml: no recordset");
  }
  std::optional<TemporaryFile> file = TemporaryFile::Make();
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
  std::optional<std::string> text = ReadWithCrLfLines(file->path(), max_bytes);
  if (!text) return std::string(kConversionFailureText);
  return std::move(*text);
}

}  // namespace tessaly::sql
