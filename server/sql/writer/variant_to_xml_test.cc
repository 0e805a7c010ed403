/*
 * Checks the `result` element written from recordset values, both by VariantToXML from one array
 * and by StandardFormWriter from several arrays or value by value. The text of the one-array route
 * is spelled out in full for small inputs and then serves as the yardstick for the writer, whose
 * output must equal it however the records are split. A writer is fed with Append, or with values
 * followed by EndRecord, and then closed by Finish. Unreadable field names are tried on each route
 * and must leave one complete failure element behind whatever text stood before.
 */
#include "server/sql/writer/variant_to_xml.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "server/sql/document/result_document.h"
#include "testing/every_level_diagnostics.h"
#include "testing/memory_event_sink.h"

namespace tessaly::sql {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

using namespace tessaly::automation;

// rows[r][f] as the [field][record] array that GetRows gives.
Variant Rows(const std::vector<std::vector<Variant>>& rows, std::uint32_t field_count) {
  // The field count is passed in because it cannot be told from `rows` when there is no record.
  // The first bound is the field dimension and the second the record dimension, both starting at
  // 0.
  SAFEARRAYBOUND bounds[2] = {{field_count, 0}, {static_cast<std::uint32_t>(rows.size()), 0}};
  Variant v;
  v.get()->vt = VT_ARRAY | VT_VARIANT;
  v.get()->parray = SafeArrayCreate(VT_VARIANT, 2, bounds);
  EXPECT_NE(v.get()->parray, nullptr);
  for (std::int32_t r = 0; r < static_cast<std::int32_t>(rows.size()); ++r) {
    for (std::int32_t f = 0; f < static_cast<std::int32_t>(field_count); ++f) {
      // The index order follows the bounds, field first, although `rows` is indexed by record
      // first.
      const std::int32_t at[2] = {f, r};
      // SafeArrayPutElement stores a copy of the VARIANT, so this local copy still owns its own
      // value and frees it. The copy is also needed because `rows` is const and the call gets a
      // pointer to a VARIANT that may be changed.
      Variant value = rows[r][f];
      EXPECT_EQ(SafeArrayPutElement(v.get()->parray, at, value.get()), S_OK);
    }
  }
  return v;
}

FieldNameReader Names(std::vector<std::string> names) {
  // The list is captured by value, so the reader outlives the argument. at() throws for an index
  // without a name, which the writer would treat as an unreadable name.
  return [names](std::int32_t index) { return names.at(index); };
}

// Takes the array over and leaves the size bound at 0, so the body may grow freely.
std::string Write(Variant rows, const FieldNameReader& names, bool use_cdata = false) {
  RowsetHolder holder{std::move(rows), {}};
  VariantToXML(holder, names, use_cdata, diagnostics);
  return holder.body;
}

TEST(VariantToXmlTest, NamesStandInTheFirstRowOnly) {
  const auto s = Variant::StringFromUtf8;
  Variant rows = Rows(
      {{Variant::I4(1), s("Ann")}, {Variant::I4(2), Variant::Null()}, {Variant::I4(3), s("a<b")}},
      2);
  int reads = 0;
  FieldNameReader names = [&reads](std::int32_t index) {
    ++reads;
    return std::string(index == 0 ? "id" : "name");
  };
  EXPECT_EQ(Write(std::move(rows), names),
            "<result state=\"success\">\r\n"
            "<row>\r\n<column name=\"id\">1</column>\r\n<column name=\"name\">Ann</column>\r\n"
            "</row>\r\n"
            "<row>\r\n<column>2</column>\r\n<column></column>\r\n</row>\r\n"
            "<row>\r\n<column>3</column>\r\n<column>a&lt;b</column>\r\n</row>\r\n"
            "</result>\r\n");
  // Three records of two fields hold six values, yet each name is read just once.
  EXPECT_EQ(reads, 2);
}

// Quotes are escaped here, unlike in a column's value text, because the name stands within a
// quoted attribute. An empty name still gets its attribute.
TEST(VariantToXmlTest, FieldNamesAreEscapedAsAttributeText) {
  EXPECT_EQ(Write(Rows({{Variant::Null(), Variant::Null()}}, 2), Names({"", "x\"><row>&"})),
            "<result state=\"success\">\r\n<row>\r\n<column name=\"\"></column>\r\n"
            "<column name=\"x&quot;&gt;&lt;row&gt;&amp;\"></column>\r\n</row>\r\n</result>\r\n");
}

TEST(VariantToXmlTest, CdataSettingReachesStringValues) {
  EXPECT_EQ(Write(Rows({{Variant::StringFromUtf8("a<b")}}, 1), Names({"t"}), true),
            "<result state=\"success\">\r\n<row>\r\n<column name=\"t\"><![CDATA[a<b]]></column>"
            "\r\n</row>\r\n</result>\r\n");
}

TEST(VariantToXmlTest, ShapesWithoutValues) {
  struct Case {
    std::string label;
    Variant rows;
    std::string body;
  };
  // The type code is the right one, so only the number of dimensions tells this array from a
  // GetRows result.
  Variant one_dimension;
  one_dimension.get()->vt = VT_ARRAY | VT_VARIANT;
  one_dimension.get()->parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
  Variant no_array;
  no_array.get()->vt = VT_ARRAY | VT_VARIANT;
  no_array.get()->parray = nullptr;
  // No record gives the empty success body even when fields exist, whereas records without fields
  // still give one empty row each: two records, two rows.
  Case cases[] = {
      {"not an array", Variant::I4(5), std::string(kEmptySuccessBody)},
      {"empty", Variant(), std::string(kEmptySuccessBody)},
      {"null array", std::move(no_array), std::string(kEmptySuccessBody)},
      {"one dimension", std::move(one_dimension), std::string(kEmptySuccessBody)},
      {"fields but no record", Rows({}, 3), std::string(kEmptySuccessBody)},
      {"records but no field", Rows({{}, {}}, 0),
       "<result state=\"success\">\r\n<row>\r\n</row>\r\n<row>\r\n</row>\r\n</result>\r\n"},
  };
  for (Case& c : cases) {
    // The array moves into the holder and stays there after the call, which is what lets its lock
    // count be examined below.
    RowsetHolder holder{std::move(c.rows), {}};
    VariantToXML(holder, Names({"a", "b", "c"}), false, diagnostics);
    EXPECT_EQ(holder.body, c.body) << c.label;
    // An array left locked could not be freed.
    const VARIANT& rows = holder.rows.value();
    // `parray` is meaningful only when the type code has the array bit, and it may be null even
    // then, so both are checked before it is followed.
    if ((rows.vt & VT_ARRAY) != 0 && rows.parray != nullptr) {
      EXPECT_EQ(rows.parray->cLocks, 0u) << c.label;
    }
  }
}

TEST(VariantToXmlTest, UnreadableFieldNameGivesAWellFormedFailure) {
  auto sink = std::make_shared<platform::MemoryEventSink>();
  // Reports go to this sink for the length of the test, so that the failure report can be counted
  // and read.
  platform::ScopedDefaultEventSink installed(sink);
  // The first name succeeds and the second throws, so the failure comes when part of the first
  // record can already have been written.
  FieldNameReader failing_second = [](std::int32_t index) -> std::string {
    if (index == 1) throw std::runtime_error("name");
    return "a";
  };
  // The failure element replaces what was written of the rows, not what stood before them.
  RowsetHolder holder{Rows({{Variant::I4(1), Variant::I4(2)}}, 2), "<?xml version=\"1.0\"?>\r\n"};
  VariantToXML(holder, failing_second, false, diagnostics);
  EXPECT_EQ(holder.body, "<?xml version=\"1.0\"?>\r\n" + std::string(kUnknownErrorBody));
  // Fatal on purpose: the next line reads the first event, which must exist.
  ASSERT_EQ(sink->Events().size(), 1u);
  EXPECT_EQ(sink->Events()[0].text, kVariantToXmlFailureReport);
}

TEST(StandardFormWriterTest, RecordsInSeveralArraysGiveTheTextOfOneArray) {
  const auto s = Variant::StringFromUtf8;
  const std::vector<std::vector<Variant>> records = {
      {Variant::I4(1), s("Ann")}, {Variant::I4(2), Variant::Null()}, {Variant::I4(3), s("a<b")},
      {Variant::I4(4), s("Dee")}, {Variant::I4(5), s("Eve")},
  };
  // The one-array text is the yardstick for all the splits below.
  const std::string whole = Write(Rows(records, 2), Names({"id", "name"}));
  // Each split lists the records of each array; an empty split also hands over arrays
  // without records, which add nothing.
  const std::vector<std::vector<std::size_t>> splits = {
      {5}, {1, 4}, {0, 2, 0, 3}, {1, 1, 1, 1, 1}, {4, 1}};
  for (const auto& split : splits) {
    PiecedText body("prolog");
    int name_reads = 0;
    StandardFormWriter writer(
        body,
        [&](std::int32_t index) {
          ++name_reads;
          return std::string(index == 0 ? "id" : "name");
        },
        false, diagnostics);
    std::size_t next = 0;
    for (std::size_t count : split) {
      // Cuts the next `count` records out of the list. For the split 0, 2, 0, 3 the arrays start
      // at records 0, 0, 2 and 2, and `next` ends at 5.
      const std::vector<std::vector<Variant>> part(records.begin() + next,
                                                   records.begin() + next + count);
      next += count;
      EXPECT_EQ(writer.Append(Rows(part, 2)), static_cast<std::int64_t>(count));
    }
    // Zero rather than nullopt: a value that is no array counts as holding no record, and the
    // writer can still be finished normally.
    EXPECT_EQ(writer.Append(Variant::I4(0)), 0) << "not an array: no record";
    writer.Finish();
    EXPECT_EQ(body.Join(), "prolog" + whole) << "split of " << split.size();
    // The count covers the whole writer, not one array: later arrays must not read the names
    // again, and empty arrays ahead of the first record must not use up its turn to carry them.
    EXPECT_EQ(name_reads, 2) << "split of " << split.size();
  }
}

TEST(StandardFormWriterTest, RowsOfManyPiecesComeInOrder) {
  // Records of a third of a piece each, in arrays of two: the rows fill several pieces.
  PiecedText body("prolog");
  StandardFormWriter writer(body, Names({"v"}), false, diagnostics);
  std::string expected = "prolog" + std::string(kSuccessOpen);
  // Five rounds with two letters each give ten records, "a" to "j". At a third of a piece each,
  // their values alone exceed three pieces, and distinct letters make a swapped or lost record
  // show.
  for (char letter = 'a'; letter < 'k'; letter += 2) {
    const std::string first(PiecedText::kPieceBytes / 3, letter);
    const std::string second(PiecedText::kPieceBytes / 3, letter + 1);
    EXPECT_EQ(writer.Append(
                  Rows({{Variant::StringFromUtf8(first)}, {Variant::StringFromUtf8(second)}}, 1)),
              2);
    // Only the very first record carries the name; the first record of each later array does not.
    expected += letter == 'a' ? "<row>\r\n<column name=\"v\">" : "<row>\r\n<column>";
    expected +=
        first + "</column>\r\n</row>\r\n<row>\r\n<column>" + second + "</column>\r\n</row>\r\n";
  }
  writer.Finish();
  // Checked before TakePieces takes the pieces out of the body. `expected` does not hold the
  // closing tag yet, hence the added length.
  EXPECT_EQ(body.size(), expected.size() + kResultClose.size());
  const std::vector<std::string> pieces = body.TakePieces();
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  // Compared within EXPECT_TRUE so that a mismatch does not print both long texts.
  EXPECT_TRUE(joined == expected + std::string(kResultClose));
}

TEST(StandardFormWriterTest, UnreadableFieldNameEndsTheWriting) {
  // Receives the failure report, which is expected here and is not examined.
  platform::ScopedDefaultEventSink quiet(std::make_shared<platform::MemoryEventSink>());
  PiecedText body("prolog");
  StandardFormWriter writer(
      body, [](std::int32_t) -> std::string { throw std::runtime_error("name"); }, false,
      diagnostics);
  EXPECT_EQ(writer.Append(Rows({}, 1)), 0) << "no record: no name is read";
  // The first record needs a name, so the failure shows as nullopt here, and again on the next
  // call although nothing new is tried.
  EXPECT_EQ(writer.Append(Rows({{Variant::I4(1)}}, 1)), std::nullopt);
  EXPECT_EQ(writer.Append(Rows({{Variant::I4(2)}}, 1)), std::nullopt);
  // Must not add the closing tag, since the failure element is already complete.
  writer.Finish();
  EXPECT_EQ(body.Join(), "prolog" + std::string(kUnknownErrorBody));
}

// A record handed to the writer as a sink, each string as Text or as the VARIANT of its
// text, gives the text of the same records in one array: names in the first record only,
// nulls and typed values alike, every escaping rule, with and without CDATA.
TEST(StandardFormWriterTest, ValuesHandedAsTextsGiveTheTextOfTheirVariants) {
  // The closer appears alone, repeated and cut short to "]]", which must not be taken for one. The
  // NUL needs the explicit length 10, the last sign of the "Zo" text takes two UTF-16 units as a
  // BSTR, and 3000 ampersands grow to 15000 bytes when escaped.
  const std::vector<std::string> texts = {"plain",
                                          "",
                                          "a<b>&c",
                                          "]]>",
                                          "x]]>y]]>",
                                          "]]",
                                          "\"quoted\" 'single'",
                                          std::string("nul\0inside", 10),
                                          "\t\r\n",
                                          "Zo\xC3\xAB \xF0\x9F\x98\x80",
                                          std::string(3000, '&')};
  std::vector<std::vector<Variant>> records;
  for (const std::string& text : texts) {
    // The number before the text and the null after it make a column that is skipped or left open
    // show up in its neighbours.
    records.push_back({Variant::I4(7), Variant::StringFromUtf8(text), Variant::Null()});
  }
  for (bool use_cdata : {false, true}) {
    const std::string expected = Write(Rows(records, 3), Names({"id", "t", "n"}), use_cdata);
    // The two rounds differ only in how the string arrives, as UTF-8 text or as a VARIANT, and
    // both must match the array route.
    for (bool as_text : {false, true}) {
      PiecedText body;
      StandardFormWriter writer(body, Names({"id", "t", "n"}), use_cdata, diagnostics);
      for (const std::string& text : texts) {
        writer.Value(Variant::I4(7));
        if (as_text) {
          writer.Text(text);
        } else {
          writer.Value(Variant::StringFromUtf8(text));
        }
        writer.Value(Variant::Null());
        // Closes the row; without this call the next value would count as a fourth field of the
        // same record.
        writer.EndRecord();
      }
      writer.Finish();
      EXPECT_EQ(body.Join(), expected) << "cdata " << use_cdata << ", as text " << as_text;
    }
  }
}

// A field name that cannot be read while the first record arrives value by value fails the
// element, and the writer takes nothing more.
TEST(StandardFormWriterTest, UnreadableNameWhileValuesArriveFailsTheElement) {
  platform::ScopedDefaultEventSink quiet{std::make_shared<platform::MemoryEventSink>()};
  PiecedText body;
  StandardFormWriter writer(
      body,
      [](std::int32_t index) -> std::string {
        if (index == 1) throw std::runtime_error("no name");
        return "id";
      },
      false, diagnostics);
  // Field 0 has a readable name and field 1 has not, so the state is looked at only after the
  // second value has arrived.
  writer.Value(Variant::I4(1));
  writer.Text("lost");
  EXPECT_TRUE(writer.failed());
  // After the failure a value, the end of the record and the finish are all accepted without
  // effect, so a caller need not stop at once.
  writer.Text("ignored");
  writer.EndRecord();
  writer.Finish();
  // The body was empty at the start, so the failure element is all that remains and nothing of the
  // first column is left.
  EXPECT_EQ(body.Join(), kUnknownErrorBody);
}

}  // namespace
}  // namespace tessaly::sql
