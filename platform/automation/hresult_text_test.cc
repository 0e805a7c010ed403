/*
 * Pins the exact wording for codes in the table and for both numbered forms, and the padded
 * hexadecimal text.
 */
#include "platform/automation/hresult_text.h"

#include <gtest/gtest.h>

namespace tessaly::automation {
namespace {

TEST(HresultTextTest, KnownCodesAndTheTwoFallbackForms) {
  // The numbered range is tested on its edges: 0x80040201 and 0x8004FFFF are its first and last
  // codes, 0x80040200 and 0x80050000 the nearest ones outside.
  const struct {
    HRESULT hr;
    const char* message;
  } cases[] = {
      {E_FAIL, "Unspecified error"},
      {REGDB_E_CLASSNOTREG, "Class not registered"},
      {DISP_E_TYPEMISMATCH, "Type mismatch."},
      {internal::Code(0x80040200u), "Unknown error 0x80040200"},
      {internal::Code(0x80040201u), "IDispatch error #1"},
      {internal::Code(0x8004FFFFu), "IDispatch error #65023"},
      {internal::Code(0x80050000u), "Unknown error 0x80050000"},
      {internal::Code(0x800A0E7Du), "Unknown error 0x800A0E7D"},
      {42, "Unknown error 0x2A"},
  };
  for (const auto& c : cases) EXPECT_EQ(HresultMessage(c.hr), c.message) << c.hr;
  EXPECT_EQ(HresultCodeText(DISP_E_UNKNOWNNAME), "0x80020006");
  EXPECT_EQ(HresultCodeText(S_FALSE), "0x00000001");
}

}  // namespace
}  // namespace tessaly::automation
