// Large blocks of changing sizes, freed and asked for again page after page,
// come back from the heap without new page faults once it is set up; the
// first round faults them in as before. Run in a child, so that the setting
// stays out of the other tests' process.
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/heap_reuse.hpp"

namespace support {
namespace {

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// One "page" of work: a rendering, its copy and four planes, written whole
// and freed; sizes change a little from page to page as page sizes do.
void onePage(std::size_t round) {
    const std::size_t rendering = (8u << 20) + (round % 3) * 4096 * 7;
    const std::size_t sizes[] = {rendering + (2u << 20), rendering, rendering / 4, rendering / 4, rendering / 2,
                                 rendering / 2};
    void* blocks[std::size(sizes)];
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        blocks[i] = std::malloc(sizes[i]);
        if (blocks[i]) std::memset(blocks[i], static_cast<int>(round + i), sizes[i]);
    }
    for (void* block : blocks) std::free(block);
}

// Minor faults of rounds 2 to 12, in a child; -1 when it failed.
long laterRoundFaults(bool reuse) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        long faults = -1;
        if (!reuse || keepLargeBlocksForReuse()) {
            onePage(0);
            const long before = minorFaults();
            for (std::size_t round = 1; round <= 11; ++round) onePage(round);
            faults = minorFaults() - before;
        }
        (void)!write(pipeEnds[1], &faults, sizeof faults);
        _exit(0);
    }
    close(pipeEnds[1]);
    long faults = -1;
    if (read(pipeEnds[0], &faults, sizeof faults) != sizeof faults) faults = -1;
    close(pipeEnds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return faults;
}

TEST(HeapReuse, LaterPagesReuseTheFirstPagesMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's own allocator stands in for glibc's";
#endif
    // One page's blocks are about 30 MiB: 7,700 pages of 4 KiB.
    const long onePageOfFaults = 7'000;
    const long without = laterRoundFaults(false);
    const long with = laterRoundFaults(true);
    ASSERT_GE(without, 0);
    ASSERT_GE(with, 0);
    EXPECT_GT(without, 5 * onePageOfFaults) << "glibc's own limits already reuse these blocks";
    EXPECT_LT(with, onePageOfFaults / 2) << "the later rounds still fault their blocks in";
}

}  // namespace
}  // namespace support
