#include "server/sql/persist/msdtd_to_our_dtd.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/eventlog/memory_event_sink.h"
#include "server/sql/document/result_document.h"

namespace tessaly::sql {
namespace {

// The persisted form as the database layer writes it, around the given rows.
std::string Persisted(const std::string& rows, const std::string& data_tag = "rs:data") {
  return "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
         "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
         "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
         "\txmlns:z='#RowsetSchema'>\n"
         "<s:Schema id='RowsetSchema'>\n"
         "\t<s:ElementType name='row' content='eltOnly'>\n"
         "\t\t<s:AttributeType name='id' rs:number='1' rs:writeunknown='true'>\n"
         "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' "
         "rs:fixedlength='true' rs:maybenull='false'/>\n"
         "\t\t</s:AttributeType>\n"
         "\t\t<s:extends type='rs:rowbase'/>\n"
         "\t</s:ElementType>\n"
         "</s:Schema>\n"
         "<" +
         data_tag + ">\n" + rows + "</" + data_tag +
         ">\n"
         "</xml>\n";
}

std::string Converted(const std::string& rows) {
  return std::string(kConvertedProlog) + "<result state=\"success\">\r\n" + rows + "</result>\r\n";
}

class MSDTDToOurDTDTest : public ::testing::Test {
 protected:
  std::shared_ptr<platform::MemoryEventSink> sink_ = std::make_shared<platform::MemoryEventSink>();
  platform::ScopedDefaultEventSink scoped_sink_{sink_};

  std::vector<std::string> Reports() const {
    std::vector<std::string> texts;
    for (const auto& event : sink_->Events()) texts.push_back(event.text);
    return texts;
  }
};

TEST_F(MSDTDToOurDTDTest, WritesOneRowPerRecordWithColumnsInNameOrder) {
  struct Case {
    std::string label, persisted, expected;
  } cases[] = {
      {"null value leaves its column out, names sort bytewise",
       Persisted("\t<z:row id='1' c1='2000-03-24T09:05:07'/>\n\t<z:row id='2'/>\n"),
       Converted("<row>\r\n<column name=\"c1\">2000-03-24T09:05:07</column>\r\n"
                 "<column name=\"id\">1</column>\r\n</row>\r\n"
                 "<row>\r\n<column name=\"id\">2</column>\r\n</row>\r\n")},
      {"attribute order, not field order", Persisted("\t<z:row b='1' a='2' ab='3'/>\n"),
       Converted("<row>\r\n<column name=\"a\">2</column>\r\n<column name=\"ab\">3</column>\r\n"
                 "<column name=\"b\">1</column>\r\n</row>\r\n")},
      {"values keep their entity references",
       Persisted("\t<z:row t='a&amp;b &lt;c&gt; &apos;d&apos; &#xA;' e=''/>\n"),
       Converted(
           "<row>\r\n<column name=\"e\"></column>\r\n"
           "<column name=\"t\">a&amp;b &lt;c&gt; &apos;d&apos; &#xA;</column>\r\n</row>\r\n")},
      {"a record of nulls only is an empty row", Persisted("\t<z:row />\n"),
       Converted("<row>\r\n</row>\r\n")},
      {"the data element in any case", Persisted("\t<z:row id='7'/>\n", "RS:DATA"),
       Converted("<row>\r\n<column name=\"id\">7</column>\r\n</row>\r\n")},
      {"non-ASCII bytes pass unchanged", Persisted("\t<z:row n='Zo\xC3\xAB \xE2\x82\xAC'/>\n"),
       Converted("<row>\r\n<column name=\"n\">Zo\xC3\xAB \xE2\x82\xAC</column>\r\n</row>\r\n")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MSDTDToOurDTD(c.persisted), c.expected) << c.label;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MSDTDToOurDTDTest, TextWithoutRowsGivesTheConvertedEmptySuccess) {
  for (const std::string& persisted :
       {Persisted(""), std::string("<xml><s:Schema id='RowsetSchema'/></xml>"),
        std::string("<xml></xml>")}) {
    EXPECT_EQ(MSDTDToOurDTD(persisted), kConvertedEmptySuccessDocument) << persisted;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MSDTDToOurDTDTest, TextWithoutTopElementGivesTheFailureDocumentAndAReport) {
  // The failure texts of the persisting step, and texts the parser cannot turn into a top
  // element (the last one makes the parser throw).
  const std::string texts[] = {"ERROR: Conversion failure",
                               "Unknown error 0x80004005",
                               "",
                               "\r\n",
                               "<xml><rs:data><z:row id='1'/>",
                               "<xml>text<"};
  for (const std::string& text : texts) {
    sink_->Clear();
    EXPECT_EQ(MSDTDToOurDTD(text), kConversionFailureDocument) << text;
    EXPECT_EQ(Reports(), std::vector<std::string>{std::string(kConversionParseFailureReport)})
        << text;
  }
}

}  // namespace
}  // namespace tessaly::sql
