// The Gmail service's gate (switch, spacing, configuration), its one-at-a-
// time exclusion and the sign-in's effect on the activation date, against
// fake-google with the wall clock in the test's hand.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "gmail_intake_fixture.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "support/error.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using mail_intake::GmailImportResult;
using mail_intake::MailIntakeError;
using mail_intake::testing::RequestKind;
using testing::GmailIntakeTest;
using testing::gmailSetting;
using testing::kGmailClientID;
using testing::runEventsUntil;
using testing::storeGmailSetting;

// How one call of fetch ended.
struct FetchEnd {
    // True where fetch returned a value. A call that the gate or a running pass turned away leaves
    // it false with no error set, which tells a quiet refusal from a failure.
    bool ran = false;
    std::optional<MailIntakeError::Case> error;
    bool cancelled = false;
};

// How a sign-in or removal ended: its error's case, or none.
struct CallEnd {
    std::optional<MailIntakeError::Case> error;
    bool cancelled = false;
};

// Failures are caught inside a coroutine of our own: the event loop that
// waits for a task does not hear of its exception.
QCoro::Task<CallEnd> endOf(QCoro::Task<> call) {
    // Each exception type is turned into a field here, so the caller reads the outcome from the
    // returned value. An exception of another type is not caught and would be lost to the waiting
    // event loop.
    CallEnd end;
    try {
        co_await call;
    } catch (const MailIntakeError& error) {
        end.error = error.errorCase();
    } catch (const support::CancellationError&) {
        end.cancelled = true;
    }
    co_return end;
}

CallEnd waitForEnd(QCoro::Task<> call) { return QCoro::waitFor(endOf(std::move(call))); }

// The engines end a stopped call with the cancellation error, or, where the
// network was cut, with the intake's own case for it.
bool endedByTheStop(const CallEnd& end) {
    // Which of the two arrives depends on where the call stood when the stop reached it, so tests
    // of a stop accept both instead of relying on the timing.
    return end.cancelled || end.error == MailIntakeError::Case::cancelled;
}

class GmailSourceServiceTest : public GmailIntakeTest {
protected:
    // Runs one fetch to its end on the event loop. The coroutine is a lambda that captures by
    // reference, so the closure has a name and outlives the wait; a temporary closure would be
    // gone while its coroutine still used the captures.
    FetchEnd fetchOnce(bool force) {
        FetchEnd end;
        auto call = [&]() -> QCoro::Task<> {
            try {
                auto result = co_await service->fetch(force);
                end.ran = result.has_value();
            } catch (const MailIntakeError& error) {
                end.error = error.errorCase();
            } catch (const support::CancellationError&) {
                end.cancelled = true;
            }
        };
        QCoro::waitFor(call());
        // Folds the intake's own cancellation case into the flag, so callers can check one field.
        // The error stays set as well, so a cancelled end can carry both.
        if (end.error == MailIntakeError::Case::cancelled) end.cancelled = true;
        return end;
    }
    std::optional<double> storedPoll() const {
        const QVariant value = gmailSetting(gmail_keys::lastPoll);
        if (!value.isValid()) return std::nullopt;
        return value.toDouble();
    }
    double activation() const {
        return gmailSetting(GmailSourceSettings::activationKey(QString::fromStdString(kGmailClientID))).toDouble();
    }
};

TEST_F(GmailSourceServiceTest, TheGateRunsAPassOnlyWhenForcedOrSwitchedOnAndDue) {
    // The tests move this clock by hand and it stands still during a pass, so the poll time a pass
    // writes can be compared for equality, with no tolerance.
    const double now = world.now.unixTime();
    struct Case {
        const char* name;
        bool force;
        bool switchOn;
        std::optional<double> lastPoll;  // none: never polled
        bool runs;
    };
    // The spacing is 300 seconds and its end counts as due: 299 s elapsed is refused, 300 s
    // passes. Force overrides both the switch and the spacing. A poll time 1,000 s ahead means
    // −1,000 s elapsed, which is below 300 and so refused.
    const Case cases[] = {
        {"unforced, switched off", false, false, std::nullopt, false},
        {"unforced, 299 s after the last pass", false, true, now - 299, false},
        {"unforced, 300 s after the last pass", false, true, now - 300, true},
        {"unforced, never polled", false, true, std::nullopt, true},
        {"forced, switched off, just polled", true, false, now - 1, true},
        {"unforced, the last pass 1,000 s ahead", false, true, now + 1'000, false},
    };
    world.addMessages("m", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeGmailSetting(gmail_keys::backgroundEnabled, c.switchOn);
        if (c.lastPoll)
            storeGmailSetting(gmail_keys::lastPoll, *c.lastPoll);
        else
            ObservedSettings::shared().remove(gmail_keys::lastPoll);
        // The counter runs on over the whole table, so each case compares against its own starting
        // value.
        const std::size_t requestsBefore = world.google.totalRequests();

        const FetchEnd end = fetchOnce(c.force);

        EXPECT_FALSE(end.error);
        EXPECT_EQ(end.ran, c.runs);
        // A pass that ran leaves the clock's time behind. A refused one must leave what was there,
        // including no value at all where none was stored.
        EXPECT_EQ(storedPoll(), c.runs ? std::optional<double>(now) : c.lastPoll);
        EXPECT_EQ(world.google.totalRequests() > requestsBefore, c.runs);
        EXPECT_FALSE(service->working());
    }
}

TEST_F(GmailSourceServiceTest, APollTimeInTheFutureKeepsUnforcedPassesOffUntil300SecondsPastIt) {
    const double start = world.now.unixTime();
    storeGmailSetting(gmail_keys::lastPoll, start + 1'000);
    // With the poll time at start + 1,000, these moments are −1,000, 0 and 299 seconds past it, so
    // each is refused. At start + 1,300 the distance is exactly 300 and the pass runs.
    for (const double later : {0.0, 1'000.0, 1'299.0}) {
        world.now = support::Date::fromUnixTime(start + later);
        EXPECT_FALSE(fetchOnce(false).ran) << later;
    }
    world.now = support::Date::fromUnixTime(start + 1'300);
    EXPECT_TRUE(fetchOnce(false).ran);
    EXPECT_EQ(storedPoll(), start + 1'300);
}

TEST_F(GmailSourceServiceTest, AFailedPassStillMovesThePollTimeSoTheNextUnforcedCallWaits) {
    // The reply holds 200 characters but the connection closes after 20, so the client sees a body
    // cut short instead of a complete answer.
    auto dropped = support::testing::HttpsReply::text(200, std::string(200, 'x'));
    dropped.closeAfter = 20;
    world.google.overrideReply("profile", dropped);
    storeGmailSetting(gmail_keys::lastPoll, world.now.unixTime() - 3'600);
    const FetchEnd failed = fetchOnce(false);
    EXPECT_EQ(failed.error, MailIntakeError::Case::networkFailure);
    // The last pass lay an hour back, so finding the present time here proves that the failed pass
    // wrote it. Without that write, the unforced call 299 seconds later would go to the network
    // again.
    EXPECT_EQ(storedPoll(), world.now.unixTime());
    EXPECT_FALSE(service->working());

    const std::size_t requests = world.google.totalRequests();
    world.now = world.now.addingSeconds(299);
    EXPECT_FALSE(fetchOnce(false).ran);
    EXPECT_EQ(world.google.totalRequests(), requests);
}

TEST_F(GmailSourceServiceTest, AMissingClientIDOrFolderFailsAsUnconfiguredAndChangesNothing) {
    for (const QString& key : {gmail_keys::clientID, gmail_keys::directory}) {
        SCOPED_TRACE(key.toStdString());
        // The round before blanked one of the two keys. Configuring again restores it, so that the
        // second round fails for its own key and not for the first one's.
        world.configure();
        ObservedSettings::shared().remove(gmail_keys::lastPoll);
        storeGmailSetting(key, QString());
        bool sawWorking = false;
        QObject watcher;
        // Samples the service at each settings change, because a brief working phase would be over
        // by the time the fetch returns. The posted events are drained before the flag is read, so
        // that late notifications count too.
        QObject::connect(&ObservedSettings::shared(), &ObservedSettings::changed, &watcher,
                         [&] { sawWorking = sawWorking || service->working(); });

        EXPECT_EQ(fetchOnce(true).error, MailIntakeError::Case::configurationMissing);
        testing::drainPostedEvents();
        EXPECT_FALSE(sawWorking);
        EXPECT_FALSE(storedPoll());
        EXPECT_EQ(world.google.totalRequests(), 0u);
    }
}

TEST_F(GmailSourceServiceTest, AClientIDsFirstPassStoresItsActivationBeforeWorkingAndALaterPassKeepsIt) {
    const QString key = GmailSourceSettings::activationKey(QString::fromStdString(kGmailClientID));
    ObservedSettings::shared().remove(key);
    std::optional<bool> workingWhenActivated;
    QObject watcher;
    // Only the first change of the activation key is recorded. It has to arrive while the service
    // is not yet working, which pins the order: activation stored first, pass begun afterwards.
    QObject::connect(&ObservedSettings::shared(), &ObservedSettings::changed, &watcher, [&](const QString& changed) {
        if (changed == key && !workingWhenActivated) workingWhenActivated = service->working();
    });
    // The activation is checked against the real clock, not the world's, and with a second of
    // slack. The later pass must then give exactly the same number, so a rewrite would show.
    const double before = support::Date::now().unixTime();

    ASSERT_TRUE(fetchOnce(true).ran);
    testing::drainPostedEvents();
    ASSERT_TRUE(workingWhenActivated.has_value());
    EXPECT_FALSE(*workingWhenActivated);
    const double first = activation();
    EXPECT_GE(first, before - 1);

    ASSERT_TRUE(fetchOnce(true).ran);
    EXPECT_EQ(activation(), first);
}

TEST_F(GmailSourceServiceTest, OnePassAtATimeAndSignInOrRemovalDuringItAreRefusedAsBusy) {
    world.addMessages("m", 2);
    // Holding the attachment requests parks the pass in the middle of its work, so the calls below
    // are certain to meet a running pass.
    world.google.holdRequests(RequestKind::attachment);
    std::optional<GmailImportResult> first;
    auto firstPass = [&]() -> QCoro::Task<> { first = co_await service->fetch(true); };
    auto running = firstPass();
    world.google.waitUntilHeld();
    ASSERT_TRUE(service->working());

    // A second fetch is turned away even when forced, and it ends without a result instead of
    // throwing. Sign-in and removal throw the busy error in the same situation.
    EXPECT_FALSE(QCoro::waitFor(service->fetch(true)).has_value());
    // The calls are wrapped in functions because a task starts as soon as it is created. Stored as
    // tasks, both would already have run before the first round began.
    for (const auto& [name, call] : std::vector<std::pair<const char*, std::function<QCoro::Task<>()>>>{
             {"sign-in", [&] { return service->connect(kGmailClientID, "geheim"); }},
             {"removal", [&] { return service->disconnect(kGmailClientID); }}}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(waitForEnd(call()).error, MailIntakeError::Case::busy);
    }
    // A refused removal must not have done half its work: the stored sign-in and the background
    // switch are both as before.
    EXPECT_TRUE(world.credentials->storedText(kGmailClientID).has_value());
    EXPECT_TRUE(gmailSetting(gmail_keys::backgroundEnabled).toBool());

    world.google.releaseHeld();
    ASSERT_TRUE(runEventsUntil([&] { return running.isReady(); }, 30s));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->files.size(), 2u);
    EXPECT_FALSE(service->working());
}

TEST_F(GmailSourceServiceTest, TheImporterIsMadeOnceForAllPasses) {
    EXPECT_EQ(service->importersMade(), 0);
    for (int pass = 0; pass < 3; ++pass) ASSERT_TRUE(fetchOnce(true).ran);
    // Another target folder is a change of settings that the existing importer has to cope with:
    // the count stays at one after four passes.
    storeGmailSetting(gmail_keys::directory, QString::fromStdString(world.library.folder / "Anderswo"));
    std::filesystem::create_directories(world.library.folder / "Anderswo");
    ASSERT_TRUE(fetchOnce(true).ran);
    EXPECT_EQ(service->importersMade(), 1);
}

TEST_F(GmailSourceServiceTest, ASuccessfulSignInMovesTheActivationToNowAndAFailedOneLeavesIt) {
    // Without a stored sign-in the attempt depends on the browser. As that refuses to open, the
    // sign-in fails before it could move the activation from the fixture's value.
    world.credentials->remove(kGmailClientID);
    world.browser->setBehaviour(mail_intake::testing::FakeBrowser::Behaviour::refuseToOpen);
    EXPECT_EQ(waitForEnd(service->connect(kGmailClientID, "")).error, MailIntakeError::Case::authorizationDenied);
    EXPECT_EQ(activation(), testing::kGmailActivation);
    EXPECT_FALSE(service->working());

    world.browser = std::make_unique<mail_intake::testing::FakeBrowser>(world.google.transportOptions());
    const double before = support::Date::now().unixTime();
    EXPECT_FALSE(waitForEnd(service->connect(kGmailClientID, "")).error);
    EXPECT_GE(activation(), before - 1);
    EXPECT_TRUE(world.credentials->storedText(kGmailClientID).has_value());
    EXPECT_FALSE(service->working());
}

TEST_F(GmailSourceServiceTest, ARemovalDeletesTheStoredSignInAndSwitchesBackgroundFetchingOff) {
    EXPECT_FALSE(waitForEnd(service->disconnect(kGmailClientID)).error);
    EXPECT_FALSE(world.credentials->storedText(kGmailClientID).has_value());
    // Compared as a QVariant and not through toBool, which would also read a missing value as
    // false. The removal has to store the switch as off.
    EXPECT_EQ(gmailSetting(gmail_keys::backgroundEnabled), QVariant(false));
}

TEST_F(GmailSourceServiceTest, AStopRequestEndsASignInThatWaitsForTheBrowser) {
    world.browser->setBehaviour(mail_intake::testing::FakeBrowser::Behaviour::neverConnect);
    std::optional<CallEnd> end;
    auto signIn = [&]() -> QCoro::Task<> { end = co_await endOf(service->connect(kGmailClientID, "")); };
    auto running = signIn();
    // The sign-in must have reached the browser before the stop is sent; otherwise the test could
    // pass by stopping a call that never began to wait.
    ASSERT_EQ(world.browser->opened().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(service->working());
    const auto stopped = std::chrono::steady_clock::now();
    service->requestStop();
    ASSERT_TRUE(runEventsUntil([&] { return running.isReady(); }, 10s));
    // The loop above allows ten seconds so that a slow end is reported as such; the limit that
    // counts is the two seconds checked here.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(endedByTheStop(*end)) << (end->error ? mail_intake::rawValue(*end->error) : "no error");
    EXPECT_FALSE(service->working());
    // Every later call stops at once too.
    EXPECT_TRUE(fetchOnce(true).cancelled);
}

TEST_F(GmailSourceServiceTest, AStopRequestEndsARunningPassAtItsNextCheck) {
    world.addMessages("m", 3);
    world.google.holdRequests(RequestKind::attachment);
    std::optional<CallEnd> end;
    auto passCall = [&]() -> QCoro::Task<> {
        // An inner coroutine drops the import result, since endOf takes a task without a value.
        // Its closure lives in the outer coroutine's frame until the wait is over.
        auto call = [&]() -> QCoro::Task<> { co_await service->fetch(true); };
        end = co_await endOf(call());
    };
    auto running = passCall();
    world.google.waitUntilHeld();
    // The stop comes while the request is still held, so the pass finds it as soon as the reply is
    // let through. Three attachments were on offer, and fewer than three requests prove that it
    // ended early.
    service->requestStop();
    world.google.releaseHeld();
    ASSERT_TRUE(runEventsUntil([&] { return running.isReady(); }, 10s));
    ASSERT_TRUE(end.has_value());
    EXPECT_TRUE(endedByTheStop(*end)) << (end->error ? mail_intake::rawValue(*end->error) : "no error");
    EXPECT_LT(world.google.requestCount(RequestKind::attachment), 3u);
    EXPECT_FALSE(service->working());
}

}  // namespace
}  // namespace vaderuzuze
