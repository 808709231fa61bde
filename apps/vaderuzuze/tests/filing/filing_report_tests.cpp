// What a filing reports, against what the journal and the disk hold: a
// filing the journal records as completed is reported completed even when
// a later write of the engine failed, or the library's folder sync after a
// commit; a document gone from its place is
// named as gone, not as changed; filing an item that still waits on its
// operation says what holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "coordinator/filing/filing_failure_message.hpp"
#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/filing_worker_step.hpp"
#include "coordinator/filing/in_flight_filings.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_states.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "filing_fixture.hpp"
#include "support/error.hpp"
#include "support_testing/library_sync_fault.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
const std::string kSourceMissing =
    "Ablage nicht abgeschlossen: Die Quelldatei ist nicht mehr erreichbar. Bitte den Speicherort pr\u00FCfen.";

// The library's journal, whose first exclusive access fails with an I/O
// error once its body has run: the engine's last write went through, the
// lock's release did not.
class FailingAfterFirstAccess final : public document_filing::FilingJournal {
public:
    explicit FailingAfterFirstAccess(document_library::DocumentLibraryStore& store) : inner_(store) {}
    void withExclusiveAccess(const std::function<void()>& body) override {
        inner_.withExclusiveAccess(body);
        if (!failed_.exchange(true)) throw support::posixError(EIO);
    }
    void append(const document_filing::FilingOperation& operation) override { inner_.append(operation); }
    void update(const document_filing::FilingOperation& operation) override { inner_.update(operation); }
    std::optional<document_filing::FilingOperation> operation(const support::UUID& id) override {
        return inner_.operation(id);
    }
    void append(const document_filing::FilingStep& step) override { inner_.append(step); }
    void update(const document_filing::FilingStep& step) override { inner_.update(step); }
    std::vector<document_filing::FilingStep> steps(const support::UUID& id) override { return inner_.steps(id); }

private:
    document_library::DocumentLibraryFilingJournal inner_;
    std::atomic<bool> failed_{false};
};

class FilingReportTest : public testing::FilingTest {};

TEST_F(FilingReportTest, AFilingTheJournalRecordsAsCompletedIsReportedCompleted) {
    const LibraryItem item = storeItem("a.pdf");
    FilingWorkerContext context{library.store, library.compressionNamespace, {}, {},
                                std::make_shared<InFlightFilings>(), nullptr, {}};
    context.journal = [](document_library::DocumentLibraryStore& store) {
        return std::make_shared<FailingAfterFirstAccess>(store);
    };
    const FilingRequest request{item, kName, {folderURL(folderA), folderURL(folderB)}, false, false, false};

    const FilingOutcome outcome = fileOnWorker(context, request);
    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.message, "Abgelegt: " + folderA + "/" + kName + " \u00B7 " + folderB + "/" + kName);
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "completed\n");
    EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed);
    EXPECT_EQ(stored(item.id)->reason, outcome.message);
    EXPECT_TRUE(fs::exists(folderB + "/" + kName));
}

// The fault's file system comes first, so that the library opened by the
// filing fixture uses it.
struct WithFolderSyncFault {
    support::testing::LibrarySyncFault fault{support::testing::LibrarySyncFault::Kind::folderSync};
};
class LibraryFolderSyncTest : public WithFolderSyncFault, public testing::FilingTest {};

// A copy and a move, once for every commit of the library during the
// filing and its reload, each time with the folder sync after that
// commit's journal removal failing: the commit counts as failed though the
// file holds it. Where the journal holds the filing as completed once the
// filing returned, the answer and the item say where it was filed; never
// does a completed filing's item keep the sentence of one that runs.
TEST_F(LibraryFolderSyncTest, AFilingIsReportedAsTheJournalHoldsItWhenTheLibrarysFolderSyncFails) {
    int commits = 0;
    int completedRuns = 0;
    for (int at = 0; at <= commits; ++at) {
        SCOPED_TRACE("folder sync " + std::to_string(at) + " of " + std::to_string(commits) + " failing");
        const std::string name = "Rechnung " + std::to_string(at) + ".pdf";
        const LibraryItem item = storeItem(std::to_string(at) + ".pdf");
        fault.failAt(at);
        const bool completed = file(item, name, {folderA, folderB}, false);
        if (at == 0) commits = fault.syncs();
        fault.failAt(0);

        const std::optional<LibraryItem> after = stored(item.id);
        ASSERT_TRUE(after);
        const std::string filed =
            filedReason(false, {support::FileURL::fromPath(folderA + "/" + name), support::FileURL::fromPath(folderB + "/" + name)});
        if (!after->operationID ||
            library.sql("SELECT state FROM filing_operations WHERE id = '" + after->operationID->text() + "'") !=
                "completed\n") {
            EXPECT_FALSE(completed);
            EXPECT_NE(coordinator.status(), filed);
            continue;
        }
        ++completedRuns;
        EXPECT_TRUE(completed);
        EXPECT_EQ(coordinator.status(), filed);
        EXPECT_EQ(after->state, LibraryItemState::completed);
        EXPECT_EQ(after->reason, filed);
        EXPECT_TRUE(fs::exists(folderB + "/" + name));
    }
    EXPECT_GT(commits, 5) << "the library's commits do not reach the fault's file system";
    EXPECT_GT(completedRuns, commits / 2);
}

struct WithFileSyncFault {
    support::testing::LibrarySyncFault fault{support::testing::LibrarySyncFault::Kind::fileSync};
};
class LibraryFileSyncTest : public WithFileSyncFault, public testing::FilingTest {};

// A copy and a move, once for every sync of the library's files during the
// filing and its reload, each time with that sync failing as a full or
// failing disk fails it: the commit counts as failed. Once the filing
// returned, the answer is what the journal holds: where it was filed, or
// the failure that stopped it, or the sentence of the journal's state; it
// says that the filing runs only while the journal holds it pending.
TEST_F(LibraryFileSyncTest, AFilingStoppedByAFailedLibrarySyncIsNeverToldAsRunning) {
    using document_filing::FilingOperationState;
    const std::string running = filingStateSentence(FilingOperationState::running);
    int syncs = 0;
    int stopped = 0;
    for (int at = 0; at <= syncs; ++at) {
        SCOPED_TRACE("sync " + std::to_string(at) + " of " + std::to_string(syncs) + " failing");
        const std::string name = "Rechnung " + std::to_string(at) + ".pdf";
        const LibraryItem item = storeItem(std::to_string(at) + ".pdf");
        fault.failAt(at);
        const bool completed = file(item, name, {folderA, folderB}, false);
        if (at == 0) syncs = fault.syncs();
        fault.failAt(0);

        const std::string status = coordinator.status();
        const std::optional<LibraryItem> after = stored(item.id);
        ASSERT_TRUE(after);
        const std::string state =
            after->operationID
                ? library.sql("SELECT state FROM filing_operations WHERE id = '" + after->operationID->text() + "'")
                : "";
        SCOPED_TRACE("the journal holds " + (state.empty() ? std::string("nothing\n") : state) +
                     "the answer: " + status);
        if (state == "completed\n") {
            EXPECT_TRUE(completed);
            EXPECT_EQ(status, filedReason(false, {support::FileURL::fromPath(folderA + "/" + name),
                                                  support::FileURL::fromPath(folderB + "/" + name)}));
            continue;
        }
        EXPECT_FALSE(completed);
        if (state == "pending\n") continue;
        ++stopped;
        EXPECT_NE(status, running);
        // What stopped it is named: the library's write.
        if (status.starts_with("Ablage nicht abgeschlossen: ")) {
            EXPECT_NE(status.find("Bibliothek"), std::string::npos);
        } else if (!state.empty()) {
            const auto held = document_filing::filingOperationStateFromRawValue(state.substr(0, state.size() - 1));
            ASSERT_TRUE(held);
            EXPECT_EQ(status, filingStateSentence(*held));
        }
    }
    EXPECT_GT(syncs, 10) << "the library's syncs do not reach the fault's file system";
    EXPECT_GT(stopped, 0);
}

// A filing of a new PDF `source` (a copy into each of `copies`, the move
// into `moveFolder` under `name`) stopped after its first copy was
// published, as a crash stops it, with no reload since: the journal holds
// it running.
support::UUID stoppedAfterTheFirstCopy(document_library::DocumentLibraryStore& store, const std::string& source,
                                       const std::vector<std::string>& copies, const std::string& moveFolder,
                                       const std::string& name) {
    support::testing::writeFile(source, testing::invoicePDF());
    document_filing::DocumentFiler filer(std::make_shared<document_library::DocumentLibraryFilingJournal>(store));
    filer.crashInjector = [](const document_filing::FilingCrashPoint& point) {
        if (point.kind == document_filing::FilingCrashPoint::Kind::afterPublished)
            throw document_filing::FilingInjectedCrash();
    };
    std::vector<support::FileURL> copyTargets;
    for (const std::string& folder : copies) copyTargets.push_back(support::FileURL::fromPath(folder + "/" + name));
    const document_filing::FilingPlan plan(support::UUID::random(), support::FileURL::fromPath(source), copyTargets,
                                           support::FileURL::fromPath(moveFolder + "/" + name));
    filer.execute(plan);
    return plan.id();
}

// The same with one copy, into A, and the move into B.
support::UUID stoppedAfterTheCopy(document_library::DocumentLibraryStore& store, const std::string& source,
                                  const std::string& folderA, const std::string& folderB, const std::string& name) {
    return stoppedAfterTheFirstCopy(store, source, {folderA}, folderB, name);
}

// A filing stopped after its copy was published, as a crash stops it,
// reconciled once for every commit of the library during the reconcile and
// its reload, each time with the folder sync after that commit failing:
// where the journal holds the filing as completed once the reconcile
// returned, the answer says so.
TEST_F(LibraryFolderSyncTest, AReconcileIsAnsweredAsTheJournalHoldsItWhenTheLibrarysFolderSyncFails) {
    int commits = 0;
    int completedRuns = 0;
    for (int at = 0; at <= commits; ++at) {
        SCOPED_TRACE("folder sync " + std::to_string(at) + " of " + std::to_string(commits) + " failing");
        const std::string name = "Rechnung " + std::to_string(at) + ".pdf";
        const support::UUID operation =
            stoppedAfterTheCopy(*library.store, inbox + "/" + std::to_string(at) + ".pdf", folderA, folderB, name);
        const std::string stateQuery = "SELECT state FROM filing_operations WHERE id = '" + operation.text() + "'";
        ASSERT_EQ(library.sql(stateQuery), "running\n");

        fault.failAt(at);
        QCoro::waitFor(coordinator.reconcileFiling(operation));
        if (at == 0) commits = fault.syncs();
        fault.failAt(0);

        if (library.sql(stateQuery) != "completed\n") {
            EXPECT_NE(coordinator.status(), "Die Ablage ist abgeschlossen.");
            continue;
        }
        ++completedRuns;
        EXPECT_EQ(coordinator.status(), "Die Ablage ist abgeschlossen.");
        EXPECT_TRUE(fs::exists(folderB + "/" + name));
    }
    EXPECT_GT(commits, 3) << "the library's commits do not reach the fault's file system";
    EXPECT_GT(completedRuns, commits / 2);
}

// A filing into three folders stopped after its first copy, reconciled
// once for every commit of the library during the reconcile, each time
// with the folder sync after that commit failing: a record reported failed
// though it landed (the second copy's "prepared", its staged copy gone
// with the failure) leaves nothing the next reconcile cannot go on with,
// and that reconcile finishes the filing, the PDF whole in every folder.
TEST_F(LibraryFolderSyncTest, AReconcileWhoseRecordLandedThoughItsSyncFailedLeavesTheFilingToTheNext) {
    const std::string folderC = fs::path(folderA).parent_path().string() + "/C";
    fs::create_directories(folderC);
    int commits = 0;
    for (int at = 0; at <= commits; ++at) {
        SCOPED_TRACE("folder sync " + std::to_string(at) + " of " + std::to_string(commits) + " failing");
        const std::string name = "Rechnung " + std::to_string(at) + ".pdf";
        const std::string source = inbox + "/" + std::to_string(at) + ".pdf";
        const support::UUID operation =
            stoppedAfterTheFirstCopy(*library.store, source, {folderA, folderC}, folderB, name);
        const std::string digest = support::testing::sha256sumOf(source);
        const std::string stateQuery = "SELECT state FROM filing_operations WHERE id = '" + operation.text() + "'";
        ASSERT_EQ(library.sql(stateQuery), "running\n");

        fault.failAt(at);
        QCoro::waitFor(coordinator.reconcileFiling(operation));
        if (at == 0) commits = fault.syncs();
        fault.failAt(0);
        EXPECT_NE(library.sql(stateQuery), "blocked\n") << coordinator.status();

        QCoro::waitFor(coordinator.reconcileFiling(operation));
        EXPECT_EQ(coordinator.status(), "Die Ablage ist abgeschlossen.");
        EXPECT_EQ(library.sql(stateQuery), "completed\n");
        for (const std::string& folder : {folderA, folderC, folderB})
            EXPECT_EQ(support::testing::sha256sumOf(folder + "/" + name), digest) << folder;
        EXPECT_FALSE(fs::exists(source));
    }
    EXPECT_GT(commits, 5) << "the library's commits do not reach the fault's file system";
}

// The fault's file system of the kind the run names, first, so that the
// library opened by the filing fixture uses it.
struct WithLibraryFault : ::testing::WithParamInterface<support::testing::LibrarySyncFault::Kind> {
    support::testing::LibrarySyncFault fault{GetParam()};
};
class LibraryFaultTest : public WithLibraryFault, public testing::FilingTest {
protected:
    // A filing of a new PDF into A and B stopped after its copy, as a crash
    // stops it (the journal holds it running), and what the checks read.
    struct Stopped {
        support::UUID operation;
        std::string name, source, digest, stateQuery, blockedStepsQuery;
    };
    Stopped stoppedFiling(const std::string& tag) {
        Stopped s;
        s.name = "Rechnung " + tag + ".pdf";
        s.source = inbox + "/" + tag + ".pdf";
        s.operation = stoppedAfterTheCopy(*library.store, s.source, folderA, folderB, s.name);
        s.digest = support::testing::sha256sumOf(s.source);
        s.stateQuery = "SELECT state FROM filing_operations WHERE id = '" + s.operation.text() + "'";
        s.blockedStepsQuery = "SELECT count(*) FROM filing_operation_steps WHERE operation_id = '" +
                              s.operation.text() + "' AND state = 'blocked'";
        EXPECT_EQ(library.sql(s.stateQuery), "running\n");
        return s;
    }
    // A filing the journal holds failed with the library's failure as its
    // reason: the item's line, also after a start, the answer to filing it
    // again and the history's lines name the library, never source and
    // target, nor a technical fault, nor SQLite's English.
    template <typename Start>
    void expectTheLibraryNamedWhereTheFailedFilingShows(const LibraryItem& item, const Start& startOnce) {
        const auto expectTheLibrarys = [](const std::string& line, const char* where) {
            SCOPED_TRACE(std::string(where) + ": " + line);
            EXPECT_NE(line.find("Die Datenbank der Bibliothek lie\u00DF sich nicht"), std::string::npos);
            EXPECT_EQ(line.find("Quelle und Ziel"), std::string::npos);
            EXPECT_EQ(line.find("Technischer Fehler"), std::string::npos);
            for (const char* english : {"database", "disk", "SQL"}) EXPECT_EQ(line.find(english), std::string::npos);
        };
        reload();
        expectTheLibrarys(stored(item.id)->reason, "the item's line");
        startOnce();
        const LibraryItem shown = *stored(item.id);
        expectTheLibrarys(shown.reason, "the item's line after a start");
        EXPECT_EQ(shown.state, LibraryItemState::waiting);
        // Filed again from the item as the window shows it.
        const auto published = std::find_if(coordinator.items().begin(), coordinator.items().end(),
                                            [&](const LibraryItem& current) { return current.id == item.id; });
        ASSERT_NE(published, coordinator.items().end());
        EXPECT_EQ(published->reason, shown.reason);
        EXPECT_FALSE(file(*published, "Nochmal.pdf", {folderA, folderB}, false));
        expectTheLibrarys(coordinator.status(), "the answer to filing it again");
        const auto operation = library.store->filingOperation(*shown.operationID);
        ASSERT_TRUE(operation);
        ASSERT_TRUE(operation->failure);
        expectTheLibrarys(FilingFailureMessage::journalFailure(operation->failure).value_or(""),
                          "the history's line");
        for (const auto& step : library.store->filingSteps(*shown.operationID))
            if (step.failure) expectTheLibrarys(FilingFailureMessage::journalFailure(step.failure).value_or(""),
                                                "the history's line of a step");
    }

    // Completed: the PDF whole in both folders, gone from the inbox.
    void expectFiledWhole(const Stopped& s) {
        EXPECT_EQ(library.sql(s.stateQuery), "completed\n");
        EXPECT_EQ(support::testing::sha256sumOf(folderA + "/" + s.name), s.digest);
        EXPECT_EQ(support::testing::sha256sumOf(folderB + "/" + s.name), s.digest);
        EXPECT_FALSE(fs::exists(s.source));
    }
};

// The words a state's sentence begins with, up to its first full stop:
// what every answer of that state begins with, its sentence or what holds
// it behind them.
std::string openingOf(document_filing::FilingOperationState state) {
    const std::string sentence = filingStateSentence(state);
    return sentence.substr(0, sentence.find('.'));
}

// The answer of an action that a failed write of the library may have
// stopped, against the state the journal holds once it returned ("" for
// none): that the action did not end (`stoppedPrefix`), with the library's
// write as what stopped it, or the words of the state the journal holds;
// never that the filing failed where the journal does not hold it failed,
// nor that it runs. Answers whether the action was told as stopped.
bool expectStoppedOrAsHeld(const std::string& status, const std::string& state, const std::string& stoppedPrefix) {
    using document_filing::FilingOperationState;
    SCOPED_TRACE("the journal holds " + (state.empty() ? std::string("nothing\n") : state) + "the answer: " + status);
    if (state != "failed\n") {
        EXPECT_FALSE(status.starts_with(openingOf(FilingOperationState::failed)));
    }
    EXPECT_FALSE(status.starts_with(openingOf(FilingOperationState::running)));
    if (status.starts_with(stoppedPrefix)) {
        EXPECT_NE(status.find("Datenbank der Bibliothek"), std::string::npos);
        return true;
    }
    const auto held = document_filing::filingOperationStateFromRawValue(state.substr(0, state.size() - 1));
    EXPECT_TRUE(held);
    if (held) {
        EXPECT_TRUE(status.starts_with(openingOf(*held)));
    }
    return false;
}

// Which fault points an action is run at: every write (or sync) failing
// once and, again, every one failing from there on; or about 16 points
// spread evenly over them failing once, and all from the first, as on a
// disk full before the action.
enum class FaultPoints { everyOnceAndLasting, spread };

// For each fault point of an action and the reload after it, with that
// write failing as a full or failing disk fails it, or with every one from
// there on failing, as a disk that stays full fails them: `act` runs the
// action at fault point `at` (0 for none, counting them), `lasting`
// telling the two apart.
template <typename Act>
void atEveryFaultPoint(support::testing::LibrarySyncFault& fault, int minimum, Act act,
                       FaultPoints which = FaultPoints::everyOnceAndLasting) {
    const bool every = which == FaultPoints::everyOnceAndLasting;
    int points = 0;
    for (const bool lasting : {false, true})
        for (int at = lasting ? 1 : 0; at <= (lasting && !every ? 1 : points);
             at += at == 0 || every || lasting ? 1 : std::max(1, points / 16)) {
            SCOPED_TRACE("fault point " + std::to_string(at) + " of " + std::to_string(points) +
                         (lasting ? " and every one after it" : "") + " failing");
            const std::string tag = std::to_string(lasting) + "-" + std::to_string(at);
            act(tag, [&] {
                if (lasting)
                    fault.failFrom(at);
                else
                    fault.failAt(at);
            }, [&] {
                if (at == 0) points = fault.syncs();
                fault.failAt(0);
            });
        }
    EXPECT_GT(points, minimum) << "the library's writes do not reach the fault's file system";
}

// A filing stopped after its copy was published, reconciled at every
// fault point: answered as stopped or as the journal holds it, never
// blocked for the library's failure, nor said to stay blocked. With the
// library whole again, one reconcile completes the filing, the PDF whole
// in both folders.
TEST_P(LibraryFaultTest, AReconcileStoppedByTheLibraryIsAnsweredAsStoppedOrAsTheJournalHoldsIt) {
    int stopped = 0;
    atEveryFaultPoint(fault, 3, [&](const std::string& tag, const auto& failing, const auto& whole) {
        const Stopped s = stoppedFiling(tag);
        failing();
        QCoro::waitFor(coordinator.reconcileFiling(s.operation));
        whole();
        const std::string state = library.sql(s.stateQuery);
        EXPECT_NE(state, "blocked\n");
        EXPECT_EQ(library.sql(s.blockedStepsQuery), "0\n");
        EXPECT_EQ(coordinator.status().find("bleibt blockiert"), std::string::npos) << coordinator.status();
        if (expectStoppedOrAsHeld(coordinator.status(), state, "Abgleich nicht abgeschlossen: ")) ++stopped;

        QCoro::waitFor(coordinator.reconcileFiling(s.operation));
        EXPECT_EQ(coordinator.status(), filingStateSentence(document_filing::FilingOperationState::completed));
        expectFiledWhole(s);
    });
    EXPECT_GT(stopped, 0);
}

// The same filing found by the start's recovery at every fault point: the
// journal keeps it running, never blocked; with the library whole again,
// the next start completes it, the PDF whole in both folders.
TEST_P(LibraryFaultTest, TheStartsRecoveryStoppedByTheLibraryLeavesTheFilingToTheNextStart) {
    const auto startOnce = [&] {
        InboxCoordinator starting{library.store, std::vector<support::FileURL>{}, library.compressionNamespace};
        QCoro::waitFor(starting.start());
        testing::stopAndSettle(starting);
    };
    int keptRunning = 0;
    atEveryFaultPoint(fault, 3, [&](const std::string& tag, const auto& failing, const auto& whole) {
        const Stopped s = stoppedFiling(tag);
        failing();
        startOnce();
        whole();
        const std::string state = library.sql(s.stateQuery);
        if (state != "completed\n") {
            EXPECT_EQ(state, "running\n");
            ++keptRunning;
        }
        EXPECT_EQ(library.sql(s.blockedStepsQuery), "0\n");

        startOnce();
        expectFiledWhole(s);
    });
    EXPECT_GT(keptRunning, 0);
}

// A filing into two and into three folders (copies, then the move into
// the last), with each write or sync of the library failing once during
// it, and again all failing from there on (for three folders, spread over
// them, and all from the first): the library stopped it, not source or
// target, so wherever it did not end the answer and the item's line name
// the library's failure in German (never that the filing failed, nor
// SQLite's own English), and no step is recorded failed or blocked for
// it. With the library whole again, a filing the journal holds under way
// is finished by the next reconcile or start, the PDF whole in every
// folder (and undone again); one whose first records the library refused
// is ended by undo, the PDF whole in the inbox.
TEST_P(LibraryFaultTest, AFilingStoppedByTheLibraryIsToldAsTheLibrarysAndEndedLater) {
    const std::string folderC = fs::path(folderA).parent_path().string() + "/C";
    fs::create_directories(folderC);
    const auto startOnce = [&] {
        InboxCoordinator starting{library.store, std::vector<support::FileURL>{}, library.compressionNamespace};
        QCoro::waitFor(starting.start());
        testing::stopAndSettle(starting);
        reload();
    };
    int failedByTheLibrary = 0;
    for (const auto& folders : std::vector<std::vector<std::string>>{{folderA, folderB}, {folderA, folderC, folderB}}) {
        SCOPED_TRACE(std::to_string(folders.size()) + " folders");
        int stopped = 0;
        int finished = 0;
        atEveryFaultPoint(fault, 10, [&](const std::string& tag, const auto& failing, const auto& whole) {
            const std::string name = "Rechnung " + std::to_string(folders.size()) + "-" + tag + ".pdf";
            const LibraryItem item = storeItem(std::to_string(folders.size()) + "-" + tag + ".pdf");
            const std::string source = item.sourceURL.path();
            const std::string digest = support::testing::sha256sumOf(source);
            const std::string operationQuery = "(SELECT json_extract(payload, '$.operationID') FROM library_items "
                                               "WHERE id = '" + item.id.text() + "')";
            const std::string stateQuery = "SELECT state FROM filing_operations WHERE id = " + operationQuery;
            const std::string stoppedStepsQuery = "SELECT count(*) FROM filing_operation_steps WHERE operation_id = " +
                                                  operationQuery + " AND state IN ('failed', 'blocked')";

            failing();
            const bool completed = file(item, name, folders, false);
            whole();
            const std::string status = coordinator.status();
            SCOPED_TRACE("the answer: " + status);
            const std::string state = library.sql(stateQuery);
            EXPECT_EQ(status.find("Quelle und Ziel"), std::string::npos);
            EXPECT_FALSE(status.starts_with(openingOf(document_filing::FilingOperationState::failed)));
            for (const char* english : {"database", "disk", "SQL"}) EXPECT_EQ(status.find(english), std::string::npos);
            EXPECT_EQ(library.sql(stoppedStepsQuery), "0\n");
            if (state == "completed\n") {
                EXPECT_TRUE(completed);
            } else {
                EXPECT_FALSE(completed);
                EXPECT_TRUE(status.starts_with("Ablage nicht abgeschlossen: Die Datenbank der Bibliothek"));
                EXPECT_EQ(filingError(item.id), status);
                ++stopped;
            }

            if (state == "failed\n") {
                expectTheLibraryNamedWhereTheFailedFilingShows(item, startOnce);
                ++failedByTheLibrary;
            }
            if (state == "running\n") {
                // A few by a start, the rest by a reconcile: a start costs
                // many times more.
                if (++finished % 8 == 2)
                    startOnce();
                else
                    QCoro::waitFor(coordinator.reconcileFiling(*stored(item.id)->operationID));
            } else if (!state.empty() && state != "completed\n") {
                QCoro::waitFor(coordinator.undoFiling(*stored(item.id)->operationID));
                EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
            }
            // A completed filing is undone again, so that its item no longer
            // waits on an operation every later reload looks at.
            if (library.sql(stateQuery) == "completed\n") {
                for (const std::string& folder : folders)
                    EXPECT_EQ(support::testing::sha256sumOf(folder + "/" + name), digest) << folder;
                EXPECT_FALSE(fs::exists(source));
                QCoro::waitFor(coordinator.undoFiling(*stored(item.id)->operationID));
                EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
            }
            EXPECT_EQ(support::testing::sha256sumOf(source), digest);
            for (const std::string& folder : folders) EXPECT_FALSE(fs::exists(folder + "/" + name)) << folder;
        }, folders.size() == 2 ? FaultPoints::everyOnceAndLasting : FaultPoints::spread);
        EXPECT_GT(stopped, 0);
    }
    // A write refused records the filing's first steps only in part: the
    // journal holds it failed for the library.
    if (GetParam() == support::testing::LibrarySyncFault::Kind::write) {
        EXPECT_GT(failedByTheLibrary, 0);
    }
}

// The library's writes failing as on a full disk, first, so that the
// library opened by the filing fixture writes through it.
struct WithLibraryWritesFailing {
    support::testing::LibrarySyncFault fault{support::testing::LibrarySyncFault::Kind::write};
};
class FullLibraryDiskTest : public WithLibraryWritesFailing, public testing::FilingTest {};

// A filing (a copy into A, the move into B) on a library disk that fills
// at one of about a dozen points spread over its writes and stays full;
// once there is room, "Akzeptieren" is pressed again on its row, which
// still shows the item open, the reload after the stop having failed.
// Wherever the journal then holds the filing completed (finished by the
// reload's recovery after that second press, or already by the first
// filing), the answer says where it was filed, never that the filing did
// not end, and no line of it stays on the row.
TEST_F(FullLibraryDiskTest, AStoppedFilingAcceptedAgainOnceThereIsRoomIsAnsweredWhereItWasFiled) {
    int points = 0;
    int finishedByTheSecond = 0;
    for (int at = 0; at <= points; at += at == 0 ? 1 : std::max(1, points / 12)) {
        SCOPED_TRACE("fault point " + std::to_string(at) + " of " + std::to_string(points) + " and every one after");
        const std::string tag = std::to_string(at);
        const std::string name = "Rechnung " + tag + ".pdf";
        const LibraryItem item = storeItem(tag + ".pdf");
        const std::string source = item.sourceURL.path();
        const std::string digest = support::testing::sha256sumOf(source);
        const std::string stateQuery = "SELECT state FROM filing_operations WHERE id = (SELECT json_extract(payload, "
                                       "'$.operationID') FROM library_items WHERE id = '" + item.id.text() + "')";
        fault.failFrom(at);
        file(item, name, {folderA, folderB}, false);
        if (at == 0) points = fault.syncs();
        fault.failAt(0);
        const bool underWay = library.sql(stateQuery) == "running\n";

        const bool completed = file(item, name, {folderA, folderB}, false);
        if (library.sql(stateQuery) != "completed\n") continue;
        if (underWay) ++finishedByTheSecond;
        SCOPED_TRACE(underWay ? "left under way by the first" : "completed by the first");
        EXPECT_TRUE(completed);
        EXPECT_EQ(coordinator.status(), filedReason(false, {support::FileURL::fromPath(folderA + "/" + name),
                                                            support::FileURL::fromPath(folderB + "/" + name)}));
        EXPECT_EQ(filingError(item.id), "");
        for (const std::string& folder : {folderA, folderB})
            EXPECT_EQ(support::testing::sha256sumOf(folder + "/" + name), digest) << folder;
        EXPECT_FALSE(fs::exists(source));
        QCoro::waitFor(coordinator.undoFiling(*stored(item.id)->operationID));
        EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    }
    EXPECT_GT(points, 10) << "the library's writes do not reach the fault's file system";
    EXPECT_GT(finishedByTheSecond, 0);
}

// A partial filing (its move's folder gone after its copy was filed) and
// a blocked one (reconciled without that folder), reconciled with writes
// of the library spread over the action failing once, and with its disk
// full: each keeps
// its state and cause in the journal. Where the library stopped the
// reconcile, the answer says so, with the library's failure; never that
// the filing failed, nor that a partial one stays blocked; the PDF stays
// whole in the inbox and its copy in A.
TEST_P(LibraryFaultTest, APartialOrBlockedFilingKeepsItsStateAndCauseWhenTheLibraryStopsItsReconcile) {
    // A filing into A and B whose move met its folder gone: partial, its
    // copy in A; reconciled once without that folder, blocked for it.
    const auto partlyFiledOrBlocked = [&](const LibraryItem& item, const std::string& name, bool blocked) {
        fs::create_directories(folderB);
        coordinator.setFilingStepHook([&](FilingStepPoint point) {
            if (point == FilingStepPoint::intentSaved) fs::remove_all(folderB);
        });
        EXPECT_FALSE(file(item, name, {folderA, folderB}, false));
        coordinator.setFilingStepHook({});
        const support::UUID operation = *stored(item.id)->operationID;
        if (blocked) QCoro::waitFor(coordinator.reconcileFiling(operation));
        return operation;
    };
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "blocked, reconciled without its move's folder" : "partial, its move's folder gone");
        int stopped = 0;
        atEveryFaultPoint(fault, 0, [&](const std::string& tag, const auto& failing, const auto& whole) {
            const std::string name = "Rechnung " + std::to_string(blocked) + "-" + tag + ".pdf";
            const LibraryItem item = storeItem(std::to_string(blocked) + "-" + tag + ".pdf");
            const std::string source = item.sourceURL.path();
            const std::string digest = support::testing::sha256sumOf(source);
            const support::UUID operation = partlyFiledOrBlocked(item, name, blocked);
            const auto held = library.store->filingOperation(operation);
            ASSERT_TRUE(held);
            ASSERT_EQ(held->state, blocked ? document_library::FilingOperationState::blocked
                                           : document_library::FilingOperationState::partial);
            ASSERT_TRUE(held->failure);

            failing();
            QCoro::waitFor(coordinator.reconcileFiling(operation));
            whole();
            const std::string status = coordinator.status();
            SCOPED_TRACE("the answer: " + status);
            const auto after = library.store->filingOperation(operation);
            ASSERT_TRUE(after);
            // A partial filing whose reconcile ended meets its folder gone.
            if (!(after->state == document_library::FilingOperationState::blocked && !blocked)) {
                EXPECT_EQ(after->state, held->state);
            }
            EXPECT_EQ(after->failure, held->failure);
            EXPECT_FALSE(status.starts_with(openingOf(document_filing::FilingOperationState::failed)));
            if (status.starts_with("Abgleich nicht abgeschlossen: ")) {
                ++stopped;
                EXPECT_NE(status.find("Datenbank der Bibliothek"), std::string::npos);
            } else if (after->state == held->state) {
                EXPECT_TRUE(blocked);
                EXPECT_TRUE(status.starts_with("Der Vorgang bleibt blockiert")) << status;
            } else {
                EXPECT_TRUE(status.starts_with("Die Ablage ben\u00F6tigt eine Pr\u00FCfung")) << status;
            }

            // Nothing moved: the PDF in the inbox, its copy in A.
            EXPECT_EQ(support::testing::sha256sumOf(source), digest);
            EXPECT_EQ(support::testing::sha256sumOf(folderA + "/" + name), digest);
        }, FaultPoints::spread);
        EXPECT_GT(stopped, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(EachWriteAndSync, LibraryFaultTest,
                         ::testing::Values(support::testing::LibrarySyncFault::Kind::write,
                                           support::testing::LibrarySyncFault::Kind::fileSync,
                                           support::testing::LibrarySyncFault::Kind::folderSync),
                         [](const ::testing::TestParamInfo<support::testing::LibrarySyncFault::Kind>& run) {
                             switch (run.param) {
                             case support::testing::LibrarySyncFault::Kind::write:
                                 return std::string("Write");
                             case support::testing::LibrarySyncFault::Kind::fileSync:
                                 return std::string("FileSync");
                             case support::testing::LibrarySyncFault::Kind::folderSync:
                                 break;
                             }
                             return std::string("FolderSync");
                         });

// Writes of the library refused for good, as a library whose disk stays
// full refuses them, so that the journal holds the operation under way for
// real: the reload's recovery after the action is refused too. The action,
// and a reconcile after it, answer that they did not end, with what
// stopped them, never that the filing runs, failed or stays blocked. Once
// the library takes writes again, the operation ends.
TEST_F(FilingReportTest, AnOperationTheLibraryLeavesUnderWayIsAnsweredAsStopped) {
    const std::string refused = "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben. Bitte Speicherplatz und "
                                "Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut versuchen.";
    struct Row {
        const char* name;
        std::vector<std::string> refused;  // each "INSERT ON ..." or "UPDATE ON ..."
        bool undo;                         // filed whole, then undone with the writes refused
        std::string line;                  // of the filing, or of the undo
        std::string held;
        std::string reconcileLine;
        bool undoAtEnd;        // ended by undo, else by reconcile, once the library takes writes
        std::string endLine;
    };
    const std::vector<Row> rows = {
        // The record and its retry.
        {"the record of the filing's end", {"UPDATE ON filing_operations WHEN NEW.state = 'completed'"}, false,
         "Ablage nicht abgeschlossen: " + refused, "running\n", "Abgleich nicht abgeschlossen: " + refused,
         false, filingStateSentence(document_filing::FilingOperationState::completed)},
        // The engine keeps to itself that the record of the block failed.
        {"the filing's second step and every record of the operation after it",
         {"INSERT ON filing_operation_steps WHEN NEW.ordinal = 1", "UPDATE ON filing_operations"}, false,
         "Ablage nicht abgeschlossen: " + refused, "pending\n",
         "Abgleich nicht abgeschlossen: Die Ablage lie\u00DF sich nicht automatisch fortsetzen, weil ihre "
         "Aufzeichnungen nicht zeigen, wie weit sie gekommen war.",
         true, "Ablage r\u00FCckg\u00E4ngig gemacht."},
        {"every record of an undo after its start",
         {"UPDATE ON filing_operation_steps", "UPDATE ON filing_operations WHEN NEW.state <> 'undoPending'"}, true,
         "R\u00FCckg\u00E4ngig nicht m\u00F6glich: " + refused, "undoPending\n",
         "Abgleich nicht abgeschlossen: " + refused, false,
         filingStateSentence(document_filing::FilingOperationState::undone)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t index = static_cast<std::size_t>(&row - rows.data());
        const LibraryItem item = storeItem(std::to_string(index) + ".pdf");
        const std::string source = item.sourceURL.path();
        const std::string digest = support::testing::sha256sumOf(source);
        const std::string name = std::to_string(index) + " " + kName;
        const auto refuse = [&] {
            for (std::size_t trigger = 0; trigger < row.refused.size(); ++trigger)
                library.sql("CREATE TRIGGER refuse_" + std::to_string(trigger) + " BEFORE " + row.refused[trigger] +
                            " BEGIN SELECT RAISE(ABORT, 'disk I/O error'); END");
        };
        if (row.undo) {
            ASSERT_TRUE(file(item, name, {folderA, folderB}, false)) << coordinator.status();
            refuse();
            QCoro::waitFor(coordinator.undoFiling(*stored(item.id)->operationID));
        } else {
            refuse();
            EXPECT_FALSE(file(item, name, {folderA, folderB}, false));
            EXPECT_EQ(filingError(item.id), row.line);
        }
        // An undo refused before the moved PDF went back says where it lies.
        const std::string movedTo =
            row.undo ? " Die abgelegte PDF liegt unter \u201E" + folderB + "/" + name + "\u201C." : "";
        EXPECT_EQ(coordinator.status(), row.line + movedTo);
        const support::UUID operation = *stored(item.id)->operationID;
        const std::string stateQuery = "SELECT state FROM filing_operations WHERE id = '" + operation.text() + "'";
        EXPECT_EQ(library.sql(stateQuery), row.held);
        QCoro::waitFor(coordinator.reconcileFiling(operation));
        EXPECT_EQ(coordinator.status(), row.reconcileLine);
        EXPECT_EQ(library.sql(stateQuery), row.held);

        for (std::size_t trigger = 0; trigger < row.refused.size(); ++trigger)
            library.sql("DROP TRIGGER refuse_" + std::to_string(trigger));
        QCoro::waitFor(row.undoAtEnd ? coordinator.undoFiling(operation) : coordinator.reconcileFiling(operation));
        EXPECT_EQ(coordinator.status(), row.endLine);
        const std::string a = folderA + "/" + name, b = folderB + "/" + name;
        if (row.endLine == filingStateSentence(document_filing::FilingOperationState::completed)) {
            EXPECT_EQ(stored(item.id)->state, LibraryItemState::completed);
            EXPECT_EQ(support::testing::sha256sumOf(a), digest);
            EXPECT_EQ(support::testing::sha256sumOf(b), digest);
            EXPECT_FALSE(fs::exists(source));
        } else {
            EXPECT_EQ(stored(item.id)->state, LibraryItemState::review);
            EXPECT_EQ(support::testing::sha256sumOf(source), digest);
            EXPECT_FALSE(fs::exists(a));
            EXPECT_FALSE(fs::exists(b));
        }
    }
}

// Gone before the filing looked (the item as stored), and gone after a
// scan marked the item unavailable while the row still showed it ready.
TEST_F(FilingReportTest, ADocumentMovedAwayIsNamedAsMissing) {
    struct Case {
        const char* name;
        bool scanned;
    };
    for (const Case& c : {Case{"moved away", false}, Case{"moved away and seen by a scan", true}}) {
        SCOPED_TRACE(c.name);
        const LibraryItem item = storeItem(std::string(c.name) + ".pdf");
        fs::rename(item.sourceURL.path(), library.folder / (std::string(c.name) + ".pdf"));
        if (c.scanned) {
            LibraryItem unavailable = item;
            unavailable.state = LibraryItemState::waiting;
            unavailable.fingerprint.reset();
            library.store->saveItem(unavailable);
        }
        EXPECT_FALSE(file(item, kName, {folderA}, true));
        EXPECT_EQ(coordinator.status(), kSourceMissing);
        EXPECT_EQ(filingError(item.id), kSourceMissing);
        EXPECT_TRUE(fs::is_empty(folderA));
        EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
    }

    // A document that is there but changed keeps the changed sentence.
    const LibraryItem changed = storeItem("b.pdf");
    support::testing::writeFile(changed.sourceURL.path(), testing::invoicePDF("R-0002"));
    EXPECT_FALSE(file(changed, kName, {folderA}, true));
    EXPECT_EQ(coordinator.status(),
              "Ablage nicht abgeschlossen: Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird "
              "gerade ge\u00E4ndert. Bitte erneut einlesen und pr\u00FCfen.");
}

// The filing moved the document away itself: when its own item's row no
// longer decodes after the engine, the move is still reported as done, never
// as a missing document or a failure.
TEST_F(FilingReportTest, AFilingThatMovedTheDocumentIsReportedDoneWhenItsItemCannotBeRead) {
    const LibraryItem item = storeItem("a.pdf");
    const std::string corrupt = "UPDATE library_items SET payload = '{' WHERE id = '" + item.id.text() + "'";
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::engineReturned) library.sql(corrupt);
    });
    EXPECT_TRUE(file(item, kName, {folderA}, false));
    coordinator.setFilingStepHook({});

    EXPECT_NE(coordinator.status(), kSourceMissing);
    EXPECT_EQ(coordinator.status(), filedReason(false, {support::FileURL::fromPath(folderA + "/" + kName)}));
    EXPECT_EQ(library.sql("SELECT state FROM filing_operations"), "completed\n");
    EXPECT_TRUE(fs::exists(folderA + "/" + kName));
}

TEST_F(FilingReportTest, FilingAnItemThatWaitsOnItsOperationSaysWhatHoldsIt) {
    const LibraryItem item = storeItem("a.pdf");
    coordinator.setFilingStepHook([&](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) fs::remove(folderA);
    });
    EXPECT_FALSE(file(item, kName, {folderA}, true));
    coordinator.setFilingStepHook({});
    access.setStatus("vorher");

    const LibraryItem waiting = *stored(item.id);
    ASSERT_EQ(waiting.state, LibraryItemState::waiting);
    EXPECT_FALSE(file(waiting, kName, {folderB}, true));
    EXPECT_EQ(coordinator.status(), filingStateSentence(document_filing::FilingOperationState::failed));
    EXPECT_TRUE(fs::is_empty(folderB));
}

}  // namespace
}  // namespace vaderuzuze
