/*
 * Checks the three formatters against exact output, mostly from one shared table whose values
 * cover a null, an empty text, quotes, a line break and characters of several bytes. The JSON test
 * adds rows to its own copy of that table.
 */
#include "tools/rowlink/output_formats.h"

#include <gtest/gtest.h>

namespace tessaly::tools {
namespace {

ResultTable Customers() {
  ResultTable table;
  table.columns = {"id", "name", "note"};
  table.kinds = {ValueKind::kNumber, ValueKind::kText, ValueKind::kBoolean};
  table.rows = {{"1", "Zo\xC3\xAB", "True"},
                {"12", "\xE5\xB1\xB1\xE7\x94\xB0", std::nullopt},
                {"3", "a,\"b\"\r\nc", ""}};
  return table;
}

TEST(OutputFormatsTest, TableAlignsByDisplayWidth) {
  // The middle column is 8 wide, from the cell whose CR and LF become two blanks. The two East
  // Asian characters take 4 columns, so they get 4 blanks of padding.
  EXPECT_EQ(FormatTable(Customers()),
            " id |   name   | note\n"
            "----+----------+------\n"
            "  1 | Zo\xC3\xAB      | True\n"
            " 12 | \xE5\xB1\xB1\xE7\x94\xB0     |\n"
            "  3 | a,\"b\"  c |\n"
            "(3 rows)\n");
  ResultTable one;
  one.columns = {"n"};
  one.kinds = {ValueKind::kText};
  // A lone null leaves an empty line, as the trailing blanks are cut.
  one.rows = {{std::nullopt}};
  EXPECT_EQ(FormatTable(one), " n\n---\n\n(1 row)\n");
  EXPECT_EQ(FormatTable(ResultTable{}), "(0 rows)\n");
}

TEST(OutputFormatsTest, CsvFollowsRfc4180) {
  EXPECT_EQ(FormatCsv(Customers()),
            "id,name,note\r\n"
            "1,Zo\xC3\xAB,True\r\n"
            "12,\xE5\xB1\xB1\xE7\x94\xB0,\r\n"
            "3,\"a,\"\"b\"\"\r\nc\",\"\"\r\n");
  EXPECT_EQ(FormatCsv(ResultTable{}), "");
}

TEST(OutputFormatsTest, JsonObjectsOrArraysWithTypedValuesWhereKnown) {
  ResultTable table = Customers();
  // "maybe" here and "inf" below do not fit their column's kind and must come out as strings;
  // 1e+20 is valid JSON and stays a number.
  table.rows.push_back({"1e+20", "x", "maybe"});
  table.rows.push_back({"inf", "\x01", "False"});
  EXPECT_EQ(FormatJson(table, false),
            "[\n"
            "  {\"id\":1,\"name\":\"Zo\xC3\xAB\",\"note\":true},\n"
            "  {\"id\":12,\"name\":\"\xE5\xB1\xB1\xE7\x94\xB0\",\"note\":null},\n"
            "  {\"id\":3,\"name\":\"a,\\\"b\\\"\\r\\nc\",\"note\":\"\"},\n"
            "  {\"id\":1e+20,\"name\":\"x\",\"note\":\"maybe\"},\n"
            "  {\"id\":\"inf\",\"name\":\"\\u0001\",\"note\":false}\n"
            "]\n");
  table.rows.resize(1);
  EXPECT_EQ(FormatJson(table, true),
            "[\n  [\"id\",\"name\",\"note\"],\n  [1,\"Zo\xC3\xAB\",true]\n]\n");
  EXPECT_EQ(FormatJson(ResultTable{}, false), "[]\n");
  EXPECT_EQ(FormatJson(ResultTable{}, true), "[]\n");
}

}  // namespace
}  // namespace tessaly::tools
