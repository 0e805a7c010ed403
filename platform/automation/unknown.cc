/*
 * Frees an EXCEPINFO's three strings, then zeroes it so no freed pointer stays behind.
 */
#include "platform/automation/unknown.h"

namespace tessaly::automation {

void ClearExcepInfo(EXCEPINFO* info) {
  if (info == nullptr) return;
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  *info = EXCEPINFO{};
}

}  // namespace tessaly::automation
