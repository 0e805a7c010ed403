/*
 * Checks BSTR allocation and ownership, the conversions between UTF-8 and UTF-16, and the builder
 * that joins UTF-8 pieces into one BSTR. The conversion tables run through Padded, so that the
 * same text meets the block-wise ASCII handling at many offsets. Built does the like for the
 * builder: it appends pieces one by one, and the result must equal the conversion of the uncut
 * text. Each test makes its own strings, so the tests do not depend on their order.
 */
#include "platform/automation/bstr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::automation {
namespace {

TEST(BstrTest, LengthPrefixAndTerminatorSurroundTheCharacters) {
  const char16_t text[] = {u'a', 0, u'b'};
  // The zero in the middle counts like any other character because the length is given: 3 units of
  // 2 bytes make a prefix of 6.
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  std::uint32_t prefix;
  // The prefix lies in the 4 bytes before the pointer; memcpy reads it without an aliasing cast to
  // std::uint32_t.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  EXPECT_EQ(b[3], 0);
  // The explicit 3 keeps the embedded zero; from the bare literal std::string would stop after the
  // first letter.
  EXPECT_EQ(Utf8FromBstr(b), std::string("a\0b", 3));
  SysFreeString(b);
}

TEST(BstrTest, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(Utf8FromBstr(nullptr), "");
  SysFreeString(nullptr);
  // A null source with a count still allocates, and both characters read as zero.
  BSTR zeroed = SysAllocStringLen(nullptr, 2);
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(BstrView(zeroed), std::u16string(2, u'\0'));
  SysFreeString(zeroed);
  // An empty string is a real, non-null BSTR.
  Bstr empty = Bstr::FromUtf8("");
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.length(), 0u);
}

TEST(BstrTest, OwnerMovesAndReceives) {
  Bstr a = Bstr::FromUtf8("Zoë");
  Bstr b = std::move(a);
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.Utf8(), "Zoë");
  *b.Receive() = SysAllocString(u"new");
  EXPECT_EQ(b.view(), u"new");
  // Detach leaves b empty, so the raw string is now the test's to free.
  BSTR raw = b.Detach();
  EXPECT_EQ(b.get(), nullptr);
  SysFreeString(raw);
}

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// The conversions take runs of ASCII 8 or 16 units at a time: each case is also tried inside
// ASCII text of lengths that put it at every position of such a block, and at its edges.
constexpr std::size_t kAsciiPaddings[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 23, 31, 32, 33};

// The run behind the case is one longer than the run before it, so even padding 0 leaves one y
// after the text. With padding 7, a 3-byte character takes bytes 7 to 9 and straddles the edge of
// the first 8-byte block.
Utf8Case Padded(const Utf8Case& c, std::size_t padding) {
  return {c.name, std::string(padding, 'x') + c.utf8 + std::string(padding + 1, 'y'),
          std::u16string(padding, u'x') + c.utf16 + std::u16string(padding + 1, u'y')};
}

TEST(Utf8Test, ValidTextRoundTrips) {
  // U+0100 and U+0151 have the low bytes 0x00 and 0x51, so an ASCII check that looked at just the
  // low byte of a UTF-16 unit would wrongly take them for ASCII.
  const Utf8Case cases[] = {
      {"ascii", "SELECT 1", u"SELECT 1"},
      {"latin", "Zo\xC3\xAB", u"Zo\u00EB"},
      {"cjk", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", u"\u65E5\u672C\u8A9E"},
      {"euro", "\xE2\x82\xAC", u"\u20AC"},
      {"low byte below 0x80", "\xC4\x80\xC5\x91", u"\u0100\u0151"},
      {"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
      {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"largest", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Utf8Case& unpadded : cases) {
    for (std::size_t padding : kAsciiPaddings) {
      const Utf8Case c = Padded(unpadded, padding);
      EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.name << " padded " << padding;
      EXPECT_EQ(Utf8FromUtf16(c.utf16), c.utf8) << c.name << " padded " << padding;
      Bstr b = Bstr::FromUtf8(c.utf8);
      EXPECT_EQ(b.view(), c.utf16) << c.name << " padded " << padding;
      // Detach comes first so that b does not also free the buffer that Utf8OverBstr now works on.
      EXPECT_EQ(Utf8OverBstr(b.Detach()).view(), c.utf8) << c.name << " padded " << padding;
    }
  }
}

TEST(Utf8Test, EachBadByteBecomesOneReplacementCharacter) {
  // Bad bytes count singly even where they have the shape of one sequence: ED A0 80 would decode
  // to the surrogate D800 and gives three U+FFFD. Some literals are split because a following b or
  // A would be read as one more digit of the hex escape.
  const Utf8Case cases[] = {
      {"stray continuation",
       "a\x80"
       "b",
       u"a\uFFFDb"},
      {"truncated at end", "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"truncated before ascii",
       "\xE2\x82"
       "A",
       u"\uFFFD\uFFFDA"},
      {"overlong slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"overlong three bytes", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
      {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"invalid lead", "\xFF", u"\uFFFD"},
  };
  for (const Utf8Case& unpadded : cases) {
    for (std::size_t padding : kAsciiPaddings) {
      const Utf8Case c = Padded(unpadded, padding);
      EXPECT_EQ(Utf16FromUtf8(c.utf8), c.utf16) << c.name << " padded " << padding;
      EXPECT_EQ(Bstr::FromUtf8(c.utf8).view(), c.utf16) << c.name << " padded " << padding;
    }
  }
}

TEST(Utf8OverBstrTest, WritesOverTheBstrWhereTheTextFitsAndElsewhereOtherwise) {
  struct Case {
    const char* name;
    std::u16string utf16;
    bool in_place;
  };
  const std::u16string cjk = u"\u65E5\u672C\u8A9E";  // 3 bytes each in UTF-8, 2 in UTF-16
  // The text fits only if the UTF-8 written never overtakes the UTF-16 still to be read. "abc"
  // plus three CJK characters is 3 + 9 = 12 bytes over 12, while "ab" plus the same is 11 over 10.
  // With the CJK first, the total of 17 bytes over 22 would fit, but the first character already
  // writes 3 bytes where 2 have been read.
  const Case cases[] = {
      {"ascii", u"<row>" + std::u16string(40, u'x'), true},
      {"ascii, then as many longer characters as it saved", u"abc" + cjk, true},
      {"one longer character too many", u"ab" + cjk, false},
      {"longer characters first", cjk + u"abcdefgh", false},
      {"two and four bytes, never longer", u"\u00EB\U0001F600\u07FF", true},
      {"a lone surrogate becomes three bytes", u"a" + std::u16string(1, char16_t(0xD800)), true},
      {"empty", u"", true},
  };
  for (const Case& c : cases) {
    BSTR bstr = BstrFromUtf16(c.utf16);
    const Utf8OverBstr text(bstr);
    EXPECT_EQ(text.view(), Utf8FromUtf16(c.utf16)) << c.name;
    // The old pointer is only compared, never read through: an equal address means the text was
    // written in place.
    EXPECT_EQ(text.view().data() == reinterpret_cast<const char*>(bstr), c.in_place) << c.name;
  }
  EXPECT_EQ(Utf8OverBstr(nullptr).view(), "");
}

TEST(Utf8Test, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string lone_high(1, char16_t(0xD83D));
  const std::u16string lone_low(1, char16_t(0xDE00));
  EXPECT_EQ(Utf8FromUtf16(lone_high), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf8FromUtf16(lone_low + u"x"), "\xEF\xBF\xBDx");
  // The first high surrogate has no partner and is replaced; the second pairs with the low one to
  // give U+1F600.
  EXPECT_EQ(Utf8FromUtf16(lone_high + lone_high + lone_low), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
  for (std::size_t padding : kAsciiPaddings) {
    const std::u16string ascii(padding, u'a');
    // With padding 0 the two surrogates touch, but low before high is not a pair, so both are
    // still replaced.
    EXPECT_EQ(
        Utf8FromUtf16(ascii + lone_low + ascii + lone_high),
        std::string(padding, 'a') + "\xEF\xBF\xBD" + std::string(padding, 'a') + "\xEF\xBF\xBD")
        << "padded " << padding;
  }
}

// Builds the BSTR of `pieces` with a BstrBuilder.
Bstr Built(const std::vector<std::string_view>& pieces) {
  BstrBuilder builder;
  for (std::string_view piece : pieces) builder.Append(piece);
  // Attach takes over the BSTR that Finish hands out, so the caller need not free it.
  return Bstr::Attach(builder.Finish());
}

TEST(BstrBuilderTest, GivesTheWholeTextsConversionWhereverThePiecesAreCut) {
  // Whole characters of each length, and bad bytes: cut sequences before ASCII, another
  // lead and the end, overlong and surrogate encodings, stray continuations, invalid leads.
  const std::string texts[] = {
      "a\xC3\xAB\xE2\x82\xAC\xF0\x9F\x98\x80z",
      "\xE2\x82"
      "A\xE2\xC3\xAB\xF0\x9F\x98",
      "\xE0\x80\xAF\xED\xA0\x80\xF4\x90\x80\x80\x80\xBF\xC0\xAF\xFF\xF5",
      "\xF0\x9F\xE6\x97\xA5\xC3",
  };
  for (const std::string& text : texts) {
    const std::u16string whole = Utf16FromUtf8(text);
    const std::string_view all = text;
    EXPECT_EQ(Built({all}).view(), whole);
    // Tries each pair of cuts with first <= second, empty pieces included. The 11 bytes of the
    // first text give 12 * 13 / 2 = 78 ways, among them three pieces that share one 4-byte
    // character.
    for (std::size_t first = 0; first <= text.size(); ++first) {
      for (std::size_t second = first; second <= text.size(); ++second) {
        EXPECT_EQ(
            Built({all.substr(0, first), all.substr(first, second - first), all.substr(second)})
                .view(),
            whole)
            << "cut at " << first << " and " << second << " of " << ::testing::PrintToString(text);
      }
    }
  }
}

TEST(BstrBuilderTest, GrowsOverManyPiecesAndStartsAnewAfterClearAndFinish) {
  BstrBuilder builder;
  std::string text;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = "row " + std::to_string(i) + " \xE6\x97\xA5 ";
    text += piece;
    builder.Append(piece);
  }
  Bstr big = Bstr::Attach(builder.Finish());
  EXPECT_EQ(big.view(), Utf16FromUtf8(text));
  EXPECT_EQ(big.view().data()[big.length()], 0);
  // Nothing appended: an empty BSTR, not null.
  Bstr empty = Bstr::Attach(builder.Finish());
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(empty.length(), 0u);
  // A held-back half character waits over an empty piece, and is forgotten with the rest.
  builder.Append("dropped \xE2\x82");
  builder.Append(std::string_view());
  builder.Clear();
  // Had E2 82 survived Clear, this AC would complete a euro sign; alone it is a stray continuation
  // byte and becomes one U+FFFD.
  builder.Append("\xAC kept");
  EXPECT_EQ(Bstr::Attach(builder.Finish()).view(), u"\uFFFD kept");
}

}  // namespace
}  // namespace tessaly::automation
