// The mail fetch and the Gmail sign-in as the application has them until
// the intake is wired in: every fetch reports the missing Google client and
// leaves background fetching on, a sign-in fails the same way, and removal
// switches background fetching off.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "event_loop.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "mail_intake/mail_intake_error.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using mail_intake::MailIntakeError;
using testing::runEventsUntil;

const std::string kUnconfigured = "Gmail: Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ungültig.";

class MailStandInTest : public ::testing::Test {
protected:
    MailStandInTest() {
        ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, true);
        access.setWatchEnvironment(watch.environment());
    }
    ~MailStandInTest() override {
        testing::stopAndSettle(coordinator);
        ObservedSettings::shared().remove(gmail_keys::backgroundEnabled);
    }

    static bool backgroundOn() {
        return ObservedSettings::shared().value(gmail_keys::backgroundEnabled, false).toBool();
    }

    testing::TemporaryLibrary library;
    testing::FakeWatch watch;
    InboxCoordinator coordinator{library.store, std::nullopt, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
};

TEST_F(MailStandInTest, AFetchReportsTheMissingClientAndKeepsBackgroundFetchingOn) {
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "from the timer");
        access.setStatus("");
        QCoro::waitFor(coordinator.fetchMail(force));
        EXPECT_EQ(coordinator.status(), kUnconfigured);
        EXPECT_TRUE(backgroundOn());
        EXPECT_FALSE(coordinator.busy());
    }
}

TEST_F(MailStandInTest, AFetchWhileBusyDoesNothing) {
    access.setStatus("Vorher");
    {
        OperationSequence otherOperation(coordinator);
        QCoro::waitFor(coordinator.fetchMail(true));
        EXPECT_EQ(coordinator.status(), "Vorher");
    }
    EXPECT_TRUE(backgroundOn());
}

TEST_F(MailStandInTest, ATimerTickWithBackgroundFetchingOnReportsTheMissingClient) {
    QCoro::waitFor(coordinator.start());
    const auto timer = access.timer();
    ASSERT_TRUE(timer);
    access.setStatus("");
    ASSERT_TRUE(watch.clock->sleeping());
    watch.clock->fire();
    ASSERT_TRUE(runEventsUntil([&] { return timer->mailFetchesAsked == 1 && watch.clock->sleeping(); }, 10s));
    EXPECT_EQ(coordinator.status(), kUnconfigured);
    EXPECT_TRUE(backgroundOn());
}

TEST(UnconfiguredGmailSource, SignInFailsAsUnconfigurableAndRemovalSwitchesBackgroundOff) {
    auto service = sharedGmailSourceService();
    ObservedSettings::shared().setValue(gmail_keys::backgroundEnabled, true);
    try {
        service->connect("id.apps.googleusercontent.com", "geheim");
        ADD_FAILURE() << "a sign-in without a usable client succeeded";
    } catch (const MailIntakeError& error) {
        EXPECT_EQ(error.errorCase(), MailIntakeError::Case::configurationMissing);
        EXPECT_EQ(error.description(), "Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ungültig.");
    }
    EXPECT_FALSE(service->working());
    EXPECT_FALSE(ObservedSettings::shared().value(GmailSourceSettings::activationKey(QStringLiteral(
                                                      "id.apps.googleusercontent.com")))
                     .isValid());
    service->disconnect("");
    EXPECT_EQ(ObservedSettings::shared().value(gmail_keys::backgroundEnabled), QVariant(false));
    ObservedSettings::shared().remove(gmail_keys::backgroundEnabled);
}

}  // namespace
}  // namespace vaderuzuze
