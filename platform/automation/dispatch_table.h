// Serving IDispatch from a table of members: a component lists each member's name, DISPID,
// kind and parameter types with the function that runs it, and forwards GetIDsOfNames and
// Invoke here. The table finds the member (names without regard to ASCII case), checks the
// argument count and the named property-put argument, coerces each argument to the declared
// type (VariantChangeType) and answers the standard DISP_E codes:
//   DISP_E_UNKNOWNINTERFACE  riid is not IID_NULL
//   DISP_E_UNKNOWNNAME       no such member name (or a parameter name was asked for)
//   DISP_E_MEMBERNOTFOUND    no member of that DISPID for the kind of call in the flags
//   DISP_E_NONAMEDARGS       named arguments for a method or property get
//   DISP_E_PARAMNOTFOUND     a property put without its DISPID_PROPERTYPUT value
//   DISP_E_BADPARAMCOUNT     a wrong number of arguments
//   DISP_E_PARAMNOTOPTIONAL  an argument passed as omitted (VT_ERROR DISP_E_PARAMNOTFOUND)
//   DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW  an argument that does not convert; *puArgErr is
//                            its index in rgvarg
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/automation/unknown.h"
#include "platform/automation/variant.h"

namespace tessaly::automation {

enum class MemberKind { kMethod, kPropertyGet, kPropertyPut };

struct MemberDescription {
  std::string_view name;  // ASCII; must outlive the table (a literal)
  DISPID dispid;
  MemberKind kind;
  // The types the handler receives, in call order (VT_VARIANT: passed as given). A property
  // put has exactly one: its value.
  std::vector<VARTYPE> parameters;
};

// The untyped part: lookup and argument binding.
class DispatchBinder {
 public:
  explicit DispatchBinder(std::vector<MemberDescription> members) : members_(std::move(members)) {}

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, std::uint32_t count, DISPID* ids) const;

  // The index of the member that a call with these DISPID, flags and arguments reaches, with
  // the arguments coerced to its parameter types in call order.
  HRESULT Bind(DISPID dispid, REFIID riid, std::uint16_t flags, const DISPPARAMS* params,
               std::size_t* member, std::vector<Variant>* arguments,
               std::uint32_t* arg_error) const;

  const std::vector<MemberDescription>& members() const { return members_; }

 private:
  std::vector<MemberDescription> members_;
};

// Fills *info (when not null) for a member that fails with an exception, and returns
// DISP_E_EXCEPTION for the member to return. The caller of Invoke owns the strings.
HRESULT RaiseDispatchException(EXCEPINFO* info, std::string_view source,
                               std::string_view description, HRESULT scode);

// GetTypeInfo for components that serve their dispatch from a table: index 0 gives a
// stand-in type information object (it answers only IUnknown), any other DISP_E_BADINDEX.
HRESULT GetStandInTypeInfo(std::uint32_t index, ITypeInfo** out);

// The typed table a component keeps, usually as one static object.
template <typename Object>
class DispatchTable {
 public:
  // Runs a member with its coerced arguments (call order; the handler may take their values
  // over). *result is VT_EMPTY on entry and goes to the caller on success (or is cleared when
  // the caller asked for none). To fail with a text, return RaiseDispatchException(...).
  using Handler = HRESULT (*)(Object& object, std::span<Variant> arguments, VARIANT* result,
                              EXCEPINFO* exception);
  struct Member {
    MemberDescription description;
    Handler handler;
  };

  explicit DispatchTable(std::vector<Member> members)
      : binder_(Descriptions(members)), handlers_(Handlers(members)) {}

  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, std::uint32_t count, LCID,
                        DISPID* ids) const {
    return binder_.GetIDsOfNames(riid, names, count, ids);
  }

  // *pVarResult (when not null) is overwritten with the result, not freed first: pass an
  // empty VARIANT, as for any out parameter.
  HRESULT Invoke(Object& object, DISPID dispid, REFIID riid, LCID, std::uint16_t flags,
                 DISPPARAMS* params, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                 std::uint32_t* puArgErr) const {
    std::size_t member;
    std::vector<Variant> arguments;
    HRESULT hr = binder_.Bind(dispid, riid, flags, params, &member, &arguments, puArgErr);
    if (Failed(hr)) return hr;
    Variant result;
    hr = handlers_[member](object, arguments, result.get(), pExcepInfo);
    if (pVarResult != nullptr) {
      VariantInit(pVarResult);
      if (Succeeded(hr)) *pVarResult = result.Detach();
    }
    return hr;
  }

 private:
  static std::vector<MemberDescription> Descriptions(const std::vector<Member>& members) {
    std::vector<MemberDescription> out;
    for (const Member& m : members) out.push_back(m.description);
    return out;
  }
  static std::vector<Handler> Handlers(const std::vector<Member>& members) {
    std::vector<Handler> out;
    for (const Member& m : members) out.push_back(m.handler);
    return out;
  }

  DispatchBinder binder_;
  std::vector<Handler> handlers_;
};

}  // namespace tessaly::automation
