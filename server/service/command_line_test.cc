/*
 * Checks the switch scan, the joining of arguments and the search helper with fixed inputs,
 * including how a joined line behaves when it is scanned.
 */
#include "server/service/command_line.h"

#include <gtest/gtest.h>

namespace tessaly::server {
namespace {

// In "-RegServer -Service" the first cut leaves "RegServer -Service", which equals no name, and
// the second leaves "Service", so the last switch wins. The path with "my-tools" and "tessaly-1.0"
// makes the scan pass six separators before the one that counts.
TEST(CommandLineTest, SwitchCountsOnlyAsTheEndOfTheLine) {
  const struct {
    std::string line;
    CommandSwitch expected;
  } cases[] = {
      {"/usr/bin/tessaly -RegServer", CommandSwitch::kRegServer},
      {"/usr/bin/tessaly -regserver", CommandSwitch::kRegServer},
      {"/usr/bin/tessaly /REGSERVER", CommandSwitch::kRegServer},
      {"/usr/bin/tessaly -UnregServer", CommandSwitch::kUnregServer},
      {"/usr/bin/tessaly /unregserver", CommandSwitch::kUnregServer},
      {"/usr/bin/tessaly -Service", CommandSwitch::kService},
      {"/usr/bin/tessaly -RegServer ", CommandSwitch::kNone},  // a trailing blank
      {"/usr/bin/tessaly -RegServer now", CommandSwitch::kNone},
      {"/usr/bin/tessaly -RegServer -Service", CommandSwitch::kService},  // the last one
      {"/opt/my-tools/tessaly-1.0/tessaly -RegServer", CommandSwitch::kRegServer},
      {"/opt/my-tools/tessaly", CommandSwitch::kNone},
      {"tessaly --RegServer", CommandSwitch::kRegServer},  // found after the second "-"
      {"tessaly -/RegServer", CommandSwitch::kRegServer},
      {"tessaly RegServer", CommandSwitch::kNone},
      {"tessaly -Reg", CommandSwitch::kNone},
      {"tessaly", CommandSwitch::kNone},
      {"", CommandSwitch::kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ScanCommandLine(c.line), c.expected) << "\"" << c.line << "\"";
  }
}

TEST(CommandLineTest, ArgumentsAreJoinedWithSingleBlanks) {
  const char* argv[] = {"/usr/bin/tessaly", "-RegServer", ""};
  // The count alone decides how many of the three arguments are joined, so one array serves every
  // case here.
  EXPECT_EQ(JoinCommandLine(1, argv), "/usr/bin/tessaly");
  EXPECT_EQ(JoinCommandLine(2, argv), "/usr/bin/tessaly -RegServer");
  // An empty last argument leaves a trailing blank, so the switch no longer counts.
  EXPECT_EQ(JoinCommandLine(3, argv), "/usr/bin/tessaly -RegServer ");
  EXPECT_EQ(ScanCommandLine(JoinCommandLine(3, argv)), CommandSwitch::kNone);
}

TEST(CommandLineTest, FindOneOfPointsJustAfterTheFirstHit) {
  // The "/" at index 1 gives 2; the later "-" plays no part, although it comes first in the set.
  EXPECT_EQ(FindOneOf("a/b-c", "-/"), 2u);
  // Positions count bytes: the two-byte character fills indexes 2 and 3, so the "-" is at 4 and
  // the result is 5.
  EXPECT_EQ(FindOneOf("Zo\xc3\xab-x", "-/"), 5u);
  EXPECT_EQ(FindOneOf("abc", "-/"), std::nullopt);
}

}  // namespace
}  // namespace tessaly::server
