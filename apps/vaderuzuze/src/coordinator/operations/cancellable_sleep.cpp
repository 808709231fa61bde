#include "coordinator/operations/cancellable_sleep.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <memory>

namespace vaderuzuze {
namespace {

// Whichever comes first, the timer or the cancellation, resumes the sleeper
// once; the other finds it resumed, or gone, and does nothing. Both resume
// from a posted call, so the timer is never destroyed inside its own signal.
struct SleepState {
    QTimer timer;
    std::coroutine_handle<> sleeper;
    bool resumed = false;
    bool slept = false;

    static void post(std::weak_ptr<SleepState> weak, bool slept) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, slept] {
                const auto state = weak.lock();
                if (!state || state->resumed) return;
                state->resumed = true;
                state->slept = slept;
                state->timer.stop();
                state->sleeper.resume();
            },
            Qt::QueuedConnection);
    }
};

class SleepAwaiter {
public:
    SleepAwaiter(std::chrono::milliseconds duration, CancellationFlag cancellation)
        : duration_(duration), cancellation_(std::move(cancellation)) {}

    bool await_ready() const noexcept { return cancellation_.isCancelled(); }

    void await_suspend(std::coroutine_handle<> sleeper) {
        state_->sleeper = sleeper;
        const std::weak_ptr<SleepState> weak = state_;
        state_->timer.setTimerType(Qt::PreciseTimer);
        state_->timer.setSingleShot(true);
        QObject::connect(&state_->timer, &QTimer::timeout, [weak] { SleepState::post(weak, true); });
        state_->timer.start(duration_);
        // cancel() may run on any thread; the sleeper still resumes on the
        // main thread.
        cancellation_.whenCancelled([weak] { SleepState::post(weak, false); });
    }

    bool await_resume() const noexcept { return state_->slept; }

private:
    std::chrono::milliseconds duration_;
    CancellationFlag cancellation_;
    std::shared_ptr<SleepState> state_ = std::make_shared<SleepState>();
};

}  // namespace

QCoro::Task<bool> sleepUnlessCancelled(std::chrono::milliseconds duration, CancellationFlag cancellation) {
    SleepAwaiter sleep(duration, std::move(cancellation));
    const bool slept = co_await sleep;
    co_return slept;
}

}  // namespace vaderuzuze
