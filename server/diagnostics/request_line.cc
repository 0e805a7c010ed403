/*
 * Turns the report of a finished request into one information event, giving the same facts as a
 * sentence and as separate fields. The sentence leaves out an empty subject, driver or form, while
 * the field list keeps all seven entries.
 */
#include "server/diagnostics/request_line.h"

#include <array>
#include <chrono>
#include <string>

namespace tessaly::server {

void RequestLine::RequestFinished(const RequestReport& report) noexcept {
  if (!diagnostics_.Passes(kLevelInformation)) return;
  // The strings below allocate, and an exception leaving this noexcept method would end the
  // process.
  try {
    const std::string bytes = std::to_string(report.answer_bytes);
    // The cast cuts off the fraction, so 4700 microseconds are reported as 4 ms, and anything
    // under a millisecond as 0.
    const std::string milliseconds = std::to_string(
        std::chrono::duration_cast<std::chrono::milliseconds>(report.duration).count());
    const std::string_view form = ResultFormName(report.form);
    const std::string_view outcome = RequestOutcomeName(report.outcome);
    std::string text = "ReadAndWriteSocket reports request finished: client ";
    text.append(report.client);
    if (!report.certificate_subject.empty()) {
      text.append(", subject \"").append(report.certificate_subject).append("\"");
    }
    if (!report.driver.empty()) text.append(", driver ").append(report.driver);
    if (!form.empty()) text.append(", form ").append(form);
    text.append(", outcome ").append(outcome);
    text.append(", ").append(bytes).append(" bytes, ").append(milliseconds).append(" ms");
    const std::array<platform::EventField, 7> fields{{
        {"client", report.client},
        {"certificate_subject", report.certificate_subject},
        {"driver", report.driver},
        {"form", form},
        {"outcome", outcome},
        {"answer_bytes", bytes, true},
        {"milliseconds", milliseconds, true},
    }};
    diagnostics_.LogDiagnostic(text, kLevelInformation, fields);
  } catch (...) {
    // A line that cannot be made (memory) is dropped, as any event that cannot be written.
  }
}

}  // namespace tessaly::server
