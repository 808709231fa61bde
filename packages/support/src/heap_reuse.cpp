#include "support/heap_reuse.hpp"

#include <malloc.h>

namespace support {

bool keepLargeBlocksForReuse() {
    // 32 MiB is the largest threshold glibc takes on 64-bit systems; setting
    // it also ends the limit's own moving.
    constexpr int kLargestHeapBlock = 32 << 20;
    constexpr int kFreeTopKept = 64 << 20;
    const bool blocks = mallopt(M_MMAP_THRESHOLD, kLargestHeapBlock) == 1;
    const bool top = mallopt(M_TRIM_THRESHOLD, kFreeTopKept) == 1;
    return blocks && top;
}

}  // namespace support
