/*
 * Checks the value types that the conversions rest on: the memory layout of VARIANT, who owns what
 * after a copy or a clear, and the safe array functions. Ownership is observed through a reference
 * counter and by comparing string pointers. The array tests follow elements from their indices to
 * their place in memory and back, and also check bounds, locking and refused shapes.
 */
#include "platform/automation/variant.h"

#include <gtest/gtest.h>

#include <cstddef>

#include "platform/automation/unknown.h"

namespace tessaly::automation {
namespace {

// Counts references so that tests see every AddRef matched by a Release.
class CountedObject : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  std::uint32_t AddRef() override { return ++references; }
  // Does not delete at zero, because the test keeps the object on the stack.
  std::uint32_t Release() override { return --references; }
  // Starts at 1 for the reference the test itself holds, so a balanced run ends at 1 again.
  std::uint32_t references = 1;
};

// The offsets are fixed because code elsewhere reads these structures by position: the type code
// first, the values from byte 8.
TEST(VariantTest, LayoutMatchesTheAutomationValue) {
  EXPECT_EQ(offsetof(VARIANT, vt), 0u);
  EXPECT_EQ(offsetof(VARIANT, lVal), 8u);
  EXPECT_EQ(offsetof(VARIANT, bstrVal), 8u);
  VARIANT v;
  VariantInit(&v);
  v.decVal = DECIMAL{0, 4, DECIMAL_NEG, 1, 2};
  // Has to come after the decimal is assigned, which writes these same bytes; the checks below
  // show that setting the type leaves scale and digits intact.
  v.vt = VT_DECIMAL;  // sits where DECIMAL keeps wReserved
  EXPECT_EQ(v.decVal.wReserved, VT_DECIMAL);
  EXPECT_EQ(v.decVal.scale, 4);
  EXPECT_EQ(v.decVal.Lo64, 2u);
}

TEST(VariantTest, CopyIsDeepAndClearFreesAndReleases) {
  CountedObject object;
  {
    Variant unknown;
    unknown.get()->vt = VT_UNKNOWN;
    unknown.get()->punkVal = &object;
    // Storing the raw pointer takes no reference, so the one that unknown will release is added by
    // hand. The count goes from 1 to 2 here and to 3 with the copy, and the end of the scope takes
    // both back.
    object.AddRef();
    Variant copy = unknown;
    EXPECT_EQ(object.references, 3u);
  }
  EXPECT_EQ(object.references, 1u);

  Variant text = Variant::StringFromUtf8("Zoë");
  Variant copy = text;
  // Different pointers prove that the string was duplicated, so clearing one variant cannot free
  // the text of the other.
  EXPECT_NE(copy.value().bstrVal, text.value().bstrVal);
  EXPECT_EQ(Utf8FromBstr(copy.value().bstrVal), "Zoë");
  ASSERT_EQ(VariantClear(text.get()), S_OK);
  EXPECT_EQ(text.vt(), VT_EMPTY);
  EXPECT_EQ(Utf8FromBstr(copy.value().bstrVal), "Zoë");
}

// A reference does not own its target: a copy points to the same integer, and clearing leaves that
// integer alone.
TEST(VariantTest, ByRefCopiesOnlyThePointer) {
  std::int32_t target = 5;
  VARIANT ref;
  VariantInit(&ref);
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  Variant copy(ref);
  EXPECT_EQ(copy.value().plVal, &target);
  EXPECT_EQ(VariantClear(&ref), S_OK);
  EXPECT_EQ(target, 5);
}

TEST(VariantTest, UnknownTypeCodesAreRefused) {
  // VT_VARIANT is refused here as the type of a plain value; it is valid only together with a
  // reference or array flag.
  for (const VARTYPE vt : {VARTYPE(15), VARTYPE(VT_VARIANT), VARTYPE(VT_ARRAY | VT_NULL),
                           VARTYPE(0x8000 | VT_I4), VARTYPE(99)}) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE) << vt;
    // Starts with a known value, to show that a refused copy leaves the destination's type as it
    // was.
    Variant dest = Variant::I4(1);
    EXPECT_EQ(VariantCopy(dest.get(), &v), DISP_E_BADVARTYPE) << vt;
    EXPECT_EQ(dest.vt(), VT_I4) << vt;
  }
}

// A [field][row] array as the database's row fetch hands it over: fields vary fastest.
TEST(SafeArrayTest, TwoDimensionalArrayKeepsTheFirstIndexFastest) {
  // Each bound is an element count followed by a lower bound.
  const SAFEARRAYBOUND bounds[2] = {{3, 0}, {2, 0}};  // 3 fields, 2 rows
  SAFEARRAY* psa = SafeArrayCreate(VT_VARIANT, 2, bounds);
  ASSERT_NE(psa, nullptr);
  EXPECT_EQ(SafeArrayGetDim(psa), 2u);
  EXPECT_EQ(psa->rgsabound[0].cElements, 2u);  // stored last dimension first
  // Dimensions are numbered from 1, so 0 and 3 are both refused. The upper bound is inclusive: 3
  // fields starting at 0 end at 2.
  std::int32_t upper;
  ASSERT_EQ(SafeArrayGetUBound(psa, 1, &upper), S_OK);
  EXPECT_EQ(upper, 2);
  ASSERT_EQ(SafeArrayGetUBound(psa, 2, &upper), S_OK);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(SafeArrayGetUBound(psa, 3, &upper), DISP_E_BADINDEX);
  EXPECT_EQ(SafeArrayGetUBound(psa, 0, &upper), DISP_E_BADINDEX);

  for (std::int32_t row = 0; row < 2; ++row) {
    for (std::int32_t field = 0; field < 3; ++field) {
      const std::int32_t at[2] = {field, row};
      // Encodes both indices in the text, so a swapped index shows up: field 2, row 1 is "21".
      Variant value = Variant::StringFromUtf8(std::to_string(field * 10 + row));
      ASSERT_EQ(SafeArrayPutElement(psa, at, value.get()), S_OK);
    }
  }
  void* data;
  ASSERT_EQ(SafeArrayAccessData(psa, &data), S_OK);
  // Access locks the array, and a locked array may not be destroyed while its data pointer is in
  // use.
  EXPECT_EQ(SafeArrayDestroy(psa), DISP_E_ARRAYISLOCKED);
  const VARIANT* cells = static_cast<const VARIANT*>(data);
  // The position is field + row * 3, so cell 1 is field 1 of row 0 and cell 3 is field 0 of row 1.
  EXPECT_EQ(Utf8FromBstr(cells[1].bstrVal), "10");  // field 1, row 0
  EXPECT_EQ(Utf8FromBstr(cells[3].bstrVal), "1");   // field 0, row 1
  ASSERT_EQ(SafeArrayUnaccessData(psa), S_OK);
  // The single lock is already released, so a second release has no match and is an error.
  EXPECT_EQ(SafeArrayUnaccessData(psa), E_UNEXPECTED);

  const std::int32_t outside[2] = {3, 0};
  Variant value;
  EXPECT_EQ(SafeArrayGetElement(psa, outside, value.get()), DISP_E_BADINDEX);
  const std::int32_t last[2] = {2, 1};
  ASSERT_EQ(SafeArrayGetElement(psa, last, value.get()), S_OK);
  EXPECT_EQ(Utf8FromBstr(value.value().bstrVal), "21");

  // A variant holding the array copies and frees it with its strings.
  Variant holder;
  holder.get()->vt = VT_ARRAY | VT_VARIANT;
  // The holder now owns the array and frees it when it goes out of scope, so the test does not
  // destroy psa itself.
  holder.get()->parray = psa;
  Variant copy = holder;
  EXPECT_NE(copy.value().parray, psa);
  ASSERT_EQ(SafeArrayGetElement(copy.value().parray, last, value.Receive()), S_OK);
  EXPECT_EQ(Utf8FromBstr(value.value().bstrVal), "21");
}

TEST(SafeArrayTest, VectorsWithLowerBoundsAndElementTypes) {
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 1, 3);
  ASSERT_NE(bytes, nullptr);
  std::uint8_t b = 0xAB;
  const std::int32_t first = 1;
  const std::int32_t zero = 0;
  // The lower bound is 1, so index 0 lies outside although the vector has three elements.
  EXPECT_EQ(SafeArrayPutElement(bytes, &zero, &b), DISP_E_BADINDEX);
  ASSERT_EQ(SafeArrayPutElement(bytes, &first, &b), S_OK);
  // Index 1 is the first element and therefore sits at offset 0 of the data.
  EXPECT_EQ(static_cast<std::uint8_t*>(bytes->pvData)[0], 0xAB);
  VARTYPE vt;
  ASSERT_EQ(SafeArrayGetVartype(bytes, &vt), S_OK);
  EXPECT_EQ(vt, VT_UI1);
  EXPECT_EQ(SafeArrayGetElemsize(bytes), 1u);
  EXPECT_EQ(SafeArrayDestroy(bytes), S_OK);

  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 1);
  ASSERT_NE(strings, nullptr);
  Bstr text = Bstr::FromUtf8("first");
  // A string element is passed as the string pointer itself, while the byte above is passed by
  // address.
  ASSERT_EQ(SafeArrayPutElement(strings, &zero, text.get()), S_OK);  // copied
  text = Bstr::FromUtf8("second");
  ASSERT_EQ(SafeArrayPutElement(strings, &zero, text.get()), S_OK);  // replaces, frees the old
  Bstr out;
  ASSERT_EQ(SafeArrayGetElement(strings, &zero, out.Receive()), S_OK);
  EXPECT_EQ(out.Utf8(), "second");
  // Reading gives back a copy too, so out and text are freed independently of the array.
  EXPECT_NE(out.get(), text.get());
  EXPECT_EQ(SafeArrayDestroy(strings), S_OK);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  ASSERT_NE(empty, nullptr);
  std::int32_t upper;
  ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  // With no elements the inclusive upper bound is one below the lower bound: 0 + 0 - 1.
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArrayTest, RefusesImpossibleArrays) {
  // The product of the two counts just fits 64 bits, but multiplied by the size of a VARIANT it
  // does not, so the size calculation has to notice the overflow.
  const SAFEARRAYBOUND huge[2] = {{0xFFFFFFFFu, 0}, {0xFFFFFFFFu, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 2, huge), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_VARIANT, 0, huge), nullptr);
  // VT_NULL has no stored value and so cannot be an element type; 99 is not a type code at all.
  EXPECT_EQ(SafeArrayCreateVector(VT_NULL, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VARTYPE(99), 0, 1), nullptr);
}

}  // namespace
}  // namespace tessaly::automation
