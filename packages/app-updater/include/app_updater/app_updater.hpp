#pragma once
// The one object through which the application uses its update framework.
// It tests the build's update configuration, makes the framework's updater
// when the test passes, mirrors the updater's state for the screens, starts
// it once, forwards the user's checks and the automatic-check setting, and
// as the updater's delegate refuses an update while the application gives a
// reason to wait and tracks whether an update is being installed.
//
// Main thread only. The updater's flag reports may come from any thread;
// each reaches this object through a queued call on the main thread, so the
// mirrored values lag one turn of the event loop behind the updater.
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_updater/info_dictionary.hpp"
#include "app_updater/update_framework.hpp"

namespace app_updater {

class AppUpdater final : public QObject, private UpdaterDelegate {
    Q_OBJECT

public:
    // What a build without a usable configuration (or without a framework)
    // shows for its whole life.
    static constexpr const char* kNotConfigured = "Updates are not configured for this build.";
    // The domain and code of a refused update.
    static constexpr const char* kInstallationDomain = "AppUpdater.Installation";
    static constexpr int kInstallationRefused = 1;

    // Never fails: an unusable configuration shows as configurationError().
    // The framework is asked for an updater only when the configuration
    // passes; no framework counts as not configured.
    AppUpdater(const InfoDictionary& info, std::shared_ptr<UpdateFramework> framework,
               QObject* parent = nullptr);
    ~AppUpdater() override;

    // The mirror of the updater's "a check may start now".
    bool canCheckForUpdates() const noexcept { return canCheckForUpdates_; }
    // Why updates are unavailable; once set, kept for the process's life.
    const std::optional<std::string>& configurationError() const noexcept { return configurationError_; }
    // From the announcement of an installation or a relaunch until an abort
    // or the end of the update cycle.
    bool isInstallingUpdate() const noexcept { return isInstallingUpdate_; }

    // Starts the updater once and, when automatic checks are on, asks for
    // the check at launch. A failure shows in configurationError(), and a
    // later call tries again.
    void start();
    // A user-initiated check, only while the mirror allows one.
    void checkForUpdates();

    // The framework keeps the setting; false without an updater.
    bool automaticallyChecksForUpdates() const;
    // Sets the updater's flag (nothing without one), then signals changed().
    void setAutomaticallyChecksForUpdates(bool on);

    // A text is a reason, worded for the user, not to install an update now.
    // Asked anew at every request of the framework.
    using BlockReason = std::function<std::optional<std::string>()>;
    const BlockReason& installationBlockReason() const noexcept { return installationBlockReason_; }
    void setInstallationBlockReason(BlockReason reason) { installationBlockReason_ = std::move(reason); }

signals:
    // After each change of a mirrored value and each change of the
    // automatic-check setting: a slot reads the new value.
    void changed();
    void canCheckForUpdatesChanged(bool value);
    void configurationErrorChanged();
    void isInstallingUpdateChanged(bool value);

private:
    std::optional<support::Error> updaterMayProceed(const UpdateItem& item, UpdateCheckKind kind) override;
    void updaterWillInstall(const UpdateItem& item) override;
    void updaterWillRelaunch() override;
    void updaterDidAbort(const support::Error& error) override;
    void updaterDidFinishCycle(UpdateCheckKind kind, const std::optional<support::Error>& error) override;

    void setCanCheckForUpdates(bool value);
    void setConfigurationError(std::string text);
    void setInstallingUpdate(bool value);

    bool canCheckForUpdates_ = false;
    std::optional<std::string> configurationError_;
    bool isInstallingUpdate_ = false;
    BlockReason installationBlockReason_;
    // Declared before the observations: they end before the updater goes.
    std::unique_ptr<Updater> engine_;
    std::vector<UpdateObservation> observations_;
    bool started_ = false;
};

}  // namespace app_updater
