#include "platform/database/cursor_recordset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <limits>

#include "platform/automation/bstr.h"
#include "platform/automation/safe_array.h"

namespace tessaly::platform {

struct CursorRecordset::Cursor {
  std::unique_ptr<RowSource> source;  // null while closed
  std::vector<Variant> current;
  bool eof = true;
  std::uint64_t max_value_bytes = 0;  // 0: no bound
  std::uint64_t value_bytes = 0;      // of every record read so far

  void RequireOpen() const {
    if (!source) throw DatabaseError(kErrorObjectClosed, "the recordset is closed");
  }
  void RequireRecord() const {
    RequireOpen();
    if (eof) throw DatabaseError(kErrorNoCurrentRecord, "there is no current record");
  }
  // What the bound leaves for the values still to come (RecordSink::ValueRoom).
  std::uint64_t Room() const {
    if (max_value_bytes == 0) return std::numeric_limits<std::uint64_t>::max();
    return value_bytes >= max_value_bytes ? 0 : max_value_bytes - value_bytes;
  }

  void Advance() {
    RecordVariants record(&current, Room());
    eof = !source->NextInto(record);
    if (eof || max_value_bytes == 0) return;
    for (const Variant& value : current) value_bytes += TextBytesAtLeast(value.value());
    CheckBound();
  }

  void CheckBound() const {
    if (max_value_bytes != 0 && value_bytes > max_value_bytes) {
      throw DatabaseError(kErrorResultTooLarge, "the values exceed the bound of the result");
    }
  }

  // Hands the current record and the following ones to `sink` until `more` says no or the
  // records end, then stands on the next record as Advance does. Gives the number handed.
  template <typename More>
  std::int64_t HandRecords(RecordSink& sink, More more) {
    for (Variant& value : current) sink.Value(std::move(value));
    sink.EndRecord();
    std::int64_t handed = 1;
    // Without a bound nothing is counted: the values go to the sink itself.
    CountingSink counted(*this, sink);
    RecordSink& target = max_value_bytes != 0 ? static_cast<RecordSink&>(counted) : sink;
    while (more(handed)) {
      if (!source->NextInto(target)) {
        eof = true;
        return handed;
      }
      ++handed;
    }
    Advance();
    return handed;
  }

  // Passes values on, counting them against the bound as Advance does (used only when there
  // is one); a record beyond it throws before its EndRecord reaches the sink.
  class CountingSink final : public RecordSink {
   public:
    CountingSink(Cursor& cursor, RecordSink& sink) : cursor_(cursor), sink_(sink) {}
    void Text(std::string_view text) override {
      // What the VT_BSTR of the text would count: its UTF-16 units.
      cursor_.value_bytes += automation::Utf16Length(text);
      sink_.Text(text);
    }
    // A typed text is counted as its VARIANT (RecordSink's TypedText makes it for Value).
    void Value(Variant&& value) override {
      cursor_.value_bytes += TextBytesAtLeast(value.value());
      sink_.Value(std::move(value));
    }
    void EndRecord() override {
      cursor_.CheckBound();
      sink_.EndRecord();
    }
    std::uint64_t ValueRoom() const override { return cursor_.Room(); }

   private:
    Cursor& cursor_;
    RecordSink& sink_;
  };

  // The fewest bytes the value's text can take: UTF-8 needs at least one byte for each
  // UTF-16 unit, hexadecimal two for each byte.
  static std::uint64_t TextBytesAtLeast(const VARIANT& value) {
    if (value.vt == automation::VT_NULL || value.vt == automation::VT_EMPTY) return 0;
    if (value.vt == automation::VT_BSTR) return automation::SysStringLen(value.bstrVal);
    if ((value.vt & automation::VT_ARRAY) != 0 && value.parray != nullptr) {
      std::uint64_t elements = 1;
      for (std::uint32_t d = 0; d < value.parray->cDims; ++d) {
        elements *= value.parray->rgsabound[d].cElements;
      }
      return elements;
    }
    return 1;
  }
};

namespace {

using automation::VT_ARRAY;
using automation::VT_VARIANT;

class CursorField : public Field {
 public:
  CursorField(std::shared_ptr<CursorRecordset::Cursor> cursor, std::size_t index)
      : cursor_(std::move(cursor)), index_(index) {}

  std::u16string Name() override { return cursor_->source->columns()[index_].name; }

  Variant Value() override {
    cursor_->RequireRecord();
    return cursor_->current[index_];
  }

 private:
  std::shared_ptr<CursorRecordset::Cursor> cursor_;
  std::size_t index_;
};

class CursorFields : public Fields {
 public:
  explicit CursorFields(std::shared_ptr<CursorRecordset::Cursor> cursor)
      : cursor_(std::move(cursor)) {}

  std::int32_t Count() override {
    return cursor_->source ? static_cast<std::int32_t>(cursor_->source->columns().size()) : 0;
  }

  std::shared_ptr<Field> Item(std::int32_t index) override {
    if (index < 0 || index >= Count()) {
      throw DatabaseError(automation::DISP_E_BADINDEX, "no field at this index");
    }
    return std::make_shared<CursorField>(cursor_, static_cast<std::size_t>(index));
  }

 private:
  std::shared_ptr<CursorRecordset::Cursor> cursor_;
};

// Values taken out of their records for GetRows; cleared unless handed on. They are kept in
// fixed blocks rather than one growing vector, so that taking them never holds an old and a
// new copy at once, and each block is freed as soon as it has been moved on.
class TakenValues {
 public:
  static constexpr std::size_t kBlockValues = 4096;

  ~TakenValues() {
    for (Block& block : blocks_) {
      for (VARIANT& v : block) automation::VariantClear(&v);
    }
  }
  void Take(std::vector<Variant>* record) {
    for (Variant& value : *record) {
      if (blocks_.empty() || blocks_.back().size() == kBlockValues) {
        blocks_.emplace_back();
        blocks_.back().reserve(kBlockValues);
      }
      blocks_.back().push_back(value.Detach());
    }
  }
  std::size_t size() const {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * kBlockValues + blocks_.back().size();
  }
  // Moves every value into `storage` (room for size() VARIANTs); nothing is left to clear.
  void MoveTo(void* storage) {
    auto* next = static_cast<VARIANT*>(storage);
    for (Block& block : blocks_) {
      std::memcpy(next, block.data(), block.size() * sizeof(VARIANT));
      next += block.size();
      Block().swap(block);
    }
    blocks_.clear();
  }

 private:
  using Block = std::vector<VARIANT>;
  std::deque<Block> blocks_;
};

// Buffered output to one file, closed on destruction.
class SaveFile {
 public:
  static constexpr std::size_t kFlushBytes = 64 * 1024;

  // An existing regular file is emptied only when it holds something: truncating a file,
  // even an empty one, makes some file systems write its new content to disk on close, and
  // callers commonly hand over a freshly made empty file.
  explicit SaveFile(const std::string& path)
      : path_(path), fd_(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) Fail("cannot create");
    struct stat status {};
    if (fstat(fd_, &status) != 0) Fail("cannot create");
    if (S_ISREG(status.st_mode) && status.st_size > 0 && ftruncate(fd_, 0) != 0) {
      Fail("cannot write");
    }
  }
  ~SaveFile() {
    if (fd_ >= 0) close(fd_);
  }
  std::string& buffer() { return buffer_; }
  void FlushIfFull() {
    if (buffer_.size() >= kFlushBytes) Flush();
  }
  void Finish() {
    Flush();
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0) Fail("cannot write");
  }

 private:
  void Flush() {
    std::size_t done = 0;
    while (done < buffer_.size()) {
      ssize_t n = write(fd_, buffer_.data() + done, buffer_.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) Fail("cannot write");
      done += static_cast<std::size_t>(n);
    }
    buffer_.clear();
  }
  [[noreturn]] void Fail(const char* what) {
    const int error = errno;
    throw DatabaseError(error == EACCES ? automation::E_ACCESSDENIED : automation::E_FAIL,
                        std::string(what) + " " + path_ + ": " + std::strerror(error));
  }

  std::string path_;
  int fd_;
  std::string buffer_;
};

// The records of a Save: each written by the form's sink into the file's buffer, which goes
// to the file whenever it is full.
class SavedRows final : public RecordSink {
 public:
  SavedRows(RecordSink& rows, SaveFile& file) : rows_(rows), file_(file) {}
  void Text(std::string_view text) override { rows_.Text(text); }
  void Value(Variant&& value) override { rows_.Value(std::move(value)); }
  void TypedText(ColumnType type, std::string_view text) override { rows_.TypedText(type, text); }
  void EndRecord() override {
    rows_.EndRecord();
    file_.FlushIfFull();
  }

 private:
  RecordSink& rows_;
  SaveFile& file_;
};

}  // namespace

CursorRecordset::CursorRecordset() : cursor_(std::make_shared<Cursor>()) {}

CursorRecordset::~CursorRecordset() = default;

void CursorRecordset::Begin(std::unique_ptr<RowSource> source) {
  if (cursor_->source) throw DatabaseError(kErrorObjectOpen, "the recordset is already open");
  if (!source) return;
  cursor_->source = std::move(source);
  try {
    cursor_->Advance();
  } catch (...) {
    cursor_->source.reset();
    throw;
  }
}

bool CursorRecordset::is_open() const { return cursor_->source != nullptr; }

std::int32_t CursorRecordset::State() { return is_open() ? kStateOpen : kStateClosed; }

bool CursorRecordset::Eof() {
  cursor_->RequireOpen();
  return cursor_->eof;
}

void CursorRecordset::Move(std::int32_t num_records, const VARIANT&) {
  cursor_->RequireOpen();
  if (num_records < 0) {
    throw DatabaseError(automation::E_INVALIDARG, "a forward-only recordset cannot move back");
  }
  if (num_records == 0) return;
  cursor_->RequireRecord();
  for (std::int32_t i = 0; i < num_records && !cursor_->eof; ++i) cursor_->Advance();
}

Variant CursorRecordset::GetRows(std::int32_t rows, const VARIANT&, const VARIANT&) {
  cursor_->RequireRecord();
  if (rows != kGetRowsRest && rows <= 0) {
    throw DatabaseError(automation::E_INVALIDARG, "GetRows needs a positive number of rows");
  }
  const std::size_t field_count = cursor_->source->columns().size();
  TakenValues taken;
  std::uint32_t row_count = 0;
  while (!cursor_->eof && (rows == kGetRowsRest || row_count < static_cast<std::uint32_t>(rows))) {
    taken.Take(&cursor_->current);
    ++row_count;
    cursor_->Advance();
  }
  const automation::SAFEARRAYBOUND bounds[2] = {{static_cast<std::uint32_t>(field_count), 0},
                                                {row_count, 0}};
  automation::SAFEARRAY* array = automation::SafeArrayCreate(VT_VARIANT, 2, bounds);
  void* storage = nullptr;
  if (array == nullptr || automation::Failed(automation::SafeArrayAccessData(array, &storage))) {
    automation::SafeArrayDestroy(array);
    throw DatabaseError(automation::E_OUTOFMEMORY, "no memory for the rows");
  }
  // The array's storage is laid out field first, record second: exactly the order in which
  // the values were taken.
  taken.MoveTo(storage);
  automation::SafeArrayUnaccessData(array);
  VARIANT result;
  result.vt = VT_ARRAY | VT_VARIANT;
  result.parray = array;
  return Variant::Attach(&result);
}

std::int64_t CursorRecordset::ReadRecords(std::int32_t rows, RecordSink& sink) {
  cursor_->RequireRecord();
  if (rows != kGetRowsRest && rows <= 0) {
    throw DatabaseError(automation::E_INVALIDARG, "ReadRecords needs a positive number of rows");
  }
  return cursor_->HandRecords(
      sink, [rows](std::int64_t handed) { return rows == kGetRowsRest || handed < rows; });
}

std::optional<std::vector<ColumnInfo>> CursorRecordset::Columns() {
  cursor_->RequireOpen();
  return cursor_->source->columns();
}

void CursorRecordset::SetMaxValueBytes(std::uint64_t bytes) { cursor_->max_value_bytes = bytes; }

std::shared_ptr<Fields> CursorRecordset::GetFields() {
  return std::make_shared<CursorFields>(cursor_);
}

void CursorRecordset::Save(std::u16string_view file_name, std::int32_t persist_format,
                           SaveForm& form) {
  cursor_->RequireOpen();
  if (persist_format != kPersistXml) {
    throw DatabaseError(automation::E_INVALIDARG, "only the XML form can be saved");
  }
  SaveFile file(automation::Utf8FromUtf16(file_name));
  RecordSink& form_rows = form.Begin(cursor_->source->columns(), &file.buffer());
  if (!cursor_->eof) {
    SavedRows rows(form_rows, file);
    cursor_->HandRecords(rows, [](std::int64_t) { return true; });
  }
  form.End(&file.buffer());
  file.Finish();
}

}  // namespace tessaly::platform
