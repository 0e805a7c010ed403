/*
 * Checks how connection strings are taken apart and how a driver's library name selects its
 * behaviour. The tests call the free functions directly with literal strings, so no driver
 * manager, data source or database is involved. Two of the tests walk tables of cases, where a new
 * rule needs just one more row; the other asks the driver table about chosen libraries. No state
 * passes from one test to another.
 */
#include "platform/database/odbc_driver.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaly::platform {
namespace {

TEST(ConnectionAttributeTest, FindsTheFirstValueOfAKeyword) {
  struct Case {
    std::u16string_view connection_string;
    std::u16string_view keyword;
    std::u16string_view value;
  };
  // The unclosed brace takes the rest of the string as its value, "DSN=x" included. The key is
  // compared whole, so NODRIVER and DRIVERX do not match DRIVER. An absent keyword and an empty
  // value both give an empty string.
  const Case cases[] = {
      {u"DRIVER={SQLite3};Database=/tmp/a.db", u"DRIVER", u"SQLite3"},
      {u"driver = {PostgreSQL Unicode} ;Server=x", u"DRIVER", u"PostgreSQL Unicode"},
      {u"DSN=shop;UID=me", u"dsn", u"shop"},
      {u"  DSN =  shop  ", u"DSN", u"shop"},
      // A braced value may hold ";" and "=", which do not start another attribute.
      {u"Pwd={a;DRIVER=x};DRIVER={real}", u"DRIVER", u"real"},
      {u"DRIVER={unclosed;DSN=x", u"DRIVER", u"unclosed;DSN=x"},
      {u"PWD={a}}b;c}}};DRIVER={x}}}", u"PWD", u"a}b;c}"},
      {u"PWD={a}}b;c}}};DRIVER={x}}}", u"DRIVER", u"x}"},
      {u"DRIVER=first;DRIVER=second", u"DRIVER", u"first"},
      {u"junk;DSN=after", u"DSN", u"after"},
      {u"NODRIVER=x;DRIVERX=y", u"DRIVER", u""},
      {u"", u"DSN", u""},
      {u"DSN=", u"DSN", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectionAttribute(c.connection_string, c.keyword), c.value)
        << std::string(c.connection_string.begin(), c.connection_string.end());
  }
}

TEST(DriverTraitsTest, OneTableKnowsTheTurnAndTheReset) {
  const DriverTraits* postgres = FindDriverTraits("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so");
  // ASSERT ends the test here on a null pointer, before the lines below dereference it.
  ASSERT_NE(postgres, nullptr);
  EXPECT_TRUE(postgres->needs_connect_turn);
  EXPECT_EQ(postgres->reset, SessionReset::kStatement);
  // The last statement matters because DISCARD ALL has to follow the ROLLBACK.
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
  // This library has a table entry, but its reset is kNone, so being known is not enough to be
  // listed.
  EXPECT_EQ(std::count(pooled.begin(), pooled.end(), "libmaodbc.so"), 0);
}

// Narrow UTF-8 only when every driver the string may lead to is known to lack the wide calls.
TEST(DriverTraitsTest, NarrowTextsOnlyForDriversKnownToBeNarrowOnly) {
  struct Case {
    std::vector<std::string> libraries;
    TextCalls calls;
  };
  const Case cases[] = {
      {{"libsqlite3odbc.so"}, TextCalls::kNarrowUtf8},
      {{"libsqlite3odbc.so", "psqlodbca.so"}, TextCalls::kNarrowUtf8},
      {{"psqlodbcw.so"}, TextCalls::kWide},
      {{"libmaodbc.so"}, TextCalls::kWide},
      {{"libsqlite3odbc.so", "libmaodbc.so"}, TextCalls::kWide},
      {{"libsqlite3odbc.so", ""}, TextCalls::kWide},  // a name that could not be resolved
      {{"libunknown.so"}, TextCalls::kWide},
      {{}, TextCalls::kWide},
  };
  // The message names just the first library, so rows that begin alike print the same name; the
  // check for an empty list keeps front() from being called on it.
  for (const Case& c : cases) {
    EXPECT_EQ(TextCallsOfDrivers(c.libraries), c.calls)
        << (c.libraries.empty() ? "" : c.libraries.front());
  }
}

}  // namespace
}  // namespace tessaly::platform
