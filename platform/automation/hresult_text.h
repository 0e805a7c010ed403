// The message texts of result codes, as a user reads them in an error text.
#pragma once

#include <string>

#include "platform/automation/hresult.h"

namespace tessaly::automation {

// The standard message of a code this layer knows ("Unspecified error" for E_FAIL, "Class not
// registered" for REGDB_E_CLASSNOTREG, ...). Otherwise, for a code from 0x80040201 to
// 0x8004FFFF, "IDispatch error #N" with N the code less 0x80040200, and for any other code
// "Unknown error 0xXXXXXXXX" in upper-case hexadecimal.
std::string HresultMessage(HRESULT hr);

// The code as eight upper-case hexadecimal digits: "0x80020006".
std::string HresultCodeText(HRESULT hr);

}  // namespace tessaly::automation
