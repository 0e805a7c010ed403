/*
 * Resolves member names to DISPIDs and turns a raw Invoke call into a member index plus converted
 * arguments. A client first asks GetIDsOfNames for the DISPID; Bind then picks the entry that fits
 * both DISPID and call flags, checks the argument shape and converts the values into call order.
 * DispatchTable uses the index to choose the handler, so members_ and the handler list must keep
 * the same order. The binder changes none of its own state during a call.
 */
#include "platform/automation/dispatch_table.h"

#include "platform/automation/variant_change_type.h"

namespace tessaly::automation {
namespace {

// Folds A to Z only and leaves other characters alone, so the result does not depend on a locale.
char16_t FoldAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? c - u'A' + u'a' : c; }

// The name ends at its zero character, which is tested before each comparison so that nothing past
// it is read. Both must end together: "Describ" and "Describes" both fail against "Describe".
bool NameMatches(std::string_view member, const OLECHAR* name) {
  std::size_t i = 0;
  for (; i < member.size(); ++i) {
    if (name[i] == 0 || FoldAscii(name[i]) != FoldAscii(static_cast<char16_t>(member[i]))) {
      return false;
    }
  }
  return name[i] == 0;
}

bool IsOmitted(const VARIANT& v) { return v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND; }

// A type information object that answers only for IUnknown; it lives for the whole process.
class StandInTypeInfo final : public ITypeInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITypeInfo) {
      *out = static_cast<ITypeInfo*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts, because the object is static and must not be destroyed by a Release.
  std::uint32_t AddRef() override { return 2; }
  std::uint32_t Release() override { return 1; }
};

}  // namespace

HRESULT DispatchBinder::GetIDsOfNames(REFIID riid, LPOLESTR* names, std::uint32_t count,
                                      DISPID* ids) const {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (names == nullptr || ids == nullptr || count == 0 || names[0] == nullptr) {
    return E_INVALIDARG;
  }
  // Every slot gets a defined value first, so ids is usable even when the lookup fails.
  for (std::uint32_t i = 0; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  for (const MemberDescription& m : members_) {
    if (NameMatches(m.name, names[0])) {
      ids[0] = m.dispid;
      // The members take no named arguments: any parameter name is unknown.
      return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
    }
  }
  return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchBinder::Bind(DISPID dispid, REFIID riid, std::uint16_t flags,
                             const DISPPARAMS* params, std::size_t* member,
                             std::vector<Variant>* arguments, std::uint32_t* arg_error) const {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  if (params == nullptr || (params->cArgs != 0 && params->rgvarg == nullptr) ||
      (params->cNamedArgs != 0 && params->rgdispidNamedArgs == nullptr) ||
      params->cNamedArgs > params->cArgs) {
    return E_INVALIDARG;
  }
  // A put flag takes precedence: if it is set, the method and get flags are ignored.
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const MemberDescription* found = nullptr;
  // A property's get and put may share a DISPID, so an entry of the wrong kind is passed over and
  // the search goes on.
  for (const MemberDescription& m : members_) {
    if (m.dispid != dispid) continue;
    const bool reached =
        put ? m.kind == MemberKind::kPropertyPut
            : (m.kind == MemberKind::kMethod && (flags & DISPATCH_METHOD)) ||
                  (m.kind == MemberKind::kPropertyGet && (flags & DISPATCH_PROPERTYGET));
    if (reached) {
      found = &m;
      break;
    }
  }
  if (found == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (put) {
    // The new value of a property arrives as a named argument with this special DISPID, and still
    // counts in cArgs.
    if (params->cNamedArgs != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT) {
      return DISP_E_PARAMNOTFOUND;
    }
  } else if (params->cNamedArgs != 0) {
    return DISP_E_NONAMEDARGS;
  }
  if (params->cArgs != found->parameters.size()) return DISP_E_BADPARAMCOUNT;

  // Collected locally, so the caller's outputs stay unchanged if a later argument fails.
  std::vector<Variant> bound;
  for (std::uint32_t i = 0; i < params->cArgs; ++i) {
    // With two arguments, i = 0 reads slot 1 and i = 1 reads slot 0.
    const std::uint32_t slot = params->cArgs - 1 - i;  // rgvarg holds the last argument first
    const VARIANT& given = params->rgvarg[slot];
    const VARTYPE wanted = found->parameters[i];
    HRESULT hr = S_OK;
    Variant argument;
    if (IsOmitted(given)) {
      hr = DISP_E_PARAMNOTOPTIONAL;
    } else if (wanted == VT_VARIANT) {
      hr = VariantCopy(argument.get(), &given);
    } else {
      hr = VariantChangeType(argument.get(), &given, 0, wanted);
    }
    if (Failed(hr)) {
      // Reports the position in rgvarg, not in call order: a bad second argument of two gives 0.
      if (arg_error != nullptr) *arg_error = slot;
      return hr;
    }
    bound.push_back(std::move(argument));
  }
  *member = static_cast<std::size_t>(found - members_.data());
  *arguments = std::move(bound);
  return S_OK;
}

HRESULT RaiseDispatchException(EXCEPINFO* info, std::string_view source,
                               std::string_view description, HRESULT scode) {
  if (info != nullptr) {
    *info = EXCEPINFO{};
    // The strings are newly allocated here and pass to whoever called Invoke.
    info->bstrSource = BstrFromUtf8(source);
    info->bstrDescription = BstrFromUtf8(description);
    info->scode = scode;
  }
  return DISP_E_EXCEPTION;
}

HRESULT GetStandInTypeInfo(std::uint32_t index, ITypeInfo** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  // One instance serves all callers, which is why its reference counts can be constants.
  static StandInTypeInfo type_info;
  *out = &type_info;
  return S_OK;
}

}  // namespace tessaly::automation
