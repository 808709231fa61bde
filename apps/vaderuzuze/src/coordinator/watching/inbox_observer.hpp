#pragma once
// Turns file-system activity below the inbox folders into change calls on
// the main thread: one call per delivered batch of events. It knows nothing
// of items or scans.
#include <functional>
#include <memory>
#include <vector>

#include "support/file_url.hpp"

namespace vaderuzuze {

class InboxObserver {
public:
    // Runs on the main thread, once per delivered batch.
    using Changed = std::function<void()>;

    // Events are coalesced for this long; the first event after a quiet
    // period of this length is delivered at once.
    static constexpr int kLatencyMilliseconds = 1000;

    explicit InboxObserver(Changed changed);
    // Stops a running stream: a watch that outlives its observer would call
    // into freed memory on the next event.
    ~InboxObserver();
    InboxObserver(const InboxObserver&) = delete;
    InboxObserver& operator=(const InboxObserver&) = delete;

    // Replaces whatever runs by a fresh stream over these folders and
    // everything below them, starting now; an empty list leaves none.
    // Main thread only.
    void watch(const std::vector<support::FileURL>& folders);
    // Stops and releases the stream; nothing happens without one.
    void stopStream();
    bool isStreaming() const noexcept { return stream_ != nullptr; }

private:
    class Stream;
    Changed changed_;
    std::unique_ptr<Stream> stream_;
};

}  // namespace vaderuzuze
