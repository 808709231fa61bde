#pragma once
// Coroutines on the Qt event loop cannot be cancelled from outside; a task
// that may be asked to stop takes one of these flags and checks it between
// its steps.
#include <atomic>
#include <memory>

namespace vaderuzuze {

class CancellationFlag {
public:
    void cancel() noexcept { state_->store(true); }
    bool isCancelled() const noexcept { return state_->load(); }

    // Copies share one flag: the holder of a copy cancels the task that
    // checks another.
    friend bool operator==(const CancellationFlag& a, const CancellationFlag& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    std::shared_ptr<std::atomic<bool>> state_ = std::make_shared<std::atomic<bool>>(false);
};

// A background task the coordinator keeps (the AI analysis, the watch
// timer, the settle follow-up): what it keeps is the way to stop it.
struct TaskHandle {
    CancellationFlag cancellation;

    void cancel() noexcept { cancellation.cancel(); }
    bool isCancelled() const noexcept { return cancellation.isCancelled(); }
};

}  // namespace vaderuzuze
