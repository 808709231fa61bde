#pragma once
// Faults in the pages of a large output buffer on a second thread, a window
// ahead of the thread that writes it, so that the writer spends its time
// producing bytes instead of taking a page fault for every fresh page. The
// pages are only populated (MADV_POPULATE_WRITE), never written from the
// second thread: their contents stay the writer's alone. The thread starts
// only once the writer has written kStartAfter bytes, so that the many
// small results written into generously reserved buffers cost nothing.
#include <atomic>
#include <cstddef>
#include <thread>

namespace support {

class PagePrefault {
public:
    // Written bytes after which the second thread starts.
    static constexpr std::size_t kStartAfter = std::size_t{8} << 20;
    // How far ahead of the written bytes pages are populated.
    static constexpr std::size_t kWindow = std::size_t{8} << 20;

    // Nothing happens while the writer stays below kStartAfter, or when
    // the kernel or the process cannot populate or start a thread: the
    // writer then faults its pages in itself, as without this.
    PagePrefault(char* buffer, std::size_t length);
    ~PagePrefault();
    PagePrefault(const PagePrefault&) = delete;
    PagePrefault& operator=(const PagePrefault&) = delete;

    // The writer has written the first `bytes` bytes of the buffer.
    void written(std::size_t bytes);
    // Stops populating and gives back the populated pages that lie wholly
    // beyond the first `keptBytes` bytes, which the writer never reached,
    // so that a result kept in memory holds no more than it would without
    // this (their contents read as zero afterwards). Returns once the second
    // thread has ended; later calls do nothing. Call it before the buffer
    // is freed or moved.
    void finish(std::size_t keptBytes);

    bool running() const { return thread_.joinable(); }

private:
    void populate();

    char* begin_ = nullptr;
    std::size_t length_ = 0;
    bool finished_ = false;
    std::atomic<std::size_t> written_{0};
    std::atomic<bool> stopped_{false};
    // Offset (from begin_) up to which pages are populated; written by the
    // second thread, read after it has ended.
    std::size_t populated_ = 0;
    std::thread thread_;
};

}  // namespace support
