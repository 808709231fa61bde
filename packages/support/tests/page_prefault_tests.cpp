#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "support/page_prefault.hpp"

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

// Fresh anonymous memory: no page is resident until something faults it in.
class FreshMapping {
public:
    explicit FreshMapping(std::size_t length) : length_(length) {
        void* address = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (address != MAP_FAILED) begin_ = static_cast<char*>(address);
    }
    ~FreshMapping() {
        if (begin_) ::munmap(begin_, length_);
    }
    char* begin() const { return begin_; }

    // Resident bytes within [offset, offset + length).
    std::size_t residentBytes(std::size_t offset, std::size_t length) const {
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> pages((length + page - 1) / page);
        if (::mincore(begin_ + offset, length, pages.data()) != 0) return 0;
        std::size_t resident = 0;
        for (const unsigned char flags : pages) resident += (flags & 1u) ? page : 0;
        return resident;
    }

private:
    char* begin_ = nullptr;
    std::size_t length_;
};

// Waits up to 10 s for the second thread to reach `bytes` resident bytes.
bool residentWithin(const FreshMapping& mapping, std::size_t offset, std::size_t length, std::size_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (mapping.residentBytes(offset, length) < bytes) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The population must follow the writer within its window: a large
// reservation that is never written (a refused bomb, an estimate far above
// the real size) must not become resident memory, and a small result must
// not pay for a second thread at all.
TEST(PagePrefault, PopulatesOnlyAWindowAheadOfALargeWriter) {
    const std::size_t length = 256 * kMiB;
    const FreshMapping mapping(length);
    ASSERT_NE(mapping.begin(), nullptr);
    support::PagePrefault prefault(mapping.begin(), length);
    const std::size_t start = support::PagePrefault::kStartAfter;
    const std::size_t window = support::PagePrefault::kWindow;

    std::memset(mapping.begin(), 0x5A, start - 1);
    prefault.written(start - 1);
    EXPECT_FALSE(prefault.running()) << "a result below the start size got a second thread";
    std::memset(mapping.begin(), 0x5A, start);
    prefault.written(start);
    if (!prefault.running()) GTEST_SKIP() << "no second thread could be started";
    ASSERT_TRUE(residentWithin(mapping, start, window, window)) << "the first window was not populated";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // Populated in whole steps of at most 1 MiB, never a step past the window.
    EXPECT_LE(mapping.residentBytes(start, length - start), window + kMiB);

    std::memset(mapping.begin(), 0x5A, 64 * kMiB);
    prefault.written(64 * kMiB);
    ASSERT_TRUE(residentWithin(mapping, 64 * kMiB, window, window)) << "population did not follow the writer";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(mapping.residentBytes(64 * kMiB, length - 64 * kMiB), window + kMiB);

    // The writer stops at 64 MiB and a byte: what lay populated beyond it
    // is given back, the writer's bytes stay.
    mapping.begin()[64 * kMiB] = 0x5A;
    prefault.finish(64 * kMiB + 1);
    EXPECT_FALSE(prefault.running());
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_LE(mapping.residentBytes(64 * kMiB, length - 64 * kMiB), 2 * page);
    EXPECT_EQ(mapping.residentBytes(0, 64 * kMiB), 64 * kMiB);
    EXPECT_EQ(mapping.begin()[0], 0x5A);
    EXPECT_EQ(mapping.begin()[64 * kMiB], 0x5A);
    EXPECT_EQ(mapping.begin()[64 * kMiB + 1], 0);
    // Finished for good: more writing starts nothing.
    prefault.written(128 * kMiB);
    EXPECT_FALSE(prefault.running());
}

// A buffer from the allocator starts and ends inside a page whose other
// bytes belong to someone else: neither the population nor the release may
// reach that page, and the writer's last byte survives the release.
TEST(PagePrefault, StaysWithinABufferThatDoesNotStartOrEndOnAPage) {
    const std::size_t length = 64 * kMiB;
    const FreshMapping mapping(length);
    ASSERT_NE(mapping.begin(), nullptr);
    const std::size_t margin = 100;
    char* const buffer = mapping.begin() + margin;
    const std::size_t bufferLength = length - 2 * margin;
    support::PagePrefault prefault(buffer, bufferLength);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));

    // Near its end the window reaches past the buffer: population stops at
    // the last whole page inside it.
    const std::size_t reached = bufferLength - support::PagePrefault::kWindow / 2;
    std::memset(buffer, 0x5A, reached);
    prefault.written(reached);
    if (!prefault.running()) GTEST_SKIP() << "no second thread could be started";
    const std::size_t ahead = (margin + reached) / page * page + page;
    const std::size_t lastWhole = length - page;
    ASSERT_TRUE(residentWithin(mapping, ahead, lastWhole - ahead, lastWhole - ahead))
        << "the pages up to the buffer's end were not populated";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(mapping.residentBytes(lastWhole, page), 0u) << "the page the buffer ends in was populated";

    // The writer stops there: what it wrote stays, the pages after it go.
    prefault.finish(reached);
    const std::size_t written = (margin + reached + page - 1) / page * page;
    EXPECT_EQ(mapping.residentBytes(0, written), written);
    EXPECT_LE(mapping.residentBytes(written, length - written), 2 * page);
    EXPECT_EQ(buffer[reached - 1], 0x5A);
}

TEST(PagePrefault, LeavesSmallBuffersToTheWriter) {
    const std::size_t length = support::PagePrefault::kStartAfter + support::PagePrefault::kWindow;
    const FreshMapping mapping(length);
    ASSERT_NE(mapping.begin(), nullptr);
    support::PagePrefault small(mapping.begin(), length - 1);
    small.written(length - 2);
    EXPECT_FALSE(small.running());
    support::PagePrefault none(nullptr, std::size_t{1} << 30);
    none.written(std::size_t{1} << 29);
    EXPECT_FALSE(none.running());
    EXPECT_EQ(mapping.residentBytes(0, length), 0u);
}

}  // namespace
