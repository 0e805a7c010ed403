/*
 * Checks that formatting gives upper-case text in braces, that parsing also takes lower case, and
 * that malformed text is refused with the output left as it was.
 */
#include "platform/automation/guid.h"

#include <gtest/gtest.h>

namespace tessaly::automation {
namespace {

TEST(GuidTest, TextFormRoundTripsWithUpperCaseDigits) {
  const GUID g = {0x5E1C2B70, 0x3D44, 0x4A9E, {0x8F, 0x21, 0x6B, 0x0D, 0x7C, 0x93, 0xA4, 0x15}};
  EXPECT_EQ(GuidToString(g), "{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415}");
  GUID parsed{};
  ASSERT_TRUE(GuidFromString("{5e1c2b70-3d44-4a9e-8f21-6b0d7c93a415}", &parsed));
  EXPECT_EQ(parsed, g);
}

TEST(GuidTest, RefusesOtherForms) {
  // Apart from the empty text, each entry breaks one thing: no braces, a digit too few or too
  // many, a wrong separator, a digit outside hexadecimal, round brackets.
  for (const char* text :
       {"", "5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415", "{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A41}",
        "{5E1C2B70-3D44-4A9E-8F21-6B0D7C93A4155}", "{5E1C2B70+3D44-4A9E-8F21-6B0D7C93A415}",
        "{5E1C2B7G-3D44-4A9E-8F21-6B0D7C93A415}", "(5E1C2B70-3D44-4A9E-8F21-6B0D7C93A415)"}) {
    GUID g = GUID_NULL;
    EXPECT_FALSE(GuidFromString(text, &g)) << text;
    EXPECT_EQ(g, GUID_NULL) << text;
  }
}

}  // namespace
}  // namespace tessaly::automation
