// VARIANT: the tagged automation value of arguments, results and field values, with COM's
// layout (a 16-bit type code, three reserved words, an 8-byte payload; a DECIMAL overlays the
// whole 16 bytes with its wReserved where the type code sits) and COM's ownership rules: a
// VARIANT owns its BSTR and SAFEARRAY and holds one reference on its interface; VT_BYREF
// values point at storage they do not own.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/automation/bstr.h"
#include "platform/automation/hresult.h"
#include "platform/automation/safe_array.h"
#include "platform/automation/var_type.h"

namespace tessaly::automation {

class IUnknown;
class IDispatch;

using DATE = double;  // days since 1899-12-30 00:00, time of day as the fraction
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;

// Currency: the value times 10000.
struct CY {
  std::int64_t int64;
};

inline constexpr std::uint8_t DECIMAL_NEG = 0x80;

// value = (-1 if sign == DECIMAL_NEG) * (Hi32 * 2^64 + Lo64) / 10^scale, scale 0..28.
struct DECIMAL {
  std::uint16_t wReserved;
  std::uint8_t scale;
  std::uint8_t sign;
  std::uint32_t Hi32;
  std::uint64_t Lo64;
};

struct VARIANT {
  union {
    struct {
      VARTYPE vt;
      std::uint16_t wReserved1;
      std::uint16_t wReserved2;
      std::uint16_t wReserved3;
      union {
        std::int64_t llVal;
        std::uint64_t ullVal;
        std::int32_t lVal;
        std::uint32_t ulVal;
        std::int32_t intVal;
        std::uint32_t uintVal;
        std::int16_t iVal;
        std::uint16_t uiVal;
        std::int8_t cVal;
        std::uint8_t bVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        HRESULT scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        SAFEARRAY* parray;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        VARIANT* pvarVal;
        BSTR* pbstrVal;
        std::int16_t* piVal;
        std::int32_t* plVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        void* byref;
      };
    };
    DECIMAL decVal;
  };
};
static_assert(sizeof(DECIMAL) == 16 && sizeof(VARIANT) == 16);

using VARIANTARG = VARIANT;

// Sets vt to VT_EMPTY without freeing anything.
void VariantInit(VARIANT* v);
// Frees what the value owns (BSTR, SAFEARRAY, interface reference) and sets VT_EMPTY.
// DISP_E_BADVARTYPE (value left as is) for a type code this layer does not know.
HRESULT VariantClear(VARIANT* v);
// Clears *dest, then makes it a deep copy of *src (VT_BYREF values: the pointer is copied).
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);

// Owns one VARIANT and clears it when destroyed.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  // Deep copies; std::bad_alloc when the copy cannot be made. A value of a type code this layer
  // does not know copies as VT_EMPTY.
  explicit Variant(const VARIANT& v);
  Variant(const Variant& other) : Variant(other.v_) {}
  Variant& operator=(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(Variant&& other) noexcept;
  ~Variant() { VariantClear(&v_); }

  static Variant Null();
  static Variant I2(std::int16_t value);
  static Variant I4(std::int32_t value);
  static Variant R8(double value);
  static Variant Bool(bool value);
  static Variant Date(DATE value);
  static Variant Decimal(const DECIMAL& value);
  static Variant Error(HRESULT scode);
  // VT_BSTR; std::bad_alloc when out of memory.
  static Variant String(std::u16string_view text);
  static Variant StringFromUtf8(std::string_view utf8);
  // Takes over a VARIANT that the caller owned (the caller's copy is left VT_EMPTY).
  static Variant Attach(VARIANT* v);

  VARTYPE vt() const { return v_.vt; }
  const VARIANT& value() const { return v_; }
  // The held VARIANT, for the functions above and for filling it in place.
  VARIANT* get() { return &v_; }
  // Clears the held value and returns the slot, for functions that produce a new VARIANT.
  VARIANT* Receive();
  // Gives up ownership to the caller; this object is left VT_EMPTY.
  VARIANT Detach();

 private:
  VARIANT v_;
};

}  // namespace tessaly::automation
