#include "server/sql/persist/persist_recordset_xml.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult_text.h"
#include "platform/database/database.h"
#include "server/sql/document/result_document.h"

namespace tessaly::sql {
namespace {

constexpr std::size_t kReadChunkBytes = 64 * 1024;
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

// Calls `take` with each chunk of the file from its start; false when a read fails.
template <typename Take>
bool ReadChunks(FILE* file, std::array<char, kReadChunkBytes>& chunk, Take take) {
  std::size_t got;
  while ((got = fread(chunk.data(), 1, chunk.size(), file)) > 0) {
    take(std::string_view(chunk.data(), got));
  }
  return ferror(file) == 0;
}

// The file's bytes, each line feed written as "\r\n", and "\r\n" behind the last piece:
// the file is taken line by line, each line without its line feed and with "\r\n" appended,
// the piece after the last line feed included. Nothing when it cannot be opened or read.
// A first pass counts the lines, so that the text is allocated once at its final size
// rather than grown by doubling (which copies it and leaves up to half of it unused).
std::optional<std::string> ReadWithCrLfLines(const std::string& path, std::size_t max_bytes) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::array<char, kReadChunkBytes> chunk;
  std::size_t size = kCrLf.size();
  bool read = ReadChunks(file, chunk, [&](std::string_view bytes) {
    size += bytes.size();
    for (std::size_t at = 0; (at = bytes.find('\n', at)) != std::string_view::npos; ++at) ++size;
  });
  std::string text;
  if (read && max_bytes != 0 && size > max_bytes) {
    fclose(file);
    throw ResultTooLarge();
  }
  if (read) {
    text.reserve(size);
    rewind(file);
    read = ReadChunks(file, chunk, [&](std::string_view bytes) {
      for (std::size_t line_end; (line_end = bytes.find('\n')) != std::string_view::npos;) {
        text.append(bytes.substr(0, line_end)).append(kCrLf);
        bytes.remove_prefix(line_end + 1);
      }
      text.append(bytes);
    });
  }
  fclose(file);
  if (!read) return std::nullopt;
  text.append(kCrLf);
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
    recordset->Save(automation::Utf16FromUtf8(file->path()), platform::kPersistXml);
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
