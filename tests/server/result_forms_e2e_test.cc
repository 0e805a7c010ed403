// What XML readers get from each result form of a real server: characters that XML 1.0 does
// not allow follow each form's rule, and column names that are not XML names, or would
// declare a namespace, are named so that every reader (namespaces on) sees every column.

#include <gtest/gtest.h>

#include <string>

#include "tests/server/gateway_fixture.h"
#include "tests/support/xml_check.h"

namespace tessaly::testing {
namespace {

class ResultFormsE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(XmlParserAvailable()) << "python3 is needed to read the documents";
    ASSERT_TRUE(server_.Start());
  }

  std::string Answer(const char* form, const std::string& sql) {
    server_.SetSetting("UseMSDTD", form);
    return Exchange(server_.port(), RequestDocument(cs_, sql)).answer;
  }

  TempDir database_folder_;
  const std::string cs_ = SqliteConnectionString(database_folder_);
  TessalyServer server_{GatewayOptions()};
};

// U+0001, U+FFFE and U+FFFF, in a value and in a column name: raw in the own form, as
// character references in the persisted forms. Either way a conforming parser refuses the
// document; a reader that resolves references gets the characters back.
TEST_F(ResultFormsE2eTest, CharactersXmlDoesNotAllowFollowEachFormsRule) {
  const std::string sql = "select 'a' || char(1, 65534, 65535) || 'b' as \"n\xEF\xBF\xBF\"";
  const struct {
    const char* form;
    std::string expected_part;
  } cases[] = {
      {"0",
       "<column name=\"n\xEF\xBF\xBF\">a\x01\xEF\xBF\xBE\xEF\xBF\xBF"
       "b</column>"},
      {"1", "<s:AttributeType name='c0' rs:name='n&#xFFFF;' "},
      {"1", "<z:row c0='a&#x01;&#xFFFE;&#xFFFF;b'/>"},
      {"2", "<column name=\"c0\">a&#x01;&#xFFFE;&#xFFFF;b</column>"},
  };
  for (const auto& c : cases) {
    const std::string answer = Answer(c.form, sql);
    EXPECT_NE(answer.find(c.expected_part), std::string::npos) << c.form << "\n" << answer;
    if (c.form != std::string("0")) {
      EXPECT_EQ(answer.find("\xEF\xBF\xBE"), std::string::npos) << c.form << "\n" << answer;
      EXPECT_EQ(answer.find("\xEF\xBF\xBF"), std::string::npos) << c.form << "\n" << answer;
    }
    EXPECT_NE(XmlParseError(answer), "") << c.form;
  }
}

// Columns named "xmlns" and "xmlns:x" (a namespace declaration and an undeclared prefix as
// attributes) and a name whose bytes are not UTF-8 (read as U+FFFD, which older editions of
// XML refuse in names) are named c0, c1, c2 in the persisted forms, their names kept in the
// schema; every form's document is read by every parser.
TEST_F(ResultFormsE2eTest, ColumnsNotNamedByXmlNamesAreNamedSoEveryReaderSeesThem) {
  const std::string sql = "select 1 as \"xmlns\", 2 as \"xmlns:x\", 3 as \"a\xFF\"";
  const struct {
    const char* form;
    std::vector<std::string> expected_parts;
  } cases[] = {
      {"0",
       {"<column name=\"xmlns\">1</column>", "<column name=\"xmlns:x\">2</column>",
        "<column name=\"a\xEF\xBF\xBD\">3</column>"}},
      {"1",
       {"<s:AttributeType name='c0' rs:name='xmlns' ",
        "<s:AttributeType name='c1' rs:name='xmlns:x' ",
        "<s:AttributeType name='c2' rs:name='a\xEF\xBF\xBD' ", "<z:row c0='1' c1='2' c2='3'/>"}},
      {"2",
       {"<column name=\"c0\">1</column>\r\n<column name=\"c1\">2</column>\r\n"
        "<column name=\"c2\">3</column>"}},
  };
  for (const auto& c : cases) {
    const std::string answer = Answer(c.form, sql);
    for (const std::string& part : c.expected_parts) {
      EXPECT_NE(answer.find(part), std::string::npos) << c.form << "\n" << answer;
    }
    EXPECT_EQ(XmlParseError(answer), "") << c.form << "\n" << answer;
  }
}

}  // namespace
}  // namespace tessaly::testing
