#include "server/sql/persist/msdtd_to_our_dtd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/sql/document/result_document.h"
#include "testing/every_level_diagnostics.h"
#include "testing/memory_event_sink.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"

namespace tessaly::sql {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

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
    EXPECT_EQ(MSDTDToOurDTD(c.persisted, diagnostics).Join(), c.expected) << c.label;
  }
  EXPECT_TRUE(Reports().empty());
}

TEST_F(MSDTDToOurDTDTest, TextWithoutRowsGivesTheConvertedEmptySuccess) {
  for (const std::string& persisted :
       {Persisted(""), std::string("<xml><s:Schema id='RowsetSchema'/></xml>"),
        std::string("<xml></xml>")}) {
    EXPECT_EQ(MSDTDToOurDTD(persisted, diagnostics).Join(), kConvertedEmptySuccessDocument)
        << persisted;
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
    EXPECT_EQ(MSDTDToOurDTD(text, diagnostics).Join(), kConversionFailureDocument) << text;
    EXPECT_EQ(Reports(), std::vector<std::string>{std::string(kConversionParseFailureReport)})
        << text;
  }
}

// The conversion as the whole tree gives it: parse everything, find the data element,
// write the rows of its children. The conversion converts while it parses; whatever the text,
// it must answer the same.
std::string ConvertedFromWholeTree(const std::string& text) {
  std::unique_ptr<xml::XmlNode> top;
  try {
    top = xml::XmlParser().Parse(text);
  } catch (const std::out_of_range&) {
  }
  if (top == nullptr) return std::string(kConversionFailureDocument);
  const xml::XmlNode* data = xml::FindChildByName("rs:data", top.get());
  if (data == nullptr || data->child_count() == 0) {
    return std::string(kConvertedEmptySuccessDocument);
  }
  std::string rows;
  for (const auto& record : data->children()) {
    rows += "<row>\r\n";
    for (const auto& [name, value] : record->attributes()) {
      rows += "<column name=\"" + name + "\">" + value + "</column>\r\n";
    }
    rows += "</row>\r\n";
  }
  return Converted(rows);
}

TEST_F(MSDTDToOurDTDTest, AnswersAsTheWholeTreeWouldWhateverTheText) {
  const std::string texts[] = {
      Persisted("\t<z:row id='1' b='x'/>\n\t<z:row id='2'/>\n\t<z:row />\n"),
      Persisted("\t<z:row id='1' id='2' a='3'/>\n", "Rs:Data"),
      // The first data element is empty; a later one is not the one converted.
      "<xml><rs:data></rs:data><rs:data><z:row a='1'/></rs:data></xml>",
      // The first data element in document order lies inside an earlier sibling.
      "<xml><a><rs:data><z:row a='1'/></rs:data></a><rs:data><z:row b='2'/></rs:data></xml>",
      // A record that runs out of text drops the data element; the scan reads on and the
      // records end up elsewhere in the tree.
      "<xml><rs:data><z:row a='1'/><z:row b='2</xml>",
      // The data element runs out of text after handing over a record, while the scan that
      // reads its start tag again as text finds the top element's end tag there.
      "<xml><rs:data x='</xml>'><z:row a='1'/>",
      "<xml><rs:data><z:row a='1'/><z:row b='2'></xml>",
      // An end tag that does not match drops what it closes.
      "<xml><rs:data><z:row a='1'/><x></y></rs:data></xml>",
      "<xml><rs:data><z:row a='1'/></rs:dat></xml>",
      // "<z:row/>" opens an element named "z:row/" that never closes.
      "<xml><rs:data><z:row/><z:row a='1'/></rs:data></xml>",
      "<xml><rs:data><z:row a='1'>text<![CDATA[<z:row b='2'/>]]></z:row></rs:data></xml>",
      "<xml><rs:data><z:row a='1'><z:row b='2'/></z:row></rs:data></xml>",
      "<rs:data><z:row a='1'/></rs:data>",
      "<xml><rs:data><z:row a='1'/>",
      "<xml><rs:data><z:row a='1'/><",
      "no element at all",
  };
  for (const std::string& text : texts) {
    EXPECT_EQ(MSDTDToOurDTD(text, diagnostics).Join(), ConvertedFromWholeTree(text)) << text;
  }
}

}  // namespace
}  // namespace tessaly::sql
