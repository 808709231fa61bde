/*
 * Stands in for the update framework by keeping two flags and the handlers that watch them. An
 * observer is stored under a number, and a flag change stores the value under lock_ before report
 * calls the handlers. FakeUpdateFramework makes the updater, sets its starting flags and keeps a
 * plain pointer to it for the test.
 */
#include "app_updater_testing/fake_update_framework.hpp"

#include <vector>

namespace app_updater::testing {

UpdateObservation FakeUpdater::observe(std::map<int, FlagHandler>& handlers, FlagHandler handler) {
    int id = 0;
    {
        const std::lock_guard<std::mutex> held(lock_);
        id = nextObserver_++;
        handlers.emplace(id, std::move(handler));
    }
    // The callback holds `this` and a reference to the map, so it must not run after the updater
    // is gone.
    return UpdateObservation([this, &handlers, id] {
        const std::lock_guard<std::mutex> held(lock_);
        handlers.erase(id);
    });
}

UpdateObservation FakeUpdater::observeCanCheckForUpdates(FlagHandler handler) {
    // Copied because the original is moved into the map. The first report comes after registration
    // and outside the lock.
    FlagHandler initial = handler;
    auto observation = observe(canCheckHandlers_, std::move(handler));
    initial(canCheck());
    return observation;
}

UpdateObservation FakeUpdater::observeAutomaticallyChecksForUpdates(FlagHandler handler) {
    return observe(automaticHandlers_, std::move(handler));
}

void FakeUpdater::start() {
    ++startCalls;
    if (startFailure) throw support::Error("FakeUpdater", 1, *startFailure);
}

bool FakeUpdater::automaticallyChecksForUpdates() const {
    const std::lock_guard<std::mutex> held(lock_);
    return automaticChecks_;
}

void FakeUpdater::setAutomaticallyChecksForUpdates(bool on) { changeAutomaticChecks(on); }

bool FakeUpdater::canCheck() const {
    const std::lock_guard<std::mutex> held(lock_);
    return canCheck_;
}

void FakeUpdater::report(std::map<int, FlagHandler>& handlers, bool value) {
    // The handlers are copied under the lock and called without it, so one may read a flag or end
    // its observation without deadlocking on the mutex.
    std::vector<FlagHandler> toCall;
    {
        const std::lock_guard<std::mutex> held(lock_);
        for (const auto& entry : handlers) toCall.push_back(entry.second);
    }
    for (const auto& handler : toCall) handler(value);
}

void FakeUpdater::changeCanCheck(bool value) {
    {
        const std::lock_guard<std::mutex> held(lock_);
        canCheck_ = value;
    }
    report(canCheckHandlers_, value);
}

void FakeUpdater::changeAutomaticChecks(bool value) {
    {
        const std::lock_guard<std::mutex> held(lock_);
        automaticChecks_ = value;
    }
    report(automaticHandlers_, value);
}

int FakeUpdater::observerCount() const {
    const std::lock_guard<std::mutex> held(lock_);
    return static_cast<int>(canCheckHandlers_.size() + automaticHandlers_.size());
}

std::unique_ptr<UpdateUserDriver> FakeUpdateFramework::makeStandardUserDriver(const InfoDictionary&) {
    ++driversMade;
    return std::make_unique<UpdateUserDriver>();
}

std::unique_ptr<Updater> FakeUpdateFramework::makeUpdater(const InfoDictionary&, std::unique_ptr<UpdateUserDriver>,
                                                          UpdaterDelegate& delegate) {
    ++updatersMade;
    auto made = std::make_unique<FakeUpdater>(delegate);
    // Set before anyone can observe, so these changes call no handler.
    made->changeCanCheck(initialCanCheck);
    made->changeAutomaticChecks(initialAutomaticChecks);
    updater = made.get();
    return made;
}

}  // namespace app_updater::testing
