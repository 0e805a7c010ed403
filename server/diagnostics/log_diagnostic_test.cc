#include "server/diagnostics/log_diagnostic.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testing/memory_event_sink.h"

namespace tessaly::server {
namespace {

using platform::EventType;
using platform::RecordedEvent;

class LogDiagnosticTest : public ::testing::Test {
 protected:
  // The entries that one LogDiagnostic call writes at `debug_level`.
  std::vector<RecordedEvent> Log(int debug_level, std::string_view text, int level) {
    debug_level_.store(debug_level);
    sink_->Clear();
    diagnostics_.LogDiagnostic(text, level);
    return sink_->Events();
  }

  std::atomic<std::int32_t> debug_level_{0};
  std::shared_ptr<platform::MemoryEventSink> sink_ = std::make_shared<platform::MemoryEventSink>();
  const Diagnostics diagnostics_{debug_level_, sink_};
};

// Without a sink of its own the diagnostics reach the process's default sink, anew for every
// entry: a sink installed later receives the next entry.
TEST(DiagnosticsDefaultSinkTest, ReportsToTheProcessSinkOfTheMoment) {
  std::atomic<std::int32_t> debug_level{2};
  const Diagnostics diagnostics(debug_level);
  auto first = std::make_shared<platform::MemoryEventSink>();
  auto second = std::make_shared<platform::MemoryEventSink>();
  {
    platform::ScopedDefaultEventSink installed(first);
    diagnostics.LogDiagnostic("below the level", kLevelInformation);
    diagnostics.LogDiagnostic("first", kLevelWarning);
  }
  platform::ScopedDefaultEventSink installed(second);
  diagnostics.LogDiagnostic("second", kLevelError);
  EXPECT_EQ(first->Events(),
            (std::vector<RecordedEvent>{{"Tessaly", EventType::kWarning, "first"}}));
  EXPECT_EQ(second->Events(),
            (std::vector<RecordedEvent>{{"Tessaly", EventType::kError, "second"}}));
}

TEST_F(LogDiagnosticTest, WritesLevelsFromTheThresholdUp) {
  struct Case {
    int debug_level;
    int level;
    bool written;
  };
  const Case cases[] = {
      {0, 1, true},  {0, 2, true}, {0, 3, true}, {-5, 1, true},  {1, 1, true},
      {2, 1, false}, {2, 2, true}, {2, 3, true}, {3, 2, false},  {3, 3, true},
      {4, 3, false}, {0, 0, true}, {0, 7, true}, {0, -1, false}, {1, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Log(c.debug_level, "DoWinsock reports waiting for a connection", c.level).size(),
              c.written ? 1u : 0u)
        << "DebugLevel " << c.debug_level << ", level " << c.level;
  }
}

TEST_F(LogDiagnosticTest, MapsLevelsToEventTypes) {
  const std::pair<int, EventType> cases[] = {{1, EventType::kInformation},
                                             {2, EventType::kWarning},
                                             {3, EventType::kError},
                                             {0, EventType::kInformation},
                                             {9, EventType::kInformation}};
  for (const auto& [level, type] : cases) {
    EXPECT_EQ(Log(0, "text", level), (std::vector<RecordedEvent>{{"Tessaly", type, "text"}}))
        << level;
  }
}

TEST_F(LogDiagnosticTest, WritesTextsUpTo2040BytesUnchanged) {
  const std::string awkward =
      "ReadWriteSocket reports executing SQL:SELECT '%s%d' LIKE '50%'\r\n\"Zo\xC3\xAB\"";
  EXPECT_EQ(Log(0, awkward, 1).at(0).text, awkward);
  const std::string limit(2040, 'a');
  EXPECT_EQ(Log(0, limit, 1).at(0).text, limit);
  EXPECT_TRUE(Log(0, limit + "a", 3).empty());
}

TEST_F(LogDiagnosticTest, UnreachableSinkIsIgnored) {
  sink_->set_reachable(false);
  EXPECT_TRUE(Log(0, "text", 3).empty());
}

// Connection threads are detached, so one may still report while the process ends, after
// exit has begun destroying the objects of static storage: nothing a report uses may be
// among them. (A sanitizer build catches a use after destruction on standard error.)
TEST(LogDiagnosticAtExitTest, ReportsWhileTheProcessEndsTouchNothingDestroyed) {
  EXPECT_EXIT(
      {
        {
          // Held by the process-wide slot alone; records nothing, however long the
          // threads report.
          auto sink = std::make_shared<platform::MemoryEventSink>();
          sink->set_reachable(false);
          platform::SetDefaultEventSink(std::move(sink));
        }
        // As the service builds them: never destroyed.
        const Diagnostics* diagnostics = new Diagnostics(*new std::atomic<std::int32_t>(0));
        for (int i = 0; i < 4; ++i) {
          std::thread([diagnostics] {
            for (;;) {
              diagnostics->LogDiagnostic("ReadWriteSocket reports no data to return",
                                         kLevelWarning);
            }
          }).detach();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tessaly::server
