#pragma once
// A scriptable update framework: flags that report like the real one (the
// can-check flag at registration and on change, the automatic flag on
// change only), a start that fails on request, counters of the checks, and
// the five delegate callbacks fired by hand.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app_updater/update_framework.hpp"

namespace app_updater::testing {

class FakeUpdater final : public Updater {
public:
    explicit FakeUpdater(UpdaterDelegate& delegate) : delegate_(delegate) {}

    UpdateObservation observeCanCheckForUpdates(FlagHandler handler) override;
    UpdateObservation observeAutomaticallyChecksForUpdates(FlagHandler handler) override;
    void start() override;
    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool on) override;
    void checkForUpdatesInBackground() override { ++backgroundChecks; }
    void checkForUpdates() override { ++userChecks; }

    // The framework changes a flag by itself; reports go to the observers
    // on the calling thread.
    void changeCanCheck(bool value);
    void changeAutomaticChecks(bool value);
    bool canCheck() const;

    // Set: start() throws an error with this description.
    std::optional<std::string> startFailure;
    int startCalls = 0;
    int backgroundChecks = 0;
    int userChecks = 0;

    std::optional<support::Error> askToProceed(UpdateCheckKind kind = UpdateCheckKind::background) {
        return delegate_.updaterMayProceed(UpdateItem{"2.0", "2"}, kind);
    }
    void willInstall() { delegate_.updaterWillInstall(UpdateItem{"2.0", "2"}); }
    void willRelaunch() { delegate_.updaterWillRelaunch(); }
    void abort() { delegate_.updaterDidAbort(support::Error("Test", 1, "aborted")); }
    void finishCycle() { delegate_.updaterDidFinishCycle(UpdateCheckKind::background, std::nullopt); }

    // Observers still registered.
    int observerCount() const;

private:
    void report(std::map<int, FlagHandler>& handlers, bool value);
    UpdateObservation observe(std::map<int, FlagHandler>& handlers, FlagHandler handler);

    UpdaterDelegate& delegate_;
    mutable std::mutex lock_;
    bool canCheck_ = false;
    bool automaticChecks_ = true;
    int nextObserver_ = 0;
    std::map<int, FlagHandler> canCheckHandlers_;
    std::map<int, FlagHandler> automaticHandlers_;
};

class FakeUpdateFramework final : public UpdateFramework {
public:
    std::unique_ptr<UpdateUserDriver> makeStandardUserDriver(const InfoDictionary& bundle) override;
    std::unique_ptr<Updater> makeUpdater(const InfoDictionary& bundle, std::unique_ptr<UpdateUserDriver> driver,
                                         UpdaterDelegate& delegate) override;

    // Whether the next updater starts with the framework allowing a check,
    // and with automatic checks on.
    bool initialCanCheck = true;
    bool initialAutomaticChecks = true;

    int driversMade = 0;
    int updatersMade = 0;
    // The last updater made; owned by the wrapper.
    FakeUpdater* updater = nullptr;
};

}  // namespace app_updater::testing
