/*
 * Checks the manual tool from end to end: each test feeds a source text to ParsePage, then
 * compares what a renderer makes of the page with the exact text wanted. Two sources are shared,
 * kSource for ordinary pages and kSettings for a settings page, so a change to either shifts the
 * expectations of several renderers. The malformed sources stop at the parser, and the string
 * literal test needs no page.
 */
#include "tools/manual/manual_page.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace tessaly::manual {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// EXAMPLES and SEE ALSO carry no [help], so they must be missing from the help text though the
// page shows them. The example below the last item belongs to the list, while the one in EXAMPLES
// stands alone and has characters that roff would interpret.
constexpr char kSource[] = R"(tool(1) - do a thing with `files`

## SYNOPSIS
tool [-v] [--output FILE] NAME

## DESCRIPTION [help]
Does the thing. It reads
NAME and writes `FILE`.

## OPTIONS [help]
* -v
  say more
* --output FILE
  where the thing goes; a second
  line of the same text
* --a-very-long-option-name=VALUE
  text on its own line

    tool --a-very-long-option-name=1

## EXAMPLES
    tool -v x
    .hidden \ back

## SEE ALSO
other(1)
)";

// A source that does not parse fails the test with the parser's message and yields an empty page,
// so the caller can go on without reading an empty optional.
Page Parsed(const std::string& source) {
  std::string error;
  std::optional<Page> page = ParsePage(source, &error);
  EXPECT_TRUE(page.has_value()) << error;
  return page.value_or(Page{});
}

// The text column follows from the longest term that still shares a line with its text: two
// blanks, the 13 characters of "--output FILE" and two more blanks give column 17. The longer
// third term takes a line of its own, and its text starts at that same column. The whole string is
// compared, so nothing may follow the example.
TEST(ManualPageTest, HelpShowsTheUsageAndTheHelpSectionsInAlignedColumns) {
  EXPECT_EQ(RenderHelp(Parsed(kSource)),
            "Usage: tool [-v] [--output FILE] NAME\n"
            "\n"
            "Does the thing. It reads NAME and writes FILE.\n"
            "\n"
            "Options:\n"
            "  -v             say more\n"
            "  --output FILE  where the thing goes; a second line of the same text\n"
            "  --a-very-long-option-name=VALUE\n"
            "                 text on its own line\n"
            "\n"
            "    tool --a-very-long-option-name=1\n");
}

// The term -x puts the text at column 6, which leaves 73 columns. Fourteen words of four letters
// with their blanks take 69 and a fifteenth would need 74, so the 40 words fill three lines, two
// of them continuations. The usage line breaks after [-j J] at 78 columns and goes on under the
// first option.
TEST(ManualPageTest, HelpFillsLongTextTo79ColumnsUnderItsColumn) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "word ";
  std::string help =
      RenderHelp(Parsed("t(1) - s\n\n## SYNOPSIS\nt [-a A] [-b B] [-c C] [-d D] [-e E] "
                        "[-f F] [-g G] [-h H] [-i I] [-j J] [-k K] [-l L] X\n\n"
                        "## OPTIONS [help]\n* -x\n  " +
                        words + "\n"));
  // The summary stands in for a description; an option group is never broken.
  EXPECT_EQ(
      help.rfind("Usage: t [-a A] [-b B] [-c C] [-d D] [-e E] [-f F] [-g G] [-h H] [-i I] [-j J]\n"
                 "         [-k K] [-l L] X\nS.\n\nOptions:\n",
                 0),
      0u)
      << help;
  // Walks the lines by their newlines; the item's first line begins with "  -x" and so is not
  // counted as a continuation.
  std::size_t start = 0;
  int lines = 0;
  for (std::size_t end = help.find('\n'); end != std::string::npos;
       start = end + 1, end = help.find('\n', start)) {
    std::string line = help.substr(start, end - start);
    EXPECT_LE(line.size(), 79u) << line;
    if (line.rfind("      word", 0) == 0) ++lines;  // continuation lines keep the text column
  }
  EXPECT_GE(lines, 2);
}

// In the expected strings a doubled backslash is one in the page. Hyphens in the synopsis, terms
// and examples come out as \-, which roff prints as a plain minus sign that can be copied into a
// shell.
TEST(ManualPageTest, RoffEscapesTextAndMarksTermsAndExamples) {
  std::string roff = RenderRoff(Parsed(kSource), "2026-01-02", "1.2.3");
  EXPECT_THAT(roff, HasSubstr(".TH TOOL 1 \"2026-01-02\" \"Tessaly 1.2.3\" \"Tessaly Manual\"\n"));
  EXPECT_THAT(roff, HasSubstr(".SH NAME\ntool \\- do a thing with \\fBfiles\\fR\n"));
  EXPECT_THAT(roff, HasSubstr(".SH SYNOPSIS\ntool [\\-v] [\\-\\-output FILE] NAME\n"));
  EXPECT_THAT(roff, HasSubstr("Does the thing. It reads NAME and writes \\fBFILE\\fR.\n"));
  EXPECT_THAT(roff, HasSubstr(".TP\n\\fB\\-\\-output FILE\\fR\nwhere the thing goes; a second "
                              "line of the same text\n"));
  // A line that begins with a dot would be a request; a backslash an escape.
  EXPECT_THAT(roff, HasSubstr(".nf\ntool \\-v x\n\\&.hidden \\e back\n.fi\n"));
  // The example below an item is set after .PP and shifted by .RS, unlike the one in its own
  // section, which needs neither.
  EXPECT_THAT(roff, HasSubstr("text on its own line\n.PP\n.RS 4\n.nf\ntool \\-\\-a\\-very"));
  // The flag steers the renderers and must not leak into a section title.
  EXPECT_THAT(roff, Not(HasSubstr("[help]")));
}

// Port is the plain case. Deny.List has a bare @default, meaning an empty value, an example with
// quotes and a backslash to be escaped, and a text too long for one comment line.
constexpr char kSettings[] = R"(conf(5) - settings

## SYNOPSIS
conf

## SETTINGS [settings]
* Port
  @default 9628
  @read at start
  @example 8080
  the port.
* Deny.List
  @default
  @read at every connection
  @example a;"b"\c
  refused names; a long text that goes on for a while so that it has to be filled into more
  than one comment line of the sample file.
)";

TEST(ManualPageTest, SettingsSampleCommentsEverySettingWithItsDefault) {
  const std::string sample = RenderSettingsSample(Parsed(kSettings), "SOFTWARE\\Tool");
  EXPECT_EQ(sample.rfind("REGEDIT4\n\n; ", 0), 0u) << sample;
  EXPECT_THAT(sample, HasSubstr("\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tool]\n"));
  // The value line shows the default, 9628, and not the example, 8080. It is itself a comment, so
  // importing the sample as it stands sets no value.
  EXPECT_THAT(sample, HasSubstr("\n; Port: the port.\n; Read at start.\n;\"Port\"=\"9628\"\n"));
  EXPECT_THAT(sample, HasSubstr("\n;\"Deny.List\"=\"\"\n"));
  // Every line after the header is a comment, a key line or blank, and none is too wide.
  std::size_t start = 0;
  for (std::size_t end = sample.find('\n'); end != std::string::npos;
       start = end + 1, end = sample.find('\n', start)) {
    std::string line = sample.substr(start, end - start);
    EXPECT_LE(line.size(), 78u) << line;
    EXPECT_TRUE(line.empty() || line[0] == ';' || line[0] == '[' || line == "REGEDIT4") << line;
  }
  // The page gives the facts in the text and the example as a value line, escaped.
  std::string roff = RenderRoff(Parsed(kSettings), "d", "v");
  EXPECT_THAT(roff, HasSubstr("Default: \\fB9628\\fR. Read at start. Example: "
                              "\\fB\"Port\"=\"8080\"\\fR."));
  // Two escapings are stacked here. The stored a;"b"\c first becomes a;\"b\"\\c as a registry
  // value line, then each of those backslashes becomes \e for roff.
  EXPECT_THAT(roff, HasSubstr("Default: empty. Read at every connection. Example: "
                              "\\fB\"Deny.List\"=\"a;\\e\"b\\e\"\\e\\ec\"\\fR."));
}

TEST(ManualPageTest, RefusesMalformedSourcesWithTheLine) {
  struct Case {
    const char* name;
    std::string source;
    std::string error;
  };
  const std::string head = "t(1) - s\n\n## SYNOPSIS\nt\n";
  const Case cases[] = {
      {"no title", "## SYNOPSIS\nt\n", "line 1: "},
      {"no synopsis", "t(1) - s\n\n## DESCRIPTION\nx\n", "no SYNOPSIS"},
      {"text before a section", "t(1) - s\nloose\n## SYNOPSIS\nt\n", "line 2: text before"},
      {"unknown flag", head + "## X [bold]\n", "line 5: unknown section flag [bold]"},
      {"item without text", head + "## O\n* -x\n* -y\n  y\n", "line 6: item \"-x\" has no text"},
      {"field outside settings", head + "## O\n* -x\n  @default 1\n", "line 7: @default outside"},
      {"setting without example",
       head + "## S [settings]\n* A\n  @default 1\n  @read at start\n  text\n",
       "line 6: setting \"A\" needs @read and @example"},
      {"unknown field", head + "## S [settings]\n* A\n  @deflaut 1\n", "unknown field @deflaut"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParsePage(c.source, &error).has_value()) << c.name;
    EXPECT_THAT(error, HasSubstr(c.error)) << c.name;
  }
}

// A newline closes the literal and opens another on the next line, which the compiler joins. Other
// bytes become three octal digits, 0xC3 giving \303: an octal escape ends after three digits, so a
// digit that follows in the text cannot be drawn into it, as it could with a hex escape.
TEST(ManualPageTest, CppStringLiteralEscapesEverythingButPrintableAscii) {
  EXPECT_EQ(CppStringLiteral("a\"b\\c\n\xC3\xAB\t"), "\"a\\\"b\\\\c\\n\"\n    \"\\303\\253\\011\"");
}

}  // namespace
}  // namespace tessaly::manual
