/*
 * Checks ParsePortText with a table of accepted and refused texts, then the exact wording of one
 * refusal.
 */
#include "testapp/port_text.h"

#include <gtest/gtest.h>

namespace tessaly::testapp {
namespace {

TEST(ParsePortText, AcceptsPortNumbersAndCarriesTheirSixteenBits) {
  struct Case {
    const char* text;
    std::optional<std::int16_t> port;
  };
  // An empty port means refusal. Values above 32767 come out less 65536: 32768 as -32768, 60000 as
  // -5536 and 65535 as -1.
  const Case cases[] = {
      {"9628", 9628},   {" 9628 ", 9628},
      {"+80", 80},      {"0", 0},
      {"32767", 32767}, {"32768", -32768},
      {"65535", -1},    {"60000", -5536},
      {"65536", {}},    {"-1", {}},
      {"-0", {}},       {"70000", {}},
      {"abc", {}},      {"", {}},
      {"  ", {}},       {"12a", {}},
      {"1.5", {}},      {"+-5", {}},
      {"++5", {}},      {"- 5", {}},
      {"+", {}},        {"99999999999999999999999", {}},
  };
  for (const Case& c : cases) {
    const PortParse parse = ParsePortText(c.text);
    EXPECT_EQ(parse.port, c.port) << '"' << c.text << '"';
    // Exactly one of the two fields is filled: an error accompanies a missing port and nothing
    // else.
    EXPECT_EQ(parse.error.empty(), c.port.has_value()) << '"' << c.text << '"';
  }
}

TEST(ParsePortText, RefusalSaysWhatIsWrong) {
  EXPECT_EQ(ParsePortText("70000").error,
            "The port \"70000\" is not a whole number from 0 to 65535.");
}

}  // namespace
}  // namespace tessaly::testapp
