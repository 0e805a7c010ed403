/*
 * Feeds ReadAnswer whole answer texts and compares what comes back with the expected table, or
 * with the expected kind and error line. One list of cases holds answers that read as rows, the
 * other failures and damaged texts. The cases are read both with the table and for the kind only,
 * because the two readings run through different code (ReadRows and a table builder against
 * RowsMakeATable, PersistedTable against IsPersistedTable) and have to agree.
 */
#include "tools/rowlink/answer_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/client_failure_documents.h"

namespace tessaly::tools {
namespace {

using Row = std::vector<std::optional<std::string>>;
// Becomes an empty optional inside a Row, which does not compare equal to an optional holding an
// empty text.
constexpr auto kNull = std::nullopt;

TEST(AnswerReaderTest, ReadsTheRowsOfEveryResultForm) {
  // One answer text and the three parts of the ResultTable it has to give; the label only names
  // the case when a check fails.
  struct Case {
    std::string label, text;
    // The own writer's names come from its first row, the converted form's are the sorted union
    // over its rows, and the pass-through form prefers rs:name: the field c1 is shown as "Order &
    // Date", while its values are still looked up under c1.
    std::vector<std::string> columns;
    std::vector<ValueKind> kinds;
    // A null has three sources here: an empty value of the own writer, a converted column missing
    // from a row, and an attribute missing from a pass-through record.
    std::vector<Row> rows;
  };
  // The two row forms carry no types, so their columns are text; only the pass-through schema
  // gives other kinds.
  const ValueKind kText = ValueKind::kText;
  // In the first case "&amp;lt;" must end as "&lt;": OwnWriterValue resolves "&amp;" last, so
  // nothing is unescaped twice. Its CDATA value contains a column end, which ScanRows passes over
  // by searching only behind the first "]]>". In the second case the near misses stand at offsets
  // 20, 28 and 38 of the value and the real end at 67, so FindTag has to reject several first-byte
  // hits, two of them in one 16-byte block, before it finds the match.
  const std::vector<Case> cases = {
      {"own writer: names from the first row, escapes, CDATA, empty as null",
       "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
       "<column name=\"a&quot;b\">1</column>\r\n<column name=\"t\">x "
       "&lt;&amp;lt;&gt;\r\ny</column>\r\n"
       "</row>\r\n<row>\r\n<column></column>\r\n"
       "<column><![CDATA[a]]&gt;</column>\r\n</result>]]></column>\r\n</row>\r\n</result>\r\n",
       {"a\"b", "t"},
       {kText, kText},
       {{"1", "x <&lt;>\r\ny"}, {kNull, "a]]></column>\r\n</result>"}}},
      {"own writer: a long value with near misses of the column's end in it",
       "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n"
       "<column name=\"v\">" +
           std::string(20, 'a') + "</column</column>\r</column>" + std::string(20, 'b') +
           "</column>\r\n</row>\r\n</result>\r\n",
       {"v"},
       {kText},
       {{std::string(20, 'a') + "</column</column>\r</column>" + std::string(20, 'b')}}},
      {"converted: names sorted, a missing column null, references resolved",
       "<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n"
       "<column name=\"id\">1</column>\r\n<column name=\"name\">O&apos;N &amp; "
       "&#xA;&#233;</column>\r\n"
       "</row>\r\n<row>\r\n<column name=\"city\">Z</column>\r\n<column name=\"id\">2</column>\r\n"
       "</row>\r\n</result>\r\n",
       {"city", "id", "name"},
       {kText, kText, kText},
       {{kNull, "1", "O'N & \n\xC3\xA9"}, {"Z", "2", kNull}}},
      {"pass-through: real names in query order, kinds from the schema",
       "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\r\n"
       "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\r\n"
       "\txmlns:rs='urn:schemas-microsoft-com:rowset'\r\n\txmlns:z='#RowsetSchema'>\r\n"
       "<s:Schema id='RowsetSchema'>\r\n\t<s:ElementType name='row' content='eltOnly'>\r\n"
       "\t\t<s:AttributeType name='id' rs:number='1'>\r\n"
       "\t\t\t<s:datatype dt:type='int' dt:maxLength='4'/>\r\n\t\t</s:AttributeType>\r\n"
       "\t\t<s:AttributeType name='c1' rs:name='Order &amp; Date' rs:number='2'>\r\n"
       "\t\t\t<s:datatype dt:type='string'/>\r\n\t\t</s:AttributeType>\r\n"
       "\t\t<s:AttributeType name='ok' rs:number='3'>\r\n"
       "\t\t\t<s:datatype dt:type='boolean'/>\r\n\t\t</s:AttributeType>\r\n"
       "\t\t<s:extends type='rs:rowbase'/>\r\n\t</s:ElementType>\r\n</s:Schema>\r\n<rs:data>\r\n"
       "\t<z:row id='1' c1='a&apos;b' ok='True'/>\r\n\t<z:row "
       "id='2'/>\r\n</rs:data>\r\n</xml>\r\n\r\n",
       {"id", "Order & Date", "ok"},
       {ValueKind::kNumber, kText, ValueKind::kBoolean},
       {{"1", "a'b", "True"}, {"2", kNull, kNull}}},
      {"an answer without rows",
       "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n</result>\r\n",
       {},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Answer answer = ReadAnswer(c.text);
    // A wrong kind ends the whole test here, since comparing the table would then say nothing;
    // later cases do not run.
    ASSERT_EQ(answer.kind, AnswerKind::kRows) << answer.error;
    const Answer kind_only = ReadAnswer(c.text, AnswerReading::kKindOnly);
    EXPECT_EQ(kind_only.kind, AnswerKind::kRows) << kind_only.error;
    // The kind-only reading checks the rows but must not hand any of them back.
    EXPECT_TRUE(kind_only.table.columns.empty() && kind_only.table.rows.empty());
    EXPECT_EQ(answer.table.columns, c.columns);
    EXPECT_EQ(answer.table.kinds, c.kinds);
    EXPECT_EQ(answer.table.rows, c.rows);
  }
}

TEST(AnswerReaderTest, TellsEveryKindOfFailure) {
  // The look-up and connect documents are recognised only behind this declaration, the timeout and
  // no-answer documents only without it.
  const std::string declaration(protocol::kXmlDeclaration);
  // Stops inside an open row, so it is a cut-off answer by itself and a prefix for other damaged
  // rows.
  const std::string own = "<?xml version=\"1.0\"?>\r\n<result state=\"success\">\r\n<row>\r\n";
  // In the first case the fixed head is removed, the two descriptions are joined by "; ", and
  // OneLine drops the carriage return and turns the line feed into a space. A head with nothing
  // behind it is still a database failure, with an empty error.
  const std::vector<std::tuple<std::string, AnswerKind, std::string>> cases = {
      {"<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. Description: "
       " Description: [d]first\r\nline Description: near &quot;&lt;&quot;</error>\r\n"
       "</result>\r\n",
       AnswerKind::kDatabaseFailure, "[d]first line; near \"<\""},
      {"<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>SQL refused: the function "
       "load_extension</error>\r\n</result>\r\n",
       AnswerKind::kServerFailure, "SQL refused: the function load_extension"},
      {"<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Error. Description: "
       "</error>\r\n</result>\r\n",
       AnswerKind::kDatabaseFailure, ""},
      {"<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>Unknown Error</error>\r\n"
       "</result>\r\n",
       AnswerKind::kServerFailure, "Unknown Error"},
      {"<?xml version=\"1.0\" ?>\r\n<result state=\"failure\">\r\n<error>Unknown exception"
       "</error>\r\n</result>\r\n",
       AnswerKind::kServerFailure, "Unknown exception"},
      {"ERROR: Conversion failure", AnswerKind::kServerFailure, "ERROR: Conversion failure"},
      {declaration + std::string(protocol::kLookupFailedDocument), AnswerKind::kLookupFailed, ""},
      {declaration + std::string(protocol::kConnectFailedDocument), AnswerKind::kConnectFailed, ""},
      {std::string(protocol::kTimeoutDocument), AnswerKind::kTimedOut, ""},
      {std::string(protocol::kNoAnswerDocument), AnswerKind::kNoAnswer, ""},
      {"", AnswerKind::kNothingSent, ""},
      {own, AnswerKind::kCutOff, ""},
      {own + "<column name=\"a\">1</column>\r\n</row>\r\n<row>\r\n</row>\r\n</result>\r\n",
       AnswerKind::kCutOff, ""},  // a row with fewer columns than the first
      {own + "<column name=\"a\"><![CDATA[x</column>\r\n", AnswerKind::kCutOff, ""},
      {"<?xml version=\"1.0\" ?>\r\n<result state=\"success\">\r\n<row>\r\n<column>1</column>\r\n"
       "</row>\r\n</result>\r\n",
       AnswerKind::kCutOff, ""},  // a converted column without its name
      {"<xml><s:Schema><s:ElementType></s:ElementType></s:Schema><x><rs:data></rs:data></x></xml>",
       AnswerKind::kCutOff, ""},  // no data element among the top element's children
      {"<?xml version=\"1.0\"?>\r\n<result state=\"failure\">\r\n<error>ADO Er",
       AnswerKind::kCutOff, ""},
      {"<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'>\r\n<s:Sche", AnswerKind::kCutOff,
       ""},
  };
  for (const auto& [text, kind, error] : cases) {
    // The short second row shows why both are tried: RowsMakeATable refuses it while scanning,
    // OwnWriterTable only after ReadRows has collected the rows.
    for (AnswerReading reading : {AnswerReading::kWithTable, AnswerReading::kKindOnly}) {
      const Answer answer = ReadAnswer(text, reading);
      EXPECT_EQ(answer.kind, kind) << text;
      EXPECT_EQ(answer.error, error) << text;
    }
  }
}

}  // namespace
}  // namespace tessaly::tools
