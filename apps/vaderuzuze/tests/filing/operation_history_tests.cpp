// The operation history over a real library: filing operations, rename
// operations journalled out of time order and renames without operation
// id; the dispatch of its actions by kind, and the undo of a rename
// operation with the real rename executor.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/operation_history.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_proposal.hpp"
#include "filing_fixture.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingOperation;
using document_library::FilingOperationState;
using document_library::LibraryItem;
using file_renaming::RenameJournalEntry;
using file_renaming::RenameJournalState;
using support::Date;
using support::FileURL;
using support::UUID;
using Kind = OperationHistoryRecord::Kind;
namespace fs = std::filesystem;

// Serves both as the name requested for the filing and as the name expected under folderB, so
// request and expectation cannot drift apart.
const std::string kName = "2024-03-05 - Hetzner.pdf";

// The helpers put operations into the library in two ways: `entry` and `storeOperation` write bare
// records with chosen times, while `renameAll` really renames files. `snapshot` then reads them
// back through the coordinator, the way under test.
class OperationHistoryTest : public testing::FilingTest {
protected:
    // Waits for the coroutine by running an event loop until it ends, so the tests can treat the
    // history as a plain value.
    std::vector<OperationHistoryRecord> snapshot() {
        auto history = coordinator.operationHistorySnapshot();
        return QCoro::waitFor(history);
    }
    // Journals a rename that did not happen: no file is created or moved. `at` becomes the entry's
    // time, and without an operation id the entry is listed as a legacy rename. The entry is
    // returned so that tests can compare its id and paths.
    RenameJournalEntry entry(std::optional<UUID> operation, double at, RenameJournalState state,
                             const std::string& name) {
        RenameJournalEntry made;
        made.id = UUID::random();
        made.sourceURL = FileURL::fromPath(inbox + "/" + name);
        made.destinationURL = FileURL::fromPath(inbox + "/neu-" + name);
        made.fingerprint = {1, "00", "1:2"};
        made.state = state;
        made.completedAt = Date{at};
        made.operationID = operation;
        // Entries are appended in call order, whatever their times, which is how a test gets a
        // journal out of time order.
        library.store->journal().append(made);
        return made;
    }
    // A failed filing that has no steps and carries the failure text "kaputt". Both times are
    // chosen by the caller to place it in the sorted history.
    void storeOperation(const UUID& id, double created, double updated) {
        library.store->saveFilingOperation(FilingOperation(id, "document-filing", FilingOperationState::failed,
                                                           FileURL::fromPath(inbox + "/x.pdf"), "00", true, 0,
                                                           Date{created}, Date{updated}, std::string("kaputt")));
    }
    // Renames of inbox files through the library's journal, as one operation.
    UUID renameAll(const std::vector<std::string>& names) {
        // One id shared by all the proposals is what makes the journal entries a single operation,
        // later undone as a whole.
        const UUID operation = UUID::random();
        std::vector<file_renaming::RenameProposal> proposals;
        for (const auto& name : names) {
            // The files must exist, since the executor works on the disk. Each holds its own name,
            // so the contents differ.
            support::testing::writeFile(inbox + "/" + name, "%PDF-1.4 " + name);
            proposals.emplace_back(FileURL::fromPath(inbox + "/" + name), "neu-" + name, true, "Vorschlag");
        }
        // A failed rename is reported here but does not stop the helper; the id is returned either
        // way.
        for (const auto& result : file_renaming::RenameExecutor::apply(proposals, &library.store->journal(), operation))
            EXPECT_TRUE(result.didSucceed()) << result.errorMessage.value_or("");
        return operation;
    }
};

// The order of precedence is undoPending, completed, pending, undone. It goes by rank and not by
// position: in the first row the last entry wins, in the third the first one does.
TEST(OperationHistoryAggregate, TheMostUnsettledStateOfTheEntriesWins) {
    using S = RenameJournalState;
    struct Case {
        std::vector<S> states;
        S aggregate;
    };
    // One finished entry outweighs a pending one, so {completed, pending} gives completed. An
    // empty list gives undone, the lowest rank, as there is nothing left to settle.
    const Case cases[] = {
        {{S::completed, S::undone, S::undoPending}, S::undoPending},
        {{S::completed, S::pending}, S::completed},
        {{S::pending, S::undone}, S::pending},
        {{S::undone, S::undone}, S::undone},
        {{}, S::undone},
    };
    for (const auto& row : cases) EXPECT_EQ(aggregateRenameState(row.states), row.aggregate);
}

TEST_F(OperationHistoryTest, EveryKindOfOperationIsListedNewestFirst) {
    // A real filing: a copy and the move.
    const LibraryItem item = storeItem("a.pdf");
    // Asserted, because the next lines dereference the stored item and its operation id, which the
    // filing has to have set.
    ASSERT_TRUE(file(item, kName, {folderA, folderB}, false));
    const UUID filed = *stored(item.id)->operationID;
    // A filing operation without steps, older than everything else.
    const UUID stepless = UUID::random();
    storeOperation(stepless, 10, 20);
    // A rename operation journalled out of time order.
    const UUID renamed = UUID::random();
    // Journalled as 300, 100, 200. The record must take its creation time and source from the
    // earliest entry and its update time from the latest, so neither append order nor the first
    // entry will do.
    const auto late = entry(renamed, 300, RenameJournalState::completed, "c.pdf");
    const auto early = entry(renamed, 100, RenameJournalState::undone, "b.pdf");
    const auto middle = entry(renamed, 200, RenameJournalState::undoPending, "d.pdf");
    // Two renames without operation id, one updated like the stepless
    // filing but created later.
    const auto legacy = entry(std::nullopt, 20, RenameJournalState::completed, "e.pdf");
    const auto legacyOld = entry(std::nullopt, 5, RenameJournalState::undone, "f.pdf");

    // The sort goes by update time, newest first, then by creation time. Apart from the real
    // filing at the top, the (updated, created) pairs run (300, 100), (20, 20), (20, 10), (5, 5);
    // the two at 20 are told apart by creation alone.
    const auto records = snapshot();
    // Asserted, so that the indexing below stays within the vector.
    ASSERT_EQ(records.size(), 5u);
    EXPECT_EQ(records[0].id, filed);
    EXPECT_EQ(records[1].id, renamed);
    EXPECT_EQ(records[2].id, legacy.id);  // updated at 20 like the stepless filing, created later
    EXPECT_EQ(records[3].id, stepless);
    EXPECT_EQ(records[4].id, legacyOld.id);

    const auto& filing = records[0];
    EXPECT_EQ(filing.kind, Kind::filing);
    EXPECT_EQ(filing.state, "completed");
    EXPECT_EQ(filing.sourceURL, item.sourceURL);
    // Two folders give two steps, not three: a working copy for the first and the original itself
    // moved into the last, folderB.
    ASSERT_EQ(filing.steps.size(), 2u);
    EXPECT_EQ(filing.steps[0].kindLabel, "Arbeitskopie");
    EXPECT_EQ(filing.steps[1].kindLabel, "Original verschieben");
    EXPECT_EQ(filing.steps[1].destinationURL, FileURL::fromPath(folderB + "/" + kName));
    EXPECT_EQ(filing.steps[1].state, "completed");

    const auto& rename = records[1];
    EXPECT_EQ(rename.kind, Kind::rename);
    // Combined from completed, undone and undoPending by the precedence checked in the aggregate
    // test.
    EXPECT_EQ(rename.state, "undoPending");
    EXPECT_EQ(rename.createdAt, Date{100});
    EXPECT_EQ(rename.updatedAt, Date{300});
    EXPECT_EQ(rename.sourceURL, early.sourceURL);
    ASSERT_EQ(rename.steps.size(), 3u);
    // Steps are sorted by time and numbered afresh from 0, so the entry at 200, appended last,
    // gets ordinal 1.
    const std::vector<UUID> order{early.id, middle.id, late.id};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rename.steps[i].id, order[i]);
        EXPECT_EQ(rename.steps[i].ordinal, static_cast<std::int64_t>(i));
        EXPECT_EQ(rename.steps[i].kindLabel, "Umbenennung");
        EXPECT_FALSE(rename.steps[i].failure);
    }

    EXPECT_EQ(records[2].kind, Kind::legacyRename);
    // A legacy record stands for a single entry with a single time, which fills both fields: 20
    // and 20 here.
    EXPECT_EQ(records[2].createdAt, records[2].updatedAt);
    EXPECT_EQ(records[2].state, "completed");
    EXPECT_EQ(records[3].failure, "kaputt");
    EXPECT_TRUE(records[3].steps.empty());
    EXPECT_EQ(rawValue(Kind::legacyRename), "legacyRename");
}

TEST_F(OperationHistoryTest, AnUnreadableLibraryGivesAnEmptyHistoryAndSaysWhy) {
    storeOperation(UUID::random(), 10, 20);
    entry(UUID::random(), 30, RenameJournalState::completed, "a.pdf");
    // Shows that both tables feed the history while intact; otherwise an empty result below would
    // prove nothing.
    ASSERT_EQ(snapshot().size(), 2u);
    // Each table is damaged alone, so both reads are shown to report their failure.
    for (const char* table : {"filing_operations", "rename_journal_entries"}) {
        SCOPED_TRACE(table);
        // The one row's payload as an SQL literal, to put it back afterwards.
        std::string saved = library.sql(std::string("SELECT quote(payload) FROM ") + table);
        // The query must have returned something, since pop_back on an empty string is undefined;
        // the row stored above ensures that.
        saved.pop_back();
        // An opening brace alone is not a complete JSON text, so the payload cannot be parsed
        // although the row is still there. There is no WHERE clause because the table holds one
        // row.
        library.sql(std::string("UPDATE ") + table + " SET payload = '{'");
        // Cleared first, so the message found below must come from this pass and not from the one
        // before.
        access.setStatus("");
        // The other table is still readable, yet nothing of it is listed: the history is given
        // whole or not at all.
        EXPECT_TRUE(snapshot().empty());
        // Searching backwards from position 0 can match at the start alone, so this is a test for
        // the prefix.
        EXPECT_EQ(coordinator.status().rfind("Vorgangsverlauf nicht geladen: ", 0), 0u) << coordinator.status();
        // Some cause must follow the prefix; its wording is left open.
        EXPECT_GT(coordinator.status().size(), std::string("Vorgangsverlauf nicht geladen: ").size());
        // Without putting the row back, the second pass would run with two damaged tables and
        // could fail on the first again.
        library.sql(std::string("UPDATE ") + table + " SET payload = " + saved);
    }

    // Having no store is not a read failure: the history is empty as well, but the status line
    // stays as it was.
    InboxCoordinator withoutStore(nullptr, std::vector<FileURL>{}, library.compressionNamespace);
    const std::string before = withoutStore.status();
    auto history = withoutStore.operationHistorySnapshot();
    EXPECT_TRUE(QCoro::waitFor(history).empty());
    EXPECT_EQ(withoutStore.status(), before);
}

TEST_F(OperationHistoryTest, LegacyRecordsAreShownOnlyAndARenameReconcileIsAQuietReload) {
    const auto legacy = entry(std::nullopt, 20, RenameJournalState::completed, "e.pdf");
    // The journal holds one entry, so the legacy record is the first; at() would throw if the list
    // were empty.
    const auto record = snapshot().at(0);
    // Reconcile and undo each refuse with their own sentence, so both are called and the line is
    // read after each.
    QCoro::waitFor(coordinator.reconcileOperation(record));
    EXPECT_EQ(coordinator.status(), "Fr\u00FChere Eintr\u00E4ge ohne Vorgangs-ID k\u00F6nnen nur angezeigt werden.");
    QCoro::waitFor(coordinator.undoOperation(record));
    EXPECT_EQ(coordinator.status(),
              "Fr\u00FChere Eintr\u00E4ge ohne Vorgangs-ID k\u00F6nnen nicht sicher r\u00FCckg\u00E4ngig gemacht "
              "werden.");
    // The entry read back equals the one appended, so neither refused action wrote to the journal.
    EXPECT_EQ(library.store->journal().load().at(0), legacy);

    // While a scan holds busy, a rename reconcile reloads at once.
    const UUID renamed = renameAll({"r.pdf"});
    // The rename just made is newer than the legacy entry at 20 and therefore comes first.
    OperationHistoryRecord rename = snapshot().at(0);
    ASSERT_EQ(rename.kind, Kind::rename);
    int reloads = 0;
    // Connected after the setup, so the counter sees just the signals of the reconcile below.
    QObject::connect(&coordinator, &InboxCoordinator::itemsChanged, &coordinator, [&] { ++reloads; });
    // Holds the coordinator busy for as long as it is in scope. The reconcile must neither wait
    // for it nor end it, hence the busy check at the end.
    OperationSequence scan(coordinator);
    access.setStatus("Pr\u00FCfung l\u00E4uft");
    QCoro::waitFor(coordinator.reconcileOperation(rename));
    EXPECT_EQ(reloads, 1);
    // The scan's own line survives, which is what makes the reload a quiet one.
    EXPECT_EQ(coordinator.status(), "Pr\u00FCfung l\u00E4uft");
    EXPECT_TRUE(coordinator.busy());
    (void)renamed;
}

TEST_F(OperationHistoryTest, ARenameUndoMovesBackWhatItSafelyCanAndCountsIt) {
    const std::string undoFailed = "R\u00FCckg\u00E4ngig nicht abgeschlossen: ";
    // Everything undone, then nothing left to undo.
    const UUID whole = renameAll({"a.pdf", "b.pdf"});
    QCoro::waitFor(coordinator.undoRename(whole));
    EXPECT_EQ(coordinator.status(), "Vorgang r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    EXPECT_FALSE(fs::exists(inbox + "/neu-a.pdf"));
    // The journal knows this operation but all its entries are undone, which gives a plain notice.
    // An unknown id, tried next, counts as a failure with the prefix instead.
    QCoro::waitFor(coordinator.undoRename(whole));
    EXPECT_EQ(coordinator.status(), "Kein r\u00FCckg\u00E4ngig machbarer Vorgang vorhanden.");

    // No entries at all.
    QCoro::waitFor(coordinator.undoRename(UUID::random()));
    EXPECT_EQ(coordinator.status(), undoFailed + "Eine ben\u00F6tigte Datei oder ein Ordner ist nicht mehr erreichbar. "
                                                 "Bitte Quelle und Ziel pr\u00FCfen.");

    // Two of three: the third's old name was taken meanwhile.
    const UUID partly = renameAll({"c.pdf", "d.pdf", "e.pdf"});
    // Puts a new file where c.pdf would have to return. The undo must leave that step out rather
    // than overwrite the file, and still move d.pdf and e.pdf back: 3 steps less 1 blocked gives 2
    // of 3.
    support::testing::writeFile(inbox + "/c.pdf", "neu belegt");
    QCoro::waitFor(coordinator.undoRename(partly));
    EXPECT_EQ(coordinator.status(), "R\u00FCckg\u00E4ngig blockiert: 2 von 3 Schritten abgeschlossen.");
    // The blocked file keeps its new name, so nothing is lost and the step stays open.
    EXPECT_TRUE(fs::exists(inbox + "/neu-c.pdf"));
    EXPECT_FALSE(coordinator.busy());

    // A folder reached through a link: nothing moves.
    fs::create_directories(library.folder / "echt");
    // The file is written and renamed through this link, so the journalled paths contain it.
    fs::create_symlink(library.folder / "echt", library.folder / "verweis");
    support::testing::writeFile(library.folder / "verweis/g.pdf", "%PDF-1.4 g");
    const UUID linked = UUID::random();
    file_renaming::RenameProposal proposal(FileURL::fromPath(library.folder / "verweis/g.pdf"), "neu-g.pdf", true,
                                           "Vorschlag");
    // The rename through the link has to succeed first, or the refusal below would say nothing
    // about the undo.
    ASSERT_TRUE(file_renaming::RenameExecutor::apply({proposal}, &library.store->journal(), linked).at(0).didSucceed());
    QCoro::waitFor(coordinator.undoRename(linked));
    EXPECT_EQ(coordinator.status(),
              undoFailed + "Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel pr\u00FCfen.");
    // Checked by the real folder's path: the file still has its new name after the refused undo.
    EXPECT_TRUE(fs::exists(library.folder / "echt/neu-g.pdf"));
    EXPECT_FALSE(coordinator.busy());
}

// The undo moved the files back and the journal holds them as undone; the
// reload after it fails (an item's record cannot be read): the line says
// what the undo did, then that the library could not be reloaded, never
// that the undo did not end.
TEST_F(OperationHistoryTest, ARenameUndoWhoseReloadFailsKeepsItsLine) {
    const LibraryItem unreadable = storeItem("andere.pdf");
    const UUID operation = renameAll({"a.pdf", "b.pdf"});
    // Done after the renames, so they run on an intact library. Just this item's row is damaged;
    // the journal stays readable and the undo can finish before the reload meets the bad record.
    library.sql("UPDATE library_items SET payload = '{' WHERE id = '" + unreadable.id.text() + "'");

    QCoro::waitFor(coordinator.undoRename(operation));
    EXPECT_EQ(coordinator.status(),
              "Vorgang r\u00FCckg\u00E4ngig gemacht. Die Bibliothek lie\u00DF sich danach nicht neu laden.");
    EXPECT_TRUE(fs::exists(inbox + "/a.pdf"));
    EXPECT_TRUE(fs::exists(inbox + "/b.pdf"));
    // Read straight from the journal, since the coordinator's own view could not be reloaded.
    for (const auto& entry : library.store->journal().entries(operation))
        EXPECT_EQ(entry.state, file_renaming::RenameJournalState::undone);
    EXPECT_FALSE(coordinator.busy());
}

// The undo failed, but the library moved on meanwhile (here another window
// stored a new item): the window shows what the library now holds.
TEST_F(OperationHistoryTest, AFailedRenameUndoStillShowsTheLibraryAsItNowIs) {
    const LibraryItem arrived = storeItem("neu.pdf");
    // Built in a lambda called on the spot, so the item can be const although its file must be
    // written and observed first. The stamp and fingerprint are taken from that real file.
    const LibraryItem meanwhile = [&] {
        support::testing::writeFile(inbox + "/danach.pdf", testing::invoicePDF("D-1"));
        const ObservedPDF observed = InboxInventory::current(FileURL::fromPath(inbox + "/danach.pdf"));
        return LibraryItem(UUID::random(), root.id, observed.url, observed.stamp,
                           file_renaming::RenameFingerprint::capture(observed.url), "danach.pdf", std::nullopt,
                           "Rechnung", document_library::LibraryItemState::ready);
    }();
    // Goes to the store behind the coordinator's back, so its list does not know of the item yet.
    library.store->saveItem(meanwhile);
    // The starting point for the later count: 1 before the failed undo and 2 after it can come
    // only from a reload.
    ASSERT_EQ(coordinator.items().size(), 1u);

    // An operation the journal does not know: the undo fails before anything moves.
    QCoro::waitFor(coordinator.undoRename(UUID::random()));

    // The failure line must outlast the reload that follows the failed undo.
    EXPECT_EQ(coordinator.status().rfind("R\u00FCckg\u00E4ngig nicht abgeschlossen: ", 0), 0u) << coordinator.status();
    EXPECT_EQ(coordinator.items().size(), 2u);
    EXPECT_TRUE(stored(arrived.id));
    EXPECT_FALSE(coordinator.busy());
}

}  // namespace
}  // namespace vaderuzuze
