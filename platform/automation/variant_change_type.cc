/*
 * Turns one VARIANT into another type in two stages, so that each source type need not know each
 * target. Reduce first maps the source to one of five forms held in Value, then Convert picks
 * ToText, ToReal, ToBoolean or ToInteger by the target type, and StoreInteger checks the range of
 * the integer targets. VariantChangeType wraps both: it follows a reference first and touches the
 * destination only after the conversion has succeeded. Text in a Value is a view into the source's
 * string, so the source must outlive the conversion.
 */
#include "platform/automation/variant_change_type.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <variant>

#include "platform/automation/decimal_text.h"

namespace tessaly::automation {
namespace {

using Int128 = __int128;

// A source value reduced to what conversions need: an exact integer, a real number, an exact
// decimal, a boolean, or text.
struct Boolean {
  bool value;
};
using Value = std::variant<Int128, double, DECIMAL, Boolean, std::u16string_view>;

// The reduced form of `v` (already dereferenced), or nullopt when it has no conversions.
std::optional<Value> Reduce(const VARIANT& v) {
  switch (v.vt) {
    case VT_EMPTY:
      // Zero serves the numeric and boolean targets; VariantChangeType handles empty to text
      // itself and does not come here for it.
      return Value(Int128{0});
    case VT_I1:
      return Value(Int128{v.cVal});
    case VT_UI1:
      return Value(Int128{v.bVal});
    case VT_I2:
      return Value(Int128{v.iVal});
    case VT_UI2:
      return Value(Int128{v.uiVal});
    case VT_I4:
    case VT_INT:
      return Value(Int128{v.lVal});
    case VT_UI4:
    case VT_UINT:
      return Value(Int128{v.ulVal});
    case VT_I8:
      return Value(Int128{v.llVal});
    case VT_UI8:
      return Value(Int128{v.ullVal});
    case VT_R4:
      return Value(double{v.fltVal});
    case VT_R8:
    case VT_DATE:
      return Value(v.dblVal);
    case VT_BOOL:
      return Value(Boolean{v.boolVal != VARIANT_FALSE});
    case VT_CY: {
      // A currency is an integer count of ten-thousandths, so giving it scale 4 keeps it exact:
      // 12345 becomes 1.2345 with no trip through a double.
      DECIMAL d = DecimalFromInt64(v.cyVal.int64);
      d.scale = 4;
      return Value(d);
    }
    case VT_DECIMAL:
      return Value(v.decVal);
    case VT_BSTR:
      // Borrows the characters without copying them; the source string may not be freed while this
      // Value is in use.
      return Value(BstrView(v.bstrVal));
    default:
      return std::nullopt;
  }
}

// Strips only spaces and tabs from both ends. The result views the same characters, and text made
// of blanks alone becomes empty.
std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && (text.front() == u' ' || text.front() == u'\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == u' ' || text.back() == u'\t')) text.remove_suffix(1);
  return text;
}

// ASCII text of `text`, or nullopt when it holds anything else (so cannot be a number).
std::optional<std::string> AsciiOf(std::u16string_view text) {
  std::string ascii;
  for (char16_t c : text) {
    // The check comes before the narrowing cast, which would otherwise turn a wider character into
    // an unrelated ASCII one.
    if (c > 0x7F) return std::nullopt;
    ascii.push_back(static_cast<char>(c));
  }
  return ascii;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Folds only A to Z, so the result does not depend on the process locale.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Rounds an exact decimal to an integer, half to even; false when it exceeds 128 bits.
bool RoundDecimal(const DECIMAL& d, Int128* out) {
  using Unsigned = unsigned __int128;
  // The 96-bit magnitude is joined from its high 32 and low 64 bits; the sign is kept apart and
  // applied at the end, so rounding is the same for both signs.
  Unsigned m = (Unsigned{d.Hi32} << 64) | d.Lo64;
  Unsigned divisor = 1;
  for (int i = 0; i < d.scale; ++i) divisor *= 10;
  Unsigned q = m / divisor;
  const Unsigned r = m % divisor;
  // Doubling the remainder compares it with one half without fractions. For 2.5, m is 25 and the
  // divisor 10, so q is 2 and r is 5: a tie with q even, which stays 2. For 3.5, q is 3 and odd,
  // so it becomes 4.
  if (r * 2 > divisor || (r * 2 == divisor && (q & 1) != 0)) ++q;
  const Int128 magnitude = static_cast<Int128>(q);  // below 2^96: always fits
  *out = d.sign == DECIMAL_NEG ? -magnitude : magnitude;
  return true;
}

// Yields a wide integer that is not yet checked against the target type; StoreInteger does that
// afterwards. True becomes -1, and fractions round half to even in both the real and the decimal
// branch.
HRESULT ToInteger(const Value& value, Int128* out) {
  if (const auto* i = std::get_if<Int128>(&value)) {
    *out = *i;
  } else if (const auto* r = std::get_if<double>(&value)) {
    // Casting a NaN, an infinity or a value outside the 128-bit range to an integer is undefined,
    // so these are refused first. The bound of 2^100 lies far above the largest 64-bit target, so
    // no convertible value is lost.
    if (!std::isfinite(*r) || std::fabs(*r) >= 0x1p100) return DISP_E_OVERFLOW;
    *out = static_cast<Int128>(std::nearbyint(*r));  // the default mode rounds half to even
  } else if (const auto* d = std::get_if<DECIMAL>(&value)) {
    RoundDecimal(*d, out);
  } else if (const auto* b = std::get_if<Boolean>(&value)) {
    *out = b->value ? -1 : 0;
  } else {
    const std::optional<std::string> ascii = AsciiOf(Trim(std::get<std::u16string_view>(value)));
    DECIMAL d;
    if (!ascii) return DISP_E_TYPEMISMATCH;
    // Text goes through a decimal rather than a double, so large 64-bit integers keep all their
    // digits.
    const HRESULT hr = DecimalFromText(*ascii, &d);
    if (Failed(hr)) return hr;
    RoundDecimal(d, out);
  }
  return S_OK;
}

// Integers, reals and booleans convert directly. Decimals and text share the parser below, so a
// decimal is written out as text first and then rounded once, to the nearest double.
HRESULT ToReal(const Value& value, double* out) {
  if (const auto* i = std::get_if<Int128>(&value)) {
    *out = static_cast<double>(*i);
    return S_OK;
  }
  if (const auto* r = std::get_if<double>(&value)) {
    *out = *r;
    return S_OK;
  }
  if (const auto* b = std::get_if<Boolean>(&value)) {
    *out = b->value ? -1.0 : 0.0;
    return S_OK;
  }
  std::string text;
  if (const auto* d = std::get_if<DECIMAL>(&value)) {
    text = DecimalToText(*d);
  } else {
    const std::optional<std::string> ascii = AsciiOf(Trim(std::get<std::u16string_view>(value)));
    if (!ascii) return DISP_E_TYPEMISMATCH;
    text = *ascii;
  }
  const char* first = text.data();
  // from_chars accepts a leading minus but not a leading plus, so the plus is skipped here.
  if (!text.empty() && text[0] == '+') ++first;
  const char* last = text.data() + text.size();
  const auto [end, ec] = std::from_chars(first, last, *out);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  // Parsing stops at the first character that does not fit, so the end must be reached: "12abc"
  // stops at the "a" and is refused.
  if (ec != std::errc() || end != last || text.empty()) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

HRESULT ToBoolean(const Value& value, bool* out) {
  if (const auto* b = std::get_if<Boolean>(&value)) {
    *out = b->value;
    return S_OK;
  }
  // The words are tried before numbers; other text falls through to ToInteger at the end.
  if (const auto* text = std::get_if<std::u16string_view>(&value)) {
    const std::optional<std::string> ascii = AsciiOf(Trim(*text));
    if (ascii && (EqualsIgnoringCase(*ascii, "true") || EqualsIgnoringCase(*ascii, "false"))) {
      *out = EqualsIgnoringCase(*ascii, "true");
      return S_OK;
    }
  }
  if (const auto* r = std::get_if<double>(&value)) {
    *out = *r != 0.0;
    return S_OK;
  }
  // Looks at the digits alone, so neither sign nor scale matters: 0.00 is false, and 0.4 is true
  // because it is not rounded first.
  if (const auto* d = std::get_if<DECIMAL>(&value)) {
    *out = d->Hi32 != 0 || d->Lo64 != 0;
    return S_OK;
  }
  Int128 i;
  // Only integers and text that is neither "true" nor "false" get this far.
  const HRESULT hr = ToInteger(value, &i);
  if (Failed(hr)) return hr;
  *out = i != 0;
  return S_OK;
}

std::string IntegerText(Int128 value) {
  const bool negative = value < 0;
  // Negating in unsigned arithmetic also works for the smallest 128-bit value, whose magnitude has
  // no signed form.
  unsigned __int128 m =
      negative ? -static_cast<unsigned __int128>(value) : static_cast<unsigned __int128>(value);
  std::string digits;
  // Digits come out lowest first, hence the insertion at the front. The body runs at least once,
  // so that 0 gives "0" and not an empty string.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m != 0);
  return negative ? "-" + digits : digits;
}

HRESULT ToText(const Value& value, std::string* out) {
  if (const auto* i = std::get_if<Int128>(&value)) {
    *out = IntegerText(*i);
  } else if (const auto* r = std::get_if<double>(&value)) {
    // The longest shortest-form double takes 24 characters, as in -1.7976931348623157e+308, so 32
    // are enough. No terminator is written; the end pointer gives the length.
    char buffer[32];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *r);
    if (ec != std::errc()) return DISP_E_OVERFLOW;
    *out = std::string(buffer, end);
  } else if (const auto* d = std::get_if<DECIMAL>(&value)) {
    *out = DecimalToText(*d);
  } else if (const auto* b = std::get_if<Boolean>(&value)) {
    *out = b->value ? "True" : "False";
  } else {
    *out = Utf8FromUtf16(std::get<std::u16string_view>(value));
  }
  return S_OK;
}

// T is deduced from the VARIANT field, so the field chosen in Convert sets the range. Both
// comparisons are made in 128 bits, where signed and unsigned limits mix without wrapping: -1 for
// an unsigned byte is below 0 and overflows instead of becoming 255.
template <typename T>
HRESULT StoreInteger(Int128 value, T* slot) {
  if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max()) {
    return DISP_E_OVERFLOW;
  }
  *slot = static_cast<T>(value);
  return S_OK;
}

// Converts `value` into `out` (VariantInit'ed, type already vt).
HRESULT Convert(const Value& value, VARTYPE vt, VARIANT* out) {
  Int128 integer = 0;
  if (vt == VT_BSTR) {
    // A text source keeps its exact UTF-16 form.
    if (const auto* text = std::get_if<std::u16string_view>(&value)) {
      out->bstrVal = BstrFromUtf16(*text);
      // Null is read as a failed allocation, so empty text relies on getting a non-null string of
      // length zero.
      return out->bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    std::string text;
    const HRESULT hr = ToText(value, &text);
    if (Failed(hr)) return hr;
    out->bstrVal = BstrFromUtf8(text);
    return out->bstrVal == nullptr ? E_OUTOFMEMORY : S_OK;
  }
  if (vt == VT_R8 || vt == VT_R4) {
    double real;
    const HRESULT hr = ToReal(value, &real);
    if (Failed(hr)) return hr;
    if (vt == VT_R8) {
      out->dblVal = real;
    } else {
      // Only finite values can overflow a float here; an infinity or NaN passes through as itself.
      // A value within range may still lose precision in the cast.
      if (std::isfinite(real) && std::fabs(real) > std::numeric_limits<float>::max()) {
        return DISP_E_OVERFLOW;
      }
      out->fltVal = static_cast<float>(real);
    }
    return S_OK;
  }
  if (vt == VT_BOOL) {
    bool b;
    const HRESULT hr = ToBoolean(value, &b);
    if (Failed(hr)) return hr;
    out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  const HRESULT hr = ToInteger(value, &integer);
  if (Failed(hr)) return hr;
  switch (vt) {
    case VT_I1:
      return StoreInteger(integer, &out->cVal);
    case VT_UI1:
      return StoreInteger(integer, &out->bVal);
    case VT_I2:
      return StoreInteger(integer, &out->iVal);
    case VT_UI2:
      return StoreInteger(integer, &out->uiVal);
    case VT_I4:
    case VT_INT:
      return StoreInteger(integer, &out->lVal);
    case VT_UI4:
    case VT_UINT:
      return StoreInteger(integer, &out->ulVal);
    case VT_I8:
      return StoreInteger(integer, &out->llVal);
    case VT_UI8:
      return StoreInteger(integer, &out->ullVal);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

}  // namespace

// The unnamed parameter is the flags argument, which has no effect on the result.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, std::uint16_t, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  const VARIANT* source = src;
  VARIANT dereferenced;
  if ((src->vt & VT_BYREF) != 0) {
    if (src->byref == nullptr) return E_INVALIDARG;
    const VARTYPE base = src->vt & ~VT_BYREF;
    if (base == VT_VARIANT) {
      // Only one level is followed: if the inner variant is itself a reference, Reduce has no case
      // for it, and converting it to another type is a mismatch.
      source = src->pvarVal;
    } else if ((base & VT_ARRAY) != 0) {
      return DISP_E_TYPEMISMATCH;
    } else {
      VariantInit(&dereferenced);
      // The pointer refers to one value of the base type: copy just its bytes.
      const std::uint32_t bytes = SizeOfVartype(base);
      if (bytes == 0) return DISP_E_TYPEMISMATCH;
      // A DECIMAL overlays the whole VARIANT from its first byte, while the other values start
      // after the type code, so it needs its own assignment.
      if (base == VT_DECIMAL) {
        dereferenced.decVal = *static_cast<const DECIMAL*>(src->byref);
      } else {
        std::memcpy(&dereferenced.ullVal, src->byref, bytes);
      }
      // Set after the copy, because a DECIMAL also writes over the bytes of vt. The local only
      // borrows what it holds, such as a string pointer, and so is never cleared.
      dereferenced.vt = base;
      source = &dereferenced;
    }
  }
  if (source->vt == vt) {
    // Copied before the destination is cleared, since both may be the same variant. This path also
    // serves types that Reduce refuses, such as VT_NULL to VT_NULL.
    Variant copy(*source);
    VariantClear(dest);
    *dest = copy.Detach();
    return S_OK;
  }
  // An empty value is 0 as a number but "" as text.
  const std::optional<Value> value =
      source->vt == VT_EMPTY && vt == VT_BSTR ? Value(std::u16string_view()) : Reduce(*source);
  if (!value) return DISP_E_TYPEMISMATCH;
  VARIANT converted;
  VariantInit(&converted);
  converted.vt = vt;
  const HRESULT hr = Convert(*value, vt, &converted);
  if (Failed(hr)) return hr;
  // Must follow Convert: when dest is src, clearing it earlier would free the text that the Value
  // still views.
  VariantClear(dest);
  *dest = converted;
  return S_OK;
}

}  // namespace tessaly::automation
