/*
 * Keeps the lock count in one atomic integer, so that simultaneous locks and unlocks lose no
 * update.
 */
#include "client/module_lock.h"

#include <atomic>

namespace tessaly::client {
namespace {
std::atomic<std::int32_t> g_module_locks{0};
}  // namespace

void LockModule() { g_module_locks.fetch_add(1); }
void UnlockModule() { g_module_locks.fetch_sub(1); }
std::int32_t ModuleLockCount() { return g_module_locks.load(); }

}  // namespace tessaly::client
