#pragma once
// Coroutines on the Qt event loop cannot be cancelled from outside; a task
// that may be asked to stop takes one of these flags and checks it between
// its steps, and a sleep wakes at once when its flag is cancelled.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vaderuzuze {

class CancellationFlag {
public:
    // Sets the flag, then runs (once) what waits for it, on the calling
    // thread.
    void cancel() {
        std::vector<std::function<void()>> wakers;
        {
            std::lock_guard<std::mutex> held(state_->lock);
            if (state_->cancelled.exchange(true)) return;
            wakers = std::exchange(state_->wakers, {});
        }
        for (auto& wake : wakers) wake();
    }
    bool isCancelled() const noexcept { return state_->cancelled.load(); }

    // Runs wake when the flag is cancelled: at once when it already is.
    void whenCancelled(std::function<void()> wake) {
        {
            std::lock_guard<std::mutex> held(state_->lock);
            if (!state_->cancelled.load()) {
                state_->wakers.push_back(std::move(wake));
                return;
            }
        }
        wake();
    }

    // Copies share one flag: the holder of a copy cancels the task that
    // checks another.
    friend bool operator==(const CancellationFlag& a, const CancellationFlag& b) noexcept {
        return a.state_ == b.state_;
    }

private:
    struct State {
        std::mutex lock;
        std::atomic<bool> cancelled{false};
        std::vector<std::function<void()>> wakers;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// A background task the coordinator keeps (the AI analysis, the watch
// timer, the settle follow-up): what it keeps is the way to stop it.
struct TaskHandle {
    CancellationFlag cancellation;

    void cancel() { cancellation.cancel(); }
    bool isCancelled() const noexcept { return cancellation.isCancelled(); }
};

}  // namespace vaderuzuze
