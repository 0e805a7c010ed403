#include "protocol/sub_str_replace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Count-down allocation failure for this test executable: the Nth allocation of the calling
// thread after arming throws std::bad_alloc.
namespace {
thread_local long t_allocations_left = 0;

void* Allocate(std::size_t size) {
  if (t_allocations_left > 0 && --t_allocations_left == 0) throw std::bad_alloc();
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace tessaly::protocol {
namespace {

struct ReplaceCase {
  std::string text, find, replacement, expected;
};

TEST(SubStrReplaceTest, ReplacesEveryOccurrenceLeftToRightWithoutRescanning) {
  const std::vector<ReplaceCase> cases = {
      {"", "&", "&amp;", ""},
      {"plain", "&", "&amp;", "plain"},
      {"a&b&&c&", "&", "&amp;", "a&amp;b&amp;&amp;c&amp;"},  // replacement holds the find text
      {"&lt;&gt;&amp;lt;", "&lt;", "<", "<&gt;&amp;lt;"},
      {"aaa", "aa", "b", "ba"},   // an occurrence is consumed, not overlapped
      {"aaaa", "aa", "a", "aa"},  // the inserted "a" is not searched again
      {"x]]>y]]>", "]]>", "]]&gt;", "x]]&gt;y]]&gt;"},
      {"abc", "abc", "", ""},
      {"abc", "abcd", "z", "abc"},
      {std::string("a\0b\0", 4), std::string("\0", 1), "0", "a0b0"},  // bytes, not C strings
      {"abc", "", "x", "abc"},  // an empty find text has no occurrences
  };
  for (const ReplaceCase& c : cases) {
    EXPECT_EQ(SubStrReplace(c.text, c.find, c.replacement), c.expected)
        << "text \"" << c.text << "\" find \"" << c.find << "\"";
  }
}

TEST(SubStrReplaceTest, DecodesWhatTheEscapesEncoded) {
  std::string text = "if a<b && c>d then \"x\"";
  std::string encoded =
      SubStrReplace(SubStrReplace(SubStrReplace(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
  EXPECT_EQ(encoded, "if a&lt;b &amp;&amp; c&gt;d then \"x\"");
  EXPECT_EQ(
      SubStrReplace(SubStrReplace(SubStrReplace(encoded, "&lt;", "<"), "&gt;", ">"), "&amp;", "&"),
      text);
}

TEST(SubStrReplaceTest, LargeTextWithManyOccurrences) {
  std::string text;
  for (int i = 0; i < 200000; ++i) text += "<x>";
  std::string out = SubStrReplace(text, "<", "&lt;");
  EXPECT_EQ(out.size(), text.size() + 3 * 200000);
  EXPECT_EQ(out.substr(0, 10), "&lt;x>&lt;");
}

std::vector<std::string_view> g_reports;
void RecordReport(std::string_view message) { g_reports.push_back(message); }

// Fails the 1st, 2nd, ... allocation until a run completes. Every failing run reports once
// and gives a text whose first occurrences are replaced and whose rest is unchanged (or, when
// not even that can be had, the part replaced so far).
TEST(SubStrReplaceTest, FailureReportsAndGivesTheTextAsFarAsReplaced) {
  const std::string text = "one & two & three & four";
  const std::vector<std::string> partials = {
      "one & two & three & four", "one &amp; two & three & four",
      "one &amp; two &amp; three & four", "one &amp; two &amp; three &amp; four"};
  g_reports.reserve(16);
  for (long nth = 1;; ++nth) {
    g_reports.clear();
    t_allocations_left = nth;
    std::string out = SubStrReplace(text, "&", "&amp;", RecordReport);
    bool failed = t_allocations_left == 0;
    t_allocations_left = 0;
    if (!failed) {
      EXPECT_EQ(out, partials.back());
      EXPECT_TRUE(g_reports.empty());
      break;
    }
    ASSERT_EQ(g_reports.size(), 1u) << "allocation " << nth;
    EXPECT_EQ(g_reports[0], kSubStrReplaceFailure);
    bool is_partial = out.empty();
    for (const std::string& p : partials) is_partial = is_partial || out == p;
    EXPECT_TRUE(is_partial) << "allocation " << nth << " gave \"" << out << "\"";
    ASSERT_LT(nth, 100);
  }
  // Without a reporter a failure is silent and still does not throw.
  t_allocations_left = 1;
  EXPECT_NO_THROW(SubStrReplace(text, "&", "&amp;"));
  t_allocations_left = 0;
}

}  // namespace
}  // namespace tessaly::protocol
