// Late-bound calls by member name: GetIDsOfNames for the name, then Invoke. Each returns the
// HRESULT of the step that failed and, when `error` is not null, a readable text on failure:
// the member's own description when it raised an exception (EXCEPINFO), otherwise the step,
// the name and the result code's message.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/automation/unknown.h"

namespace tessaly::automation {

// *result receives the property's value (it is cleared first; the caller owns the new value).
HRESULT GetPropertyByName(IDispatch* object, std::u16string_view name, VARIANT* result,
                          std::string* error);
HRESULT GetPropertyByName(IDispatch* object, std::string_view name, VARIANT* result,
                          std::string* error);

// Sets the property to `value` (borrowed for the call), passed as the named argument
// DISPID_PROPERTYPUT.
HRESULT PutPropertyByName(IDispatch* object, std::u16string_view name, const VARIANT& value,
                          std::string* error);
HRESULT PutPropertyByName(IDispatch* object, std::string_view name, const VARIANT& value,
                          std::string* error);

// Calls the method with `arguments` in their natural order (first argument first; borrowed
// for the call). `result` may be null when the caller does not want the return value.
HRESULT CallMethodByName(IDispatch* object, std::u16string_view name,
                         std::span<const VARIANT> arguments, VARIANT* result, std::string* error);
HRESULT CallMethodByName(IDispatch* object, std::string_view name,
                         std::span<const VARIANT> arguments, VARIANT* result, std::string* error);

}  // namespace tessaly::automation
