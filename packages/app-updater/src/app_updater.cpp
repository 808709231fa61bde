/*
 * Joins an update framework to a Qt object: it gets an engine only when the configuration passes,
 * turns the engine's two flags into signals and serves as its delegate. Flag reports may come on
 * any thread, so they are queued to the main event loop; delegate callbacks arrive there already
 * and set the installing flag directly. Without an engine the object stays usable: start and the
 * checks do nothing, and the automatic setting reads false.
 */
#include "app_updater/app_updater.hpp"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <exception>
#include <utility>

#include "app_updater/update_configuration.hpp"

namespace app_updater {
namespace {

// Runs `call` in a later turn of the main thread's event loop, if the
// wrapper still exists then. Safe from any thread: the QPointer was made on
// the main thread and is only read there.
template <typename Call>
void onMainThreadLater(const QPointer<AppUpdater>& wrapper, Call call) {
    // With no application object there is no loop to post to, so the call is dropped.
    QCoreApplication* application = QCoreApplication::instance();
    if (!application) return;
    QMetaObject::invokeMethod(
        application,
        [wrapper, call = std::move(call)] {
            // Tested when the queued call runs, not when it is posted, because the wrapper may be
            // destroyed in between.
            if (AppUpdater* alive = wrapper.data()) call(*alive);
        },
        Qt::QueuedConnection);
}

}  // namespace

AppUpdater::AppUpdater(const InfoDictionary& info, std::shared_ptr<UpdateFramework> framework,
                       QObject* parent)
    : QObject(parent) {
    if (!framework || !UpdateConfiguration::make(info)) {
        configurationError_ = kNotConfigured;
        return;
    }
    auto driver = framework->makeStandardUserDriver(info);
    engine_ = framework->makeUpdater(info, std::move(driver), *this);
    if (!engine_) {
        configurationError_ = kNotConfigured;
        return;
    }

    const QPointer<AppUpdater> self(this);
    // The first report comes during registration, yet queuing means canCheckForUpdates_ takes it
    // only in a later loop turn. A report without a value counts as false.
    observations_.push_back(engine_->observeCanCheckForUpdates([self](std::optional<bool> value) {
        const bool canCheck = value.value_or(false);
        onMainThreadLater(self, [canCheck](AppUpdater& wrapper) { wrapper.setCanCheckForUpdates(canCheck); });
    }));
    // The reported value is ignored: the getter asks the engine each time, so listeners need only
    // a signal to read again.
    observations_.push_back(engine_->observeAutomaticallyChecksForUpdates([self](std::optional<bool>) {
        onMainThreadLater(self, [](AppUpdater& wrapper) { emit wrapper.changed(); });
    }));
}

AppUpdater::~AppUpdater() = default;

void AppUpdater::start() {
    // A failed start leaves started_ false, so a later call tries again; after a success further
    // calls do nothing.
    if (started_ || !engine_) return;
    try {
        engine_->start();
    } catch (const std::exception& error) {
        setConfigurationError(error.what());
        return;
    }
    started_ = true;
    // The check at launch; later checks are the framework's own schedule.
    if (engine_->automaticallyChecksForUpdates()) engine_->checkForUpdatesInBackground();
}

void AppUpdater::checkForUpdates() {
    if (!canCheckForUpdates_) return;
    if (engine_) engine_->checkForUpdates();
}

bool AppUpdater::automaticallyChecksForUpdates() const {
    return engine_ && engine_->automaticallyChecksForUpdates();
}

void AppUpdater::setAutomaticallyChecksForUpdates(bool on) {
    if (engine_) engine_->setAutomaticallyChecksForUpdates(on);
    // Emitted even without an engine, so that a view which flipped its switch reads the setting
    // again and finds false.
    emit changed();
}

std::optional<support::Error> AppUpdater::updaterMayProceed(const UpdateItem&, UpdateCheckKind) {
    if (!installationBlockReason_) return std::nullopt;
    std::optional<std::string> reason = installationBlockReason_();
    if (!reason) return std::nullopt;
    return support::Error(kInstallationDomain, kInstallationRefused, std::move(*reason));
}

void AppUpdater::updaterWillInstall(const UpdateItem&) { setInstallingUpdate(true); }
void AppUpdater::updaterWillRelaunch() { setInstallingUpdate(true); }
void AppUpdater::updaterDidAbort(const support::Error&) { setInstallingUpdate(false); }
// Clears the flag whether or not the cycle ended in an error.
void AppUpdater::updaterDidFinishCycle(UpdateCheckKind, const std::optional<support::Error>&) {
    setInstallingUpdate(false);
}

void AppUpdater::setCanCheckForUpdates(bool value) {
    canCheckForUpdates_ = value;
    emit canCheckForUpdatesChanged(value);
    emit changed();
}

void AppUpdater::setConfigurationError(std::string text) {
    configurationError_ = std::move(text);
    emit configurationErrorChanged();
    emit changed();
}

void AppUpdater::setInstallingUpdate(bool value) {
    isInstallingUpdate_ = value;
    emit isInstallingUpdateChanged(value);
    emit changed();
}

}  // namespace app_updater
