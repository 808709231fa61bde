#pragma once
// The coordinator's watch timer: while watching is on, a loop that sleeps
// for a period, scans, and asks for mail, until stop() cancels it. A
// cancelled timer ends at once, also in the middle of a sleep.
#include <chrono>
#include <coroutine>
#include <functional>
#include <memory>

#include "coordinator/operations/task_handle.hpp"

namespace vaderuzuze {

// The sleep between two ticks.
class WatchSleeper {
public:
    virtual ~WatchSleeper() = default;
    // Begins one sleep. `finished` runs once, on the main thread and never
    // inside this call: when `period` has passed, or after cancel().
    virtual void sleep(std::chrono::milliseconds period, std::function<void()> finished) = 0;
    // Ends the running sleep early (its `finished` still runs, in a later
    // turn of the event loop); nothing happens without one.
    virtual void cancel() = 0;
};

// The application's sleeper counts on the clock that keeps running while
// the computer is suspended (CLOCK_BOOTTIME), so a tick that fell due
// during a suspend comes right after the wake instead of a whole period
// later.
std::unique_ptr<WatchSleeper> makeBootClockSleeper();

// One loop of the timer: owned by the coordinator while watching and by the
// loop itself while it runs, so the sleeper lives as long as a sleep does.
class WatchTimer {
public:
    WatchTimer(std::unique_ptr<WatchSleeper> sleeper, std::chrono::milliseconds period)
        : sleeper_(std::move(sleeper)), period_(period) {}

    void cancel() {
        cancellation_.cancel();
        sleeper_->cancel();
    }
    bool isCancelled() const noexcept { return cancellation_.isCancelled(); }
    // Cancelled with the timer: what the timer starts stops with it.
    const CancellationFlag& cancellation() const noexcept { return cancellation_; }

    // co_await timer.sleep(): one period, or less when cancelled.
    struct Sleep {
        WatchTimer& timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> caller) {
            timer.sleeper_->sleep(timer.period_, [caller] { caller.resume(); });
        }
        void await_resume() const noexcept {}
    };
    Sleep sleep() { return Sleep{*this}; }

    // What the loop did, for tests that watch it.
    int ticks = 0;
    int mailFetchesAsked = 0;

private:
    CancellationFlag cancellation_;
    std::unique_ptr<WatchSleeper> sleeper_;
    std::chrono::milliseconds period_;
};

}  // namespace vaderuzuze
