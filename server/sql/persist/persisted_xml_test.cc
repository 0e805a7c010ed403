/*
 * These tests pin down the persisted-recordset XML byte by byte, from single pieces up to whole
 * documents. Small helpers build columns and typed values, and table-driven tests feed them to the
 * naming, value-text, escaping and datatype rules. One test joins head, rows and tail in that
 * order and compares the full text. Two others compare the ways of handing over a record: the rows
 * of a RowSink against those of AppendRow, and typed texts against the same texts turned into
 * VARIANTs. The tests share no state; each builds its own writer and output strings.
 */
#include "server/sql/persist/persisted_xml.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/database/typed_text.h"
#include "tests/support/typed_text_samples.h"

namespace tessaly::sql {
namespace {

using automation::Variant;

// The defaults describe a nullable column with size and scale 0. Expected texts below rely on
// them: a nullable column has no rs:maybenull='false' in its datatype, and size 0 makes a
// variable-length column a long one.
ColumnInfo Column(std::u16string name, ColumnType type, std::uint64_t size = 0,
                  std::int16_t scale = 0, bool nullable = true) {
  return ColumnInfo(std::move(name), type, size, scale, nullable);
}

// Goes through text rather than a double so that values such as 9007199254740993 (2^53 + 1), which
// a double cannot hold, arrive exact. A text that does not parse fails the calling test, with the
// text in the message, but does not stop it.
Variant Decimal(const char* text) {
  automation::DECIMAL value;
  EXPECT_EQ(automation::DecimalFromText(text, &value), automation::S_OK) << text;
  return Variant::Decimal(value);
}

// Times of day are passed with the date 1899-12-30, day zero of an OLE date, so that only the
// fraction of the day is left in the value.
Variant Date(int y, int mo, int d, int h, int mi, int s, int ms) {
  automation::DATE date = 0;
  EXPECT_TRUE(automation::OleDateFromParts(y, mo, d, h, mi, s, ms, &date));
  return Variant::Date(date);
}

// Builds a one-dimensional byte array with lower bound 0, the form in which these tests give
// binary values; an empty vector gives an array without elements, not a null value.
Variant Bytes(std::vector<unsigned char> bytes) {
  automation::VARIANT v;
  v.vt = automation::VT_ARRAY | automation::VT_UI1;
  v.parray = automation::SafeArrayCreateVector(automation::VT_UI1, 0,
                                               static_cast<std::uint32_t>(bytes.size()));
  void* data = nullptr;
  automation::SafeArrayAccessData(v.parray, &data);
  // The data pointer of an empty vector may be null, and memcpy must not be given a null pointer
  // even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  // Access locks the array, and a locked one cannot be destroyed, so the lock has to go before the
  // array is handed on.
  automation::SafeArrayUnaccessData(v.parray);
  return Variant::Attach(&v);
}

TEST(PersistedXmlTest, AttributeNamesReplaceWhatIsNoPlainUniqueName) {
  struct Case {
    std::vector<std::u16string> names;
    std::vector<std::string> expected;
  };
  // A replacement name gives way to real names, later ones too: "x y" at position 0 would become
  // c0, but field 1 is called that, so it gets c0_2; with a further field C0_2 that is taken as
  // well, ignoring case, and it gets c0_3. Case is ignored for ASCII letters only, so the two
  // umlauts both stay. A refused name does not count as used: XMLNS stays although xmlns comes
  // first. One literal is split before its "e", which the hexadecimal escape would otherwise
  // swallow.
  const Case cases[] = {
      {{u"id", u"Order Date"}, {"id", "c1"}},
      {{u"a", u"A", u"a"}, {"a", "c1", "c2"}},
      {{u"x y", u"c0"}, {"c0_2", "c0"}},
      {{u"x y", u"c0", u"C0_2"}, {"c0_3", "c0", "C0_2"}},
      {{u"1a", u"_a", u"ab_9", u"Zo\u00eb", u""}, {"c0", "c1", "ab_9", "Zo\xC3\xAB", "c4"}},
      // Non-ASCII characters that XML allows in a name keep the name; others do not.
      {{u"gr\u00f6\u00dfe", u"\u540d\u524d", u"\u00e9t\u00e9", u"a\u00d7b", u"\u0300a",
        u"x\U0001F600"},
       {"gr\xC3\xB6\xC3\x9F"
        "e",
        "\xE5\x90\x8D\xE5\x89\x8D", "\xC3\xA9t\xC3\xA9", "c3", "c4", "c5"}},
      {{u"\u00c4", u"\u00e4"}, {"\xC3\x84", "\xC3\xA4"}},
      {{u"a<b", u"a\"b"}, {"c0", "c1"}},
      // Attributes that would declare a namespace, and characters the older editions of XML
      // refuse in names: U+FFFD (bytes that were not UTF-8), the other specials, the BOM.
      {{u"xmlns", u"xmlns:x", u"XMLNS", u"xmlnsx"}, {"c0", "c1", "XMLNS", "xmlnsx"}},
      {{u"a\ufffd", u"\ufffdb", u"a\ufff0", u"a\ufeff", u"a\uffef", u"a\ufffe"},
       {"c0", "c1", "c2", "c3", "a\xEF\xBF\xAF", "c5"}},
  };
  for (const Case& c : cases) {
    std::vector<ColumnInfo> columns;
    // The names alone matter here, so the columns share one type.
    for (const std::u16string& name : c.names)
      columns.push_back(Column(name, ColumnType::kInteger));
    // The message reads the first expected name, so a case needs at least one field.
    EXPECT_EQ(PersistedAttributeNames(columns), c.expected) << c.expected[0];
  }
}

TEST(PersistedXmlTest, ValueTexts) {
  struct Case {
    ColumnInfo column;
    Variant value;
    // nullopt stands for a null value, which gets no attribute; an empty string is a value and
    // gets an empty one.
    std::optional<std::string> expected;
  };
  // The column's scale is a minimum: 12 at scale 2 gives 12.00, while 1.25 at scale 0 keeps its
  // digits. What happens to a string depends on the column type: "1.500" stays as it is in a
  // VarChar column, but a time ending in ".500" loses its zeros. A timestamp with an offset after
  // the fraction gets its "T" and keeps the zeros, as in "05.100+01". The time 838:59:59 shows
  // that hours beyond a day pass through as text.
  const Case cases[] = {
      {Column(u"v", ColumnType::kVarChar), Variant::Null(), std::nullopt},
      {Column(u"v", ColumnType::kVarChar), Variant::StringFromUtf8(""), ""},
      {Column(u"v", ColumnType::kVarChar), Variant::StringFromUtf8("Zo\xc3\xab"), "Zo\xc3\xab"},
      {Column(u"v", ColumnType::kBit), Variant::Bool(true), "True"},
      {Column(u"v", ColumnType::kBit), Variant::Bool(false), "False"},
      {Column(u"v", ColumnType::kSmallInt), Variant::I2(-32768), "-32768"},
      {Column(u"v", ColumnType::kInteger), Variant::I4(-5), "-5"},
      {Column(u"v", ColumnType::kInteger), Decimal("9007199254740993"), "9007199254740993"},
      {Column(u"v", ColumnType::kBigInt), Decimal("-9223372036854775808"), "-9223372036854775808"},
      {Column(u"v", ColumnType::kNumeric, 20, 4), Decimal("-1234567890123456.7891"),
       "-1234567890123456.7891"},
      {Column(u"v", ColumnType::kNumeric, 10, 2), Decimal("12"), "12.00"},
      {Column(u"v", ColumnType::kNumeric, 10, 4), Decimal("-1234.5"), "-1234.5000"},
      // More digits than the column declares: kept, never rounded.
      {Column(u"v", ColumnType::kNumeric, 10, 0), Decimal("1.25"), "1.25"},
      {Column(u"v", ColumnType::kDouble), Variant::R8(0.1), "0.1"},
      {Column(u"v", ColumnType::kDouble), Variant::R8(1e20), "1e+20"},
      {Column(u"v", ColumnType::kReal), Variant::R8(1.5), "1.5"},
      {Column(u"v", ColumnType::kTimestamp), Date(2000, 3, 24, 9, 5, 7, 0), "2000-03-24T09:05:07"},
      {Column(u"v", ColumnType::kTimestamp), Date(2000, 3, 24, 9, 5, 7, 120),
       "2000-03-24T09:05:07.12"},
      {Column(u"v", ColumnType::kDate), Date(999, 1, 2, 0, 0, 0, 0), "0999-01-02"},
      {Column(u"v", ColumnType::kTime), Date(1899, 12, 30, 23, 59, 58, 0), "23:59:58"},
      {Column(u"v", ColumnType::kTime), Date(1899, 12, 30, 13, 14, 15, 500), "13:14:15.5"},
      {Column(u"v", ColumnType::kTimestamp), Variant::StringFromUtf8("2024-01-02 03:04:05.123456"),
       "2024-01-02T03:04:05.123456"},
      // Timestamps and times carried as text are written as dates are: no trailing zeros.
      {Column(u"v", ColumnType::kTimestamp), Variant::StringFromUtf8("0001-01-01 00:00:00.000000"),
       "0001-01-01T00:00:00"},
      {Column(u"v", ColumnType::kTimestamp), Variant::StringFromUtf8("0099-12-31 23:59:59.120000"),
       "0099-12-31T23:59:59.12"},
      {Column(u"v", ColumnType::kTimestamp), Variant::StringFromUtf8("2024-01-02 03:04:05.100+01"),
       "2024-01-02T03:04:05.100+01"},
      {Column(u"v", ColumnType::kTime), Variant::StringFromUtf8("838:59:59.000000"), "838:59:59"},
      {Column(u"v", ColumnType::kTime), Variant::StringFromUtf8("-12:00:00.500"), "-12:00:00.5"},
      {Column(u"v", ColumnType::kVarChar), Variant::StringFromUtf8("1.500"), "1.500"},
      {Column(u"v", ColumnType::kVarBinary), Bytes({0x00, 0x01, 0xab, 0x00}), "0001ab00"},
      {Column(u"v", ColumnType::kVarBinary), Bytes({}), ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PersistedValueText(c.column, c.value.value()), c.expected)
        << (c.expected ? *c.expected : "null");
  }
}

TEST(PersistedXmlTest, EscapesMarkupAndCharactersXmlDoesNotAllow) {
  const struct {
    // A std::string and not a char pointer, because one case is a single NUL, which is built with
    // its length; a plain literal would end there. The blank after \x1f in the first case ends the
    // escape, since "b" is a hexadecimal digit too.
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a&<>'\"\t\r\n\x01\x1f b\xc3\xab",
       "a&amp;&lt;&gt;&apos;&quot;&#x9;&#xD;&#xA;&#x01;&#x1F; b\xc3\xab"},
      {std::string("\0", 1), "&#x00;"},
      // U+FFFE and U+FFFF become references; their neighbours U+FFFD, U+FFEF and U+EFBF stay.
      {"\xEF\xBF\xBEx\xEF\xBF\xBF", "&#xFFFE;x&#xFFFF;"},
      {"\xEF\xBF\xBD\xEF\xBF\xAF\xEE\xBE\xBF", "\xEF\xBF\xBD\xEF\xBF\xAF\xEE\xBE\xBF"},
      {"a\xEF\xBF", "a\xEF\xBF"},  // cut short: kept as it is
  };
  for (const auto& c : cases) {
    // Starting with a bare "<" shows that the function appends and leaves alone what the string
    // already holds: it must come out unescaped.
    std::string out = "<";
    AppendPersistedEscaped(c.text, &out);
    EXPECT_EQ(out, "<" + c.escaped) << c.escaped;
  }
}

TEST(PersistedXmlTest, WritesSchemaAndRows) {
  // The only column that is not nullable: its schema entry has no rs:nullable, and its datatype
  // ends in rs:maybenull='false'.
  ColumnInfo id = Column(u"id", ColumnType::kInteger, 10, 0, false);
  ColumnInfo when = Column(u"Order Date", ColumnType::kTimestamp, 19, 0);
  ColumnInfo note = Column(u"note", ColumnType::kWVarChar, 20);
  // Base table and column are set for this field only, so the expected schema has rs:basetable and
  // rs:basecolumn there and nowhere else.
  note.base_table = u"orders";
  note.base_column = u"note";
  PersistedXmlWriter writer({id, when, note});
  std::string text = writer.Head();
  writer.AppendRow(
      {Variant::I4(1), Date(2000, 3, 24, 9, 5, 7, 0), Variant::StringFromUtf8("it's <new>")},
      &text);
  writer.AppendRow({Variant::I4(2), Variant::Null(), Variant::Null()}, &text);
  // A record of nulls still gives a row, written "<z:row />" with a blank, unlike "<z:row
  // id='2'/>". The id is null here although its column is not nullable; the writer does not check
  // that.
  writer.AppendRow({Variant::Null(), Variant::Null(), Variant::Null()}, &text);
  text += PersistedXmlWriter::Tail();
  // Compares the whole document, so a change to attribute order, tabs or line ends fails here,
  // even one that XML readers would ignore.
  EXPECT_EQ(text,
            "<xml xmlns:s='uuid:BDC6E3F0-6DA3-11d1-A2A3-00AA00C14882'\n"
            "\txmlns:dt='uuid:C2F41010-65B3-11d1-A29F-00AA00C14882'\n"
            "\txmlns:rs='urn:schemas-microsoft-com:rowset'\n"
            "\txmlns:z='#RowsetSchema'>\n"
            "<s:Schema id='RowsetSchema'>\n"
            "\t<s:ElementType name='row' content='eltOnly'>\n"
            "\t\t<s:AttributeType name='id' rs:number='1' rs:writeunknown='true'>\n"
            "\t\t\t<s:datatype dt:type='int' dt:maxLength='4' rs:precision='10' "
            "rs:fixedlength='true' rs:maybenull='false'/>\n"
            "\t\t</s:AttributeType>\n"
            "\t\t<s:AttributeType name='c1' rs:name='Order Date' rs:number='2' "
            "rs:nullable='true' rs:writeunknown='true'>\n"
            "\t\t\t<s:datatype dt:type='dateTime' rs:dbtype='timestamp' dt:maxLength='16' "
            "rs:scale='0' rs:precision='19' rs:fixedlength='true'/>\n"
            "\t\t</s:AttributeType>\n"
            "\t\t<s:AttributeType name='note' rs:number='3' rs:nullable='true' "
            "rs:writeunknown='true' rs:basetable='orders' rs:basecolumn='note'>\n"
            "\t\t\t<s:datatype dt:type='string' dt:maxLength='20'/>\n"
            "\t\t</s:AttributeType>\n"
            "\t\t<s:extends type='rs:rowbase'/>\n"
            "\t</s:ElementType>\n"
            "</s:Schema>\n"
            "<rs:data>\n"
            "\t<z:row id='1' c1='2000-03-24T09:05:07' note='it&apos;s &lt;new&gt;'/>\n"
            "\t<z:row id='2'/>\n"
            "\t<z:row />\n"
            "</rs:data>\n"
            "</xml>\n");
}

// Signedness is not among the arguments that Column passes on, so it is set afterwards.
ColumnInfo Unsigned(ColumnType type) {
  ColumnInfo column = Column(u"v", type);
  column.is_unsigned = true;
  return column;
}

// Rows handed to the row sink, strings as Text or as their VARIANTs, are those AppendRow
// writes: every escaping rule, timestamps and times carried as text, nulls and typed values.
TEST(PersistedXmlTest, RowsHandedAsTextsAreTheRowsOfTheirVariants) {
  const PersistedXmlWriter writer({Column(u"id", ColumnType::kInteger),
                                   Column(u"t", ColumnType::kVarChar),
                                   Column(u"ts", ColumnType::kTimestamp)});
  // The first text goes to the VarChar column, the second to the timestamp column. "not a date"
  // and the empty string cover timestamps that have no date form. The length 10 counts the NUL
  // inside the string.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"plain", "2024-01-02 03:04:05.120000"},
      {"", "0001-01-01 00:00:00.000000"},
      {"a&<>'\"\t\r\n\x01 b", "not a date"},
      {std::string("nul\0inside", 10), "2024-01-02 03:04:05.100+01"},
      {"Zo\xC3\xAB", ""}};
  std::string expected;
  for (const auto& [text, timestamp] : texts) {
    writer.AppendRow(
        {Variant::I4(1), Variant::StringFromUtf8(text), Variant::StringFromUtf8(timestamp)},
        &expected);
    // A row of nulls after each row of values shows that nothing of the previous record carries
    // over.
    writer.AppendRow({Variant::Null(), Variant::Null(), Variant::Null()}, &expected);
  }
  std::string handed;
  // One sink takes all ten records, so EndRecord has to bring it back to the first field with no
  // attribute written; otherwise later values would fall beyond the columns and be ignored.
  PersistedXmlWriter::RowSink rows = writer.Rows(&handed);
  for (const auto& [text, timestamp] : texts) {
    rows.Value(Variant::I4(1));
    rows.Text(text);
    rows.Text(timestamp);
    rows.EndRecord();
    for (int i = 0; i < 3; ++i) rows.Value(Variant::Null());
    rows.EndRecord();
  }
  EXPECT_EQ(handed, expected);
}

// Written straight from the text or through its VARIANT, a typed text gives the same row, in
// a column without a scale and in one of scale 4.
TEST(PersistedXmlTest, TypedTextsGiveTheRowsOfTheirVariants) {
  for (const testing::TypedTextSample& sample : testing::TypedTextSamples()) {
    // Declared before the sinks, which hold a reference to it and must not outlive it. The type
    // changes with the sample, so each one needs its own writer.
    const PersistedXmlWriter writer({Column(u"a", sample.type), Column(u"b", sample.type, 12, 4)});
    std::string direct;
    PersistedXmlWriter::RowSink direct_rows = writer.Rows(&direct);
    std::string through;
    PersistedXmlWriter::RowSink through_rows = writer.Rows(&through);
    // The same text is handed over twice, once for the column without a scale and once for that of
    // scale 4.
    for (int column = 0; column < 2; ++column) {
      direct_rows.TypedText(sample.type, sample.text);
      through_rows.Value(VariantFromText(sample.type, sample.text));
    }
    direct_rows.EndRecord();
    through_rows.EndRecord();
    ASSERT_EQ(direct, through) << "type " << static_cast<int>(sample.type) << ": " << sample.text;
  }
}

TEST(PersistedXmlTest, DatatypeByColumnType) {
  struct Case {
    ColumnInfo column;
    std::string datatype;
  };
  // Integer precision is the digit count of the largest value: 255 gives 3, 65535 gives 5,
  // 18446744073709551615 gives 20. A signed TinyInt is declared as i2, with the length and
  // precision of that wider type. Long types ignore their declared size (100 becomes 2147483647),
  // and a VarBinary of size 0 is treated as long too.
  const Case cases[] = {
      {Column(u"v", ColumnType::kBit), "dt:type='boolean' dt:maxLength='2' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kTinyInt),
       "dt:type='i2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kBigInt),
       "dt:type='i8' dt:maxLength='8' rs:precision='19' rs:fixedlength='true'"},
      {Unsigned(ColumnType::kTinyInt),
       "dt:type='ui1' dt:maxLength='1' rs:precision='3' rs:fixedlength='true'"},
      {Unsigned(ColumnType::kSmallInt),
       "dt:type='ui2' dt:maxLength='2' rs:precision='5' rs:fixedlength='true'"},
      {Unsigned(ColumnType::kInteger),
       "dt:type='ui4' dt:maxLength='4' rs:precision='10' rs:fixedlength='true'"},
      {Unsigned(ColumnType::kBigInt),
       "dt:type='ui8' dt:maxLength='8' rs:precision='20' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kReal),
       "dt:type='r4' dt:maxLength='4' rs:precision='7' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kDouble),
       "dt:type='float' dt:maxLength='8' rs:precision='15' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kNumeric, 20, 4),
       "dt:type='number' rs:dbtype='numeric' dt:maxLength='19' rs:scale='4' rs:precision='20' "
       "rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kDate), "dt:type='date' dt:maxLength='6' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kTime), "dt:type='time' dt:maxLength='6' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kGuid), "dt:type='uuid' dt:maxLength='16' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kBinary, 8),
       "dt:type='bin.hex' dt:maxLength='8' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kVarBinary, 0),
       "dt:type='bin.hex' dt:maxLength='2147483647' rs:long='true'"},
      {Column(u"v", ColumnType::kLongVarBinary, 100),
       "dt:type='bin.hex' dt:maxLength='2147483647' rs:long='true'"},
      {Column(u"v", ColumnType::kWChar, 3),
       "dt:type='string' dt:maxLength='3' rs:fixedlength='true'"},
      {Column(u"v", ColumnType::kWLongVarChar, 8190),
       "dt:type='string' dt:maxLength='2147483647' rs:long='true'"},
      {Column(u"v", ColumnType::kOther),
       "dt:type='string' dt:maxLength='2147483647' rs:long='true'"},
  };
  for (const Case& c : cases) {
    std::string head = PersistedXmlWriter({c.column}).Head();
    // The search text includes the element's start and its "/>", so an additional, missing or
    // reordered attribute fails the case, not just a wrong value.
    EXPECT_NE(head.find("<s:datatype " + c.datatype + "/>\n"), std::string::npos)
        << c.datatype << "\n"
        << head;
  }
}

}  // namespace
}  // namespace tessaly::sql
