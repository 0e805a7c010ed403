// The converted form written straight from the records against the form made from the
// persisted text (saved, read back, parsed and transformed): byte for byte, over a table of
// awkward names and values, and on the paths that are not rows.

#include "server/sql/persist/converted_form.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "server/sql/document/result_document.h"
#include "server/sql/persist/msdtd_to_our_dtd.h"
#include "server/sql/persist/persist_recordset_xml.h"
#include "testing/every_level_diagnostics.h"
#include "testing/fake_database.h"
#include "testing/memory_event_sink.h"

namespace tessaly::sql {
namespace {

using platform::OpenRecordset;

using automation::Variant;
using platform::ColumnInfo;
using platform::ColumnType;
using platform::FakeDatabase;
using platform::FakeScript;

// Compares whole log entries, so `call` must be spelled just as the fake logs it. BothWays relies
// on this to tell which path ran.
bool Called(const FakeDatabase& db, const std::string& call) {
  const std::vector<std::string>& calls = db.log().calls;
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// What a conversion gives: the document, or "ResultTooLarge".
std::string Outcome(FakeDatabase& db, const server::Diagnostics& diagnostics,
                    std::size_t max_bytes) {
  // Only ResultTooLarge becomes text that can be compared. Any other exception, such as a
  // DatabaseError, leaves through here and fails the test.
  try {
    return ConvertedForm(OpenRecordset(db), diagnostics, max_bytes).Join();
  } catch (const ResultTooLarge&) {
    return "ResultTooLarge";
  }
}

// Both ways for `script`: {straight from the records, from the persisted text}.
std::pair<std::string, std::string> BothWays(
    FakeScript script, std::size_t max_bytes = 0,
    const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics()) {
  // Each way gets a database of its own, so the Save found in one log cannot come from the other
  // run.
  FakeDatabase direct(script);
  std::string straight = Outcome(direct, diagnostics, max_bytes);
  EXPECT_FALSE(Called(direct, "Recordset.Save")) << "the records are written straight";
  // Without described columns ConvertedForm falls back to saving and parsing, which makes the
  // reference side. `script` is a copy, so the caller's stays as it was.
  script.describes_columns = false;
  FakeDatabase saved(script);
  std::string parsed = Outcome(saved, diagnostics, max_bytes);
  EXPECT_TRUE(Called(saved, "Recordset.Save"));
  return {straight, parsed};
}

std::vector<Variant> Texts(const std::vector<std::string>& texts) {
  std::vector<Variant> values;
  for (const std::string& text : texts) values.push_back(Variant::StringFromUtf8(text));
  return values;
}

// Starts at 1 and leaves `end` out: 0x20 gives the 31 control characters 0x01 to 0x1F, tab, line
// feed and carriage return among them. NUL has a row of its own in the test.
std::string AllBytesBelow(int end) {
  std::string text;
  for (int c = 1; c < end; ++c) text += static_cast<char>(c);
  return text;
}

class ConvertedFormTest : public ::testing::Test {
 protected:
  platform::ScopedDefaultEventSink quiet_{std::make_shared<platform::MemoryEventSink>()};
};

TEST_F(ConvertedFormTest, StraightFromTheRecordsIsByteForByteTheFormOfThePersistedText) {
  struct Case {
    const char* what;
    std::vector<ColumnInfo> columns;
    std::vector<std::vector<Variant>> rows;
  };
  const auto text_columns = [](std::vector<std::u16string> names) {
    std::vector<ColumnInfo> columns;
    for (auto& name : names) columns.emplace_back(std::move(name), ColumnType::kVarChar, 40);
    return columns;
  };
  std::vector<Case> cases;
  cases.push_back({"names in order", text_columns({u"a", u"b", u"c"}), {Texts({"1", "2", "3"})}});
  // In bytes 'A' < '_' < 'm' < 'z', so the fields do not come in column order and values must be
  // gathered until the record ends. The second row tells an empty string, which keeps its column,
  // from a null, which loses it; the third has no columns at all.
  cases.push_back({"names out of order, nulls between",
                   text_columns({u"zeta", u"Alpha", u"mid", u"_x"}),
                   {Texts({"z", "A", "m", "u"}),
                    {Variant::Null(), Variant::StringFromUtf8("A2"), Variant::Null(),
                     Variant::StringFromUtf8("")},
                    {Variant::Null(), Variant::Null(), Variant::Null(), Variant::Null()}}});
  // A space, an empty name, a lone surrogate and U+FFFE cannot stand in an XML name, and "x" and
  // "X" differ only in case. Every value is different, so one written under another field's name
  // would show.
  cases.push_back(
      {"names that take substitutes",
       text_columns({u"Order Date", u"x", u"X", u"c1", u"xmlns", u"", u"Zo\u00EB", u"\xD800",
                     u"\uFFFE", u"c2", u"a:b"}),
       {Texts({"od", "x", "X", "c1", "ns", "empty", "zoe", "sur", "fffe", "c2", "ab"})}});
  // NUL is built with a length because a plain literal would end before it. The last row is not
  // valid UTF-8, and "&amp;" in a value is ordinary text whose ampersand needs escaping again.
  cases.push_back(
      {"values that take escapes",
       text_columns({u"v"}),
       {Texts({"x & <y> 'q' \"z\""}), Texts({AllBytesBelow(0x20)}), Texts({std::string(1, '\0')}),
        Texts({"\x7F]]><!-- &amp; &#x41;"}), Texts({"\xEF\xBF\xBE\xEF\xBF\xBF"}), Texts({"   "}),
        Texts({"Zo\xC3\xAB \xF0\x9F\x98\x80"}), Texts({"\xFF\xC3"})}});
  // Takes the limits of the integer types and a fraction with no exact binary form. Dates count
  // days from 30 December 1899: 36609.37855324074 is 24 March 2000, 09:05:07, and 0.5 is noon on
  // day zero.
  cases.push_back(
      {"typed values",
       {{u"i2", ColumnType::kSmallInt},
        {u"i4", ColumnType::kInteger},
        {u"r8", ColumnType::kDouble},
        {u"b", ColumnType::kBit},
        {u"d", ColumnType::kTimestamp, 23, 3},
        {u"t", ColumnType::kInteger}},
       {{Variant::I2(-32768), Variant::I4(2147483647), Variant::R8(0.1), Variant::Bool(true),
         Variant::Date(36609.37855324074), Variant::StringFromUtf8("text in an integer column")},
        {Variant::I2(0), Variant::I4(-1), Variant::R8(1e20), Variant::Bool(false),
         Variant::Date(0.5), Variant::Null()}}});
  std::vector<Variant> wide;
  std::vector<ColumnInfo> wide_columns;
  // For 40 the name is "fxxxxx0" (40 % 7 = 5, 40 % 10 = 0), for 39 "fxxxx9", which sorts before
  // it. Remainders by 7 and 10 repeat together only after 70, so the forty names share beginnings
  // but are all different.
  for (int i = 40; i > 0; --i) {
    std::u16string name = u"f";
    name.append(static_cast<std::size_t>(i % 7), u'x');
    name.push_back(static_cast<char16_t>(u'0' + i % 10));
    wide_columns.emplace_back(std::move(name), ColumnType::kInteger);
    wide.push_back(i % 3 == 0 ? Variant::Null() : Variant::I4(i));
  }
  // The same row twice shows whether anything gathered for the first record leaks into the second.
  cases.push_back({"forty fields, some names alike", wide_columns, {wide, wide}});

  for (const Case& c : cases) {
    FakeScript script;
    script.columns = c.columns;
    script.rows = c.rows;
    const auto [straight, parsed] = BothWays(script);
    EXPECT_EQ(straight, parsed) << c.what;
    // Equality alone would also hold if both ways failed alike; the opening shows that a success
    // document was written.
    EXPECT_TRUE(straight.starts_with(std::string(kConvertedProlog) + std::string(kSuccessOpen)))
        << c.what;
  }
}

TEST_F(ConvertedFormTest, PathsThatAreNotRowsGiveWhatThePersistedTextGives) {
  FakeScript script;
  script.columns = {{u"v", ColumnType::kVarChar, 40}};
  script.rows = {Texts({"first"}), Texts({"second"})};
  // Measured without a bound, since `max_bytes` defaults to 0. The bound is inclusive: a document
  // of exactly `size` bytes passes, and `size - 1` refuses it.
  const std::size_t size = BothWays(script).first.size();
  // A bound below the document refuses it both ways, one of its size admits it.
  for (const std::size_t max_bytes : {size - 1, size}) {
    const auto [straight, parsed] = BothWays(script, max_bytes);
    EXPECT_EQ(straight, parsed) << max_bytes;
    EXPECT_EQ(straight == "ResultTooLarge", max_bytes < size) << straight;
  }

  // A failed read gives what a failed save gives, with the same report.
  auto sink = std::make_shared<platform::MemoryEventSink>();
  const std::atomic<std::int32_t> every_level{0};
  // Has its own sink, so that the events counted below come from these two runs alone.
  const server::Diagnostics recorded(every_level, sink);
  FakeScript failing = script;
  // One script serves both ways: the straight one fails while reading records, the other in Save.
  // There PersistRecordsetXml returns the error's message as text, which has no top element, so
  // MSDTDToOurDTD reports a parse failure.
  failing.failures[platform::FakeOperation::kReadRecords] = {automation::E_FAIL, {}};
  failing.failures[platform::FakeOperation::kSave] = {automation::E_FAIL, {}};
  const auto [straight, parsed] = BothWays(failing, 0, recorded);
  EXPECT_EQ(straight, kConversionFailureDocument);
  EXPECT_EQ(parsed, kConversionFailureDocument);
  const std::vector<platform::RecordedEvent> events = sink->Events();
  // Stops the test here on a wrong count, because the lines below index both events. Two means one
  // report from each way.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], events[1]);
  EXPECT_EQ(events[0].text, kConversionParseFailureReport);

  // A limit of the result passes to the caller.
  FakeScript limited = script;
  // With `max_bytes` 0 the limit can only come from the database, as a DatabaseError with this
  // code and not as ResultTooLarge. Turning it into the failure document, as E_FAIL is above,
  // would hide it from the caller.
  limited.failures[platform::FakeOperation::kReadRecords] = {platform::kErrorResultTooLarge, {}};
  FakeDatabase db(limited);
  try {
    ConvertedForm(OpenRecordset(db), server::EveryLevelDiagnostics(), 0);
    ADD_FAILURE() << "the limit must pass to the caller";
  } catch (const platform::DatabaseError& error) {
    EXPECT_EQ(error.code(), platform::kErrorResultTooLarge);
  }
}

}  // namespace
}  // namespace tessaly::sql
