// Conversion of a VARIANT to another type, as dispatch code coerces the arguments of a call to
// the types a member takes.
#pragma once

#include <cstdint>

#include "platform/automation/variant.h"

namespace tessaly::automation {

// Makes *dest the value of *src converted to `vt` (dest may be src). A VT_BYREF source is
// read through its pointer. Supported targets: the integer types, VT_R4, VT_R8, VT_BOOL,
// VT_BSTR, and the source's own type (a copy). Sources: VT_EMPTY (0, false, ""), the integer
// types, VT_R4, VT_R8, VT_BOOL, VT_CY, VT_DECIMAL, VT_DATE (as its number) and VT_BSTR
// holding a number ("True"/"False" too, for VT_BOOL). Fractions round half to even; text
// has no thousands separators and may have blanks around it. Booleans read as -1 or 0 and
// write as "True" or "False"; real numbers write in their shortest exact form.
// DISP_E_TYPEMISMATCH when the value has no such conversion (VT_NULL, objects, arrays, text
// that is not a number), DISP_E_OVERFLOW when it does not fit the target; *dest is left
// unchanged on failure.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t flags, VARTYPE vt);

}  // namespace tessaly::automation
