/*
 * Implements the life cycle of tagged values: initialise, clear, deep copy, and the owning Variant
 * wrapper over them. VariantClear and VariantCopy first check the type code, then act on the
 * payload only where the value owns it. The wrapper's copies go through VariantCopy, while moves,
 * Attach and Detach transfer the raw 16 bytes and reset the source, so one holder is left to free
 * the payload. Its factories build a raw VARIANT and pass it through Attach.
 */
#include "platform/automation/variant.h"

#include <new>

#include "platform/automation/unknown.h"

namespace tessaly::automation {
namespace {

// VT_VARIANT is left out on purpose: a plain value cannot have that type, and IsKnownType admits
// it only with VT_ARRAY or VT_BYREF.
bool IsKnownScalar(VARTYPE vt) {
  switch (vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_DECIMAL:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

// VT_BYREF may combine with any known base type (VT_VARIANT too) and with VT_ARRAY;
// VT_ARRAY with any element type of a safe array.
bool IsKnownType(VARTYPE vt) {
  const VARTYPE base = vt & VT_TYPEMASK;
  // Rejects bits outside the base type and the two flags. VT_ARRAY | VT_I4 (0x2003) passes and
  // leaves base 3; 0x1003 fails on bit 0x1000.
  if ((vt & ~(VT_TYPEMASK | VT_ARRAY | VT_BYREF)) != 0) return false;
  if ((vt & (VT_ARRAY | VT_BYREF)) != 0) {
    return (base == VT_VARIANT || IsKnownScalar(base)) && base != VT_EMPTY && base != VT_NULL;
  }
  return IsKnownScalar(base);
}

// A Variant of type `vt` whose payload `set` fills in; the type code is written last because a
// DECIMAL payload overlays it.
template <typename SetPayload>
Variant MakeVariant(VARTYPE vt, SetPayload set) {
  VARIANT v;
  VariantInit(&v);
  set(v);
  v.vt = vt;
  return Variant::Attach(&v);
}

}  // namespace

void VariantInit(VARIANT* v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  // The reserved words and this 8-byte payload cover the rest of the 16 bytes, so the remains of a
  // DECIMAL are wiped too.
  v->ullVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
  if ((v->vt & VT_BYREF) == 0) {
    if ((v->vt & VT_ARRAY) != 0) {
      // A locked array makes this fail; returning here leaves the value with its array still
      // attached. A null array is fine.
      const HRESULT hr = SafeArrayDestroy(v->parray);
      if (Failed(hr)) return hr;
    } else if (v->vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal != nullptr) {
      v->punkVal->Release();  // IDispatch derives from IUnknown alone: same pointer
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
  if (dest == src) return S_OK;
  // From here on *dest is empty, so a failed array or string copy below leaves it VT_EMPTY rather
  // than with its old value.
  HRESULT hr = VariantClear(dest);
  if (Failed(hr)) return hr;
  // Starts as a bitwise copy, which is enough for scalars and VT_BYREF; the branches below replace
  // or add a reference to what is owned. *dest is assigned only once that has succeeded.
  VARIANT copy = *src;
  if ((src->vt & VT_BYREF) == 0) {
    if ((src->vt & VT_ARRAY) != 0) {
      copy.parray = nullptr;
      if (src->parray != nullptr) {
        hr = SafeArrayCopy(src->parray, &copy.parray);
        if (Failed(hr)) return hr;
      }
    } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
      // Passes the stored length, so embedded null characters survive the copy.
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
      src->punkVal->AddRef();
    }
  }
  *dest = copy;
  return S_OK;
}

Variant::Variant(const VARIANT& v) {
  // VariantCopy clears its destination first, so v_ must hold a valid empty value before the call.
  VariantInit(&v_);
  const HRESULT hr = VariantCopy(&v_, &v);
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
}

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    const HRESULT hr = VariantCopy(&v_, &other.v_);
    if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  }
  return *this;
}

// Takes the bytes as they are and empties the source, whose destructor then has nothing to free.
Variant::Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    VariantClear(&v_);
    v_ = other.v_;
    VariantInit(&other.v_);
  }
  return *this;
}

Variant Variant::Null() {
  return MakeVariant(VT_NULL, [](VARIANT&) {});
}

Variant Variant::I2(std::int16_t value) {
  return MakeVariant(VT_I2, [&](VARIANT& v) { v.iVal = value; });
}

Variant Variant::I4(std::int32_t value) {
  return MakeVariant(VT_I4, [&](VARIANT& v) { v.lVal = value; });
}

Variant Variant::R8(double value) {
  return MakeVariant(VT_R8, [&](VARIANT& v) { v.dblVal = value; });
}

Variant Variant::Bool(bool value) {
  return MakeVariant(VT_BOOL,
                     [&](VARIANT& v) { v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE; });
}

Variant Variant::Date(DATE value) {
  return MakeVariant(VT_DATE, [&](VARIANT& v) { v.date = value; });
}

Variant Variant::Decimal(const DECIMAL& value) {
  return MakeVariant(VT_DECIMAL, [&](VARIANT& v) { v.decVal = value; });
}

Variant Variant::Error(HRESULT scode) {
  return MakeVariant(VT_ERROR, [&](VARIANT& v) { v.scode = scode; });
}

Variant Variant::String(std::u16string_view text) {
  BSTR bstr = BstrFromUtf16(text);
  // Checked before a VARIANT is built, so an allocation failure is not mistaken for a null string
  // value.
  if (bstr == nullptr) throw std::bad_alloc();
  return MakeVariant(VT_BSTR, [&](VARIANT& v) { v.bstrVal = bstr; });
}

// Converted straight into the BSTR: no UTF-16 copy in between.
Variant Variant::StringFromUtf8(std::string_view utf8) {
  BSTR bstr = BstrFromUtf8(utf8);
  if (bstr == nullptr) throw std::bad_alloc();
  return MakeVariant(VT_BSTR, [&](VARIANT& v) { v.bstrVal = bstr; });
}

Variant Variant::Attach(VARIANT* value) {
  Variant v;
  // The new Variant is empty and owns nothing, so its bytes can be overwritten without clearing.
  v.v_ = *value;
  VariantInit(value);
  return v;
}

VARIANT* Variant::Receive() {
  VariantClear(&v_);
  return &v_;
}

VARIANT Variant::Detach() {
  // The reset that follows keeps the destructor from freeing what the caller now owns.
  VARIANT out = v_;
  VariantInit(&v_);
  return out;
}

}  // namespace tessaly::automation
