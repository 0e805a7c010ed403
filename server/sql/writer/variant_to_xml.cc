#include "server/sql/writer/variant_to_xml.h"

#include <algorithm>
#include <vector>

#include "platform/automation/safe_array.h"
#include "server/diagnostics/log_diagnostic.h"
#include "server/sql/document/result_document.h"
#include "server/sql/value/var_to_str.h"

namespace tessaly::sql {
namespace {

using automation::SAFEARRAY;
using automation::VARIANT;

// The element storage of a locked array, unlocked again on every path.
class AccessedData {
 public:
  explicit AccessedData(SAFEARRAY* array)
      : array_(array),
        locked_(automation::Succeeded(automation::SafeArrayAccessData(array, &data_))) {
    if (!locked_) data_ = nullptr;
  }
  // Unlocked by whether the lock was taken: an array without elements may have no storage.
  ~AccessedData() {
    if (locked_) automation::SafeArrayUnaccessData(array_);
  }
  AccessedData(const AccessedData&) = delete;
  AccessedData& operator=(const AccessedData&) = delete;

  const VARIANT* values() const { return static_cast<const VARIANT*>(data_); }

 private:
  SAFEARRAY* array_;
  void* data_ = nullptr;
  bool locked_;
};

// The number of indices of dimension `dimension` (1-based), or -1 when its bounds cannot be
// read.
std::int64_t Extent(SAFEARRAY* array, std::uint32_t dimension) {
  std::int32_t lower = 0, upper = 0;
  if (automation::Failed(automation::SafeArrayGetLBound(array, dimension, &lower)) ||
      automation::Failed(automation::SafeArrayGetUBound(array, dimension, &upper))) {
    return -1;
  }
  return std::int64_t{upper} - lower + 1;
}

// A close estimate of the bytes that the rows will take, so that the body is reserved once
// instead of growing by doubling (which holds the old and the new block at once, and copies).
// Exact for ASCII text and short numbers; other values may take more, which costs only growth.
std::size_t EstimatedRowsBytes(const VARIANT* values, std::int64_t record_count,
                               std::int64_t field_count, const std::vector<std::string>& names) {
  constexpr std::size_t kNumberBytes = 20;
  std::size_t bytes = 0;
  for (const std::string& name : names) {
    bytes += kNamedColumnOpen.size() + name.size() + kNamedColumnOpenEnd.size();
  }
  const std::size_t column_markup = kColumnOpen.size() + kColumnClose.size();
  bytes += static_cast<std::size_t>(record_count) *
           (kRowOpen.size() + kRowClose.size() + column_markup * field_count);
  const std::size_t value_count = static_cast<std::size_t>(record_count * field_count);
  for (std::size_t i = 0; i < value_count; ++i) {
    const VARIANT& value = values[i];
    if (value.vt == automation::VT_BSTR) {
      bytes += automation::SysStringLen(value.bstrVal);
    } else if (value.vt != automation::VT_NULL && value.vt != automation::VT_EMPTY) {
      bytes += kNumberBytes;
    }
  }
  return bytes;
}

}  // namespace

void VariantToXML(RowsetHolder& holder, const FieldNameReader& field_name, bool use_cdata) {
  std::string& body = holder.body;
  const std::size_t element_start = body.size();
  body.append(kSuccessOpen);
  const VARIANT& rows = holder.rows.value();
  if (rows.vt != (automation::VT_ARRAY | automation::VT_VARIANT) || rows.parray == nullptr ||
      automation::SafeArrayGetDim(rows.parray) != 2) {
    body.append(kResultClose);
    return;
  }
  const std::int64_t record_count = Extent(rows.parray, 2);
  const std::int64_t field_count = Extent(rows.parray, 1);
  AccessedData data(rows.parray);
  if (record_count <= 0 || field_count < 0 || (field_count > 0 && data.values() == nullptr)) {
    body.append(kResultClose);
    return;
  }

  std::vector<std::string> names;
  names.reserve(static_cast<std::size_t>(field_count));
  try {
    for (std::int64_t f = 0; f < field_count; ++f) {
      names.push_back(field_name(static_cast<std::int32_t>(f)));
    }
  } catch (...) {
    server::LogDiagnostic(kVariantToXmlFailureReport, server::kLevelWarning);
    body.resize(element_start);
    body.append(kUnknownErrorBody);
    return;
  }

  // Elements lie field by field within each record: (f, r) is at r * field_count + f.
  const VARIANT* value = data.values();
  const std::size_t bound = holder.max_body_bytes;
  const std::size_t estimate = body.size() +
                               EstimatedRowsBytes(value, record_count, field_count, names) +
                               kResultClose.size();
  body.reserve(bound == 0 ? estimate : std::min(estimate, bound));
  const auto check_bound = [&] {
    if (bound != 0 && body.size() > bound) throw ResultTooLarge();
  };
  for (std::int64_t r = 0; r < record_count; ++r) {
    body.append(kRowOpen);
    for (std::int64_t f = 0; f < field_count; ++f, ++value) {
      if (r == 0) {
        AppendNamedColumnOpen(body, names[static_cast<std::size_t>(f)]);
      } else {
        body.append(kColumnOpen);
      }
      AppendVarToStr(body, *value, use_cdata);
      body.append(kColumnClose);
    }
    body.append(kRowClose);
    check_bound();
  }
  body.append(kResultClose);
  check_bound();
}

}  // namespace tessaly::sql
