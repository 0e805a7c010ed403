/*
 * Maps a type code to its storage size with a single switch that keeps no state.
 */
#include "platform/automation/var_type.h"

#include "platform/automation/variant.h"

namespace tessaly::automation {

std::uint32_t SizeOfVartype(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
      return 8;
    case VT_DECIMAL:
      return sizeof(DECIMAL);
    case VT_BSTR:
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(void*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    // Flags are not masked off, so a combined code such as VT_ARRAY | VT_I4 (0x2003) matches no
    // case and gives 0.
    default:
      return 0;
  }
}

}  // namespace tessaly::automation
