// Automation arrays of one to many dimensions, with COM's memory layout and calling rules.
//
// Dimensions are numbered from 1 (dimension 1 is the first, leftmost index). Index vectors
// (rgIndices) list the FIRST dimension's index at rgIndices[0]. Elements are stored with the
// first index varying fastest: a two-dimensional [field][row] array keeps all fields of row 0,
// then all fields of row 1, ... As in COM, the descriptor's rgsabound lists the bounds in
// REVERSE order (rgsabound[0] describes the last dimension): use SafeArrayGetLBound /
// SafeArrayGetUBound rather than reading rgsabound directly.
//
// Element types: VT_I1, VT_UI1, VT_I2, VT_UI2, VT_I4, VT_UI4, VT_INT, VT_UINT, VT_I8, VT_UI8,
// VT_R4, VT_R8, VT_CY, VT_DATE, VT_BOOL, VT_ERROR, VT_DECIMAL, VT_BSTR, VT_VARIANT, VT_UNKNOWN,
// VT_DISPATCH. The array owns its BSTRs and VARIANTs and holds a reference on its interfaces.
#pragma once

#include <cstdint>

#include "platform/automation/hresult.h"
#include "platform/automation/var_type.h"

namespace tessaly::automation {

struct SAFEARRAYBOUND {
  std::uint32_t cElements;
  std::int32_t lLbound;
};

inline constexpr std::uint16_t FADF_HAVEVARTYPE = 0x0080;
inline constexpr std::uint16_t FADF_BSTR = 0x0100;
inline constexpr std::uint16_t FADF_UNKNOWN = 0x0200;
inline constexpr std::uint16_t FADF_DISPATCH = 0x0400;
inline constexpr std::uint16_t FADF_VARIANT = 0x0800;

struct SAFEARRAY {
  std::uint16_t cDims;
  std::uint16_t fFeatures;
  std::uint32_t cbElements;
  std::uint32_t cLocks;
  void* pvData;
  SAFEARRAYBOUND rgsabound[1];  // cDims entries, last dimension first
};

// A new array with zero-filled elements (VT_EMPTY variants, null strings), or null for an
// unsupported element type, no dimensions, a size that does not fit, or no memory.
// `rgsabound[0]` is the first dimension.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lLbound, std::uint32_t cElements);
// Frees the elements and the array; null is fine. DISP_E_ARRAYISLOCKED while locked.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
// A deep copy (strings and variants copied, interfaces referenced again).
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut);

std::uint32_t SafeArrayGetDim(const SAFEARRAY* psa);
std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt);
// nDim from 1 to cDims; DISP_E_BADINDEX otherwise. The upper bound of an empty dimension is
// its lower bound less one.
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plLbound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plUbound);

// Copies one element out. `pv` points at storage of the element type and receives a new copy
// (a new BSTR; a VARIANT copied with VariantCopy semantics into an uninitialised VARIANT; an
// interface pointer with a reference added); its old content is not freed.
// DISP_E_BADINDEX when an index lies outside its dimension.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const std::int32_t* rgIndices, void* pv);
// Stores a copy of one element, freeing the element it replaces. As in COM, `pv` is the BSTR
// itself for VT_BSTR arrays, the interface pointer itself for VT_UNKNOWN / VT_DISPATCH arrays,
// and a pointer to the value (VARIANT*, std::int32_t*, ...) for every other element type.
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const std::int32_t* rgIndices, void* pv);

HRESULT SafeArrayLock(SAFEARRAY* psa);
// E_UNEXPECTED when the array is not locked.
HRESULT SafeArrayUnlock(SAFEARRAY* psa);
// Locks the array and gives its element storage; pair with SafeArrayUnaccessData.
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);

}  // namespace tessaly::automation
