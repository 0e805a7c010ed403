#include "platform/odbc/odbc_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::platform {
namespace {

TEST(DriverTraitsTest, OneTableKnowsTheTurnAndTheReset) {
  const DriverTraits* postgres = FindDriverTraits("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so");
  ASSERT_NE(postgres, nullptr);
  EXPECT_TRUE(postgres->needs_connect_turn);
  EXPECT_EQ(postgres->reset, SessionReset::kStatement);
  EXPECT_EQ(postgres->reset_sql.back(), u"DISCARD ALL");
  const DriverTraits* sqlite = FindDriverTraits("libsqlite3odbc.so");
  ASSERT_NE(sqlite, nullptr);
  EXPECT_FALSE(sqlite->needs_connect_turn);
  EXPECT_EQ(sqlite->reset, SessionReset::kNone);
  EXPECT_EQ(FindDriverTraits("libunknown.so"), nullptr);
  EXPECT_EQ(FindDriverTraits(""), nullptr);
  // Only drivers with a reset are pooled by default: SQLite is not among them.
  const std::vector<std::string_view> pooled = DriversWithSessionReset();
  EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "libsqlite3odbc.so"), 0);
  EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "psqlodbcw.so"), 1);
  EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "libmaodbc.so"), 0);
}

// Narrow UTF-8 only when every driver the string may lead to is known to lack the wide calls.
TEST(DriverTraitsTest, NarrowTextsOnlyForDriversKnownToTakeThemAsUtf8) {
  struct Case {
    std::vector<std::string> libraries;
    TextCalls calls;
  };
  const Case cases[] = {
      {{"libsqlite3odbc.so"}, TextCalls::kNarrowUtf8},
      {{"libsqlite3odbc.so", "psqlodbca.so"}, TextCalls::kNarrowUtf8},
      {{"psqlodbcw.so"}, TextCalls::kNarrowUtf8},
      {{"psqlodbcw.so", "libmaodbc.so"}, TextCalls::kWide},
      {{"libmaodbc.so"}, TextCalls::kWide},
      {{"libsqlite3odbc.so", "libmaodbc.so"}, TextCalls::kWide},
      {{"libsqlite3odbc.so", ""}, TextCalls::kWide},  // a name that could not be resolved
      {{"libunknown.so"}, TextCalls::kWide},
      {{}, TextCalls::kWide},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TextCallsOfDrivers(c.libraries), c.calls)
        << (c.libraries.empty() ? "" : c.libraries.front());
  }
}

// Floating values are read as text alone only when every driver the string may lead to is
// known to make its binary doubles from that text.
TEST(DriverTraitsTest, DoublesFromTextOnlyForDriversKnownToMakeThemSo) {
  struct Case {
    std::vector<std::string> libraries;
    bool from_text;
  };
  const Case cases[] = {
      {{"libsqlite3odbc.so"}, true},
      {{"/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"}, true},
      {{"libsqliteodbc.so"}, false},  // not checked against the driver
      {{"psqlodbcw.so"}, false},
      {{"libmaodbc.so"}, false},
      {{"libsqlite3odbc.so", "libmaodbc.so"}, false},
      {{"libsqlite3odbc.so", ""}, false},
      {{}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DoublesFromTextOfDrivers(c.libraries), c.from_text)
        << (c.libraries.empty() ? "" : c.libraries.front());
  }
}

}  // namespace
}  // namespace tessaly::platform
