#pragma once
// Turns file-system activity below the inbox folders into change calls on
// the main thread: one call per delivered batch of events. It knows nothing
// of items or scans.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze {

class InboxObserver {
public:
    // Runs on the main thread, once per delivered batch.
    using Changed = std::function<void()>;
    // Adds one watch as inotify_add_watch(2) does: the descriptor, or -1
    // with errno. Tests make single folders fail through it, as a folder
    // without read permission does for anyone but root.
    using AddWatch = std::function<int(int inotifyFd, const char* path, std::uint32_t mask)>;

    // Events are coalesced for this long; the first event after a quiet
    // period of this length is delivered at once.
    static constexpr int kLatencyMilliseconds = 1000;

    // An empty addWatch is the system's inotify_add_watch.
    explicit InboxObserver(Changed changed, AddWatch addWatch = {});
    // Stops a running stream: a watch that outlives its observer would call
    // into freed memory on the next event.
    ~InboxObserver();
    InboxObserver(const InboxObserver&) = delete;
    InboxObserver& operator=(const InboxObserver&) = delete;

    // Replaces whatever runs by a fresh stream over these folders and
    // everything below them, starting now; an empty list leaves none.
    // Main thread only.
    void watch(const std::vector<support::FileURL>& folders);
    // Tries again to watch the folders of the watched trees that could not
    // be watched so far (no read permission, missing); called before each
    // scan pass. Main thread only.
    void retryUnwatchedFolders();
    // Stops and releases the stream; nothing happens without one.
    void stopStream();
    bool isStreaming() const noexcept { return stream_ != nullptr; }

private:
    class Stream;
    Changed changed_;
    AddWatch addWatch_;
    std::unique_ptr<Stream> stream_;
};

}  // namespace vaderuzuze
