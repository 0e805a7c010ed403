/*
 * Runs both readers of connection strings over small texts and compares the pairs they find, in
 * order. The strict reader is also given texts it must refuse, and the keyword comparison is
 * checked for letter case and length.
 */
#include "platform/database/connection_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaly::platform {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Turns the attributes into std::pair, which has the equality that EXPECT_EQ needs.
Pairs AsPairs(const std::vector<ConnectionAttribute>& attributes) {
  Pairs pairs;
  for (const ConnectionAttribute& attribute : attributes) {
    pairs.emplace_back(attribute.key, attribute.value);
  }
  return pairs;
}

TEST(ConnectionStringTest, ReadsPairsByTheOdbcGrammar) {
  const struct {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {";;", {}},
      {"DRIVER={SQLite3};Database=/tmp/a.db", {{"DRIVER", "SQLite3"}, {"Database", "/tmp/a.db"}}},
      {" Driver = {PostgreSQL Unicode} ; Port = 5432 ;",
       {{"Driver", "PostgreSQL Unicode"}, {"Port", "5432"}}},
      {"PWD={a;b}}c};UID=x", {{"PWD", "a;b}c"}, {"UID", "x"}}},
      {"PWD={}", {{"PWD", ""}}},
      {"Database=", {{"Database", ""}}},
      {"PWD=a=b", {{"PWD", "a=b"}}},
  };
  for (const auto& c : cases) {
    const auto attributes = ParseConnectionString(c.text);
    ASSERT_TRUE(attributes.has_value()) << c.text;
    EXPECT_EQ(AsPairs(*attributes), c.pairs) << c.text;
  }
}

TEST(ConnectionStringTest, RefusesTextOutsideTheGrammar) {
  // In "PWD={a}}" the two braces read as one literal "}", so the value is never closed; in
  // "PWD={a}b;x=y" text follows the closing brace.
  for (const std::string text : {"DRIVER", "a=b;c", "=x", " =x", "PWD={abc", "PWD={a}}",
                                 "PWD={a}b;x=y", "{DRIVER}=x", "DRI{VER=x"}) {
    EXPECT_FALSE(ParseConnectionString(text).has_value()) << text;
  }
}

TEST(ConnectionStringTest, SplittingAtEverySemicolonSeesKeysInsideBraces) {
  // The braces stay in the values as plain characters, and the last part, "PWD", is dropped for
  // want of an "=".
  EXPECT_EQ(AsPairs(SplitAtEverySemicolon("Database={a;Tracefile = /tmp/x};PWD")),
            (Pairs{{"Database", "{a"}, {"Tracefile", "/tmp/x}"}}));
}

TEST(ConnectionStringTest, KeywordsCompareWithoutLetterCase) {
  EXPECT_TRUE(SameKeyword("tracefile", "TraceFile"));
  EXPECT_FALSE(SameKeyword("Tracefile", "Tracefile2"));
}

}  // namespace
}  // namespace tessaly::platform
