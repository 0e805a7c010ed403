/*
 * Turns a result code into text: a linear search of a fixed table comes first, then one of two
 * numbered forms. The results are built in local buffers and returned as strings, so the functions
 * share no changing state and need no order of calls.
 */
#include "platform/automation/hresult_text.h"

#include <cstdint>
#include <cstdio>

namespace tessaly::automation {
namespace {

struct KnownMessage {
  HRESULT hr;
  const char* text;
};

// Some texts end in a full stop and some do not, and callers get them exactly as written. A code
// absent from the table, such as S_FALSE, falls through to the numbered forms.
constexpr KnownMessage kMessages[] = {
    {S_OK, "The operation completed successfully."},
    {E_NOTIMPL, "Not implemented"},
    {E_NOINTERFACE, "No such interface supported"},
    {E_POINTER, "Invalid pointer"},
    {E_ABORT, "Operation aborted"},
    {E_FAIL, "Unspecified error"},
    {E_UNEXPECTED, "Catastrophic failure"},
    {E_ACCESSDENIED, "Access is denied."},
    {E_OUTOFMEMORY, "Not enough memory resources are available to complete this operation."},
    {E_INVALIDARG, "The parameter is incorrect."},
    {CLASS_E_NOAGGREGATION, "Class does not support aggregation (or class object is remote)"},
    {CLASS_E_CLASSNOTAVAILABLE, "ClassFactory cannot supply requested class"},
    {REGDB_E_CLASSNOTREG, "Class not registered"},
    {CO_E_CLASSSTRING, "Invalid class string"},
    {CO_E_DLLNOTFOUND, "DLL for class not found"},
    {CO_E_ERRORINDLL, "Error in the DLL"},
    {DISP_E_UNKNOWNINTERFACE, "Unknown interface."},
    {DISP_E_MEMBERNOTFOUND, "Member not found."},
    {DISP_E_PARAMNOTFOUND, "Parameter not found."},
    {DISP_E_TYPEMISMATCH, "Type mismatch."},
    {DISP_E_UNKNOWNNAME, "Unknown name."},
    {DISP_E_NONAMEDARGS, "No named arguments."},
    {DISP_E_BADVARTYPE, "Bad variable type."},
    {DISP_E_EXCEPTION, "Exception occurred."},
    {DISP_E_OVERFLOW, "Out of present range."},
    {DISP_E_BADINDEX, "Invalid index."},
    {DISP_E_ARRAYISLOCKED, "Memory is locked."},
    {DISP_E_BADPARAMCOUNT, "Invalid number of parameters."},
    {DISP_E_PARAMNOTOPTIONAL, "Parameter not optional."},
};

}  // namespace

std::string HresultMessage(HRESULT hr) {
  for (const KnownMessage& m : kMessages) {
    if (m.hr == hr) return m.text;
  }
  const std::uint32_t bits = static_cast<std::uint32_t>(hr);
  char text[40];
  // Compared as unsigned, since these codes are negative as HRESULT. The first code of the range
  // gives 1 and the last gives 65023, while 0x80040200 itself takes the other branch.
  if (bits >= 0x80040201u && bits <= 0x8004FFFFu) {
    std::snprintf(text, sizeof text, "IDispatch error #%u", bits - 0x80040200u);
  } else {
    // No padding here, so 42 prints as 0x2A; HresultCodeText below pads to eight digits.
    std::snprintf(text, sizeof text, "Unknown error 0x%X", bits);
  }
  return text;
}

std::string HresultCodeText(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<std::uint32_t>(hr));
  return text;
}

}  // namespace tessaly::automation
