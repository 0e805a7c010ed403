/*
 * Checks the connection string parser, writer, key splitter and key comparison through tables of
 * literal cases and a few direct calls. One table pairs accepted texts with their expected pairs,
 * and another pairs refused texts with a piece of the fault message. The writer's table is checked
 * in both directions: the built text must match exactly, and parsing it must return the starting
 * pairs. A change to the grammar or to the wording of a fault therefore shows up here.
 */
#include "server/sql/policy/connection_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaly::server::policy {
namespace {

using Pairs = std::vector<ConnectionPair>;

TEST(ConnectionStringTest, ReadsPairsByTheGrammar) {
  const struct {
    std::string text;
    Pairs pairs;
  } cases[] = {
      {"", {}},
      {";; ;", {}},
      {"DRIVER={SQLite3};Database=/tmp/a.db", {{"DRIVER", "SQLite3"}, {"Database", "/tmp/a.db"}}},
      // Blanks around a key and a value are no part of them; blanks inside a key are.
      {" Driver = {PostgreSQL Unicode} ; Port = 5432 ;",
       {{"Driver", "PostgreSQL Unicode"}, {"Port", "5432"}}},
      {"DSN =shop;Trusted Connection=yes", {{"DSN", "shop"}, {"Trusted Connection", "yes"}}},
      {"PWD={a;b}}c};UID=x", {{"PWD", "a;b}c"}, {"UID", "x"}}},
      {"PWD={ a }", {{"PWD", " a "}}},
      {"PWD={}", {{"PWD", ""}}},
      {"Database=", {{"Database", ""}}},
      {"PWD=a=b}{", {{"PWD", "a=b}{"}}},
      {"my-key.v_2=\xC3\xA9", {{"my-key.v_2", "\xC3\xA9"}}},
  };
  for (const auto& c : cases) {
    const ParsedConnectionString parsed = ParseConnectionString(c.text);
    // The streamed message is evaluated only when the expectation fails, which is when a fault
    // exists, so reading its reason there is valid.
    EXPECT_FALSE(parsed.fault.has_value()) << c.text << ": " << parsed.fault->reason;
    EXPECT_EQ(parsed.pairs, c.pairs) << c.text;
  }
}

TEST(ConnectionStringTest, RefusesTextOutsideTheGrammarNamingTheFault) {
  // The text is a std::string so that a case can hold a NUL: the explicit length 13 counts the
  // eight characters of "DSN=shop", the NUL and ";x=y". In "PWD={a}}" the two closing braces read
  // as one literal "}", which leaves the value open.
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {"DSN=x;\nDRIVER=/tmp/x.so", "holds the control character 10 at position 7"},
      {"DSN=x;\rDRIVER=y", "control character 13"},
      {"\vDRIVER=y", "control character 11"},
      {"\fDRIVER=y", "control character 12"},
      {"DRIVER=y\t", "control character 9"},
      {std::string("DSN=shop\0;x=y", 13), "control character 0"},
      {"PWD=a\x7F", "control character 127"},
      {"DRIVER", "a part without \"=\" at position 1"},
      {"a=b;c", "a part without \"=\" at position 5"},
      {"=x", "an empty key"},
      {" =x", "an empty key"},
      {"{DRIVER}=x", "a key at position 1 with a character other than"},
      {"DRI:VER=x", "with a character other than"},
      {"PWD={abc", "a brace at position 5 not closed"},
      {"PWD={a}}", "not closed"},
      {"PWD={a}b;x=y", "text after the closing brace"},
  };
  for (const auto& c : cases) {
    const ParsedConnectionString parsed = ParseConnectionString(c.text);
    // ASSERT leaves the test here when no fault is set, because the next line reads the reason out
    // of the optional.
    ASSERT_TRUE(parsed.fault.has_value()) << c.text;
    EXPECT_NE(parsed.fault->reason.find(c.fault), std::string::npos) << parsed.fault->reason;
  }
}

// What is built reads back as the very pairs it was built from, braces and all.
TEST(ConnectionStringTest, BuildsTextThatReadsBackAsThePairs) {
  // The value "}}" becomes "{", four closing braces for the doubled pair, then one more to close.
  // The value "a=b" stays bare, since the parser splits a part at its first "=".
  const struct {
    Pairs pairs;
    std::string text;
  } cases[] = {
      {{}, ""},
      {{{"DRIVER", "SQLite3"}, {"Database", "/tmp/a b.db"}},
       "DRIVER=SQLite3;Database=/tmp/a b.db;"},
      {{{"PWD", "a;b"}}, "PWD={a;b};"},
      {{{"PWD", "a}b"}}, "PWD={a}}b};"},
      {{{"PWD", "}}"}}, "PWD={}}}}};"},
      {{{"PWD", "{x"}}, "PWD={{x};"},
      {{{"PWD", " x"}}, "PWD={ x};"},
      {{{"PWD", "x "}}, "PWD={x };"},
      {{{"PWD", ""}}, "PWD=;"},
      {{{"A B", "a=b"}}, "A B=a=b;"},
  };
  for (const auto& c : cases) {
    const std::string text = BuildConnectionString(c.pairs);
    EXPECT_EQ(text, c.text);
    const ParsedConnectionString parsed = ParseConnectionString(text);
    EXPECT_FALSE(parsed.fault.has_value()) << text;
    EXPECT_EQ(parsed.pairs, c.pairs) << text;
  }
}

// The split parts are "Database={a", "Tracefile = /tmp/x}", "PWD" and an empty one; the last two
// have no "=" and give no key.
TEST(ConnectionStringTest, SplittingAtEverySemicolonSeesKeysInsideBraces) {
  EXPECT_EQ(KeysSplitAtEverySemicolon("Database={a;Tracefile = /tmp/x};PWD;"),
            (std::vector<std::string>{"Database", "Tracefile"}));
}

TEST(ConnectionStringTest, KeysCompareWithoutLetterCase) {
  EXPECT_TRUE(SameKey("tracefile", "TraceFile"));
  EXPECT_FALSE(SameKey("Tracefile", "Tracefile2"));
}

}  // namespace
}  // namespace tessaly::server::policy
