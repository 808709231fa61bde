// The AI analysis workflow with a real library, real invoice PDFs in a
// consenting inbox folder and a back end of the test's own: a result
// stored, then reused without a model call until consent is renewed; the
// day's limit, manual and automatic; the silent guards; a stop during the
// model call; failures up to a failing reload; and the automatic turn.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "analysis_fakes.hpp"
#include "archive/archive_home.hpp"
#include "codex_inference/inference_error.hpp"
#include "codex_inference/invoice_analysis_coding.hpp"
#include "codex_inference/invoice_analysis_provider.hpp"
#include "coordinator/analysis/analysis_keys.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "document_library/document_library_store.hpp"
#include "event_loop.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support/date_format.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using codex_inference::InferenceError;
using codex_inference::InvoiceAnalysis;
using codex_inference::InvoiceAnalysisRequest;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;

// The tests compare the whole status line with these sentences. Whether a run ended in "stored" or
// "reused" is the visible sign of whether the model was asked, and the provider's call count is
// checked alongside it.
const std::string kStored = "KI-Vorschlag gespeichert. Dateien unver\u00E4ndert.";
const std::string kReused = "Gespeicherte Analyse wiederverwendet. Kein Modellaufruf.";
const std::string kPaused =
    "KI pausiert: Tagesgrenze von drei Versuchen oder fr\u00FCherer ungekl\u00E4rter Versuch. "
    "Keine automatische Wiederholung.";

// Drives the coordinator through its public requests and lets the event loop run until it is idle.
// What happened is then read in three places: the status line and published items, the store with
// its attempts and entries, and the fake provider with its calls.
class AnalysisWorkflow : public ::testing::Test {
protected:
    AnalysisWorkflow() {
        library.store->saveRoot(folder);
        library.store->saveRoot(withoutConsent);
        // The factory hands out the same provider each time, so its call count runs on over
        // several requests and the test can change its behaviour in between.
        coordinator.setAnalysisProviderFactory([provider = provider] { return provider; });
        // Fixes the moment at 12:30 UTC on 5 March 2024. Attempts are counted by day, so with the
        // real clock a run over midnight would spread them over two days.
        access.setAnalysisClock([] { return support::Date{*support::parseStrictDateSeconds("2024-03-05 12:30", "yyyy-MM-dd HH:mm")}; });
        // Copied into a string before TZ is overwritten, since the pointer from getenv need not
        // stay valid after setenv.
        if (const char* zone = std::getenv("TZ")) previousZone = zone;
        ::setenv("TZ", "UTC", 1);
    }
    ~AnalysisWorkflow() override {
        // Has to come first: work still running uses the members and reads the time zone, both of
        // which are about to go.
        testing::stopAndSettle(coordinator);
        // A variable that was not set before is removed again; leaving it at UTC would affect
        // later tests in the same process.
        if (previousZone) ::setenv("TZ", previousZone->c_str(), 1);
        else ::unsetenv("TZ");
    }

    // A stored invoice of the folder, new since watching began.
    LibraryItem invoice(const std::string& name, double firstSeen, const LibraryRoot& root) {
        // The file is placed in the folder named by the end of the root's path, so a name such as
        // "Privat/x.pdf" lands in a subfolder of it. The name also appears in the invoice's text,
        // by which the tests can tell which document the provider was given.
        return testing::storeAnalysableInvoice(
            *library.store, root, home.file(support::lastPathComponent(root.url.path()) + "/" + name, "x"), name,
            firstSeen);
    }
    // The coordinator shows its own copy of the library. After a test writes to the store
    // directly, a reload is needed before the coordinator knows of the new items or folders.
    void publish() { QCoro::waitFor(coordinator.reload(std::nullopt)); }
    // Returns a copy, which stays as it is through later reloads. A missing item throws, so the
    // test fails here and not at a later comparison.
    LibraryItem published(const UUID& id) const {
        for (const auto& item : coordinator.items())
            if (item.id == id) return item;
        throw std::runtime_error("not published");
    }
    bool runsToItsEnd() {
        // Both conditions are needed: the task may be gone while the coordinator is still busy
        // finishing. The limit of 60 seconds turns a hanging run into a failed test.
        return testing::runEventsUntil([&] { return !coordinator.analysisTask() && !coordinator.busy(); }, 60s);
    }
    // For a request that is refused at once, the coordinator is idle already and the wait returns
    // immediately. Tests that want to act during a run call requestAnalysis themselves.
    void request(const LibraryItem& item, bool automatic = false) {
        coordinator.requestAnalysis(item, automatic);
        ASSERT_TRUE(runsToItsEnd());
    }

    // The coordinator is declared after the store, the folders and the provider it works with, and
    // is therefore destroyed before them.
    testing::TemporaryLibrary library;
    testing::ArchiveHome home;
    LibraryRoot folder{UUID::random(), home.folder("Eingang"), LibraryRootRole::inbox, true, false, {}, true,
                       std::string("revision-1")};
    // Leaves out the consent arguments that the folder above sets, so its items must never reach
    // the provider.
    LibraryRoot withoutConsent{UUID::random(), home.folder("Privat"), LibraryRootRole::inbox, true, false};
    std::shared_ptr<testing::FakeAnalysisProvider> provider = std::make_shared<testing::FakeAnalysisProvider>();
    InboxCoordinator coordinator{library.store, std::vector<FileURL>{}, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
    std::optional<std::string> previousZone;
};

TEST_F(AnalysisWorkflow, AManualRequestStoresTheResultAndTheNextOneReusesItUntilConsentIsRenewed) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    publish();
    request(item);
    EXPECT_EQ(coordinator.status(), kStored);
    EXPECT_EQ(provider->calls.load(), 1);
    const LibraryItem analysed = published(item.id);
    EXPECT_EQ(analysed.proposedName, "2024-03-05 - GitHub.pdf");
    EXPECT_EQ(analysed.reason,
              "KI-Vorschlag \u00B7 GitHub, Inc. \u00B7 Rechnungsdatum: 05.03.2024 \u00B7 vor Ablage pr\u00FCfen");
    EXPECT_EQ(analysed.state, LibraryItemState::review);
    ASSERT_TRUE(analysed.analysisCacheKey);
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 1);

    // The same file under the same consent yields the same key. The answer comes from the cache,
    // and since no model is asked, the day's count stays at one.
    request(analysed);
    EXPECT_EQ(coordinator.status(), kReused);
    EXPECT_EQ(provider->calls.load(), 1);
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 1);
    EXPECT_FALSE(coordinator.analysisTask());

    // Consent given anew is a new key: the stored answer no longer applies.
    LibraryRoot renewed = folder;
    // The flag was set all along and only the revision changes. That alone makes the cached answer
    // unusable and costs a second call and a second attempt.
    renewed.cloudConsentRevision = "revision-2";
    library.store->saveRoot(renewed);
    publish();
    request(published(item.id));
    EXPECT_EQ(coordinator.status(), kStored);
    EXPECT_EQ(provider->calls.load(), 2);
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 2);
    const auto renewedKey = published(item.id).analysisCacheKey;
    ASSERT_TRUE(renewedKey);
    // File and model are the same in both runs, so the consent is what has to set the two request
    // keys apart.
    EXPECT_NE(analysisRequestKey(*renewedKey), analysisRequestKey(*analysed.analysisCacheKey));
}

TEST_F(AnalysisWorkflow, TheFourthCallOfADayWaitsForTheNextDayOfTheMachinesZone) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    publish();
    // Uses up the day directly in the store, with three keys that belong to no real request. The
    // item's own key stays unreserved.
    for (const char* key : {"a", "b", "c"}) ASSERT_TRUE(library.store->reserveAnalysisAttempt("2024-03-05", 3, key, true));
    // Automatic first: its key is new, so only the day's limit refuses it.
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic" : "manual");
        request(item, automatic);
        EXPECT_EQ(coordinator.status(), kPaused);
        EXPECT_EQ(provider->calls.load(), 0);
        EXPECT_FALSE(published(item.id).analysisCacheKey);
    }
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 3);

    // 12:30 UTC is already the next day at UTC+14.
    ::setenv("TZ", "Pacific/Kiritimati", 1);
    // The clock has not moved, only the zone: 12:30 UTC plus 14 hours is 02:30 on 6 March. The day
    // is taken from local time, so this request falls on a day with no attempts yet.
    request(item);
    EXPECT_EQ(coordinator.status(), kStored);
    EXPECT_EQ(provider->calls.load(), 1);
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-06"), 1);
}

// Five reasons to refuse a request: a folder without consent, an operation already on the item, no
// folder, an excluded path, and another operation in progress. In none of them may the status line
// change or the provider be called.
TEST_F(AnalysisWorkflow, ItemsThatMayNotBeAnalysedAreLeftWithoutAWord) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    const LibraryItem elsewhere = invoice("privat.pdf", 100, withoutConsent);
    const LibraryItem excluded = invoice("Privat/x.pdf", 100, folder);
    LibraryRoot excluding = folder;
    excluding.excludedPaths = {home.folder("Eingang/Privat")};
    library.store->saveRoot(excluding);
    publish();
    // Attached only after publish(), so that signals from the reload are not counted.
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);
    QSignalSpy status(&coordinator, &InboxCoordinator::statusChanged);
    // Only the copy passed to the coordinator carries the operation; the stored item has none. The
    // guard has to look at the item it is given.
    LibraryItem filing = item;
    filing.operationID = UUID::random();
    LibraryItem outside = item;
    outside.rootID.reset();
    for (const LibraryItem& refused : {elsewhere, filing, outside, excluded}) request(refused);
    EXPECT_EQ(busy.count(), 0);
    {
        // Stands for another operation for as long as this block lasts. The item itself could be
        // analysed, so only the running sequence can be what refuses it.
        OperationSequence other(coordinator);
        coordinator.requestAnalysis(item, false);
        EXPECT_FALSE(coordinator.analysisTask());
    }
    EXPECT_EQ(status.count(), 0);
    EXPECT_EQ(provider->calls.load(), 0);
}

TEST_F(AnalysisWorkflow, AStopDuringTheModelCallStoresNothingAndTheReservationStaysSpent) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    const LibraryItem other = invoice("zweite.pdf", 100, folder);
    publish();
    provider->waitForStop = true;
    coordinator.requestAnalysis(item, false);
    // Waits until the provider is inside its call. An earlier stop would hit the preparation,
    // which ends with a different sentence and without a reservation.
    ASSERT_TRUE(testing::runEventsUntil([&] { return provider->waiting.load(); }, 60s));
    // One analysis at a time: a second request meanwhile does nothing.
    const auto running = coordinator.analysisTask();
    coordinator.requestAnalysis(other, false);
    // The cancellation object identifies the run: if it is still the same one, the second request
    // has neither replaced nor restarted the first.
    EXPECT_TRUE(coordinator.analysisTask() && running && coordinator.analysisTask()->cancellation == running->cancellation);
    coordinator.stop();
    ASSERT_TRUE(runsToItsEnd());
    EXPECT_EQ(coordinator.status(),
              std::string("KI-Analyse angehalten: ") + InferenceError(InferenceError::Kind::interrupted).what());
    for (const auto& stored : library.store->items()) EXPECT_FALSE(stored.analysisCacheKey);
    // The attempt is reserved before the model is called and is not given back, since the call had
    // already begun.
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 1);
    EXPECT_EQ(provider->calls.load(), 1);
}

TEST_F(AnalysisWorkflow, TheAutomaticTurnTakesOneItemAtATimeNewestFirstAndEachOnceADay) {
    const LibraryItem older = invoice("alt.pdf", 100, folder);
    const LibraryItem newer = invoice("neu.pdf", 200, folder);
    // The newest of the three. If consent were not checked, this one would be analysed first.
    invoice("privat.pdf", 300, withoutConsent);
    publish();
    coordinator.runConsentedAnalysis();  // not watching: nothing
    EXPECT_FALSE(coordinator.analysisTask());

    access.startWatching();
    // Called once for two items: the end of the first analysis has to set off the second by
    // itself.
    coordinator.runConsentedAnalysis();
    // Each finished analysis gives the next turn its chance.
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return provider->calls.load() == 2 && !coordinator.analysisTask() && !coordinator.busy(); }, 60s));
    // Gives an unwanted third call time to appear; without this pause the next check would only
    // repeat the condition just waited for.
    testing::runEventsFor(300ms);
    EXPECT_EQ(provider->calls.load(), 2);
    {
        // The provider records the texts on the worker's side, so they are read under its lock.
        const std::lock_guard<std::mutex> held(provider->lock);
        ASSERT_EQ(provider->texts.size(), 2u);
        EXPECT_NE(provider->texts[0].find("Kundennummer neu.pdf"), std::string::npos);
        EXPECT_NE(provider->texts[1].find("Kundennummer alt.pdf"), std::string::npos);
    }
    // Each entry joins the item's id, its stamp and the day. A changed file or a new day gives a
    // new entry and with it another turn; the same file on the same day gets none.
    EXPECT_EQ(coordinator.attemptedAnalyses(),
              (std::set<std::string>{newer.id.text() + newer.stamp + "2024-03-05",
                                     older.id.text() + older.stamp + "2024-03-05"}));
}

// Holds the worker at its first look at one file (the preparation's
// first stamp check) until the test lets it go.
class HeldLook : public support::SystemCalls {
public:
    explicit HeldLook(std::string path) : path_(std::move(path)) {}
    // Runs on the worker's thread. The flag is set before the wait begins, so a test that sees it
    // knows the worker is held. exchange lets only the first look at this path wait; other paths
    // and later looks go straight through.
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        if (path_ == path && !looked.exchange(true)) release.wait();
        return SystemCalls::statAt(folder, path, status, flags);
    }
    mutable std::atomic<bool> looked{false};
    std::promise<void> released;
    // Obtained from the promise above, which must therefore be declared first. A shared future can
    // be waited on from the const method.
    std::shared_future<void> release = released.get_future().share();

private:
    std::string path_;
};

// A stop found after the preparation ends the run with its own sentence; a
// pause alone (the generation moved on) ends it without a word. Either way
// nothing is reserved or stored, and the finish step runs once.
TEST_F(AnalysisWorkflow, AStopOrAPauseDuringThePreparationStoresNothing) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    publish();
    // Both rounds use the same item. The second can start only because the first left nothing
    // behind, neither a key nor a reservation.
    for (const bool cancelled : {true, false}) {
        SCOPED_TRACE(cancelled ? "stopped" : "paused");
        // Declared before the object that installs it, so it outlives its use as the system calls.
        HeldLook held(item.sourceURL.path());
        support::ScopedSystemCalls holding(held);
        QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);
        coordinator.requestAnalysis(item, false);
        ASSERT_TRUE(testing::runEventsUntil([&] { return held.looked.load(); }, 60s));
        EXPECT_EQ(coordinator.status(), "Begrenzte KI-Analyse \u00FCber deinen ChatGPT-Plan\u2026");
        // Happens while the worker is still held, so the request is already void when the
        // preparation returns. stop() leaves its own sentence, while a moved generation leaves the
        // opening one standing.
        if (cancelled) coordinator.stop();
        else access.advanceGeneration();
        held.released.set_value();
        ASSERT_TRUE(runsToItsEnd());
        EXPECT_EQ(coordinator.status(), cancelled ? "Analyse abgebrochen. Kein automatischer Wiederholungsversuch."
                                                  : "Begrenzte KI-Analyse \u00FCber deinen ChatGPT-Plan\u2026");
        // One change to busy and one back. More would mean that the finish step ran twice, fewer
        // that it did not run.
        EXPECT_EQ(busy.count(), 2);
    }
    EXPECT_EQ(provider->calls.load(), 0);
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 0);
    EXPECT_FALSE(library.store->items().front().analysisCacheKey);
}

TEST_F(AnalysisWorkflow, FailuresAfterTheGuardsEndInTheStatusLine) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    publish();
    const std::string stopped = "KI-Analyse angehalten: ";

    // A failed call keeps its reservation.
    provider->fails = true;
    request(item);
    EXPECT_EQ(coordinator.status(), stopped + InferenceError(InferenceError::Kind::transportLost).what());
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 1);
    provider->fails = false;

    // The file changes while the agent reads it: nothing is stored.
    provider->duringCall = [path = item.sourceURL.path()] {
        support::testing::writeFile(path + ".neu", support::testing::readFile(path) + "\n% neu\n");
        std::filesystem::rename(path + ".neu", path);
    };
    request(item);
    EXPECT_EQ(coordinator.status(), stopped + "Source changed since preview");
    // The answer was thrown away, but the call was made, so it counts as the second attempt.
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 2);
    EXPECT_FALSE(library.store->items().front().analysisCacheKey);
    provider->duringCall = nullptr;

    // Storing the result breaks another item's row, so the reload after it
    // cannot read: a failure, not a success, with the result kept.
    const LibraryItem stored = invoice("zweite.pdf", 100, folder);
    const LibraryItem other = invoice("dritte.pdf", 100, folder);
    publish();
    // When the analysed item's row is updated, the trigger overwrites the other item's payload
    // with "{", which is not complete JSON. The result is stored correctly, and only the reload
    // that follows runs into the broken row.
    library.sql("CREATE TRIGGER break_other AFTER UPDATE ON library_items WHEN NEW.id = '" + stored.id.text() +
                "' BEGIN UPDATE library_items SET payload = '{' WHERE id = '" + other.id.text() + "'; END;");
    QSignalSpy busy(&coordinator, &InboxCoordinator::busyChanged);
    request(stored);
    EXPECT_EQ(coordinator.status().rfind(stopped, 0), 0u) << coordinator.status();
    // Together with the prefix check above, this asks for some error text after the prefix without
    // fixing its wording.
    EXPECT_NE(coordinator.status(), stopped);
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(library.store->analysisAttemptCount("2024-03-05"), 3);
    // Read with SQL, because loading the items through the store would fail on the broken row.
    EXPECT_NE(library.sql("SELECT payload FROM library_items WHERE id = '" + stored.id.text() + "'")
                  .find("\"analysisCacheKey\""),
              std::string::npos);
    // The one entry belongs to this last run; neither the failed call nor the changed file left
    // any.
    EXPECT_EQ(library.sql("SELECT count(*) FROM analysis_cache_entries"), "1\n");
}

TEST_F(AnalysisWorkflow, ACachedResultThatNoLongerValidatesIsNotUsedAndNoModelIsAsked) {
    const LibraryItem item = invoice("scan 0042.pdf", 100, folder);
    publish();
    request(item);
    ASSERT_EQ(provider->calls.load(), 1);
    const auto key = *published(item.id).analysisCacheKey;
    auto entry = *library.store->analysisCacheEntry(key);
    // Decoded, altered and encoded again, so the entry stays well-formed and is found under its
    // old key. What no longer holds is the quote, which is missing from the invoice's text.
    InvoiceAnalysis unquoted = codex_inference::decodeInvoiceAnalysis(entry.result);
    unquoted.issuer.evidence = "Nicht im Text";
    entry.result = codex_inference::encodeInvoiceAnalysis(unquoted);
    library.store->saveAnalysisCacheEntry(entry);

    request(published(item.id));
    EXPECT_EQ(coordinator.status(),
              std::string("KI-Analyse angehalten: ") + InferenceError(InferenceError::Kind::invalidOutput).what());
    // The bad entry ends the run. The workflow does not turn to the model instead, which would
    // spend an attempt the user did not ask for.
    EXPECT_EQ(provider->calls.load(), 1);
}

}  // namespace
}  // namespace vaderuzuze
