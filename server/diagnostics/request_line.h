#pragma once

#include "server/diagnostics/log_diagnostic.h"
#include "server/diagnostics/request_report.h"

namespace tessaly::server {

// The request line: one event (level 1) per finished request, its text for a reader and the
// same facts as fields of their own (client, certificate_subject, driver, form, outcome,
// answer_bytes, milliseconds), which the JSON-lines sink and the journal keep apart. It never holds
// the SQL text or a value of the connection string: a report has neither.
//
//   ReadAndWriteSocket reports request finished: client 127.0.0.1, driver libsqlite3odbc.so,
//   form converted, outcome success, 1834 bytes, 4 ms
class RequestLine final : public ServerObserver {
 public:
  // `diagnostics` must outlive the object.
  explicit RequestLine(const Diagnostics& diagnostics) : diagnostics_(diagnostics) {}
  void RequestFinished(const RequestReport& report) noexcept override;

 private:
  const Diagnostics& diagnostics_;
};

}  // namespace tessaly::server
