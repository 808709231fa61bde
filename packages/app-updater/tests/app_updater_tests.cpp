// The wrapper over a scriptable framework: the mirrored flags arrive one
// turn of the event loop later, the updater starts once, and the delegate
// callbacks refuse updates and track the installation.
#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app_updater/app_updater.hpp"
#include "app_updater_testing/fake_update_framework.hpp"
#include "support/json.hpp"

namespace app_updater {
namespace {

using testing::FakeUpdateFramework;
using testing::FakeUpdater;

// Drives an AppUpdater over a FakeUpdateFramework and watches both directions. Calls on the
// wrapper show up as counters on the fake, and events raised on the fake are read back through the
// wrapper's getters and signals. The mirrored flags travel as queued events, so a test must turn
// the event loop by hand between a change and the read that expects it. One turn handles what is
// pending and returns without waiting for more.
void turnEventLoop() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

InfoDictionary configuredInfo() {
    return {{kFeedURLKey, std::string("https://updates.example.org/feed.json")},
            {kPublicKeyKey, support::base64Encode(std::string(32, '\x01'))}};
}

// Both flags are set on the framework before the AppUpdater is built, because the fake's updater
// takes them as its starting state.
struct Wrapped {
    explicit Wrapped(bool canCheck = true, bool automaticChecks = true) {
        framework->initialCanCheck = canCheck;
        framework->initialAutomaticChecks = automaticChecks;
        updater = std::make_unique<AppUpdater>(configuredInfo(), framework);
    }
    FakeUpdater& fake() { return *framework->updater; }

    std::shared_ptr<FakeUpdateFramework> framework = std::make_shared<FakeUpdateFramework>();
    // Declared after the framework, so it is destroyed first and the test's reference keeps the
    // framework alive beyond it.
    std::unique_ptr<AppUpdater> updater;
};

TEST(AppUpdater, MirrorsTheCanCheckFlagOneTurnLater) {
    Wrapped wrapped;
    // The framework starts with the flag true, yet the mirror begins as false until the first
    // queued report is handled.
    EXPECT_FALSE(wrapped.updater->canCheckForUpdates());
    // The framework would allow it, the mirror does not yet: nothing is asked.
    wrapped.updater->checkForUpdates();
    EXPECT_EQ(wrapped.fake().userChecks, 0);

    turnEventLoop();
    EXPECT_TRUE(wrapped.updater->canCheckForUpdates());
    wrapped.updater->checkForUpdates();
    EXPECT_EQ(wrapped.fake().userChecks, 1);

    // A report from another thread arrives on the main thread, later.
    std::thread([&] { wrapped.fake().changeCanCheck(false); }).join();
    // The thread has been joined, so the framework's flag is already false; the mirror still says
    // true because the report sits in the main thread's queue.
    EXPECT_TRUE(wrapped.updater->canCheckForUpdates());
    turnEventLoop();
    EXPECT_FALSE(wrapped.updater->canCheckForUpdates());
    wrapped.updater->checkForUpdates();
    EXPECT_EQ(wrapped.fake().userChecks, 1);
}

TEST(AppUpdater, StartsOnceAndChecksAtLaunchOnlyWhenAutomaticChecksAreOn) {
    struct Case {
        bool automaticChecks;
        int backgroundChecks;
    };
    for (const Case c : {Case{true, 1}, Case{false, 0}}) {
        SCOPED_TRACE(c.automaticChecks);
        Wrapped wrapped(true, c.automaticChecks);
        wrapped.updater->start();
        // The second call must not reach the framework: startCalls stays at 1, and with automatic
        // checks on there is still one background check, not two.
        wrapped.updater->start();
        EXPECT_EQ(wrapped.fake().startCalls, 1);
        EXPECT_EQ(wrapped.fake().backgroundChecks, c.backgroundChecks);
        EXPECT_FALSE(wrapped.updater->configurationError());
    }
}

TEST(AppUpdater, AFailedStartShowsTheFrameworksTextAndALaterStartTriesAgain) {
    Wrapped wrapped;
    int changes = 0;
    QObject::connect(wrapped.updater.get(), &AppUpdater::changed, [&] { ++changes; });
    wrapped.fake().startFailure = "This copy cannot update itself: read-only";
    wrapped.updater->start();
    EXPECT_EQ(wrapped.updater->configurationError(),
              std::optional<std::string>("This copy cannot update itself: read-only"));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(wrapped.fake().backgroundChecks, 0);

    wrapped.fake().startFailure.reset();
    wrapped.updater->start();
    // One failed call plus one successful call. Only a success makes later calls do nothing, which
    // is why the third start below leaves the count at 2.
    EXPECT_EQ(wrapped.fake().startCalls, 2);
    EXPECT_EQ(wrapped.fake().backgroundChecks, 1);
    // Once set, the text stays for the process's life.
    EXPECT_TRUE(wrapped.updater->configurationError());
    wrapped.updater->start();
    EXPECT_EQ(wrapped.fake().startCalls, 2);
}

TEST(AppUpdater, WritingTheAutomaticFlagWithoutAnUpdaterOnlySignals) {
    // An empty dictionary holds neither feed URL nor key, so the flag has no updater to live in
    // and still reads false after being set to true.
    AppUpdater updater(InfoDictionary{}, std::make_shared<FakeUpdateFramework>());
    int changes = 0;
    QObject::connect(&updater, &AppUpdater::changed, [&] { ++changes; });
    updater.setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(updater.automaticallyChecksForUpdates());
}

TEST(AppUpdater, TheAutomaticFlagIsTheFrameworksAndASlotReadsTheNewValue) {
    Wrapped wrapped(true, false);
    std::optional<bool> readInSlot;
    // The slot asks the getter, so the test fails if the signal is sent before the new value is in
    // place.
    QObject::connect(wrapped.updater.get(), &AppUpdater::changed,
                     [&] { readInSlot = wrapped.updater->automaticallyChecksForUpdates(); });
    turnEventLoop();

    // Written through the wrapper: the slot already reads the new value.
    wrapped.updater->setAutomaticallyChecksForUpdates(true);
    EXPECT_EQ(readInSlot, std::optional<bool>(true));
    EXPECT_TRUE(wrapped.fake().automaticallyChecksForUpdates());
    // Drains what the write above may have queued; otherwise a late signal could fill readInSlot
    // after the reset and hide the order tested next.
    turnEventLoop();

    // Changed by the framework itself: signalled one turn later.
    readInSlot.reset();
    wrapped.fake().changeAutomaticChecks(false);
    EXPECT_FALSE(readInSlot);
    turnEventLoop();
    EXPECT_EQ(readInSlot, std::optional<bool>(false));
}

TEST(AppUpdater, AReportAfterTheWrapperWentReachesNobody) {
    auto framework = std::make_shared<FakeUpdateFramework>();
    auto updater = std::make_unique<AppUpdater>(configuredInfo(), framework);
    FakeUpdater* fake = framework->updater;
    EXPECT_EQ(fake->observerCount(), 2);
    // The wrapper goes while its first report is still queued. Nothing is expected after the turn:
    // the test passes if handling that report does not touch the destroyed object.
    updater.reset();
    // The queued first report finds no wrapper.
    turnEventLoop();
}

TEST(AppUpdater, TheProceedCallbackRefusesWithTheReasonOfTheMoment) {
    Wrapped wrapped;
    EXPECT_FALSE(wrapped.fake().askToProceed());

    std::optional<std::string> reason;
    int asked = 0;
    // The callback captures the variable by reference, so each question sees the reason as it is
    // then. Asking twice with a callback set gives asked == 2; the question before it was set is
    // not counted.
    wrapped.updater->setInstallationBlockReason([&] {
        ++asked;
        return reason;
    });
    EXPECT_FALSE(wrapped.fake().askToProceed());

    reason = "Bitte beende zuerst die laufende Analyse.";
    const auto refusal = wrapped.fake().askToProceed(UpdateCheckKind::userInitiated);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->domain(), "AppUpdater.Installation");
    EXPECT_EQ(refusal->code(), 1);
    EXPECT_EQ(refusal->description(), "Bitte beende zuerst die laufende Analyse.");
    EXPECT_EQ(asked, 2);

    reason.reset();
    EXPECT_FALSE(wrapped.fake().askToProceed());
}

TEST(AppUpdater, TheInstallationFlagFollowsTheCallbacks) {
    Wrapped wrapped;
    FakeUpdater& fake = wrapped.fake();
    AppUpdater& updater = *wrapped.updater;
    std::optional<bool> readInSlot;
    QObject::connect(&updater, &AppUpdater::isInstallingUpdateChanged,
                     [&](bool) { readInSlot = updater.isInstallingUpdate(); });

    fake.willInstall();
    EXPECT_TRUE(updater.isInstallingUpdate());
    EXPECT_EQ(readInSlot, std::optional<bool>(true));
    fake.abort();
    EXPECT_FALSE(updater.isInstallingUpdate());
    EXPECT_EQ(readInSlot, std::optional<bool>(false));

    // The relaunch callback alone raises the flag too, without a preceding willInstall.
    fake.willRelaunch();
    EXPECT_TRUE(updater.isInstallingUpdate());
    fake.finishCycle();
    EXPECT_FALSE(updater.isInstallingUpdate());

    fake.willInstall();
    fake.willRelaunch();
    // Two callbacks raised the flag and one end of cycle clears it, so it is a plain state and not
    // a counter.
    fake.finishCycle();
    EXPECT_FALSE(updater.isInstallingUpdate());
}

}  // namespace
}  // namespace app_updater
