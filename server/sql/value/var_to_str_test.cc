/*
 * Pins down the text that one VARIANT gets in the result document, with the CDATA setting off and
 * on. A table pairs values with their expected text, and one test renders the whole table both
 * ways; small builders fill in the type code and the matching union member for values that need
 * it. The other tests check that text is appended behind what the string already holds while the
 * value stays intact, and that typed text written directly gives the same bytes as the route
 * through VariantFromText.
 */
#include "server/sql/value/var_to_str.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "platform/automation/decimal_text.h"
#include "platform/automation/ole_date.h"
#include "platform/database/typed_text.h"
#include "testing/every_level_diagnostics.h"
#include "testing/memory_event_sink.h"
#include "tests/support/typed_text_samples.h"

namespace tessaly::sql {
namespace {

const server::Diagnostics& diagnostics = server::EveryLevelDiagnostics();

using namespace tessaly::automation;

// The type code is set before `fill` runs, so `fill` has only the matching union member to write.
// This reaches states the factories used here do not give, such as a VT_BSTR with a null pointer
// or a VT_BOOL of 1.
Variant Typed(VARTYPE vt, void (*fill)(VARIANT&)) {
  Variant v;
  v.get()->vt = vt;
  fill(*v.get());
  return v;
}

Variant R4(float value) {
  Variant v;
  v.get()->vt = VT_R4;
  v.get()->fltVal = value;
  return v;
}

// Takes the raw integer of a CY, which counts ten-thousandths: 125000 stands for 12.5. No
// floating-point step takes part, so the lowest 64-bit amount can be given exactly.
Variant Currency(std::int64_t amount_times_10000) {
  Variant v;
  v.get()->vt = VT_CY;
  v.get()->cyVal.int64 = amount_times_10000;
  return v;
}

// A date that cannot be made marks the test as failed but does not stop it, since EXPECT_TRUE is
// not fatal.
Variant DateOf(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  DATE date = 0;
  EXPECT_TRUE(OleDateFromParts(year, month, day, hour, minute, second, ms, &date));
  return Variant::Date(date);
}

// The scale is taken from the digits as written, so "12.00" and "12" are different inputs here.
Variant DecimalOf(std::string_view text) {
  DECIMAL d{};
  EXPECT_EQ(DecimalFromText(text, &d), S_OK) << text;
  return Variant::Decimal(d);
}

Variant Bytes(const std::vector<std::uint8_t>& bytes) {
  Variant v;
  v.get()->vt = VT_ARRAY | VT_UI1;
  v.get()->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<std::uint32_t>(bytes.size()));
  void* data = nullptr;
  EXPECT_EQ(SafeArrayAccessData(v.get()->parray, &data), S_OK);
  std::copy(bytes.begin(), bytes.end(), static_cast<std::uint8_t*>(data));
  // Ends the access begun above: an array that is still locked cannot be freed.
  SafeArrayUnaccessData(v.get()->parray);
  return v;
}

Variant String(std::u16string_view text) { return Variant::String(text); }

struct Case {
  std::string label;
  Variant value;
  std::string text;                 // UseCDATA off
  std::string cdata_text = "same";  // UseCDATA on, "same" when it does not differ
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](std::string label, Variant value, std::string text, std::string cdata = "same") {
    cases.push_back({std::move(label), std::move(value), std::move(text), std::move(cdata)});
  };
  add("I2 negative", Variant::I2(-5), "-5");
  add("I2 min", Variant::I2(-32768), "-32768");
  add("I4 zero", Variant::I4(0), "0");
  add("I4 min", Variant::I4(std::numeric_limits<std::int32_t>::min()), "-2147483648");
  // The same bits as the omitted-value marker: a real integer all the same.
  add("I4 marker bits", Variant::I4(-2147352572), "-2147352572");
  // C's "%e" promises only two exponent digits, so a plain printf may give "1.500000e+00". These
  // cases hold the exponent to three digits, for both signs.
  add("R4 1.5", R4(1.5f), "1.500000e+000");
  add("R4 zero", R4(0.0f), "0.000000e+000");
  add("R4 tiny negative", R4(-2.5e-30f), "-2.500000e-030");
  add("R4 large", R4(3.0e38f), "3.000000e+038");
  add("R8 negative", Variant::R8(-2.5), "-2.50000");
  add("R8 0.1", Variant::R8(0.1), "0.10000");
  add("R8 1e20", Variant::R8(1e20), "100000000000000000000.00000");
  // 0.000005 has no exact double; the stored value lies slightly above it, so this is no tie and
  // the fifth digit goes up to 1.
  add("R8 rounds half to even digits", Variant::R8(0.000005), "0.00001");
  add("R8 negative below one", Variant::R8(-0.25), "-0.25000");
  // The sign survives even when all printed digits are zero.
  add("R8 negative rounding to zero", Variant::R8(-1e-7), "-0.00000");
  add("R8 negative zero", Variant::R8(-0.0), "-0.00000");
  add("R8 infinity", Variant::R8(-INFINITY), "-inf");
  add("CY 12.5", Currency(125000), "12.5000");
  add("CY -12.5", Currency(-125000), "-12.5000");
  // Below one unit no zero stands before the point, while the fraction is still padded to four
  // digits: 500 ten-thousandths give ".0500".
  add("CY 0.5", Currency(5000), ".5000");
  add("CY -0.5", Currency(-5000), "-.5000");
  add("CY 0.05", Currency(500), ".0500");
  add("CY zero", Currency(0), ".0000");
  // The magnitude of this amount, 9223372036854775808, does not fit a signed 64-bit integer, so
  // negating the amount before formatting would overflow.
  add("CY min", Currency(std::numeric_limits<std::int64_t>::min()), "-922337203685477.5808");
  add("DATE", DateOf(2000, 3, 24, 9, 5, 7), "2000-3-24 9:5:7");
  add("DATE midnight", DateOf(2001, 1, 1, 0, 0, 0), "2001-1-1 0:0:0");
  add("DATE of the first year", DateOf(100, 1, 1, 0, 0, 0), "100-1-1 0:0:0");
  add("DATE of the last second", DateOf(9999, 12, 31, 23, 59, 59), "9999-12-31 23:59:59");
  add("DATE of two-digit fields", DateOf(1010, 10, 10, 10, 10, 10), "1010-10-10 10:10:10");
  // Whole seconds, rounded to the nearest; a half second rounds up, the date carried.
  add("DATE fraction rounded up into the next year", DateOf(2023, 12, 31, 23, 59, 59, 999),
      "2024-1-1 0:0:0");
  add("DATE fraction rounded up", DateOf(1899, 12, 30, 0, 0, 0, 750), "1899-12-30 0:0:1");
  add("DATE half second rounded up", DateOf(2000, 3, 24, 9, 5, 7, 500), "2000-3-24 9:5:8");
  add("DATE fraction rounded down", DateOf(2000, 3, 24, 9, 5, 7, 499), "2000-3-24 9:5:7");
  // Before day zero, 1899-12-30, a DATE has a negative day number whose fraction still counts
  // forward from midnight. This one is about -1.999994, and rounding up has to reach 0, not -2.
  add("DATE before the epoch rounded into the next day", DateOf(1899, 12, 29, 23, 59, 59, 500),
      "1899-12-30 0:0:0");
  // Rounding up would give the year 10000, which is out of range, so there is no text at all.
  add("DATE rounded past the last day", DateOf(9999, 12, 31, 23, 59, 59, 500), "");
  // Stored as -1.25: day -1 plus a quarter of a day. Plain arithmetic on the number would read it
  // as 18:00 on the day before.
  add("DATE before the epoch", DateOf(1899, 12, 29, 6, 0, 0), "1899-12-29 6:0:0");
  add("DATE out of range", Variant::Date(-1e9), "");
  add("DATE not a number", Variant::Date(NAN), "");
  add("BSTR markup", String(u"a<b&c>d \"q\" 'a'"), "a&lt;b&amp;c&gt;d \"q\" 'a'",
      "<![CDATA[a<b&c>d \"q\" 'a']]>");
  // Text that looks like an entity is plain data, so its ampersand is escaped again; within CDATA
  // it stays as it is.
  add("BSTR entity text", String(u"&lt;"), "&amp;lt;", "<![CDATA[&lt;]]>");
  // A raw closer would end the CDATA section early, so its ">" is written as an entity there too.
  add("BSTR CDATA closer", String(u"x]]>y"), "x]]&gt;y", "<![CDATA[x]]&gt;y]]>");
  add("BSTR non-ASCII", String(u"Zo\u00EB \u65E5\u672C\u8A9E \u20AC"),
      "Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC",
      "<![CDATA[Zo\xC3\xAB \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E \xE2\x82\xAC]]>");
  add("BSTR markup after non-ASCII", String(u"\u00EB<&]]>"), "\xC3\xAB&lt;&amp;]]&gt;",
      "<![CDATA[\xC3\xAB<&]]&gt;]]>");
  // The lengths are given because a literal without one would end at the NUL. 17 is 9 for the
  // CDATA opener, 5 for the text and 3 for the closer.
  add("BSTR with a NUL inside", String(std::u16string_view(u"ab\0cd", 5)), std::string("ab\0cd", 5),
      std::string("<![CDATA[ab\0cd]]>", 17));
  add("BSTR empty", String(u""), "", "<![CDATA[]]>");
  // A null BSTR counts as an empty string, so it still gets its CDATA pair, unlike VT_NULL.
  add("BSTR null", Typed(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), "", "<![CDATA[]]>");
  add("BOOL true", Variant::Bool(true), "TRUE");
  // 1 is not the usual VARIANT_TRUE, which is -1; a comparison with that constant would give
  // "FALSE" here.
  add("BOOL one", Typed(VT_BOOL, [](VARIANT& v) { v.boolVal = 1; }), "TRUE");
  add("BOOL false", Variant::Bool(false), "FALSE");
  add("DECIMAL small", DecimalOf("42"), "42");
  // This is 2^53 + 1, which a double would turn into 9007199254740992.
  add("DECIMAL beyond doubles", DecimalOf("9007199254740993"), "9007199254740993");
  add("DECIMAL bigint min", DecimalOf("-9223372036854775808"), "-9223372036854775808");
  add("DECIMAL scaled negative", DecimalOf("-1234567890123456.7891"), "-1234567890123456.7891");
  add("DECIMAL keeps its scale", DecimalOf("12.00"), "12.00");
  // Each byte keeps both digits, so leading and trailing zero bytes are not lost. The CDATA pair
  // appears with the setting off as well.
  add("bytes with zeros", Bytes({0x00, 0xFF, 0x10, 0x00}), "<![CDATA[00ff1000]]>");
  add("bytes empty", Bytes({}), "<![CDATA[]]>");
  add("bytes unreadable", Typed(VT_ARRAY | VT_UI1, [](VARIANT& v) { v.parray = nullptr; }),
      "BINARY DATA");
  add("NULL", Variant::Null(), "");
  add("EMPTY", Variant(), "");
  // These are the same 32 bits as -2147352572 in the VT_I4 case above; the type code alone decides
  // that there is no text here.
  add("omitted marker", Variant::Error(static_cast<HRESULT>(0x80020004)), "");
  add("UI1", Typed(VT_UI1, [](VARIANT& v) { v.bVal = 7; }), "");
  add("I8", Typed(VT_I8, [](VARIANT& v) { v.llVal = 7; }), "");
  return cases;
}

TEST(VarToStrTest, RendersEachTypeInItsFormat) {
  for (const Case& c : Cases()) {
    EXPECT_EQ(VarToStr(c.value.value(), false, diagnostics), c.text) << c.label;
    // "same" is a marker, not an expected text: it sends the check back to the text without CDATA.
    EXPECT_EQ(VarToStr(c.value.value(), true, diagnostics),
              c.cdata_text == "same" ? c.text : c.cdata_text)
        << c.label << " (CDATA)";
  }
}

TEST(VarToStrTest, AppendsBehindExistingTextAndLeavesTheValueAlone) {
  Variant value = String(u"a<b");
  std::string out = "<column>";
  AppendVarToStr(out, value.value(), false, diagnostics);
  EXPECT_EQ(out, "<column>a&lt;b");
  EXPECT_EQ(value.vt(), VT_BSTR);
  // Reading the string again after the call shows that it was neither freed nor escaped in place.
  EXPECT_EQ(Utf8FromBstr(value.value().bstrVal), "a<b");
}

// Written straight from the text or through its VARIANT, a typed text gives the same bytes.
TEST(VarToStrTest, TypedTextsGiveTheTextOfTheirVariants) {
  for (const testing::TypedTextSample& sample : testing::TypedTextSamples()) {
    // Both strings start with one byte, so a route that overwrote `out` instead of appending would
    // differ from one that appends.
    std::string direct = "<";
    AppendTypedTextToStr(direct, sample.type, sample.text, false, diagnostics);
    std::string through = "<";
    AppendVarToStr(through, platform::VariantFromText(sample.type, sample.text).value(), false,
                   diagnostics);
    ASSERT_EQ(direct, through) << "type " << static_cast<int>(sample.type) << ": " << sample.text;
  }
}

}  // namespace
}  // namespace tessaly::sql
