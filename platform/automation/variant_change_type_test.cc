/*
 * Checks VariantChangeType from the outside, mainly through a table of conversions whose outcome,
 * value or failure code, is reduced to one string by Describe and compared with the expected one.
 * A second test covers what the table cannot show: sources read through a reference, a source that
 * is also the destination, and a destination that must survive a failure.
 */
#include "platform/automation/variant_change_type.h"

#include <gtest/gtest.h>

#include "platform/automation/decimal_text.h"

namespace tessaly::automation {
namespace {

// The converted value as text, or the failure code's number.
std::string Describe(HRESULT hr, const Variant& v) {
  // Failure is looked at first, so a failed case is reported by its code and the variant's content
  // is ignored. On success the type name leads the text, so a right value in a wrong type still
  // fails.
  if (Failed(hr)) return "hr " + std::to_string(static_cast<std::uint32_t>(hr));
  switch (v.vt()) {
    case VT_I2:
      return "I2 " + std::to_string(v.value().iVal);
    case VT_I4:
      return "I4 " + std::to_string(v.value().lVal);
    case VT_UI1:
      return "UI1 " + std::to_string(v.value().bVal);
    case VT_R8:
      // to_string prints six decimals, which is why the table expects 1500.000000 for "1.5e3".
      return "R8 " + std::to_string(v.value().dblVal);
    case VT_BOOL:
      // Prints the stored number, so true must appear as -1 and not as 1.
      return "BOOL " + std::to_string(v.value().boolVal);
    case VT_BSTR:
      return "BSTR " + Utf8FromBstr(v.value().bstrVal);
    default:
      return "vt " + std::to_string(v.vt());
  }
}

// Builds the same text as the failure branch of Describe, so the table can list failures beside
// values.
std::string Hr(HRESULT hr) { return "hr " + std::to_string(static_cast<std::uint32_t>(hr)); }

// Starts from text so that the scale is kept: "12.00" stays distinct from "12". A parse failure is
// reported, but the test goes on.
Variant DecimalOf(const char* text) {
  DECIMAL d{};
  EXPECT_EQ(DecimalFromText(text, &d), S_OK);
  return Variant::Decimal(d);
}

TEST(VariantChangeTypeTest, ConvertsWhatTheMembersTake) {
  const struct {
    const char* name;
    Variant from;
    VARTYPE to;
    std::string expected;
  } cases[] = {
      {"text to I2", Variant::StringFromUtf8(" 42 "), VT_I2, "I2 42"},
      {"negative text to I4", Variant::StringFromUtf8("-70000"), VT_I4, "I4 -70000"},
      {"text fraction rounds half to even", Variant::StringFromUtf8("2.5"), VT_I2, "I2 2"},
      {"text fraction rounds up", Variant::StringFromUtf8("3.5"), VT_I2, "I2 4"},
      {"I2 limit", Variant::StringFromUtf8("32767"), VT_I2, "I2 32767"},
      {"above I2", Variant::StringFromUtf8("32768"), VT_I2, Hr(DISP_E_OVERFLOW)},
      {"I4 to I2 overflow", Variant::I4(-32769), VT_I2, Hr(DISP_E_OVERFLOW)},
      {"negative to UI1", Variant::I4(-1), VT_UI1, Hr(DISP_E_OVERFLOW)},
      {"not a number", Variant::StringFromUtf8("12abc"), VT_I4, Hr(DISP_E_TYPEMISMATCH)},
      {"empty text", Variant::StringFromUtf8(""), VT_I4, Hr(DISP_E_TYPEMISMATCH)},
      {"non-ASCII digits", Variant::StringFromUtf8("\xD9\xA1"), VT_I4, Hr(DISP_E_TYPEMISMATCH)},
      {"null", Variant::Null(), VT_I4, Hr(DISP_E_TYPEMISMATCH)},
      {"null to text", Variant::Null(), VT_BSTR, Hr(DISP_E_TYPEMISMATCH)},
      {"empty to I4", Variant(), VT_I4, "I4 0"},
      {"empty to text", Variant(), VT_BSTR, "BSTR "},
      {"R8 rounds half to even", Variant::R8(-6.5), VT_I4, "I4 -6"},
      {"R8 too large", Variant::R8(1e300), VT_I4, Hr(DISP_E_OVERFLOW)},
      {"decimal to I4", DecimalOf("-123.5"), VT_I4, "I4 -124"},
      {"bool to I2", Variant::Bool(true), VT_I2, "I2 -1"},
      {"I4 to text", Variant::I4(-5), VT_BSTR, "BSTR -5"},
      {"R8 to text is exact", Variant::R8(0.1), VT_BSTR, "BSTR 0.1"},
      {"decimal to text", DecimalOf("12.00"), VT_BSTR, "BSTR 12.00"},
      {"bool to text", Variant::Bool(false), VT_BSTR, "BSTR False"},
      {"text to bool", Variant::StringFromUtf8("TRUE"), VT_BOOL, "BOOL -1"},
      {"number text to bool", Variant::StringFromUtf8("0"), VT_BOOL, "BOOL 0"},
      {"I2 to bool", Variant::I2(3), VT_BOOL, "BOOL -1"},
      {"text to R8", Variant::StringFromUtf8("1.5e3"), VT_R8, "R8 1500.000000"},
      {"text kept exactly", Variant::StringFromUtf8("Zoë"), VT_BSTR, "BSTR Zoë"},
  };
  for (const auto& c : cases) {
    // A fresh variant for each row, so no result can carry over from the row before.
    Variant out;
    const HRESULT hr = VariantChangeType(out.get(), &c.from.value(), 0, c.to);
    EXPECT_EQ(Describe(hr, out), c.expected) << c.name;
  }
}

TEST(VariantChangeTypeTest, ReadsThroughReferencesAndConvertsInPlace) {
  std::int16_t target = 12;
  VARIANT ref;
  VariantInit(&ref);
  // The variant holds only the address of target and owns nothing, so it is not cleared at the
  // end.
  ref.vt = VT_BYREF | VT_I2;
  ref.piVal = &target;
  Variant out;
  ASSERT_EQ(VariantChangeType(out.get(), &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(Utf8FromBstr(out.value().bstrVal), "12");

  Variant in_place = Variant::StringFromUtf8("77");
  // Source and destination are the same object: the string "77" has to be parsed before it is
  // freed to make room for the integer.
  ASSERT_EQ(VariantChangeType(in_place.get(), in_place.get(), 0, VT_I4), S_OK);
  EXPECT_EQ(in_place.vt(), VT_I4);
  EXPECT_EQ(in_place.value().lVal, 77);

  // A failed conversion leaves the destination as it was.
  Variant kept = Variant::I4(9);
  Variant text = Variant::StringFromUtf8("x");
  // The target type equals the type that kept already has, so the value checked next shows that
  // nothing was written.
  EXPECT_EQ(VariantChangeType(kept.get(), &text.value(), 0, VT_I4), DISP_E_TYPEMISMATCH);
  EXPECT_EQ(kept.value().lVal, 9);
}

}  // namespace
}  // namespace tessaly::automation
