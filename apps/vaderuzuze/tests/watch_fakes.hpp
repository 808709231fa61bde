#pragma once
// Stand-ins for the clock and the wake signal of watching, driven by the
// test, and a counter of the scan passes a coordinator starts.
#include <QObject>

#include <chrono>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/watching/wake_source.hpp"
#include "coordinator/watching/watch_environment.hpp"
#include "coordinator/watching/watch_timer.hpp"
#include "event_loop.hpp"

namespace vaderuzuze::testing {

// Sleeps until the test fires it.
struct ManualClock {
    int sleepersMade = 0;
    std::vector<std::chrono::milliseconds> periods;
    std::function<void()> pending;

    bool sleeping() const { return static_cast<bool>(pending); }
    // Ends the running sleep as if its period had passed.
    void fire() {
        if (auto finished = std::exchange(pending, {})) finished();
    }
};

class ManualSleeper final : public WatchSleeper {
public:
    explicit ManualSleeper(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}
    void sleep(std::chrono::milliseconds period, std::function<void()> finished) override {
        clock_->periods.push_back(period);
        clock_->pending = std::move(finished);
    }
    void cancel() override {
        if (auto finished = std::exchange(clock_->pending, {}))
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(finished),
                                      Qt::QueuedConnection);
    }

private:
    std::shared_ptr<ManualClock> clock_;
};

class CountingWakeSource final : public WakeSource {
public:
    int subscriptions() const { return receivers(SIGNAL(didWake())); }
};

// The fake clock, and one wake source made on the first request.
struct FakeWatch {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    CountingWakeSource* wake = nullptr;
    int wakeSourcesMade = 0;

    WatchEnvironment environment(std::chrono::milliseconds period = std::chrono::seconds(60)) {
        WatchEnvironment result;
        result.timerPeriod = period;
        result.makeSleeper = [clock = clock] {
            ++clock->sleepersMade;
            return std::make_unique<ManualSleeper>(clock);
        };
        result.makeWakeSource = [this]() -> std::unique_ptr<WakeSource> {
            ++wakeSourcesMade;
            auto source = std::make_unique<CountingWakeSource>();
            wake = source.get();
            return source;
        };
        return result;
    }
};

// Counts the scan passes that begin.
class ScanCounter {
public:
    explicit ScanCounter(InboxCoordinator& coordinator) {
        QObject::connect(&coordinator, &InboxCoordinator::isScanningChanged, &context_,
                         [this, &coordinator] {
                             if (coordinator.isScanning()) ++begun_;
                         });
    }
    int begun() const { return begun_; }

private:
    QObject context_;
    int begun_ = 0;
};

// Ends watching and waits until the operations the coordinator started have
// ended: a coordinator must outlive its operations.
inline void stopAndSettle(InboxCoordinator& coordinator) {
    coordinator.stop();
    runEventsUntil([&] { return !coordinator.busy(); }, std::chrono::seconds(30));
    drainPostedEvents();
}

}  // namespace vaderuzuze::testing
