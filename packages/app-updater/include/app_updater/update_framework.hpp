#pragma once
// What the application uses of an update framework, and nothing more:
// make a user driver and an updater, observe the updater's two flags,
// start it, read and write its automatic-check setting, and ask it for a
// background or a user-initiated check. The framework reads its feed and
// key from the dictionary it is handed. It reports to its delegate through
// five callbacks, on the main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app_updater/info_dictionary.hpp"
#include "support/error.hpp"

namespace app_updater {

// Who asked for a check.
enum class UpdateCheckKind { userInitiated, background, informationOnly };

// One update the feed offers.
struct UpdateItem {
    std::string version;
    std::string build;
};

// What the framework shows the user (its dialogs). The application holds
// no reference to it: the updater owns it.
class UpdateUserDriver {
public:
    virtual ~UpdateUserDriver() = default;
};

class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;
    // May the update proceed? An error refuses it; the framework presents
    // the error as it sees fit.
    virtual std::optional<support::Error> updaterMayProceed(const UpdateItem& item, UpdateCheckKind kind) = 0;
    virtual void updaterWillInstall(const UpdateItem& item) = 0;
    virtual void updaterWillRelaunch() = 0;
    virtual void updaterDidAbort(const support::Error& error) = 0;
    virtual void updaterDidFinishCycle(UpdateCheckKind kind, const std::optional<support::Error>& error) = 0;
};

// An observation ends when this is destroyed.
class UpdateObservation {
public:
    UpdateObservation() = default;
    explicit UpdateObservation(std::function<void()> end) : end_(std::move(end)) {}
    UpdateObservation(UpdateObservation&& other) noexcept : end_(std::exchange(other.end_, {})) {}
    UpdateObservation& operator=(UpdateObservation&& other) noexcept {
        if (this != &other) {
            finish();
            end_ = std::exchange(other.end_, {});
        }
        return *this;
    }
    UpdateObservation(const UpdateObservation&) = delete;
    UpdateObservation& operator=(const UpdateObservation&) = delete;
    ~UpdateObservation() { finish(); }

private:
    void finish() {
        if (end_) std::exchange(end_, {})();
    }
    std::function<void()> end_;
};

class Updater {
public:
    virtual ~Updater() = default;
    // A report carries the new value, or none. Handlers may be called on
    // any thread.
    using FlagHandler = std::function<void(std::optional<bool>)>;
    // Whether a check may start now: reported once at registration, then on
    // each change.
    virtual UpdateObservation observeCanCheckForUpdates(FlagHandler handler) = 0;
    // The automatic-check setting: reported on each change only.
    virtual UpdateObservation observeAutomaticallyChecksForUpdates(FlagHandler handler) = 0;
    // Throws support::Error when the updater cannot run.
    virtual void start() = 0;
    virtual bool automaticallyChecksForUpdates() const = 0;
    virtual void setAutomaticallyChecksForUpdates(bool on) = 0;
    virtual void checkForUpdatesInBackground() = 0;
    virtual void checkForUpdates() = 0;
};

class UpdateFramework {
public:
    virtual ~UpdateFramework() = default;
    // The framework's standard user driver for the application described by
    // `bundle`.
    virtual std::unique_ptr<UpdateUserDriver> makeStandardUserDriver(const InfoDictionary& bundle) = 0;
    // An updater for the application described by `bundle` (the host and the
    // updated application are one here), not started. It keeps the driver
    // and calls the delegate, which outlives it.
    virtual std::unique_ptr<Updater> makeUpdater(const InfoDictionary& bundle,
                                                 std::unique_ptr<UpdateUserDriver> driver,
                                                 UpdaterDelegate& delegate) = 0;
};

}  // namespace app_updater
