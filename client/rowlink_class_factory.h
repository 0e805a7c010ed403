#pragma once

#include "platform/automation/class_factory.h"

namespace tessaly::client {

// The class object of Rowlink, one for the library's life (AddRef and Release count
// nothing). CreateInstance builds objects through CreateRowlink, so an aggregate may ask only
// for IUnknown (CLASS_E_NOAGGREGATION otherwise); LockServer takes and gives back library
// locks. QueryInterface answers IUnknown and IClassFactory.
automation::IClassFactory* RowlinkClassFactory();

}  // namespace tessaly::client
