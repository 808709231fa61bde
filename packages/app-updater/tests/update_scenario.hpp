/*
 * Sets up everything an update needs inside a temporary home and lets a test drive it through the
 * real updater. A test publishes a release, makes an updater from options() and runs a cycle; the
 * updater then fetches the feed and package from the local server, while scripted dialogs answer
 * at once and a delegate records the callbacks. The scenario's options point back into it, so it
 * must outlive every updater made from them. Replies and steps are shared with other threads and
 * are guarded by one lock.
 */
#pragma once
// One update scenario: a per-user install of build 10 in a temporary home,
// a release key, and the local HTTPS server playing the update host with a
// feed and packages the test puts there.
#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app_updater/self_updater.hpp"
#include "app_updater_testing/release_fixture.hpp"
#include "support_testing/https_fixture.hpp"
#include "support_testing/temporary_folder.hpp"

namespace app_updater::testing {

inline const std::string kHost = "updates.example.org";
inline const std::string kFeedPath = "/feed.json";
// Built from the constants above it, so it has to stay below them: they are initialized in the
// order they are written.
inline const std::string kFeedURL = "https://" + kHost + kFeedPath;
inline const std::string kPackagePath = "/releases/new.tar.gz";
inline const std::string kPackageURL = "https://" + kHost + kPackagePath;

inline std::string stubProgram() { return readFile(UPDATE_STUB); }

// Runs the event loop until `done` holds; false after the limit. The limit
// only ends a cycle that hangs: unpacking the largest hostile package takes
// over 20 s on a busy two-core machine.
template <typename Condition>
bool processEventsUntil(Condition done, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
    // A monotonic timer, so a change of the system clock does not shorten or lengthen the wait.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        // Handles what is pending, for at most about 20 ms, and then lets the condition be tested
        // again. The callbacks arrive through this loop, so merely sleeping here would hold up the
        // cycle.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The delegate's callbacks in order, and a scripted answer to proceed.
class RecordingDelegate final : public UpdaterDelegate {
public:
    // Grows over all cycles run with this delegate; runCycle resets only cycleEnded.
    std::vector<std::string> events;
    std::optional<std::string> refusal;
    // When set, it takes the place of "refusal" and is called at the moment of the question, so
    // the answer can depend on how far the update has come.
    std::function<std::optional<std::string>()> refusalNow;
    std::optional<support::Error> cycleError;
    bool cycleEnded = false;

    std::optional<support::Error> updaterMayProceed(const UpdateItem&, UpdateCheckKind) override {
        events.push_back("proceed");
        const auto reason = refusalNow ? refusalNow() : refusal;
        // No reason means the update may proceed; a reason becomes the error that stops it.
        if (!reason) return std::nullopt;
        return support::Error("AppUpdater.Installation", 1, *reason);
    }
    void updaterWillInstall(const UpdateItem&) override { events.push_back("will-install"); }
    void updaterWillRelaunch() override { events.push_back("will-relaunch"); }
    void updaterDidAbort(const support::Error&) override { events.push_back("abort"); }
    void updaterDidFinishCycle(UpdateCheckKind, const std::optional<support::Error>& error) override {
        events.push_back("cycle-end");
        cycleError = error;
        // Set after the error is stored, as this flag is what ends the wait in runCycle.
        cycleEnded = true;
    }
};

// The dialogs, answered by script.
class ScriptedDriver final : public SelfUpdateUserDriver {
public:
    // Kept apart from the driver because the updater owns the driver. The test holds the same
    // state and can read it and change the answers while the updater runs, and afterwards.
    struct State {
        std::vector<std::string> shown;
        std::optional<FoundUpdate> found;
        bool install = true;
        bool cancelOnProgress = false;
        std::function<void()> cancel;
    };
    explicit ScriptedDriver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void showUpdateFound(const FoundUpdate& update, std::function<void(bool)> reply) override {
        state_->shown.push_back("found " + update.version);
        state_->found = update;
        // The reply is given before this call returns, so the updater may go on to its next step
        // from inside it. The state is therefore recorded first.
        reply(state_->install);
    }
    void showDownloadProgress(const FoundUpdate&, std::function<void()> cancel) override {
        state_->shown.push_back("progress");
        state_->cancel = std::move(cancel);
    }
    void setDownloadProgress(std::uint64_t, std::uint64_t) override {
        // The exchange empties the stored function before it is called, so further progress
        // reports cannot cancel a second time.
        if (state_->cancelOnProgress && state_->cancel) std::exchange(state_->cancel, {})();
    }
    void hideDownloadProgress() override { state_->shown.push_back("progress closed"); }
    void showUpToDate() override { state_->shown.push_back("up to date"); }
    void showUpdateError(const std::string& message) override { state_->shown.push_back("error " + message); }

private:
    std::shared_ptr<State> state_;
};

class UpdateScenario {
public:
    UpdateScenario() : server_(std::vector<std::string>{kHost}) {
        root = makeUserInstall(home.path(), releaseEntries(stubProgram(), "1.0", 10, "old release"));
        server_.setHandler([this](const support::testing::HttpsRequest& request) {
            // The handler runs on the server's threads while the test may be changing the replies.
            // The reply is copied out before the lock is released.
            const std::lock_guard guard(lock_);
            const auto found = replies_.find(request.path());
            // A path the test has not served answers 404, which is also how a missing feed or
            // package can be played.
            if (found == replies_.end()) return support::testing::HttpsReply::text(404, "not here");
            return found->second;
        });
    }

    support::testing::TemporaryFolder home;
    std::string root;
    SigningKey key;
    // Time stands still unless the test moves it: the updater reads this value through options()
    // at each call, so a later change takes effect at once.
    std::int64_t clock = 1'800'000'000;
    std::vector<UpdateStep> steps;
    int quitRequests = 0;
    // False by default, so a request to quit is counted but refused and the test's process goes
    // on.
    bool quitGranted = false;

    support::testing::HttpsFixture& server() { return server_; }
    std::string parent() const { return home.path() + "/.local/opt"; }

    void serve(const std::string& path, support::testing::HttpsReply reply) {
        const std::lock_guard guard(lock_);
        // A second reply for the same path replaces the first, which is how a later release takes
        // over from an earlier one.
        replies_[path] = std::move(reply);
    }
    void serveFeed(const std::vector<FeedItem>& items) {
        serve(kFeedPath, support::testing::HttpsReply::text(200, feedJSON(items)));
    }
    // A release of `build` at kPackagePath, listed alone in the feed.
    FeedItem publish(const std::string& package, const std::string& version = "2.0", std::uint64_t build = 20) {
        // The architecture has to match the one in options(), or the item would be passed over as
        // meant for another machine.
        FeedItem item = signedItem(key, package, version, build, kPackageURL, "x86_64");
        serveFeed({item});
        serve(kPackagePath, support::testing::HttpsReply::text(200, package));
        return item;
    }
    // Only builds the package; nothing is served until it is handed to publish, so a test can
    // alter the bytes first.
    std::string release(const std::string& version = "2.0", std::uint64_t build = 20) const {
        return makeTarball(releaseEntries(stubProgram(), version, build));
    }

    SelfUpdaterOptions options() {
        SelfUpdaterOptions made;
        made.transport.certificateAuthorityFile = server_.authorityFile();
        made.transport.connectTo = server_.connectTo({kHost});
        made.transport.resolve = server_.resolve({kHost});
        made.executable = root + "/bin/vaderuzuze";
        made.architecture = "x86_64";
        made.now = [this] { return clock; };
        // The settings live in the temporary home, so scenarios do not see each other's choices
        // and the user's own settings stay untouched.
        made.settingsFile = QString::fromStdString(home / "settings.ini");
        made.onStep = [this](UpdateStep step) {
            // The same lock as for the replies, as a step may be reported from a thread other than
            // the test's.
            const std::lock_guard guard(lock_);
            steps.push_back(step);
        };
        made.requestQuit = [this] {
            ++quitRequests;
            return quitGranted;
        };
        return made;
    }

    // The build is a parameter because the running build decides what counts as newer; the version
    // text stays "1.0" whichever build is given.
    InfoDictionary info(const std::string& build = "10") const {
        return {{"CFBundleShortVersionString", std::string("1.0")},
                {"CFBundleVersion", build},
                {kFeedURLKey, kFeedURL},
                {kPublicKeyKey, key.publicKeyBase64()}};
    }

    // An updater made the way the wrapper makes it.
    std::unique_ptr<Updater> makeUpdater(SelfUpdaterOptions made, RecordingDelegate& delegate,
                                         const std::string& build = "10") {
        // The framework lives only for this call, while the updater it makes lives on. The driver
        // factory captures the shared state and not the scenario.
        SelfUpdateFramework framework(std::move(made), [state = driver] {
            return std::make_unique<ScriptedDriver>(state);
        });
        return framework.makeUpdater(info(build), framework.makeStandardUserDriver(info(build)), delegate);
    }

    // Starts, runs one check of `kind` and waits for the cycle's end.
    bool runCycle(Updater& updater, RecordingDelegate& delegate, bool user = true) {
        // Must come before the check: after an earlier cycle the flag is still true and the wait
        // below would end at once.
        delegate.cycleEnded = false;
        if (user) updater.checkForUpdates();
        else updater.checkForUpdatesInBackground();
        return processEventsUntil([&] { return delegate.cycleEnded; });
    }

    std::vector<std::string> stagingFolders() const;

    // One state serves all updaters made from this scenario, so "shown" keeps the dialogs of
    // earlier cycles too.
    std::shared_ptr<ScriptedDriver::State> driver = std::make_shared<ScriptedDriver::State>();

private:
    std::mutex lock_;
    std::map<std::string, support::testing::HttpsReply> replies_;
    // Last: its threads end before the replies they read go.
    support::testing::HttpsFixture server_;
};

// Finds the updater's working folders beside the install by the start of their names. The order is
// whatever the file system gives, and a missing parent folder makes the iterator throw.
inline std::vector<std::string> UpdateScenario::stagingFolders() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(parent()))
        if (entry.path().filename().string().starts_with(".Vaderuzuze.update-")) found.push_back(entry.path());
    return found;
}

}  // namespace app_updater::testing
