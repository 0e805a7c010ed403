/*
 * Wraps a Database so that its recordsets come back inside a forwarding shell that withholds the
 * column descriptions. Connections and commands are handed out as the inner database made them, so
 * an inner recordset still receives a command of its own kind in SetSource. Everything but the
 * descriptions, such as rows, fields and Save, comes from the inner recordset.
 */
#include "testing/database_without_columns.h"

#include <utility>

namespace tessaly::platform {
namespace {

// Columns has no override here, so a caller gets the base class's answer and the inner recordset
// is never asked. Forwarding it would undo the purpose of the class.
class RecordsetWithoutColumns final : public Recordset {
 public:
  explicit RecordsetWithoutColumns(std::shared_ptr<Recordset> inner) : inner_(std::move(inner)) {}

  void SetSource(std::shared_ptr<Command> command) override {
    inner_->SetSource(std::move(command));
  }
  void Open(const VARIANT& source, const VARIANT& active_connection, std::int32_t cursor_type,
            std::int32_t lock_type, std::int32_t options) override {
    inner_->Open(source, active_connection, cursor_type, lock_type, options);
  }
  std::int32_t State() override { return inner_->State(); }
  bool Eof() override { return inner_->Eof(); }
  void Move(std::int32_t num_records, const VARIANT& start) override {
    inner_->Move(num_records, start);
  }
  Variant GetRows(std::int32_t rows, const VARIANT& start, const VARIANT& fields) override {
    return inner_->GetRows(rows, start, fields);
  }
  std::int64_t ReadRecords(std::int32_t rows, RecordSink& sink) override {
    return inner_->ReadRecords(rows, sink);
  }
  std::shared_ptr<Fields> GetFields() override { return inner_->GetFields(); }
  void SetMaxValueBytes(std::uint64_t bytes) override { inner_->SetMaxValueBytes(bytes); }
  void Save(std::u16string_view file_name, std::int32_t persist_format, SaveForm& form) override {
    inner_->Save(file_name, persist_format, form);
  }

 private:
  std::shared_ptr<Recordset> inner_;
};

class WithoutColumns final : public Database {
 public:
  explicit WithoutColumns(Database& inner) : inner_(inner) {}

  void SetPoolSettings(const PoolSettings& settings) override { inner_.SetPoolSettings(settings); }
  PoolCounters GetPoolCounters() override { return inner_.GetPoolCounters(); }
  void ClosePool() override { inner_.ClosePool(); }
  std::shared_ptr<Connection> CreateConnection() override { return inner_.CreateConnection(); }
  std::shared_ptr<Command> CreateCommand() override { return inner_.CreateCommand(); }
  std::shared_ptr<Recordset> CreateRecordset() override {
    std::shared_ptr<Recordset> inner = inner_.CreateRecordset();
    // Null is passed on as null: a shell around it would look like a successful creation and fail
    // only at its first use.
    if (inner == nullptr) return nullptr;
    return std::make_shared<RecordsetWithoutColumns>(std::move(inner));
  }

 private:
  Database& inner_;
};

}  // namespace

std::unique_ptr<Database> DatabaseWithoutColumns(Database& inner) {
  return std::make_unique<WithoutColumns>(inner);
}

}  // namespace tessaly::platform
