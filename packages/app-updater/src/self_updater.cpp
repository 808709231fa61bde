/*
 * Runs one update cycle at a time: fetch the feed, choose an item, ask the user, download, compare
 * the digest, unpack, exchange the install and ask for a quit. The phase and the other cycle state
 * change on the main thread; slow work runs on a worker thread, which posts its result through the
 * mailbox, where checked or unpacked carries on. A cycle can begin only after start has succeeded
 * and while the phase is idle, and it ends in finishCycle, which tells the delegate.
 */
#include "app_updater/self_updater.hpp"

#include <QSettings>
#include <QTimer>

#include <ctime>
#include <exception>
#include <map>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "app_updater/install_root.hpp"
#include "app_updater/relaunch.hpp"
#include "app_updater/release_install.hpp"
#include "app_updater/update_configuration.hpp"
#include "app_updater/update_error.hpp"
#include "app_updater/update_feed.hpp"
#include "main_thread_mailbox.hpp"
#include "support/json.hpp"

namespace app_updater {
namespace {

support::Error asError(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const support::Error& error) {
        return error;
    } catch (...) {
        return UpdateError(UpdateFailure::installFailed);
    }
}

FoundUpdate found(const FeedItem& item) { return FoundUpdate{item.version, item.build, item.length, item.notes}; }

// The observers of one flag, each until its observation ends.
class FlagObservers {
public:
    UpdateObservation add(Updater::FlagHandler handler) {
        // Ids count up and are not reused, so ending an old observation cannot erase a newer
        // handler. The erase goes through `this`, so this object must still be there when an
        // observation ends.
        const int id = next_++;
        handlers_.emplace(id, std::move(handler));
        return UpdateObservation([this, id] { handlers_.erase(id); });
    }
    void report(bool value) const {
        // A handler may add or end observations while it runs; walking a copy keeps the loop
        // valid. One that is ended during the round can still be called in it.
        const auto copy = handlers_;
        for (const auto& [id, handler] : copy) handler(value);
    }

private:
    int next_ = 0;
    std::map<int, Updater::FlagHandler> handlers_;
};

class SelfUpdater final : public Updater {
public:
    // A missing build number does not throw here; start is where it is turned away. `delegate` is
    // held by reference and must outlive the updater.
    SelfUpdater(const InfoDictionary& bundle, SelfUpdaterOptions options,
                std::unique_ptr<SelfUpdateUserDriver> driver, UpdaterDelegate& delegate)
        : options_(std::move(options)), driver_(std::move(driver)), delegate_(delegate),
          transport_(options_.transport), mailbox_(std::make_unique<MainThreadMailbox>()) {
        if (const std::string* feed = infoText(bundle, kFeedURLKey)) feedURL_ = *feed;
        if (const std::string* key = infoText(bundle, kPublicKeyKey))
            publicKey_ = support::base64Decode(*key).value_or(std::string());
        if (const std::string* build = infoText(bundle, "CFBundleVersion")) runningBuild_ = parseBuildNumber(*build);
        if (options_.architecture.empty()) options_.architecture = machineArchitecture();
        settings_ = options_.settingsFile.isEmpty()
                        ? std::make_unique<QSettings>()
                        : std::make_unique<QSettings>(options_.settingsFile, QSettings::IniFormat);
    }

    ~SelfUpdater() override {
        // The stop comes before the join so the worker can give up early, and the join comes
        // before the members go, since the worker still uses the transport, the options and the
        // staging folder.
        cycleStop_.request_stop();
        if (worker_.joinable()) worker_.join();
        // Results still waiting die with the mailbox, unread.
        mailbox_.reset();
    }

    UpdateObservation observeCanCheckForUpdates(FlagHandler handler) override {
        handler(canCheck());
        return canCheckObservers_.add(std::move(handler));
    }

    UpdateObservation observeAutomaticallyChecksForUpdates(FlagHandler handler) override {
        return automaticObservers_.add(std::move(handler));
    }

    void start() override {
        if (started_) return;
        if (!runningBuild_) throw UpdateError(InstallRefusal::buildNumberInvalid);
        // Nothing counts as started until the checks have passed: a throw leaves canCheck false
        // and lets start be called again.
        install_ = inspectInstallRoot(options_.executable);
        // What a cycle, a crash or an old install left is not needed now.
        removeLeftovers(*install_);
        started_ = true;
        timer_ = new QTimer(mailbox_.get());
        timer_->setInterval(options_.scheduleInterval);
        QObject::connect(timer_, &QTimer::timeout, mailbox_.get(), [this] { checkIfDue(); });
        timer_->start();
        // Reported last, because a handler may begin a check at once, and removeLeftovers must not
        // meet the staging folder of a running cycle.
        canCheckObservers_.report(canCheck());
    }

    bool automaticallyChecksForUpdates() const override {
        return settings_->value(kAutomaticChecksKey, false).toBool();
    }

    void setAutomaticallyChecksForUpdates(bool on) override {
        // Choosing "off" with nothing stored still writes, though the value reads false already:
        // the key then records that a choice was made.
        if (on == automaticallyChecksForUpdates() && settings_->contains(kAutomaticChecksKey)) return;
        settings_->setValue(kAutomaticChecksKey, on);
        settings_->sync();
        automaticObservers_.report(on);
    }

    void checkForUpdatesInBackground() override { beginCheck(UpdateCheckKind::background); }
    void checkForUpdates() override { beginCheck(UpdateCheckKind::userInitiated); }

private:
    enum class Phase { idle, checking, choosing, downloading, installing };

    bool canCheck() const { return started_ && phase_ == Phase::idle; }

    void setPhase(Phase phase) {
        // Handlers hear only a change between idle and busy, so going from checking to choosing is
        // silent. `phase_` is set before the report, so a handler that asks sees the new state.
        const bool before = canCheck();
        phase_ = phase;
        if (canCheck() != before) canCheckObservers_.report(canCheck());
    }

    std::int64_t now() const {
        return options_.now ? options_.now() : static_cast<std::int64_t>(std::time(nullptr));
    }

    void step(UpdateStep point) const {
        if (options_.onStep) options_.onStep(point);
    }

    // The schedule: with automatic checks on, one check whenever a day has
    // passed since the last; a last check stored in the future is due too.
    void checkIfDue() {
        if (!canCheck() || !automaticallyChecksForUpdates()) return;
        bool known = false;
        const std::int64_t last = settings_->value(kLastCheckKey).toLongLong(&known);
        const std::int64_t current = now();
        // Without a readable number `known` is false and a check is due. A last check of 5000 with
        // a current time of 4000 is due as well, and so is a gap of exactly kCheckIntervalSeconds.
        if (known && last <= current && current - last < kCheckIntervalSeconds) return;
        beginCheck(UpdateCheckKind::background);
    }

    // From the worker: runs `call` on the main thread in a later turn.
    void onMainThread(std::function<void()> call) { mailbox_->post(std::move(call)); }

    template <typename Work>
    void runWorker(Work work) {
        // Assigning over a joinable thread would end the process. The wait is short after a
        // finished step, as posting its result is the worker's last act.
        if (worker_.joinable()) worker_.join();
        worker_ = std::thread(std::move(work));
    }

    void beginCheck(UpdateCheckKind kind) {
        if (!canCheck()) return;
        kind_ = kind;
        // A stop once requested cannot be taken back, so each cycle gets a fresh source; otherwise
        // a cancelled cycle would stop the next one.
        cycleStop_ = std::stop_source();
        setPhase(Phase::checking);
        // Stored at the beginning, so a failed check counts too and the schedule does not retry it
        // on the next tick.
        settings_->setValue(kLastCheckKey, static_cast<qlonglong>(now()));
        settings_->sync();
        // The dereference holds because canCheck requires `started_`, which start sets only with a
        // build number. URL, key and architecture go in as copies, so the worker does not share
        // those members with the main thread.
        runWorker([this, stop = cycleStop_.get_token(), url = feedURL_, key = publicKey_,
                   architecture = options_.architecture, build = *runningBuild_] {
            std::optional<FeedItem> choice;
            std::exception_ptr failure;
            try {
                const std::string feed = transport_.fetchFeed(url, kMaximumFeedBytes, stop);
                choice = chooseUpdate(readUpdateFeed(feed, key), architecture, build);
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread([this, choice = std::move(choice), failure] { checked(choice, failure); });
        });
    }

    void checked(const std::optional<FeedItem>& choice, std::exception_ptr failure) {
        if (failure) return endWithError(asError(failure), kind_ == UpdateCheckKind::userInitiated);
        if (!choice) {
            if (kind_ == UpdateCheckKind::userInitiated) driver_->showUpToDate();
            return finishCycle(std::nullopt);
        }
        const UpdateItem item{choice->version, std::to_string(choice->build)};
        if (auto refusal = delegate_.updaterMayProceed(item, kind_))
            return endWithError(*refusal, kind_ == UpdateCheckKind::userInitiated);
        item_ = *choice;
        // Set before the driver is called, as it may answer from within the call, and an answer
        // outside this phase is dropped. That also drops a second answer.
        setPhase(Phase::choosing);
        driver_->showUpdateFound(found(*choice), [this](bool install) {
            if (phase_ != Phase::choosing) return;
            if (install) beginDownload();
            else finishCycle(std::nullopt);
        });
    }

    void beginDownload() {
        setPhase(Phase::downloading);
        try {
            staging_.emplace(StagingFolder::create(*install_));
        } catch (...) {
            return endWithError(asError(std::current_exception()), true);
        }
        driver_->showDownloadProgress(found(item_), [this] { cycleStop_.request_stop(); });
        runWorker([this, stop = cycleStop_.get_token(), item = item_, staging = &*staging_] {
            std::exception_ptr failure;
            try {
                support::UniqueFd archive = staging->createArchive();
                std::uint64_t shown = 0;
                const std::string digest = transport_.download(
                    item.archive, archive.get(), item.length, stop, [&](std::uint64_t received) {
                        // A report per percent at most keeps the event loop free.
                        if (received != item.length && (received - shown) * 100 < item.length) return;
                        // Moves only with a report: of 5000 bytes, with 1000 shown, 1049 is held
                        // back (4900 < 5000) and 1050 goes out. The full length is reported
                        // however small the last step is.
                        shown = received;
                        onMainThread([this, received, total = item.length] {
                            if (phase_ == Phase::downloading) driver_->setDownloadProgress(received, total);
                        });
                    });
                step(UpdateStep::downloaded);
                // Compared before unpackRelease, so bytes that differ from the feed's digest do
                // not reach the archive reader.
                if (digest != item.sha256) throw UpdateError(UpdateFailure::packageMismatch);
                step(UpdateStep::verified);
                unpackRelease(archive.get(), *staging, item, [&] {
                    // Throwing from the entry callback is how a cancel ends an unpacking midway;
                    // during the download the transport holds the stop token itself.
                    if (stop.stop_requested()) throw UpdateError(UpdateFailure::cancelled);
                    step(UpdateStep::unpackingEntry);
                });
                step(UpdateStep::unpacked);
            } catch (...) {
                failure = std::current_exception();
            }
            onMainThread([this, failure] { unpacked(failure); });
        });
    }

    void unpacked(std::exception_ptr failure) {
        driver_->hideDownloadProgress();
        if (failure) {
            const support::Error error = asError(failure);
            const bool cancelled = error.is(kUpdateErrorDomain, static_cast<int>(UpdateFailure::cancelled));
            // A cancel is the user's own wish and shows no message, yet the delegate still gets
            // the error.
            return endWithError(error, !cancelled);
        }
        // The gate's answer may have changed while the package arrived.
        const UpdateItem item{item_.version, std::to_string(item_.build)};
        if (auto refusal = delegate_.updaterMayProceed(item, kind_)) return endWithError(*refusal, true);
        setPhase(Phase::installing);
        delegate_.updaterWillInstall(item);
        step(UpdateStep::willExchange);
        try {
            exchangeInstall(*install_, *staging_);
        } catch (const support::Error& error) {
            delegate_.updaterDidAbort(error);
            return endWithError(error, true);
        }
        step(UpdateStep::exchanged);
        // The old tree stays in the staging folder until the next start: the
        // running program may still read from it.
        staging_.reset();
        delegate_.updaterWillRelaunch();
        step(UpdateStep::relaunching);
        // Without a granted quit nothing is armed, or a later, unrelated quit would start the
        // program again. The exchanged install then waits for the next ordinary start.
        if (options_.requestQuit && options_.requestQuit()) armRelaunch(install_->program());
        finishCycle(std::nullopt);
    }

    void endWithError(const support::Error& error, bool show) {
        if (staging_) {
            removeTree(staging_->path());
            staging_.reset();
        }
        if (show) driver_->showUpdateError(error.description());
        finishCycle(error);
    }

    void finishCycle(const std::optional<support::Error>& error) {
        // Idle comes first, so the delegate may begin the next check from updaterDidFinishCycle.
        setPhase(Phase::idle);
        delegate_.updaterDidFinishCycle(kind_, error);
    }

    SelfUpdaterOptions options_;
    std::unique_ptr<SelfUpdateUserDriver> driver_;
    UpdaterDelegate& delegate_;
    UpdateTransport transport_;
    std::unique_ptr<QSettings> settings_;
    std::string feedURL_;
    std::string publicKey_;
    std::optional<std::uint64_t> runningBuild_;
    std::optional<InstallRoot> install_;
    FlagObservers canCheckObservers_;
    FlagObservers automaticObservers_;
    bool started_ = false;
    Phase phase_ = Phase::idle;
    UpdateCheckKind kind_ = UpdateCheckKind::background;
    FeedItem item_;
    std::optional<StagingFolder> staging_;
    std::stop_source cycleStop_;
    std::thread worker_;
    // Receives the worker's results; declared last, so it goes first and
    // takes every unread result with it.
    std::unique_ptr<MainThreadMailbox> mailbox_;
    // Owned by the mailbox as its QObject parent, so it ends with the mailbox and is not deleted
    // here.
    QTimer* timer_ = nullptr;
};

}  // namespace

SelfUpdateFramework::SelfUpdateFramework(SelfUpdaterOptions options, DriverFactory drivers)
    : options_(std::move(options)), drivers_(std::move(drivers)) {}

std::unique_ptr<UpdateUserDriver> SelfUpdateFramework::makeStandardUserDriver(const InfoDictionary&) {
    return drivers_ ? drivers_() : nullptr;
}

std::unique_ptr<Updater> SelfUpdateFramework::makeUpdater(const InfoDictionary& bundle,
                                                          std::unique_ptr<UpdateUserDriver> driver,
                                                          UpdaterDelegate& delegate) {
    auto* own = dynamic_cast<SelfUpdateUserDriver*>(driver.get());
    // A driver of another type is not taken over: it is destroyed on return, and the caller gets
    // null.
    if (!own) return nullptr;
    static_cast<void>(driver.release());
    return std::make_unique<SelfUpdater>(bundle, options_, std::unique_ptr<SelfUpdateUserDriver>(own), delegate);
}

}  // namespace app_updater
