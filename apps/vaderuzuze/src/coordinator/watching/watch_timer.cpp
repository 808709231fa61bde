/*
 * Provides the sleeps between watch passes, as one-shot timers that report through a callback on
 * the event loop. A sleeper holds at most one callback, and an empty one means that no sleep is
 * pending. Expiry and cancel both take the callback out before it runs, so each sleep finishes at
 * most once.
 */
#include "coordinator/watching/watch_timer.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstdint>
#include <utility>

#include <sys/timerfd.h>
#include <unistd.h>

#include "support/unique_fd.hpp"

namespace vaderuzuze {
namespace {

// Runs `finished` in a later turn of the main thread's event loop.
void postFinished(std::function<void()> finished) {
    if (!finished) return;
    if (QCoreApplication* application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, std::move(finished), Qt::QueuedConnection);
}

class BootClockSleeper final : public WatchSleeper {
public:
    explicit BootClockSleeper(support::UniqueFd timer)
        : timer_(std::move(timer)), notifier_(timer_.get(), QSocketNotifier::Read) {
        // Stays off until a sleep is armed, and is switched off again by disarm().
        notifier_.setEnabled(false);
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { expired(); });
    }

    void sleep(std::chrono::milliseconds period, std::function<void()> finished) override {
        // A sleep begun while another is pending takes its place, and the earlier callback is
        // dropped without being called.
        finished_ = std::move(finished);
        itimerspec when{};
        // Whole seconds and the rest are set apart, as tv_nsec must stay below one second: 1500 ms
        // becomes 1 s and 500000000 ns.
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period);
        when.it_value.tv_sec = static_cast<time_t>(seconds.count());
        when.it_value.tv_nsec = static_cast<long>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(period - seconds).count());
        // A zero value would disarm the timer: the shortest sleep is 1 ns.
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
        ::timerfd_settime(timer_.get(), 0, &when, nullptr);
        notifier_.setEnabled(true);
    }

    void cancel() override {
        // After an expiry or an earlier cancel there is nothing left to finish.
        if (!finished_) return;
        disarm();
        // Posted rather than called, so that the canceller's own code is done before the callback
        // runs.
        postFinished(std::exchange(finished_, {}));
    }

private:
    void expired() {
        std::uint64_t expirations = 0;
        // No expiry is there to read, as when the timer was set anew after the notifier fired: the
        // pending sleep goes on.
        if (::read(timer_.get(), &expirations, sizeof expirations) < 0 && errno == EAGAIN) return;
        disarm();
        // Disarmed and emptied first, so that the callback may start the next sleep without having
        // it undone here.
        if (auto finished = std::exchange(finished_, {})) finished();
    }

    void disarm() {
        notifier_.setEnabled(false);
        const itimerspec never{};
        ::timerfd_settime(timer_.get(), 0, &never, nullptr);
    }

    // Declared before the notifier, which takes its descriptor on construction and must be
    // destroyed before it closes.
    support::UniqueFd timer_;
    QSocketNotifier notifier_;
    std::function<void()> finished_;
};

// Only when no timer descriptor can be had (descriptor limit reached): a
// timer on the monotonic clock, which stops while the computer sleeps; the
// wake signal's full scan covers that gap.
class MonotonicSleeper final : public WatchSleeper {
public:
    MonotonicSleeper() {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            // The member is emptied before the call, so a sleep started inside the callback keeps
            // its own.
            if (auto finished = std::exchange(finished_, {})) finished();
        });
    }

    void sleep(std::chrono::milliseconds period, std::function<void()> finished) override {
        finished_ = std::move(finished);
        timer_.start(period);
    }

    void cancel() override {
        if (!finished_) return;
        timer_.stop();
        postFinished(std::exchange(finished_, {}));
    }

private:
    QTimer timer_;
    std::function<void()> finished_;
};

}  // namespace

std::unique_ptr<WatchSleeper> makeBootClockSleeper() {
    // CLOCK_BOOTTIME also counts the time spent suspended, so a 60 s sleep interrupted by a long
    // suspend is due on resume.
    support::UniqueFd timer(::timerfd_create(CLOCK_BOOTTIME, TFD_CLOEXEC | TFD_NONBLOCK));
    if (!timer) return std::make_unique<MonotonicSleeper>();
    return std::make_unique<BootClockSleeper>(std::move(timer));
}

}  // namespace vaderuzuze
