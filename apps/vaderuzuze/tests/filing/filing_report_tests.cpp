// What a filing reports, against what the journal and the disk hold: a
// filing the journal records as completed is reported completed even when
// a later write of the engine failed, or the library's folder sync after a
// commit; a document gone from its place is
// named as gone, not as changed; filing an item that still waits on its
// operation says what holds it.
#include <gtest/gtest.h>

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
        const std::string source = inbox + "/" + std::to_string(at) + ".pdf";
        const std::string name = "Rechnung " + std::to_string(at) + ".pdf";
        support::testing::writeFile(source, testing::invoicePDF());
        document_filing::DocumentFiler filer(
            std::make_shared<document_library::DocumentLibraryFilingJournal>(*library.store));
        filer.crashInjector = [](const document_filing::FilingCrashPoint& point) {
            if (point.kind == document_filing::FilingCrashPoint::Kind::afterPublished)
                throw document_filing::FilingInjectedCrash();
        };
        const document_filing::FilingPlan plan(support::UUID::random(), support::FileURL::fromPath(source),
                                               {support::FileURL::fromPath(folderA + "/" + name)},
                                               support::FileURL::fromPath(folderB + "/" + name));
        filer.execute(plan);
        const std::string stateQuery = "SELECT state FROM filing_operations WHERE id = '" + plan.id().text() + "'";
        ASSERT_EQ(library.sql(stateQuery), "running\n");

        fault.failAt(at);
        QCoro::waitFor(coordinator.reconcileFiling(plan.id()));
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
