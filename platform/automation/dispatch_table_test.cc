/*
 * Drives a small DispatchTable the way an automation client would: names to DISPIDs, then Invoke
 * with raw DISPPARAMS. The table serves a readable and writable property and one method on a
 * Counter, whose fields reveal whether a handler ran. The tests cover name matching, argument
 * order and conversion, and the code returned for each kind of malformed call.
 */
#include "platform/automation/dispatch_table.h"

#include <gtest/gtest.h>

namespace tessaly::automation {
namespace {

// Passed to Invoke for each call, while the table is shared by all tests and holds no state of its
// own about a Counter.
struct Counter {
  std::int16_t value = 0;
  int calls = 0;
};

using Args = std::span<Variant>;

const DispatchTable<Counter>& CounterTable() {
  // "Value" is listed twice under DISPID 1, once for reading and once for writing; the call flags
  // decide which one runs. The lambdas capture nothing, which lets them convert to the plain
  // function pointers the table stores.
  static const DispatchTable<Counter> table({
      {{"Value", 1, MemberKind::kPropertyGet, {}},
       [](Counter& c, Args, VARIANT* r, EXCEPINFO*) {
         *r = Variant::I2(c.value).Detach();
         return S_OK;
       }},
      {{"Value", 1, MemberKind::kPropertyPut, {VT_I2}},
       [](Counter& c, Args a, VARIANT*, EXCEPINFO*) {
         // Reading iVal without a look at vt is sound because the declared VT_I2 was enforced
         // before the handler runs.
         c.value = a[0].value().iVal;
         return S_OK;
       }},
      {{"Describe", 2, MemberKind::kMethod, {VT_BSTR, VT_I4}},
       [](Counter& c, Args a, VARIANT* r, EXCEPINFO*) {
         ++c.calls;
         *r = Variant::StringFromUtf8(Utf8FromBstr(a[0].value().bstrVal) + "=" +
                                      std::to_string(a[1].value().lVal))
                  .Detach();
         return S_OK;
       }},
  });
  return table;
}

// Takes the name by value because LPOLESTR points to writable characters. The ids start at 99,
// which no member uses, so an untouched slot can be told from DISPID_UNKNOWN. The names array has
// two entries, so count may be at most 2.
HRESULT Names(std::u16string first, std::vector<DISPID>* ids, std::uint32_t count = 1) {
  std::u16string second = u"arg";
  LPOLESTR names[2] = {first.data(), second.data()};
  ids->assign(count, 99);
  return CounterTable().GetIDsOfNames(IID_NULL, names, count, 0, ids->data());
}

TEST(DispatchTableTest, NamesMatchWithoutRegardToCase) {
  std::vector<DISPID> ids;
  for (const char16_t* name : {u"Describe", u"describe", u"DESCRIBE", u"dEsCrIbE"}) {
    ASSERT_EQ(Names(name, &ids), S_OK);
    EXPECT_EQ(ids[0], 2);
  }
  // One character short, one too many, empty, and an accented last letter that must not be taken
  // for a plain "e".
  for (const char16_t* name : {u"Describ", u"Describes", u"", u"Valu\u00E9"}) {
    EXPECT_EQ(Names(name, &ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], DISPID_UNKNOWN);
  }
  // Parameter names are not served.
  EXPECT_EQ(Names(u"Describe", &ids, 2), DISP_E_UNKNOWNNAME);
  // The member is still resolved when a parameter name is not, so the first id is valid despite
  // the error code.
  EXPECT_EQ(ids[0], 2);
  EXPECT_EQ(ids[1], DISPID_UNKNOWN);
  std::u16string name = u"Value";
  LPOLESTR names[1] = {name.data()};
  const IID other = IID_IDispatch;
  EXPECT_EQ(CounterTable().GetIDsOfNames(other, names, 1, 0, ids.data()), DISP_E_UNKNOWNINTERFACE);
}

TEST(DispatchTableTest, InvokesWithArgumentsInCallOrderAndCoerced) {
  Counter counter;
  // rgvarg holds the last argument first: Describe("n", 5) passed as text and a 16-bit value.
  Variant args[2] = {Variant::I2(5), Variant::StringFromUtf8("n")};
  // Bitwise copies that borrow the string from args, which remains the owner and must outlive the
  // calls.
  VARIANT raw[2] = {args[0].value(), args[1].value()};
  DISPPARAMS params{raw, nullptr, 2, 0};
  Variant result;
  ASSERT_EQ(CounterTable().Invoke(counter, 2, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(),
                                  nullptr, nullptr),
            S_OK);
  EXPECT_EQ(Utf8FromBstr(result.value().bstrVal), "n=5");
  // Scripts call methods with both flags; no result slot is fine.
  ASSERT_EQ(CounterTable().Invoke(counter, 2, IID_NULL, 0, DISPATCH_METHOD | DISPATCH_PROPERTYGET,
                                  &params, nullptr, nullptr, nullptr),
            S_OK);
  // Both calls ran the handler, including the one that gave nowhere to put the result.
  EXPECT_EQ(counter.calls, 2);

  // The text "-12" has to become the 16-bit number -12 on its way to the handler.
  Variant value = Variant::StringFromUtf8("-12");
  VARIANT put_arg = value.value();
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&put_arg, &named, 1, 1};
  ASSERT_EQ(CounterTable().Invoke(counter, 1, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr,
                                  nullptr, nullptr),
            S_OK);
  EXPECT_EQ(counter.value, -12);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // The variable still holds the string "n=5" and Invoke overwrites its result slot without
  // freeing it, hence Receive() here where the empty one above used get().
  ASSERT_EQ(CounterTable().Invoke(counter, 1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                  result.Receive(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result.vt(), VT_I2);
  EXPECT_EQ(result.value().iVal, -12);
}

TEST(DispatchTableTest, RefusesMalformedCallsWithTheStandardCodes) {
  Variant text = Variant::StringFromUtf8("x");
  Variant number = Variant::I4(1);
  Variant big = Variant::I4(70000);
  Variant omitted = Variant::Error(DISP_E_PARAMNOTFOUND);
  // These arrays are in rgvarg order, last argument first, so each comment shows the call
  // reversed.
  VARIANT two[2] = {number.value(), text.value()};            // Describe("x", 1)
  VARIANT swapped[2] = {text.value(), number.value()};        // Describe(1, "x")
  VARIANT with_omitted[2] = {omitted.value(), text.value()};  // Describe("x", <omitted>)
  VARIANT one_big[1] = {big.value()};
  DISPID put_name = DISPID_PROPERTYPUT;
  DISPID other_name = 7;
  // An arg_error of 99 means the slot must stay untouched, as the call fails before any argument
  // is converted. The other cases expect 0: for Describe that is the second argument, which comes
  // first in rgvarg, and for the put it is the single value, where 70000 exceeds the 16-bit limit
  // of 32767.
  const struct {
    const char* name;
    DISPID dispid;
    std::uint16_t flags;
    DISPPARAMS params;
    HRESULT hr;
    std::uint32_t arg_error;
  } cases[] = {
      {"unknown DISPID", 9, DISPATCH_METHOD, {two, nullptr, 2, 0}, DISP_E_MEMBERNOTFOUND, 99},
      {"method as property put",
       2,
       DISPATCH_PROPERTYPUT,
       {two, &put_name, 2, 1},
       DISP_E_MEMBERNOTFOUND,
       99},
      {"property get as method only",
       1,
       DISPATCH_METHOD,
       {nullptr, nullptr, 0, 0},
       DISP_E_MEMBERNOTFOUND,
       99},
      {"too few arguments", 2, DISPATCH_METHOD, {two, nullptr, 1, 0}, DISP_E_BADPARAMCOUNT, 99},
      {"arguments to a get",
       1,
       DISPATCH_PROPERTYGET,
       {two, nullptr, 1, 0},
       DISP_E_BADPARAMCOUNT,
       99},
      {"named arguments to a method",
       2,
       DISPATCH_METHOD,
       {two, &other_name, 2, 1},
       DISP_E_NONAMEDARGS,
       99},
      {"put without its named value",
       1,
       DISPATCH_PROPERTYPUT,
       {one_big, nullptr, 1, 0},
       DISP_E_PARAMNOTFOUND,
       99},
      {"put value out of range",
       1,
       DISPATCH_PROPERTYPUT,
       {one_big, &put_name, 1, 1},
       DISP_E_OVERFLOW,
       0},
      {"second argument not a number",
       2,
       DISPATCH_METHOD,
       {swapped, nullptr, 2, 0},
       DISP_E_TYPEMISMATCH,
       0},
      {"omitted argument",
       2,
       DISPATCH_METHOD,
       {with_omitted, nullptr, 2, 0},
       DISP_E_PARAMNOTOPTIONAL,
       0},
  };
  for (const auto& c : cases) {
    Counter counter;
    // Invoke takes a pointer to non-const DISPPARAMS, while the case table is const.
    DISPPARAMS params = c.params;
    std::uint32_t arg_error = 99;
    EXPECT_EQ(CounterTable().Invoke(counter, c.dispid, IID_NULL, 0, c.flags, &params, nullptr,
                                    nullptr, &arg_error),
              c.hr)
        << c.name;
    EXPECT_EQ(arg_error, c.arg_error) << c.name;
    // Neither field may change: a refused call must not reach a handler.
    EXPECT_EQ(counter.calls, 0) << c.name;
    EXPECT_EQ(counter.value, 0) << c.name;
  }
}

}  // namespace
}  // namespace tessaly::automation
