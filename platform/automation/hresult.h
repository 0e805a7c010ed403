// Result codes of the automation layer: 32-bit values whose top bit marks a failure, with the
// standard numeric values so that codes read from a component, logged or shown to a user mean
// what every automation client expects.
#pragma once

#include <cstdint>

namespace tessaly::automation {

using HRESULT = std::int32_t;

namespace internal {
// Codes are written as unsigned bit patterns because those from 0x80000000 up do not fit a
// positive 32-bit int. The cast keeps the bits, so 0x80004005 becomes -2147467259, and that
// negative sign is what Failed tests.
constexpr HRESULT Code(std::uint32_t bits) { return static_cast<HRESULT>(bits); }
}  // namespace internal

inline constexpr HRESULT S_OK = 0;
// Not zero, yet a success: Succeeded(S_FALSE) is true, so a caller that must tell it from S_OK has
// to compare the value itself.
inline constexpr HRESULT S_FALSE = 1;

inline constexpr HRESULT E_NOTIMPL = internal::Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = internal::Code(0x80004002u);
inline constexpr HRESULT E_POINTER = internal::Code(0x80004003u);
inline constexpr HRESULT E_ABORT = internal::Code(0x80004004u);
inline constexpr HRESULT E_FAIL = internal::Code(0x80004005u);
inline constexpr HRESULT E_UNEXPECTED = internal::Code(0x8000FFFFu);
// An upper half of 0x8007 wraps a Win32 error, whose number is in the low 16 bits: 0x57 is 87, the
// system's invalid parameter error.
inline constexpr HRESULT E_ACCESSDENIED = internal::Code(0x80070005u);
inline constexpr HRESULT E_OUTOFMEMORY = internal::Code(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = internal::Code(0x80070057u);

inline constexpr HRESULT CLASS_E_NOAGGREGATION = internal::Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = internal::Code(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = internal::Code(0x80040154u);
inline constexpr HRESULT CO_E_CLASSSTRING = internal::Code(0x800401F3u);
inline constexpr HRESULT CO_E_DLLNOTFOUND = internal::Code(0x800401F8u);
inline constexpr HRESULT CO_E_ERRORINDLL = internal::Code(0x800401F9u);
// HresultMessage has no table entry for these two, so they get its numbered forms; 0x80040201
// reads "IDispatch error #1".
inline constexpr HRESULT SELFREG_E_TYPELIB = internal::Code(0x80040200u);
inline constexpr HRESULT SELFREG_E_CLASS = internal::Code(0x80040201u);

// The numbering has gaps (0x80020002 and 0x8002000C are not defined here), so a value cannot be
// worked out from its place in the list.
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = internal::Code(0x80020001u);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = internal::Code(0x80020003u);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = internal::Code(0x80020004u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = internal::Code(0x80020005u);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = internal::Code(0x80020006u);
inline constexpr HRESULT DISP_E_NONAMEDARGS = internal::Code(0x80020007u);
inline constexpr HRESULT DISP_E_BADVARTYPE = internal::Code(0x80020008u);
inline constexpr HRESULT DISP_E_EXCEPTION = internal::Code(0x80020009u);
inline constexpr HRESULT DISP_E_OVERFLOW = internal::Code(0x8002000Au);
inline constexpr HRESULT DISP_E_BADINDEX = internal::Code(0x8002000Bu);
inline constexpr HRESULT DISP_E_ARRAYISLOCKED = internal::Code(0x8002000Du);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = internal::Code(0x8002000Eu);
inline constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = internal::Code(0x8002000Fu);

// Only the sign counts, so positive codes other than S_OK and S_FALSE are successes too. Failed is
// the exact complement.
constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }
constexpr bool Failed(HRESULT hr) { return hr < 0; }

}  // namespace tessaly::automation
