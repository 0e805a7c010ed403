/*
 * Narrows a block to the whole 2 MiB pages inside it and passes that range to madvise, ignoring
 * the result because the advice is optional.
 */
#include "platform/automation/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace tessaly::automation {

void AdviseHugePages(void* data, std::size_t size) noexcept {
  if (size < kHugePageAdviceBytes) return;
  constexpr std::uintptr_t kHugePageBytes = 2 * 1024 * 1024;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  // Start rounds up and end rounds down: 5 MiB starting at address 1 MiB gives 2 MiB to 6 MiB.
  const std::uintptr_t first = (start + kHugePageBytes - 1) & ~(kHugePageBytes - 1);
  const std::uintptr_t last = (start + size) & ~(kHugePageBytes - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace tessaly::automation
