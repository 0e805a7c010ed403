/*
 * Pins the bytes of the result document's fixed texts and of the escaping around variable text.
 * The complete documents are compared with literals, not with the pieces they are joined from, so
 * a changed piece fails here. The later tests send markup through the append functions and then
 * through the two escapers directly.
 */
#include "server/sql/document/result_document.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/sql/document/xml_escape.h"

namespace tessaly::sql {
namespace {

TEST(ResultDocumentTest, FixedDocumentsAreByteExact) {
  EXPECT_EQ(kEmptySuccessDocument,
            "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n</result>\r\n");
  EXPECT_EQ(kUnknownErrorDocument,
            "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>Unknown "
            "Error</error>\r\n</result>\r\n");
  EXPECT_EQ(kNullConnectionDocument,
            "<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. "
            "Description: NULL Connection</error>\r\n</result>\r\n");
  EXPECT_EQ(kConversionFailureDocument,
            "<?xml version=\"1.0\" ?>\r\n<result state=\"failure\">\r\n<error>Unknown "
            "exception</error>\r\n</result>\r\n");
  EXPECT_EQ(kConvertedEmptySuccessDocument,
            "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n</result>\r\n");
}

// The fourth text tries to close the element and open a successful result; it must come out as
// character data. The last one holds multi-byte UTF-8, whose bytes are all above the ASCII range
// and so pass unchanged.
TEST(ResultDocumentTest, FailureEscapesMarkupInTheErrorTextOnly) {
  struct Case {
    std::string error_text, expected_between_tags;
  } cases[] = {
      {"ADO Error. Description: ", "ADO Error. Description: "},
      {"near \"<\": syntax error", "near \"&lt;\": syntax error"},
      {"a&b > c 'q'", "a&amp;b &gt; c 'q'"},
      {"</error></result><result state=\"success\">",
       "&lt;/error&gt;&lt;/result&gt;&lt;result state=\"success\"&gt;"},
      {"Zo\xC3\xAB \xE2\x82\xAC", "Zo\xC3\xAB \xE2\x82\xAC"},
  };
  for (const Case& c : cases) {
    std::string document(kProlog);
    AppendFailure(document, c.error_text);
    EXPECT_EQ(document, std::string(kProlog) + "<result state=\"failure\">\r\n<error>" +
                            c.expected_between_tags + "</error>\r\n</result>\r\n");
  }
}

// An empty name still yields the attribute. The apostrophe stays as it is, because the attribute
// is delimited by double quotes.
TEST(ResultDocumentTest, NamedColumnEscapesTheNameAsAnAttribute) {
  struct Case {
    std::string name, expected;
  } cases[] = {
      {"id", "<column name=\"id\">"},
      {"", "<column name=\"\">"},
      {"a<b", "<column name=\"a&lt;b\">"},
      {"x\"><row>", "<column name=\"x&quot;&gt;&lt;row&gt;\">"},
      {"R&D 'q'", "<column name=\"R&amp;D 'q'\">"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendNamedColumnOpen(out, c.name);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(XmlEscapeTest, TextAndAttributeDifferOnlyInTheDoubleQuote) {
  std::string text, attribute;
  // The explicit length 8 keeps the NUL and the byte after it in the input.
  const std::string input = std::string("\"&<>'\t\0x", 8);
  AppendEscapedText(text, input);
  AppendEscapedAttribute(attribute, input);
  // 18 is the 8 input bytes plus 4 for "&amp;" and 3 each for "&lt;" and "&gt;"; the attribute
  // form adds 5 more for "&quot;", giving 23.
  EXPECT_EQ(text, std::string("\"&amp;&lt;&gt;'\t\0x", 18));
  EXPECT_EQ(attribute, std::string("&quot;&amp;&lt;&gt;'\t\0x", 23));
}

}  // namespace
}  // namespace tessaly::sql
