#include "xml/xml_parser.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace tessaly::xml {
namespace {

// A compact picture of a tree: name{attr=value,...}"text"(child child ...), where the
// attribute, text and children parts appear only when non-empty.
std::string Describe(const XmlNode* node) {
  if (node == nullptr) return "null";
  std::string out = node->name();
  if (!node->attributes().empty()) {
    out += '{';
    for (const auto& [name, value] : node->attributes()) {
      if (out.back() != '{') out += ',';
      out += name + '=' + value;
    }
    out += '}';
  }
  if (!node->text().empty()) out += '"' + node->text() + '"';
  if (node->child_count() > 0) {
    out += '(';
    for (const auto& child : node->children()) {
      if (out.back() != '(') out += ' ';
      out += Describe(child.get());
    }
    out += ')';
  }
  return out;
}

std::string Unmatched(const std::string& expected, const std::string& found, int line) {
  return "Tiller reports parsing error.  Unmatched tag: Expecting " + expected +
         " but encountered " + found + " at line: " + std::to_string(line);
}

std::string Nested(std::size_t levels) {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += "<a>";
  text += "x";
  for (std::size_t i = 0; i < levels; ++i) text += "</a>";
  return text;
}

struct ParseCase {
  const char* what;
  std::string text;
  std::string tree;   // Describe() of the result
  std::string error;  // errorText() afterwards
};

const std::string kParseError = "Tiller reports parse error.";

TEST(XmlParserTest, ParsesAsTheStateTableSays) {
  const ParseCase cases[] = {
      {"request document",
       "<?xml version=\"1.0\"?>\r\n<request>\r\n<connectionstring>DSN=db;UID=u</connectionstring>"
       "\r\n<sql>select 1 where a &lt; 2</sql>\r\n</request>\r\n",
       "request(connectionstring\"DSN=db;UID=u\" sql\"select 1 where a &lt; 2\")", ""},
      {"! ? = kept", "<sql>select 1 where a != b?</sql>", "sql\"select 1 where a != b?\"", ""},
      {"leading blanks dropped, trailing kept", "<a>  x y </a>", "a\"x y \"", ""},
      {"<b /> is empty and text concatenates", "<a>one<b />two</a>", "a\"onetwo\"(b)", ""},
      {"<b/> is named b/ and swallows the end tag", "<a>one<b/>two</a>", "null",
       Unmatched("b/", "a", 1)},
      {"repeated attribute keeps first", "<a x='1' y=\"2\" x='3'></a>", "a{x=1,y=2}", ""},
      {"either quote closes a value", "<a x='1\"></a>", "a{x=1}", ""},
      {"blanks in names dropped, text before the quote fronts the value", "<a k e = v'1'></a>",
       "a{ke=v1}", ""},
      {"attribute then />", "<r><z:row id='1' c='b'/></r>", "r(z:row{c=b,id=1})", ""},
      {"CDATA keeps markup", "<a><![CDATA[<b> & c]]></a>", "a\"<b> & c\"", ""},
      {"CDATA drops what came before", "<a>pre<![CDATA[x]]></a>", "a\"x\"", ""},
      {"second CDATA replaces the first", "<a><![CDATA[x]]><![CDATA[y]]></a>", "a\"y\"", ""},
      {"entities stay as written", "<a>&lt;</a>", "a\"&lt;\"", ""},
      {"> in text is dropped", "<a>1 > 0</a>", "a\"1  0\"", ""},
      {"declaration and element make one child", "<r><!-- c --><a>v</a></r>", "r(a\"v\")", ""},
      {"comment before an end tag reads as text", "<a>x<!-- c --></a>", "a\"x!-- c --\"", ""},
      {"text before the root fronts its name", "xy<a>v</xya>", "xya\"v\"", ""},
      {"text after the root is never looked at", "<a>v</a>junk<", "a\"v\"", ""},
      {"root end tag mismatch", "<a>x</b>", "null", Unmatched("a", "b", 1)},
      {"nested mismatch keeps the root", "<r><a>x</b></r>", "r", Unmatched("a", "b", 1)},
      {"the last mismatch wins", "<r><a>x</b><c>y</d><e /></r>", "r(e)", Unmatched("c", "d", 1)},
      {"line feed after an end tag is not counted", "<r>\n<a>x</a>\n<b>y</c>\n</r>", "r(a\"x\")",
       Unmatched("b", "c", 2)},
      {"with CR LF the carriage return is consumed", "<r>\r\n<a>x</a>\r\n<b>y</c>\r\n</r>",
       "r(a\"x\")", Unmatched("b", "c", 3)},
      {"unclosed root", "<a>", "null", kParseError},
      {"no markup at all", "just text", "null", kParseError},
      {"root written <a/>", "<a/>", "null", kParseError},
      {"empty text", "", "null", "File not found or empty"},
  };
  for (const ParseCase& c : cases) {
    XmlParser parser;
    std::unique_ptr<XmlNode> root = parser.Parse(c.text);
    EXPECT_EQ(Describe(root.get()), c.tree) << c.what;
    EXPECT_EQ(parser.errorText(), c.error) << c.what;
  }
}

TEST(XmlParserTest, PersistedRecordsetKeepsRowAttributes) {
  const std::string text =
      "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
      "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n\txmlns:z='#RowsetSchema'>\n"
      "<s:Schema id='RowsetSchema'>\n"
      "\t<s:ElementType name='row' content='eltOnly'>\n"
      "\t\t<s:AttributeType name='id' rs:number='1'>\n"
      "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:maybenull='false'/>\n"
      "\t\t</s:AttributeType>\n"
      "\t\t<s:extends type='rs:rowbase'/>\n"
      "\t</s:ElementType>\n"
      "</s:Schema>\n"
      "<rs:data>\n"
      "\t<z:row id='1' c1='a &amp; b'/>\n"
      "\t<z:row id='2'/>\n"
      "</rs:data>\n"
      "</xml>\n";
  XmlParser parser;
  std::unique_ptr<XmlNode> root = parser.Parse(text);
  EXPECT_EQ(parser.errorText(), "");
  const XmlNode* data = FindChildByName("RS:DATA", root.get());
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(Describe(data), "rs:data(z:row{c1=a &amp; b,id=1} z:row{id=2})");
}

TEST(XmlParserTest, FinalOpenInTextRaisesOutOfRange) {
  for (const char* text : {"<a><", "<a>text<", "<a><![CDATA[x]]><"}) {
    XmlParser parser;
    EXPECT_THROW(parser.Parse(text), std::out_of_range) << text;
    EXPECT_EQ(parser.errorText(), "") << text;
  }
}

TEST(XmlParserTest, ParseElementLeavesPositionAtEndTagOrUnchanged) {
  struct Case {
    std::string text;
    std::size_t position_after;
    std::size_t line_after;
  } cases[] = {
      {"<a>x</a>rest", 7, 1},
      {"<a>x</a>\nrest", 8, 1},  // the line feed is consumed, not counted
      {"<a>x</a>\r\nrest", 8, 1},
      {"<a>\nx\n", 0, 3},  // ran out: position unchanged, the line feeds still counted
  };
  for (const Case& c : cases) {
    XmlParser parser;
    std::size_t position = 0;
    std::size_t line = 1;
    parser.ParseElement(c.text, position, line);
    EXPECT_EQ(position, c.position_after) << c.text;
    EXPECT_EQ(line, c.line_after) << c.text;
  }
}

TEST(XmlParserTest, NestingIsBoundedAtMaxDepth) {
  struct Case {
    std::string text;
    bool parses;
  } cases[] = {
      {Nested(kMaxNestingDepth), true},
      {Nested(kMaxNestingDepth + 1), false},
  };
  for (const Case& c : cases) {
    XmlParser parser;
    std::unique_ptr<XmlNode> root = parser.Parse(c.text);
    EXPECT_EQ(root != nullptr, c.parses);
    EXPECT_EQ(parser.errorText(), c.parses ? "" : kParseError);
  }
}

TEST(XmlParserTest, HostileOpenTagsFailWithoutCrashOrHang) {
  struct Case {
    const char* what;
    std::size_t repeats;
  } cases[] = {
      // Beyond the depth bound: without it, one call level per "<a>" overflows the stack.
      {"1 MB of <a>", (1 << 20) / 3},
      // Within the depth bound, but each unclosed element makes the scan re-read the rest of
      // the text behind it: 2^200 passes without the work bound.
      {"200 unclosed <a>", 200},
  };
  for (const Case& c : cases) {
    std::string text;
    for (std::size_t i = 0; i < c.repeats; ++i) text += "<a>";
    XmlParser parser;
    EXPECT_EQ(parser.Parse(text), nullptr) << c.what;
    EXPECT_EQ(parser.errorText(), kParseError) << c.what;
  }
}

TEST(XmlParserTest, LargeWellFormedDocumentsStayWithinTheWorkBound) {
  std::string sql;
  while (sql.size() < (1 << 20)) sql += "select a from t where b &lt; 2 and c &gt; 3\n";
  // Each comment in character data makes the scan re-read the rest of the text once.
  std::string commented;
  while (commented.size() < 100'000) commented += "x <!-- c --> y\n" + std::string(4096, 'z');
  std::string rows;
  for (int i = 0; i < 20000; ++i) rows += "\t<z:row id='" + std::to_string(i) + "' v='x'/>\n";
  struct Case {
    const char* what;
    std::string text;
    const char* sought;
    std::size_t children;
  } cases[] = {
      {"1 MB request", "<request>\r\n<sql>" + sql + "</sql>\r\n</request>\r\n", "request", 1},
      {"100 KB of text with comments", "<r><a>" + commented + "</a></r>", "a", 0},
      {"20000 records", "<xml>\n<rs:data>\n" + rows + "</rs:data>\n</xml>\n", "rs:data", 20000},
  };
  for (const Case& c : cases) {
    XmlParser parser;
    std::unique_ptr<XmlNode> root = parser.Parse(c.text);
    EXPECT_EQ(parser.errorText(), "") << c.what;
    const XmlNode* found = FindChildByName(c.sought, root.get());
    ASSERT_NE(found, nullptr) << c.what;
    EXPECT_EQ(found->child_count(), c.children) << c.what;
  }
}

TEST(XmlParserTest, HandsOverTheChildrenOfTheFirstMatchingElement) {
  struct Case {
    std::string text, handed, tree;
    std::size_t dropped;
  } cases[] = {
      // The first match in document order, in any letter case, even a nested one.
      {"<a><B><c x='1'/><c />t</B><b><d /></b></a>", "c{x=1} c", "a(B\"t\" b(d))", 0},
      {"<a><x><b><c /></b></x><b><e /></b></a>", "c", "a(x(b) b(e))", 0},
      {"<a><c /></a>", "", "a(c)", 0},
      {"<b><c /><c>t</c></b>", "c c\"t\"", "b", 0},
      // An element that runs out of text is dropped, and counted.
      {"<a><b><c /></b><d x='</a>'>", "c", "a\"d x='\"(b)", 1},
  };
  for (const Case& c : cases) {
    std::string handed;
    XmlParser parser;
    parser.HandOverChildrenOf(" b ", [&](std::unique_ptr<XmlNode> child) {
      if (!handed.empty()) handed += ' ';
      handed += Describe(child.get());
    });
    const std::unique_ptr<XmlNode> root = parser.Parse(c.text);
    EXPECT_EQ(handed, c.handed) << c.text;
    EXPECT_EQ(Describe(root.get()), c.tree) << c.text;
    EXPECT_EQ(parser.dropped_elements(), c.dropped) << c.text;
  }
}

}  // namespace
}  // namespace tessaly::xml
