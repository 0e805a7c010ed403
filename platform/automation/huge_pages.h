#pragma once

// Large blocks of text (a whole answer, its UTF-16 form) are written once from start to end.
// With the system's ordinary 4 KiB pages every page of such a block costs a fault when it is
// first written, which for blocks of many megabytes takes longer than writing the bytes;
// asking for transparent huge pages lets the system back the block with 2 MiB pages where it
// has them.

#include <cstddef>

namespace tessaly::automation {

// Blocks from this size on are worth the advice.
inline constexpr std::size_t kHugePageAdviceBytes = 4 * 1024 * 1024;

// Advises the system to back the whole 2 MiB pages inside [data, data + size) with huge
// pages; a block smaller than kHugePageAdviceBytes is left alone. Only advice: the content
// stays as it is, and a system without huge pages ignores it.
void AdviseHugePages(void* data, std::size_t size) noexcept;

}  // namespace tessaly::automation
