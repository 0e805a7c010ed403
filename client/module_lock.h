#pragma once

#include <cstdint>

namespace tessaly::client {

// The library's lock count: one per living Rowlink object and one per LockServer(true) not
// yet given back. The library may be unloaded while it is zero. Atomic, since objects of
// different threads come and go at the same time.
void LockModule();
void UnlockModule();
std::int32_t ModuleLockCount();

}  // namespace tessaly::client
