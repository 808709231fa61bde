#include "support/page_prefault.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace support {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;

std::uintptr_t pageSize() {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
}

}  // namespace

PagePrefault::PagePrefault(char* buffer, std::size_t length) {
    if (buffer == nullptr || length < kStartAfter + kWindow) return;
    // Whole pages inside the buffer only: the pages at its ends may hold
    // someone else's bytes, and the writer faults those two in itself.
    const std::uintptr_t page = pageSize();
    const auto start = reinterpret_cast<std::uintptr_t>(buffer);
    const std::uintptr_t first = (start + page - 1) / page * page;
    const std::uintptr_t end = (start + length) / page * page;
    if (end <= first) return;
    begin_ = reinterpret_cast<char*>(first);
    length_ = end - first;
}

PagePrefault::~PagePrefault() { finish(length_); }

void PagePrefault::written(std::size_t bytes) {
    if (thread_.joinable()) {
        written_.store(bytes, std::memory_order_relaxed);
        written_.notify_one();
        return;
    }
    if (finished_ || begin_ == nullptr || bytes < kStartAfter || bytes >= length_) return;
    // The writer's offsets count from the buffer, the pages from the first
    // whole page, less than a page later; the writer has faulted in what
    // lies before `bytes` itself.
    populated_ = (bytes - std::min(bytes, std::size_t{pageSize()})) / pageSize() * pageSize();
    written_.store(bytes, std::memory_order_relaxed);
    try {
        thread_ = std::thread([this] { populate(); });
    } catch (const std::system_error&) {
        finished_ = true;
    }
}

void PagePrefault::finish(std::size_t keptBytes) {
    finished_ = true;
    if (!thread_.joinable()) return;
    stopped_.store(true, std::memory_order_relaxed);
    // Wakes a wait for the writer, whatever it last saw.
    written_.store(std::numeric_limits<std::size_t>::max(), std::memory_order_relaxed);
    written_.notify_one();
    thread_.join();
    // The first whole page starts at or after the buffer, so the kept bytes
    // rounded up to whole pages cover them; one page more is a margin only.
    const std::uintptr_t page = pageSize();
    const std::size_t kept = std::min(length_, (keptBytes + page - 1) / page * page + page);
    if (populated_ > kept) ::madvise(begin_ + kept, populated_ - kept, MADV_DONTNEED);
}

void PagePrefault::populate() {
    std::size_t& populated = populated_;
    while (populated < length_ && !stopped_.load(std::memory_order_relaxed)) {
        const std::size_t seen = written_.load(std::memory_order_relaxed);
        if (seen == std::numeric_limits<std::size_t>::max()) return;
        const std::size_t target = seen >= length_ - std::min(length_, kWindow) ? length_ : seen + kWindow;
        if (populated >= target) {
            written_.wait(seen, std::memory_order_relaxed);
            continue;
        }
        const std::size_t chunk = std::min(target - populated, kChunk);
        // Kernels before 5.14 know no MADV_POPULATE_WRITE; out of memory
        // the writer's own fault reports it as it would without this.
        if (::madvise(begin_ + populated, chunk, MADV_POPULATE_WRITE) != 0) return;
        populated += chunk;
    }
}

}  // namespace support
