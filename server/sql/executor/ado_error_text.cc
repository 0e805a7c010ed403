#include "server/sql/executor/ado_error_text.h"

#include <new>

#include "platform/automation/bstr.h"
#include "server/sql/document/result_document.h"

namespace tessaly::server {
namespace {

constexpr std::string_view kDescriptionSeparator = " Description: ";
constexpr std::string_view kWalkFailure = " Unknown Error";

// Appends " Description: " + description for each diagnostic; false when one of them cannot
// be read (a database failure, or an object the layer did not give).
bool AppendDescriptions(std::string& text, platform::Connection& connection) {
  const std::shared_ptr<platform::Errors> errors = connection.GetErrors();
  if (errors == nullptr) return false;
  const std::int32_t count = errors->Count();
  for (std::int32_t i = 0; i < count; ++i) {
    const std::shared_ptr<platform::Error> error = errors->Item(i);
    if (error == nullptr) return false;
    const std::string description = automation::Utf8FromUtf16(error->Description());
    text.append(kDescriptionSeparator);
    text.append(description);
  }
  return true;
}

}  // namespace

std::string AdoErrorText(const std::shared_ptr<platform::Connection>& connection) {
  std::string text(sql::kAdoErrorPrefix);
  if (connection == nullptr) {
    text.append(sql::kNullConnection);
    return text;
  }
  bool complete = false;
  try {
    complete = AppendDescriptions(text, *connection);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
  }
  if (!complete) text.append(kWalkFailure);
  return text;
}

}  // namespace tessaly::server
