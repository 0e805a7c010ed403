/*
 * Runs LogClientEvent against a recording sink. Each test makes a MemoryEventSink the default for
 * one scope, logs through the free function, and then compares what the sink holds. Together the
 * tests fix the threshold, the mapping from levels to event types and the limit on text length.
 */
#include "client/client_event_log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "testing/memory_event_sink.h"

namespace tessaly::client {
namespace {

using platform::EventType;
using platform::RecordedEvent;

struct FilterCase {
  std::int16_t debug_level;
  std::int16_t level;
  bool reported;
  EventType type;
};

TEST(LogClientEventTest, FiltersByDebugLevelAndMapsLevelsToTypes) {
  const std::vector<FilterCase> cases = {
      {1, 1, true, EventType::kInformation},  {1, 2, true, EventType::kWarning},
      {1, 3, true, EventType::kError},        {2, 1, false, EventType::kInformation},
      {2, 2, true, EventType::kWarning},      {3, 2, false, EventType::kWarning},
      {3, 3, true, EventType::kError},        {4, 3, false, EventType::kError},
      {-5, 0, true, EventType::kInformation},  // signed comparison; unknown levels inform
      {-5, 7, true, EventType::kInformation},
  };
  for (const FilterCase& c : cases) {
    auto sink = std::make_shared<platform::MemoryEventSink>();
    platform::ScopedDefaultEventSink scoped(sink);
    // The percent sign makes the comparison below fail if the text were ever taken as a format
    // string.
    LogClientEvent(c.debug_level, "100% done", c.level);
    std::vector<RecordedEvent> expected;
    // Below the threshold the expected list stays empty: {2, 1} wants no event, {2, 2} one
    // warning.
    if (c.reported) expected.push_back({"Rowlink", c.type, "100% done"});
    EXPECT_EQ(sink->Events(), expected) << c.debug_level << " " << c.level;
  }
}

TEST(LogClientEventTest, DropsTextsLongerThanTheLimitWhole) {
  auto sink = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped(sink);
  LogClientEvent(1, std::string(kMaxClientEventTextBytes, 'a'), 1);
  // Level 3 passes the threshold of 1, so only the one byte too many can keep this text out.
  LogClientEvent(1, std::string(kMaxClientEventTextBytes + 1, 'b'), 3);
  ASSERT_EQ(sink->Events().size(), 1u);
  EXPECT_EQ(sink->Events()[0].text, std::string(kMaxClientEventTextBytes, 'a'));
}

}  // namespace
}  // namespace tessaly::client
