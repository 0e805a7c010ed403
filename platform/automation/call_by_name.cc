/*
 * Gets, sets and calls members of an IDispatch object by name. The UTF-8 overloads convert the
 * name and forward to the UTF-16 ones, which lay out the DISPPARAMS for their kind of access and
 * pass it to InvokeByName. That function looks up the DISPID, invokes it and turns a failure into
 * text. Nothing is cached, so each call looks its name up again.
 */
#include "platform/automation/call_by_name.h"

#include <vector>

#include "platform/automation/hresult_text.h"

namespace tessaly::automation {
namespace {

// The text of a member's exception: "source: description", its message otherwise.
std::string ExceptionText(EXCEPINFO* info) {
  // A member may put off filling in its strings; the callback has to run before they are read.
  if (info->pfnDeferredFillIn != nullptr) info->pfnDeferredFillIn(info);
  std::string description = Utf8FromBstr(info->bstrDescription);
  // A zero scode is no failure code, so E_FAIL supplies the message instead.
  if (description.empty()) description = HresultMessage(info->scode != 0 ? info->scode : E_FAIL);
  const std::string source = Utf8FromBstr(info->bstrSource);
  return source.empty() ? description : source + ": " + description;
}

// GetIDsOfNames then Invoke with `params`; reports failures as "<what> "<name>": <why>".
HRESULT InvokeByName(IDispatch* object, std::u16string_view name, std::uint16_t flags,
                     DISPPARAMS* params, VARIANT* result, const char* what, std::string* error) {
  // Passes hr through, so that a failing step can set the text and return in one statement. On
  // success *error is left as it was.
  const auto fail = [&](HRESULT hr, const std::string& why) {
    if (error != nullptr) {
      *error = std::string(what) + " \"" + Utf8FromUtf16(name) + "\": " + why;
    }
    return hr;
  };
  if (object == nullptr) return fail(E_POINTER, "there is no object");
  // A view need not end in a zero, and GetIDsOfNames takes a zero-terminated, non-const string.
  std::u16string terminated(name);
  LPOLESTR names[1] = {terminated.data()};
  DISPID dispid = DISPID_UNKNOWN;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &dispid);
  if (Failed(hr)) {
    return fail(hr, "the object has no member of that name (" + HresultMessage(hr) + " " +
                        HresultCodeText(hr) + ")");
  }
  EXCEPINFO exception{};
  std::uint32_t arg_error = 0;
  // Gives Invoke a place for the result even when the caller wants none.
  Variant scratch;
  VARIANT* out = result != nullptr ? result : scratch.get();
  // Clearing reads the old type, so *result must be an initialised VARIANT. It must not share data
  // with an argument either, as that data would be released before the call. A failed name lookup
  // returns earlier and leaves *result untouched.
  VariantClear(out);
  hr = object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, params, out, &exception,
                      &arg_error);
  if (hr == DISP_E_EXCEPTION) {
    // Copied out first, because the next line releases the strings it is made from.
    const std::string text = ExceptionText(&exception);
    ClearExcepInfo(&exception);
    return fail(hr, text);
  }
  ClearExcepInfo(&exception);
  if (Failed(hr)) {
    std::string why = HresultMessage(hr) + " " + HresultCodeText(hr);
    // Of 3 arguments, arg_error 0 is reported as argument 3 and arg_error 2 as argument 1. The
    // bound keeps the subtraction from reaching 0 or wrapping around.
    if ((hr == DISP_E_TYPEMISMATCH || hr == DISP_E_OVERFLOW || hr == DISP_E_PARAMNOTOPTIONAL) &&
        arg_error < params->cArgs) {
      // arg_error counts from the last argument.
      why = "argument " + std::to_string(params->cArgs - arg_error) + ": " + why;
    }
    return fail(hr, why);
  }
  return hr;
}

}  // namespace

HRESULT GetPropertyByName(IDispatch* object, std::u16string_view name, VARIANT* result,
                          std::string* error) {
  DISPPARAMS params{nullptr, nullptr, 0, 0};
  return InvokeByName(object, name, DISPATCH_PROPERTYGET, &params, result, "getting property",
                      error);
}

HRESULT PutPropertyByName(IDispatch* object, std::u16string_view name, const VARIANT& value,
                          std::string* error) {
  VARIANT argument = value;  // borrowed: Invoke does not free its arguments
  // IDispatch expects the new value of a property put as a named argument with this DISPID, hence
  // the counts of one argument, one of them named.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&argument, &named, 1, 1};
  return InvokeByName(object, name, DISPATCH_PROPERTYPUT, &params, nullptr, "setting property",
                      error);
}

HRESULT CallMethodByName(IDispatch* object, std::u16string_view name,
                         std::span<const VARIANT> arguments, VARIANT* result, std::string* error) {
  // DISPPARAMS holds arguments last first: (a, b, c) is passed as c, b, a.
  std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());  // borrowed copies
  DISPPARAMS params{reversed.data(), nullptr, static_cast<std::uint32_t>(reversed.size()), 0};
  return InvokeByName(object, name, DISPATCH_METHOD, &params, result, "calling method", error);
}

HRESULT GetPropertyByName(IDispatch* object, std::string_view name, VARIANT* result,
                          std::string* error) {
  // The temporary UTF-16 string lives until the end of the full expression, so the view stays
  // valid throughout the call.
  return GetPropertyByName(object, std::u16string_view(Utf16FromUtf8(name)), result, error);
}

HRESULT PutPropertyByName(IDispatch* object, std::string_view name, const VARIANT& value,
                          std::string* error) {
  return PutPropertyByName(object, std::u16string_view(Utf16FromUtf8(name)), value, error);
}

HRESULT CallMethodByName(IDispatch* object, std::string_view name,
                         std::span<const VARIANT> arguments, VARIANT* result, std::string* error) {
  return CallMethodByName(object, std::u16string_view(Utf16FromUtf8(name)), arguments, result,
                          error);
}

}  // namespace tessaly::automation
