/*
 * Sends fixed reports through RequestLine and a real Diagnostics into a memory sink, then compares
 * what the sink recorded with the complete expected event. A change to the wording, the field
 * order or the rounding therefore has to be made in the table as well.
 */
#include "server/diagnostics/request_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/memory_event_sink.h"

namespace tessaly::server {
namespace {

using platform::EventType;
using platform::RecordedEvent;

// Pairs one report with the event it must produce, whose fields are listed as name=value strings
// in the order RequestLine builds them.
struct Case {
  RequestReport report;
  RecordedEvent event;
};

// The first row's 4700 microseconds must come out as 4 ms, which tells truncation from rounding.
// The last row is the one with a certificate subject, so it covers the quoted part of the text.
const Case kCases[] = {
    {{"127.0.0.1", "", "libsqlite3odbc.so", ResultForm::kConverted, RequestOutcome::kSuccess, 1834,
      std::chrono::microseconds(4700)},
     {"Tessaly",
      EventType::kInformation,
      "ReadAndWriteSocket reports request finished: client 127.0.0.1, driver libsqlite3odbc.so, "
      "form converted, outcome success, 1834 bytes, 4 ms",
      {"client=127.0.0.1", "certificate_subject=", "driver=libsqlite3odbc.so", "form=converted",
       "outcome=success", "answer_bytes=1834", "milliseconds=4"}}},
    // Refused before any SQL: neither a driver nor a form.
    {{"10.0.0.7", "", "", ResultForm::kNone, RequestOutcome::kRefusedByAddressFilter, 0,
      std::chrono::milliseconds(0)},
     {"Tessaly",
      EventType::kInformation,
      "ReadAndWriteSocket reports request finished: client 10.0.0.7, outcome refused_address, 0 "
      "bytes, 0 ms",
      {"client=10.0.0.7", "certificate_subject=", "driver=", "form=", "outcome=refused_address",
       "answer_bytes=0", "milliseconds=0"}}},
    {{"192.168.1.2", "reports", "psqlodbcw.so", ResultForm::kOwnWriter,
      RequestOutcome::kClientCutOff, 65536, std::chrono::seconds(30)},
     {"Tessaly",
      EventType::kInformation,
      "ReadAndWriteSocket reports request finished: client 192.168.1.2, subject \"reports\", "
      "driver psqlodbcw.so, form own, outcome client_cut_off, 65536 bytes, 30000 ms",
      {"client=192.168.1.2", "certificate_subject=reports", "driver=psqlodbcw.so", "form=own",
       "outcome=client_cut_off", "answer_bytes=65536", "milliseconds=30000"}}},
};

TEST(RequestLineTest, OneInformationEventPerRequestWithItsFieldsApart) {
  // A report passes when its level is at least the threshold, so 1 still lets the request line
  // through and the later 2 stops it.
  std::atomic<std::int32_t> debug_level{1};
  auto sink = std::make_shared<platform::MemoryEventSink>();
  const Diagnostics diagnostics(debug_level, sink);
  RequestLine line(diagnostics);
  for (const Case& c : kCases) {
    // ElementsAre demands exactly one event, so those of earlier rows must go first.
    sink->Clear();
    line.RequestFinished(c.report);
    EXPECT_THAT(sink->Events(), ::testing::ElementsAre(c.event));
  }
  // Above level 1 the request line is not written.
  debug_level = 2;
  sink->Clear();
  line.RequestFinished(kCases[0].report);
  EXPECT_THAT(sink->Events(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace tessaly::server
