/*
 * Implements arrays of automation values with one or more dimensions, each held as a descriptor
 * block, with the element type stored ahead of it, and a separate data block. SafeArrayCreate
 * fixes type and bounds, and later calls read them back through VartypeOf and Bound. CopyElement
 * and ReleaseElement carry the ownership rules for strings, interfaces and variants, so copying,
 * reading, writing and destroying all rely on them. A lock count above zero prevents destruction
 * but does not restrict element access, and it is a plain counter with no synchronisation between
 * threads.
 */
#include "platform/automation/safe_array.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/automation/unknown.h"
#include "platform/automation/variant.h"

namespace tessaly::automation {
namespace {

// The descriptor is preceded by a 16-byte lead whose last 4 bytes hold the element type, as
// COM keeps it, so that the descriptor itself has exactly COM's fields.
constexpr std::size_t kLeadBytes = 16;

std::uint16_t FeaturesOf(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_HAVEVARTYPE | FADF_BSTR;
    case VT_UNKNOWN:
      return FADF_HAVEVARTYPE | FADF_UNKNOWN;
    case VT_DISPATCH:
      return FADF_HAVEVARTYPE | FADF_DISPATCH;
    case VT_VARIANT:
      return FADF_HAVEVARTYPE | FADF_VARIANT;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// This address, not the descriptor's, is the one calloc returned, so it is the one to pass to
// free.
char* LeadOf(const SAFEARRAY* psa) {
  return reinterpret_cast<char*>(const_cast<SAFEARRAY*>(psa)) - kLeadBytes;
}

VARTYPE VartypeOf(const SAFEARRAY* psa) {
  std::uint32_t vt;
  // Reads bytes 12 to 15 of the lead, where SafeArrayCreate wrote them. A descriptor allocated in
  // another way would have no type there.
  std::memcpy(&vt, LeadOf(psa) + kLeadBytes - sizeof vt, sizeof vt);
  return static_cast<VARTYPE>(vt);
}

// Dimension n (1-based) as the caller numbers it; stored last dimension first.
const SAFEARRAYBOUND& Bound(const SAFEARRAY* psa, std::uint32_t n) {
  // With three dimensions, dimension 1 is at index 2 and dimension 3 at index 0. The number is not
  // checked here, so callers must keep it within 1 to cDims.
  return psa->rgsabound[psa->cDims - n];
}

std::size_t ElementCount(const SAFEARRAY* psa) {
  std::size_t count = 1;
  for (std::uint32_t i = 0; i < psa->cDims; ++i) count *= psa->rgsabound[i].cElements;
  return count;
}

// The address of the element at rgIndices, or null when an index is out of range.
void* ElementAt(SAFEARRAY* psa, const std::int32_t* rgIndices) {
  std::size_t offset = 0;
  std::size_t stride = 1;
  // The first dimension varies fastest. In a 2 by 3 array with lower bounds 0, indices {1, 2} give
  // 1 * 1 + 2 * 2 = 5, the last of six elements.
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) {
    const SAFEARRAYBOUND& b = Bound(psa, d);
    // Worked out in 64 bits because the difference of two 32-bit values can overflow. An empty
    // dimension refuses any index, so a null pvData is not reached below.
    const std::int64_t at = std::int64_t{rgIndices[d - 1]} - b.lLbound;
    if (at < 0 || at >= std::int64_t{b.cElements}) return nullptr;
    offset += static_cast<std::size_t>(at) * stride;
    stride *= b.cElements;
  }
  return static_cast<char*>(psa->pvData) + offset * psa->cbElements;
}

void ReleaseElement(VARTYPE vt, void* element) {
  switch (vt) {
    case VT_BSTR: {
      BSTR* slot = static_cast<BSTR*>(element);
      SysFreeString(*slot);
      *slot = nullptr;
      break;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown** slot = static_cast<IUnknown**>(element);
      if (*slot != nullptr) (*slot)->Release();
      *slot = nullptr;
      break;
    }
    case VT_VARIANT:
      VariantClear(static_cast<VARIANT*>(element));
      break;
    default:
      break;
  }
}

// Copies one element from `from` into uninitialised storage `to`.
HRESULT CopyElement(VARTYPE vt, std::uint32_t size, const void* from, void* to) {
  switch (vt) {
    case VT_BSTR: {
      const BSTR source = *static_cast<const BSTR*>(from);
      BSTR copy = nullptr;
      if (source != nullptr) {
        // Copies by the stored length, so characters after an embedded null are kept. A null
        // string stays null.
        copy = SysAllocStringLen(source, SysStringLen(source));
        if (copy == nullptr) return E_OUTOFMEMORY;
      }
      *static_cast<BSTR*>(to) = copy;
      return S_OK;
    }
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* source = *static_cast<IUnknown* const*>(from);
      // The object is shared, not cloned; each slot owns one reference to it.
      if (source != nullptr) source->AddRef();
      *static_cast<IUnknown**>(to) = source;
      return S_OK;
    }
    case VT_VARIANT: {
      VARIANT* target = static_cast<VARIANT*>(to);
      // The storage holds arbitrary bytes, so it must become a valid empty variant before
      // VariantCopy treats it as one.
      VariantInit(target);
      return VariantCopy(target, static_cast<const VARIANT*>(from));
    }
    default:
      std::memcpy(to, from, size);
      return S_OK;
  }
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, std::uint32_t cDims, const SAFEARRAYBOUND* rgsabound) {
  const std::uint32_t size = SizeOfVartype(vt);
  if (size == 0 || cDims == 0 || cDims > std::numeric_limits<std::uint16_t>::max() ||
      rgsabound == nullptr) {
    return nullptr;
  }
  std::size_t count = 1;
  for (std::uint32_t i = 0; i < cDims; ++i) {
    const std::uint32_t n = rgsabound[i].cElements;
    // Dividing the limit tests count * n * size without overflowing in the test itself; n of 0 is
    // skipped because it would be a divisor.
    if (n != 0 && count > std::numeric_limits<std::size_t>::max() / size / n) return nullptr;
    count *= n;
  }
  const std::size_t descriptor =
      sizeof(SAFEARRAY) + (std::size_t{cDims} - 1) * sizeof(SAFEARRAYBOUND);
  // Zeroed memory starts the array with no locks and a null pvData.
  char* lead = static_cast<char*>(std::calloc(1, kLeadBytes + descriptor));
  if (lead == nullptr) return nullptr;
  const std::uint32_t vt_word = vt;
  std::memcpy(lead + kLeadBytes - sizeof vt_word, &vt_word, sizeof vt_word);
  SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(lead + kLeadBytes);
  psa->cDims = static_cast<std::uint16_t>(cDims);
  psa->fFeatures = FeaturesOf(vt);
  psa->cbElements = size;
  // Stores the bounds in reverse, the order that Bound undoes.
  for (std::uint32_t i = 0; i < cDims; ++i) psa->rgsabound[cDims - 1 - i] = rgsabound[i];
  // An array with an empty dimension keeps pvData null. Otherwise zeroed elements are null
  // strings, null interfaces or empty variants, which ReleaseElement can handle before anything
  // has been put there.
  if (count != 0) {
    psa->pvData = std::calloc(count, size);
    if (psa->pvData == nullptr) {
      std::free(lead);
      return nullptr;
    }
  }
  return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, std::int32_t lLbound, std::uint32_t cElements) {
  const SAFEARRAYBOUND bound = {cElements, lLbound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* psa) {
  if (psa == nullptr) return S_OK;
  // A locked array is left whole, and the caller still owns it.
  if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
  // The type must be read before the lead that holds it is freed, and the elements released before
  // their storage goes.
  const VARTYPE vt = VartypeOf(psa);
  char* data = static_cast<char*>(psa->pvData);
  const std::size_t count = data == nullptr ? 0 : ElementCount(psa);
  for (std::size_t i = 0; i < count; ++i) ReleaseElement(vt, data + i * psa->cbElements);
  std::free(psa->pvData);
  std::free(LeadOf(psa));
  return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut) {
  if (psa == nullptr || ppsaOut == nullptr) return E_INVALIDARG;
  *ppsaOut = nullptr;
  const VARTYPE vt = VartypeOf(psa);
  std::vector<SAFEARRAYBOUND> bounds;
  // Collected in the caller's order because SafeArrayCreate reverses them again; passing rgsabound
  // directly would turn a 2 by 3 array into 3 by 2.
  for (std::uint32_t d = 1; d <= psa->cDims; ++d) bounds.push_back(Bound(psa, d));
  SAFEARRAY* copy = SafeArrayCreate(vt, psa->cDims, bounds.data());
  if (copy == nullptr) return E_OUTOFMEMORY;
  const char* from = static_cast<const char*>(psa->pvData);
  char* to = static_cast<char*>(copy->pvData);
  const std::size_t count = from == nullptr ? 0 : ElementCount(psa);
  for (std::size_t i = 0; i < count; ++i) {
    const HRESULT hr =
        CopyElement(vt, psa->cbElements, from + i * psa->cbElements, to + i * psa->cbElements);
    if (Failed(hr)) {
      // Elements not yet copied are still zero or empty, so destroying the partial copy releases
      // just what it owns.
      SafeArrayDestroy(copy);
      return hr;
    }
  }
  *ppsaOut = copy;
  return S_OK;
}

std::uint32_t SafeArrayGetDim(const SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

std::uint32_t SafeArrayGetElemsize(const SAFEARRAY* psa) {
  return psa == nullptr ? 0 : psa->cbElements;
}

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt) {
  if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
  *pvt = VartypeOf(psa);
  return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plLbound) {
  if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  *plLbound = Bound(psa, nDim).lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, std::uint32_t nDim, std::int32_t* plUbound) {
  if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
  if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = Bound(psa, nDim);
  // An empty dimension gives the lower bound less one, so -1 for lower bound 0. The 64-bit sum
  // lets a bound past the 32-bit maximum be reported rather than wrap.
  const std::int64_t upper = std::int64_t{b.lLbound} + b.cElements - 1;
  if (upper > std::numeric_limits<std::int32_t>::max()) return DISP_E_OVERFLOW;
  *plUbound = static_cast<std::int32_t>(upper);
  return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const std::int32_t* rgIndices, void* pv) {
  if (psa == nullptr || rgIndices == nullptr || pv == nullptr) return E_INVALIDARG;
  const void* element = ElementAt(psa, rgIndices);
  if (element == nullptr) return DISP_E_BADINDEX;
  // The caller receives its own copy and must free, release or clear it. Whatever pv pointed to
  // before is overwritten without being released.
  return CopyElement(VartypeOf(psa), psa->cbElements, element, pv);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const std::int32_t* rgIndices, void* pv) {
  if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
  void* element = ElementAt(psa, rgIndices);
  if (element == nullptr) return DISP_E_BADINDEX;
  const VARTYPE vt = VartypeOf(psa);
  // Strings and interfaces are passed by value; everything else through a pointer.
  const bool by_value = vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH;
  if (!by_value && pv == nullptr) return E_INVALIDARG;
  // For strings and interfaces pv is itself the value, so its address serves as the slot
  // CopyElement reads from; a null pv then stores null.
  const void* source = by_value ? static_cast<const void*>(&pv) : pv;
  alignas(VARIANT) unsigned char fresh[sizeof(VARIANT)];
  // Copying before releasing keeps the old element when the copy fails, and makes it possible to
  // put an element's own value back. The buffer has the size of a VARIANT, so a larger element
  // type would need a larger one.
  const HRESULT hr = CopyElement(vt, psa->cbElements, source, fresh);
  if (Failed(hr)) return hr;
  ReleaseElement(vt, element);
  // Moves ownership bit by bit from the buffer to the slot, so fresh must not be released
  // afterwards.
  std::memcpy(element, fresh, psa->cbElements);
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  // Wrapping to 0 would make a locked array look unlocked to SafeArrayDestroy.
  if (psa->cLocks == std::numeric_limits<std::uint32_t>::max()) return E_UNEXPECTED;
  ++psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* psa) {
  if (psa == nullptr) return E_INVALIDARG;
  if (psa->cLocks == 0) return E_UNEXPECTED;
  --psa->cLocks;
  return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData) {
  if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
  // The lock is taken before the pointer is handed out, so the data cannot be destroyed while in
  // use. Each success needs one SafeArrayUnaccessData, or SafeArrayDestroy keeps returning
  // DISP_E_ARRAYISLOCKED. The pointer is null for an array without elements.
  const HRESULT hr = SafeArrayLock(psa);
  if (Failed(hr)) return hr;
  *ppvData = psa->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa) { return SafeArrayUnlock(psa); }

}  // namespace tessaly::automation
