// The mail fetch end to end below the screens: a real coordinator over a real
// library, the Gmail service over the real transport, store and importer,
// and fake-google. What reaches the status line, the switch and the
// library, when the saved files are taken in, and what the watch timer asks.
#include <QCoroTask>

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/database_failure_sentence.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "gmail_intake_fixture.hpp"
#include "mail_intake/gmail_importer.hpp"
#include "mail_intake/mail_import_store.hpp"
#include "coordinator_records.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using mail_intake::MailIntakeError;
using mail_intake::testing::RequestKind;
using support::testing::HttpsReply;
using testing::gmailSetting;
using testing::kGmailClientID;
using testing::runEventsUntil;
using testing::storeGmailSetting;
namespace fs = std::filesystem;

// Expected texts are built from the intake's own message, so these tests check which failure is
// shown and do not repeat its wording.
std::string gmailMessage(MailIntakeError::Case failure) {
    return "Gmail: " + std::string(mail_intake::message(failure));
}

class MailFetchTest : public testing::GmailIntakeTest {
protected:
    // The gmail-*.pdf items of the published state.
    std::size_t publishedGmailItems() const {
        // Counts what the coordinator publishes, not what the store holds, so a test can see when
        // an import becomes visible. The search at position 0 makes rfind a test for the beginning
        // of the name.
        std::size_t count = 0;
        for (const auto& item : coordinator.items())
            if (item.sourceURL.lastPathComponent().rfind("gmail-", 0) == 0) ++count;
        return count;
    }
};

struct FailureCase {
    const char* name;
    std::function<void(testing::GmailWorld&)> arrange;
    MailIntakeError::Case failure;
    // True for the failures that a new sign-in would have to cure. The others leave the switch on,
    // so that a later background pass can try again.
    bool switchesOff;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class MailFetchFailures : public MailFetchTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(MailFetchFailures, OnlyARefusedOrMissingSignInSwitchesBackgroundFetchingOff) {
    const FailureCase& c = GetParam();
    world.addMessages("m", 1);
    c.arrange(world);
    // Both rounds use the same world. The switch is set again because the first round may have
    // turned it off, and the poll time is removed because the first round may have written it,
    // which would hold back the unforced call.
    for (const bool force : {true, false}) {
        SCOPED_TRACE(force ? "forced" : "unforced");
        storeGmailSetting(gmail_keys::backgroundEnabled, true);
        ObservedSettings::shared().remove(gmail_keys::lastPoll);
        access.setStatus("");

        fetch(force);

        EXPECT_EQ(coordinator.status(), gmailMessage(c.failure));
        EXPECT_EQ(backgroundOn(), !c.switchesOff);
        EXPECT_TRUE(itemNames().empty());
        EXPECT_FALSE(service->working());
        EXPECT_FALSE(coordinator.busy());
    }
}

HttpsReply droppedReply() {
    auto reply = HttpsReply::text(200, std::string(200, 'x'));
    reply.closeAfter = 20;
    return reply;
}

// The body has two characters but the reply announces 100,000,000, so the size limit is met
// without sending that much data.
HttpsReply overlongReply() {
    auto reply = HttpsReply::text(200, "{}");
    reply.announcedLength = 100'000'000;
    return reply;
}

const FailureCase kFailureCases[] = {
    {"a refresh answered with 400",
     [](auto& w) {
         // The access token ran out ten seconds ago, so the pass has to refresh it before it can
         // ask Gmail for anything, and it meets the refusal there.
         w.credentials->save(mail_intake::GmailTokens{"alt", std::string(mail_intake::testing::kFakeRefreshToken),
                                                      support::Date::now().addingSeconds(-10), std::nullopt},
                             kGmailClientID);
         // The test fetches twice, forced and unforced, so two refusals are queued.
         for (int call = 0; call < 2; ++call)
             w.google.oauth().queueTokenReply(HttpsReply::text(400, R"({"error":"invalid_grant"})"));
     },
     MailIntakeError::Case::authorizationDenied, true},
    {"Gmail answering 401",
     [](auto& w) { w.google.overrideReply("profile", HttpsReply::text(401, "{}")); },
     MailIntakeError::Case::authorizationDenied, true},
    {"nothing signed in", [](auto& w) { w.credentials->remove(kGmailClientID); },
     MailIntakeError::Case::credentialsUnavailable, true},
    {"a dropped connection", [](auto& w) { w.google.overrideReply("profile", droppedReply()); },
     MailIntakeError::Case::networkFailure, false},
    {"a reply over its cap", [](auto& w) { w.google.overrideReply("profile", overlongReply()); },
     MailIntakeError::Case::budgetExceeded, false},
    {"a server error", [](auto& w) { w.google.overrideReply("profile", HttpsReply::text(500, "{}")); },
     MailIntakeError::Case::invalidResponse, false},
    {"no client ID stored", [](auto&) { storeGmailSetting(gmail_keys::clientID, QString()); },
     MailIntakeError::Case::configurationMissing, false},
};

INSTANTIATE_TEST_SUITE_P(Errors, MailFetchFailures, ::testing::ValuesIn(kFailureCases));

TEST_F(MailFetchTest, AStoreThatCannotBeOpenedShowsItsErrorAfterThePollTimeWasWritten) {
    // A folder in the place of the database file makes opening it fail, while the path itself
    // exists.
    fs::create_directories(world.database().path());
    std::exception_ptr opening;
    // Opens the store the same way to get hold of the real exception. The expected status is then
    // derived from that exception, and the check on its beginning makes sure the sentence is not
    // empty.
    try {
        mail_intake::MailImportStore store(world.database());
    } catch (...) {
        opening = std::current_exception();
    }
    ASSERT_TRUE(opening);

    fetch(true);

    // The ledger's failure named as the ledger's, in German.
    EXPECT_EQ(coordinator.status(),
              "Gmail: " + databaseFailureSentence(opening, ProgramDatabase::mailImports).value_or(""));
    EXPECT_TRUE(coordinator.status().starts_with("Gmail: Die Datenbank der Gmail-Importe lie\u00DF sich nicht "
                                                 "\u00F6ffnen"))
        << coordinator.status();
    EXPECT_FALSE(service->working());
    // The poll time is written before the store is opened, so this failure also makes the next
    // unforced pass wait out the spacing.
    EXPECT_EQ(lastPoll(), world.now.unixTime());
    EXPECT_TRUE(backgroundOn());
}

TEST_F(MailFetchTest, TheStatusCountsFilesOnDiskAndSkipsAndNamesMoreMessages) {
    // Five messages over four pages: the pass stops after three with more
    // to come. Three were imported earlier; one of those is still on disk.
    world.addMessages("m", 5);
    world.google.setPageSizes({1, 2, 2, 1});
    for (const char* message : {"m1", "m2", "m3"}) world.importEarlier(message);
    // With the files of m1 and m2 gone, only the record of the earlier import speaks for them.
    // They must still count as taken over and not be downloaded again.
    fs::remove(world.savedPath("m1"));
    fs::remove(world.savedPath("m2"));

    fetch(true);

    // On disk are m3 from before and the new m4 and m5, which gives 3 local files. Skipped are m1,
    // m2 and m3, which gives 3 taken over. The two attachment requests below are those for m4 and
    // m5.
    EXPECT_EQ(coordinator.status(), std::string("Gmail: ") + "3" + " lokale PDFs · " + "3" + " bereits übernommen" +
                                        " · weitere Nachrichten beim nächsten Abruf");
    EXPECT_EQ(world.google.requestCount(RequestKind::attachment), 2u);
}

TEST_F(MailFetchTest, ARefusedMessageIsNamedInTheStatusOnceAndTheOthersArrive) {
    // Someone else's file at the first message's name: that message is
    // refused for good, the second one arrives.
    world.addMessages("m", 2);
    support::testing::writeFile(world.savedPath("m1"), "%PDF-halb");

    fetch(true);
    EXPECT_EQ(coordinator.status(),
              "Gmail: 1 lokale PDFs · 0 bereits übernommen · 1 Nachricht abgelehnt (fremde Datei am Zielort)");
    EXPECT_TRUE(backgroundOn());

    // The refusal is remembered, so the second pass does not mention it again. m2 is now both the
    // one local file and the one already taken over, and the foreign file keeps its content.
    fetch(true);
    EXPECT_EQ(coordinator.status(), "Gmail: 1 lokale PDFs · 1 bereits übernommen");
    EXPECT_EQ(support::testing::readFile(world.savedPath("m1")), "%PDF-halb");
}

TEST_F(MailFetchTest, AfterTheUserChoosesAnotherGmailFolderTheRefusedMessageArrivesThereAndNoFetchFails) {
    // Someone else's file at the second message's name refuses it; then the
    // user chooses another Gmail folder, a watched inbox folder as well.
    world.addMessages("m", 3);
    support::testing::writeFile(world.savedPath("m2"), "%PDF-fremd");
    fetch(true);
    EXPECT_EQ(coordinator.status(),
              "Gmail: 2 lokale PDFs · 0 bereits übernommen · 1 Nachricht abgelehnt (fremde Datei am Zielort)");

    const std::string newFolder = support::resolvingSymlinks(world.library.folder / "Gmail neu");
    fs::create_directories(newFolder);
    // The new folder has to be a root the coordinator knows before the setting points to it, or
    // the folder check would refuse the fetch.
    world.library.store->saveRoot(testing::makeRoot(newFolder, document_library::LibraryRootRole::inbox));
    QCoro::waitFor(coordinator.reload(std::nullopt));
    storeGmailSetting(gmail_keys::directory, QString::fromStdString(newFolder));

    // The first fetch skips m1 and m3 and brings m2, which no foreign file blocks in the new
    // folder: 3 local, 2 taken over. From then on the three are skipped, so the counts stay at 3
    // and 3.
    for (const char* expected : {"Gmail: 3 lokale PDFs · 2 bereits übernommen",
                                 "Gmail: 3 lokale PDFs · 3 bereits übernommen",
                                 "Gmail: 3 lokale PDFs · 3 bereits übernommen"}) {
        fetch(true);
        EXPECT_EQ(coordinator.status(), expected);
    }
    const std::string arrived = newFolder + "/" + fs::path(world.savedPath("m2")).filename().string();
    // The hash shows that m2's own attachment arrived, not a copy of the foreign file that still
    // lies under the same name in the old folder.
    EXPECT_EQ(support::testing::sha256sumOf(arrived),
              support::sha256Hex(mail_intake::testing::scenarioPDF("m2", 0, 1'000)));
    EXPECT_EQ(support::testing::readFile(world.savedPath("m2")), "%PDF-fremd");
    EXPECT_TRUE(std::ranges::any_of(world.library.store->items(),
                                    [&](const auto& item) { return item.sourceURL.path() == arrived; }));
    EXPECT_TRUE(backgroundOn());
}

TEST_F(MailFetchTest, SavedAttachmentsBecomeItemsOfTheLibraryWhereTheyLie) {
    world.addMessages("m", 2);

    fetch(true);

    EXPECT_EQ(coordinator.status(), "Gmail: 2 lokale PDFs · 0 bereits übernommen");
    std::vector<std::string> expected = {fs::path(world.savedPath("m1")).filename().string(),
                                         fs::path(world.savedPath("m2")).filename().string()};
    // itemNames() is compared as a whole list, so the expected names have to be in the same sorted
    // order.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(itemNames(), expected);
    // The items point to the files in the inbox itself: the import takes them in without moving
    // them.
    for (const auto& item : world.library.store->items())
        EXPECT_EQ(item.sourceURL.deletingLastPathComponent().path(), world.inboxPath());
}

TEST_F(MailFetchTest, AnEmptyListingStillRunsTheImportAndReplacesItsStatus) {
    int importsBegun = 0;
    QObject watcher;
    // Counts the changes to busy and ignores those back to idle, so one import adds exactly one.
    QObject::connect(&coordinator, &InboxCoordinator::busyChanged, &watcher, [&] {
        if (coordinator.busy()) ++importsBegun;
    });

    fetch(true);

    EXPECT_EQ(importsBegun, 1);
    EXPECT_EQ(coordinator.status(), "Gmail: 0 lokale PDFs · 0 bereits übernommen");
}

// ---- Waiting for idle and interruptions

TEST_F(MailFetchTest, TheImportWaitsUntilTheCoordinatorIsIdle) {
    world.addMessages("m", 1);
    world.google.holdRequests(RequestKind::attachment);
    auto fetching = coordinator.fetchMail(true);
    world.google.waitUntilHeld();
    // The sequence keeps the coordinator busy for as long as it exists. It sits in an optional so
    // that the test can end it at a chosen moment.
    std::optional<OperationSequence> other;
    other.emplace(coordinator);
    ASSERT_TRUE(coordinator.busy());
    access.setStatus("Andere Arbeit");
    world.google.releaseHeld();

    // The service is finished here but the fetch is not: it waits for the coordinator to be idle.
    // The further 300 ms give an import that does not wait the time to show itself.
    ASSERT_TRUE(runEventsUntil([&] { return !service->working(); }, 30s));
    testing::runEventsFor(300ms);
    EXPECT_FALSE(fetching.isReady());
    EXPECT_EQ(coordinator.status(), "Andere Arbeit");
    EXPECT_EQ(publishedGmailItems(), 0u);

    other.reset();
    ASSERT_TRUE(runEventsUntil([&] { return fetching.isReady(); }, 30s));
    EXPECT_EQ(coordinator.status(), "Gmail: 1 lokale PDFs · 0 bereits übernommen");
    EXPECT_EQ(publishedGmailItems(), 1u);
}

TEST_F(MailFetchTest, ARealRetryHoldsTheImportUntilItEnds) {
    // A waiting item in the inbox: its retry waits two seconds for the file
    // to stay unchanged, holding busy all along.
    const std::string waitingPath = world.inboxPath() + "/wartend.pdf";
    support::testing::writeFile(waitingPath, "%PDF-kaputt");
    auto waiting = testing::makeItem(document_library::LibraryItemState::waiting, inbox.id, std::nullopt, waitingPath);
    // The item is saved behind the coordinator's back, so a reload is needed before its retry.
    world.library.store->saveItem(waiting);
    QCoro::waitFor(coordinator.reload(std::nullopt));

    world.addMessages("m", 1);
    world.google.holdRequests(RequestKind::attachment);
    std::vector<std::pair<bool, std::size_t>> busyChanges;
    QObject watcher;
    QObject::connect(&coordinator, &InboxCoordinator::busyChanged, &watcher,
                     [&] { busyChanges.emplace_back(coordinator.busy(), publishedGmailItems()); });
    auto fetching = coordinator.fetchMail(true);
    world.google.waitUntilHeld();
    // The retry starts while the pass is still held, so the coordinator is certain to be busy when
    // the downloaded file is ready for import.
    auto retrying = coordinator.retry(world.library.storedItem(waiting.id));
    ASSERT_TRUE(coordinator.busy());
    const auto retryBegan = std::chrono::steady_clock::now();
    world.google.releaseHeld();

    ASSERT_TRUE(runEventsUntil([&] { return fetching.isReady(); }, 30s));
    // The clock was read after the retry had begun, so slightly less than its two seconds may be
    // measured; 100 ms are allowed for that.
    EXPECT_GE(std::chrono::steady_clock::now() - retryBegan, 1900ms);
    // The retry, then the import: one after the other, the import's items
    // only after the retry ended.
    ASSERT_EQ(busyChanges.size(), 4u);
    // Expected are retry on, retry off, import on, import off. The count of Gmail items is still 0
    // when the retry ends and 1 when the import ends; at the import's start only the busy flag is
    // checked.
    EXPECT_EQ(busyChanges[0], std::make_pair(true, std::size_t{0}));
    EXPECT_EQ(busyChanges[1], std::make_pair(false, std::size_t{0}));
    EXPECT_EQ(busyChanges[2].first, true);
    EXPECT_EQ(busyChanges[3], std::make_pair(false, std::size_t{1}));
    EXPECT_EQ(coordinator.status(), "Gmail: 1 lokale PDFs · 0 bereits übernommen");
}

TEST_F(MailFetchTest, AStopDuringThePassLeavesTheFilesForTheNextScanAndSaysNothing) {
    world.addMessages("m", 2);
    world.google.holdRequests(RequestKind::attachment);
    access.setStatus("Vorher");
    auto fetching = coordinator.fetchMail(true);
    world.google.waitUntilHeld();
    // No cancellation flag was handed to this fetch. The pass therefore goes on to save both files
    // after the stop, but neither an import nor a status follows.
    coordinator.stop();
    world.google.releaseHeld();

    ASSERT_TRUE(runEventsUntil([&] { return fetching.isReady(); }, 30s));
    EXPECT_EQ(coordinator.status(), "Vorher");
    EXPECT_TRUE(itemNames().empty());
    ASSERT_EQ(world.savedNames().size(), 2u);

    access.setWatchEnvironment(testing::FakeWatch().environment());
    // Starting again scans the inbox, and that scan takes in the files the stopped fetch had left
    // there. Nothing is lost, although the fetch itself said nothing.
    QCoro::waitFor(coordinator.start());
    EXPECT_EQ(itemNames(), world.savedNames());
}

TEST_F(MailFetchTest, AStoppedTimersPassEndsAtItsNextCheckWithoutAWord) {
    world.addMessages("m", 2);
    world.google.holdRequests(RequestKind::attachment);
    access.setStatus("Vorher");
    // Stands for the flag of the watch timer, which a background fetch carries with it. Cancelling
    // it ends the pass itself, and the switch stays on because a stop is not a failed sign-in.
    CancellationFlag timer;
    auto fetching = coordinator.fetchMail(false, timer);
    world.google.waitUntilHeld();
    coordinator.stop();
    timer.cancel();
    world.google.releaseHeld();

    ASSERT_TRUE(runEventsUntil([&] { return fetching.isReady(); }, 30s));
    EXPECT_EQ(coordinator.status(), "Vorher");
    EXPECT_TRUE(itemNames().empty());
    EXPECT_TRUE(backgroundOn());
}

TEST_F(MailFetchTest, ACancellationWhileWaitingForIdleEndsWithoutAWord) {
    world.addMessages("m", 1);
    std::optional<OperationSequence> other;
    world.google.holdRequests(RequestKind::attachment);
    CancellationFlag cancellation;
    auto fetching = coordinator.fetchMail(true, cancellation);
    world.google.waitUntilHeld();
    other.emplace(coordinator);
    access.setStatus("Andere Arbeit");
    world.google.releaseHeld();
    ASSERT_TRUE(runEventsUntil([&] { return !service->working(); }, 30s));
    testing::runEventsFor(120ms);
    // The fetch has to be waiting for idle at this point, or the cancellation would hit the pass
    // instead and the test would prove something else.
    ASSERT_FALSE(fetching.isReady());

    cancellation.cancel();
    // The fetch ends while the other operation still holds the coordinator, so the cancellation
    // alone releases the wait.
    ASSERT_TRUE(runEventsUntil([&] { return fetching.isReady(); }, 5s));
    EXPECT_EQ(coordinator.status(), "Andere Arbeit");
    // Ending the other operation makes the coordinator idle. An import left waiting would now
    // start, so the events are drained before the items are counted.
    other.reset();
    testing::drainPostedEvents();
    EXPECT_EQ(publishedGmailItems(), 0u);
}

TEST_F(MailFetchTest, AFetchWhileBusyDoesNothingAndAsksNothing) {
    access.setStatus("Vorher");
    {
        OperationSequence other(coordinator);
        // Even a forced fetch is dropped while the coordinator is busy. It never gets as far as
        // the service, which is why no poll time is written.
        fetch(true);
    }
    EXPECT_EQ(coordinator.status(), "Vorher");
    EXPECT_EQ(world.google.totalRequests(), 0u);
    EXPECT_FALSE(gmailSetting(gmail_keys::lastPoll).isValid());
}

TEST_F(MailFetchTest, ASecondFetchDuringAPassDoesNothingVisibleAndTheFirstEndsNormally) {
    world.addMessages("m", 1);
    world.google.holdRequests(RequestKind::attachment);
    auto first = coordinator.fetchMail(true);
    world.google.waitUntilHeld();
    access.setStatus("Während");
    // The coordinator is idle during the download, so this call does reach the service, which
    // turns it away without a result. The status set by the test must survive that.
    fetch(true);
    EXPECT_EQ(coordinator.status(), "Während");
    world.google.releaseHeld();
    ASSERT_TRUE(runEventsUntil([&] { return first.isReady(); }, 30s));
    EXPECT_EQ(coordinator.status(), "Gmail: 1 lokale PDFs · 0 bereits übernommen");
}

// ---- A failed pass still lands its files

TEST_F(MailFetchTest, APassStoppedByItsBudgetLeavesItsFilesToTheScanAndTheNextPassSkipsThem) {
    // 51 attachments on the first page: ten messages of five, one of one.
    world.addMessages("m", 10, 5);
    // Numbered from 11 so that it follows the ten messages before it. Ten messages of five
    // attachments make 50, and this single one is the 51st.
    world.addMessages("m", 1, 1, 11);

    fetch(true);
    EXPECT_EQ(coordinator.status(), gmailMessage(MailIntakeError::Case::budgetExceeded));
    EXPECT_TRUE(itemNames().empty());
    // The pass stops with 50 files saved and the failure as its status. It imports nothing itself,
    // so the files wait for the scan that start() makes.
    ASSERT_EQ(world.savedNames().size(), 50u);

    access.setWatchEnvironment(testing::FakeWatch().environment());
    QCoro::waitFor(coordinator.start());
    EXPECT_EQ(itemNames().size(), 50u);

    fetch(true);
    // The 50 files from the stopped pass are recorded as taken over and count as skipped. Only the
    // 51st is downloaded, which makes 51 local files.
    EXPECT_EQ(coordinator.status(), "Gmail: 51 lokale PDFs · 50 bereits übernommen");
    EXPECT_EQ(world.savedNames().size(), 51u);
    EXPECT_EQ(itemNames(), world.savedNames());
}

// ---- Restart

TEST_F(MailFetchTest, AfterARestartEarlierAttachmentsAreSkippedAndNotDownloadedAgain) {
    world.addMessages("m", 2);
    fetch(true);
    ASSERT_EQ(itemNames().size(), 2u);
    // The version and schema of the import database are noted before the restart, to show
    // afterwards that opening it a second time changes neither.
    const std::string schema = support::testing::commandOutput(
        "sqlite3 " + support::testing::shellQuoted(world.database().path()) + " 'PRAGMA user_version; .schema'");
    const std::size_t downloads = world.google.requestCount(RequestKind::attachment);

    // The first coordinator has to be at rest before a second one works on the same library.
    testing::stopAndSettle(coordinator);
    InboxCoordinator restarted{world.library.store, std::nullopt, world.library.compressionNamespace};
    InboxCoordinatorTesting restartedAccess{restarted};
    // A service of its own has no memory of the first pass, so what it skips it can only know from
    // the database on disk.
    GmailSourceService restartedService(world.environment());
    restartedAccess.setGmailSource(restartedService);
    QCoro::waitFor(restarted.reload(std::nullopt));

    QCoro::waitFor(restarted.fetchMail(true));

    EXPECT_EQ(restarted.status(), "Gmail: 2 lokale PDFs · 2 bereits übernommen");
    EXPECT_EQ(world.google.requestCount(RequestKind::attachment), downloads);
    EXPECT_EQ(support::testing::commandOutput("sqlite3 " + support::testing::shellQuoted(world.database().path()) +
                                              " 'PRAGMA user_version; .schema'"),
              schema);
    EXPECT_EQ(itemNames().size(), 2u);
    // Local objects are destroyed in reverse order, so the service would go before the coordinator
    // that was given it. The coordinator is brought to rest while both still exist.
    testing::stopAndSettle(restarted);
}

// ---- The watch timer

class MailFetchTimerTest : public MailFetchTest {
protected:
    // Set in the constructor, so the fake clock is in place before a test calls start() and the
    // timer begins to sleep on it.
    MailFetchTimerTest() { access.setWatchEnvironment(watch.environment(std::chrono::milliseconds(10))); }

    // One tick of the timer, until it sleeps again.
    void tick(const std::shared_ptr<WatchTimer>& timer) {
        const int ticks = timer->ticks;
        watch.clock->fire();
        // The count alone could be reached while work is still under way, so the clock must be
        // sleeping again as well. A failed assertion here leaves only this function, not the test
        // that called it.
        ASSERT_TRUE(runEventsUntil([&] { return timer->ticks == ticks + 1 && watch.clock->sleeping(); }, 30s));
    }

    testing::FakeWatch watch;
};

TEST_F(MailFetchTimerTest, WithTheSwitchOnAPeriodicScanFetchesAndThenWaitsOutTheSpacing) {
    world.addMessages("m", 1);
    QCoro::waitFor(coordinator.start());
    const auto timer = access.timer();
    ASSERT_TRUE(timer);

    tick(timer);
    EXPECT_EQ(timer->mailFetchesAsked, 1);
    EXPECT_EQ(coordinator.status(), "Gmail: 1 lokale PDFs · 0 bereits übernommen");
    const std::size_t requests = world.google.totalRequests();
    EXPECT_GT(requests, 0u);

    world.now = world.now.addingSeconds(299);
    tick(timer);
    // The timer counts the fetches it asks for, not the passes that run. The second one was asked
    // for but refused by the gate at 299 seconds, so the number of requests stands still.
    EXPECT_EQ(timer->mailFetchesAsked, 2);
    EXPECT_EQ(world.google.totalRequests(), requests);

    // One more second makes 300 since the first pass, and the same tick now leads to new requests.
    world.now = world.now.addingSeconds(1);
    tick(timer);
    EXPECT_GT(world.google.totalRequests(), requests);
}

TEST_F(MailFetchTimerTest, WithTheSwitchOffOrWhileBusyNothingReachesGoogle) {
    world.addMessages("m", 1);
    QCoro::waitFor(coordinator.start());
    const auto timer = access.timer();
    ASSERT_TRUE(timer);

    storeGmailSetting(gmail_keys::backgroundEnabled, false);
    tick(timer);
    // With the switch off the timer does not even ask, so the service's gate is not what stops the
    // fetch here.
    EXPECT_EQ(timer->mailFetchesAsked, 0);

    storeGmailSetting(gmail_keys::backgroundEnabled, true);
    {
        OperationSequence other(coordinator);
        // The tick itself completes although the coordinator is busy. What matters is that no
        // request leaves, and the total below covers this tick and the one with the switch off.
        tick(timer);
    }
    EXPECT_EQ(world.google.totalRequests(), 0u);
}

}  // namespace
}  // namespace vaderuzuze
