// The repair of interrupted filing and rename operations, over a real
// library whose operations come from real engine runs and real renames,
// checked through the store, the sqlite3 command and sha256sum.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/filing/interrupted_operations.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_filing/document_filer.hpp"
#include "document_filing/filing_plan.hpp"
#include "document_library/document_library_filing_journal.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "file_renaming/rename_journal_storage.hpp"
#include "file_renaming/rename_proposal.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "reload_outcome.hpp"
#include "support/date.hpp"
#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_manager.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

namespace engine = document_filing;
using document_library::FilingOperationState;
using document_library::LibraryIgnoreReason;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;

const std::string kIntent(kFilingInProgressReason);
const std::string kUndoneReview = "Ablage r\u00FCckg\u00E4ngig gemacht \u00B7 erneut pr\u00FCfen";
const std::string kSourceGone = "Vorgang verworfen \u00B7 Quelle nicht mehr vorhanden";
const std::string kInterrupted = "Unterbrochener Vorgang beendet \u00B7 erneut pr\u00FCfen";

// Passes everything to the library's rename journal except the update that
// settles an entry: the process "dies" between the move and its record.
class UnsettledRenameJournal final : public file_renaming::RenameJournalStorage {
public:
    explicit UnsettledRenameJournal(file_renaming::RenameJournalStorage& inner) : inner_(inner) {}
    std::vector<file_renaming::RenameJournalEntry> load() override { return inner_.load(); }
    void append(const file_renaming::RenameJournalEntry& entry) override { inner_.append(entry); }
    void update(const file_renaming::RenameJournalEntry&) override { throw support::posixError(EIO); }
    void remove(const UUID& id) override { inner_.remove(id); }

protected:
    void runExclusively(const std::function<void()>& body) override { inner_.withExclusiveAccess(body); }

private:
    file_renaming::RenameJournalStorage& inner_;
};

// What reload wrote for one item: the fields the repair may touch.
struct Repaired {
    LibraryItemState state;
    std::optional<UUID> operationID;
    std::string reason;
    std::optional<LibraryIgnoreReason> ignoreReason;
    std::optional<std::string> suppressedStamp;

    friend bool operator==(const Repaired&, const Repaired&) = default;
};

void PrintTo(const Repaired& repaired, std::ostream* out) {
    *out << document_library::rawValue(repaired.state) << ", "
         << (repaired.operationID ? repaired.operationID->text() : "no operation") << ", \"" << repaired.reason
         << "\", " << (repaired.ignoreReason ? document_library::rawValue(*repaired.ignoreReason) : "no ignore")
         << ", " << repaired.suppressedStamp.value_or("no suppression");
}

// An inbox folder Eingang and destination folders Archiv and Zweit in a
// fresh library folder; the library database lives in Vaderuzuze/.
class RecoveryTest : public ::testing::Test {
protected:
    RecoveryTest() {
        for (const char* name : {"Eingang", "Archiv", "Zweit"}) support::createDirectories(library.folder / name);
    }

    document_library::DocumentLibraryStore& store() { return *library.store; }

    std::string inbox(const std::string& name) const { return library.folder / ("Eingang/" + name); }
    std::string archive(const std::string& name) const { return library.folder / ("Archiv/" + name); }

    std::string writeDocument(const std::string& name) {
        const std::string path = inbox(name);
        support::testing::writeFile(path, "%PDF-1.4 " + name + support::testing::randomBytes(2000, seed_++));
        return path;
    }

    // An item for the file as it is now, saved.
    LibraryItem saveItem(const std::string& path, std::optional<UUID> operationID, std::string reason = kIntent,
                         LibraryItemState state = LibraryItemState::waiting) {
        const FileURL url = FileURL::fromPath(path);
        LibraryItem item(UUID::random(), std::nullopt, url, InboxInventory::current(url).stamp,
                         RenameFingerprint::capture(url), url.lastPathComponent(), std::nullopt, std::move(reason),
                         state, operationID);
        store().saveItem(item);
        return item;
    }

    LibraryItem stored(const UUID& id) {
        auto items = store().items();
        auto found = std::find_if(items.begin(), items.end(), [&](const LibraryItem& i) { return i.id == id; });
        if (found == items.end()) throw std::runtime_error("no item " + id.text());
        return *found;
    }
    Repaired repaired(const UUID& id) {
        const LibraryItem item = stored(id);
        return {item.state, item.operationID, item.reason, item.ignoreReason, item.automaticFilingSuppressedStamp};
    }

    engine::DocumentFiler filer() {
        return engine::DocumentFiler(std::make_shared<document_library::DocumentLibraryFilingJournal>(store()));
    }
    engine::FilingResult file(const std::string& source, std::vector<std::string> copies,
                              std::optional<std::string> move = std::nullopt,
                              const std::function<void()>& beforeExecute = {},
                              engine::DocumentFiler::CrashInjector crash = {}) {
        std::vector<FileURL> copyURLs;
        for (const auto& copy : copies) copyURLs.push_back(FileURL::fromPath(copy));
        engine::FilingPlan plan(UUID::random(), FileURL::fromPath(source), copyURLs,
                                move ? std::optional(FileURL::fromPath(*move)) : std::nullopt);
        if (beforeExecute) beforeExecute();
        auto engineFiler = filer();
        engineFiler.crashInjector = std::move(crash);
        return engineFiler.execute(plan);
    }

    std::vector<file_renaming::RenameResult> rename(const std::string& source, const std::string& name,
                                                    const UUID& operation,
                                                    file_renaming::RenameJournalStorage* journal = nullptr) {
        file_renaming::RenameProposal proposal(FileURL::fromPath(source), name, true, "");
        return file_renaming::RenameExecutor::apply({proposal}, journal ? journal : &store().journal(), operation);
    }

    std::string sql(const std::string& statement) const { return library.sql(statement); }
    // From here on, every insert and update of an item row is logged in
    // the table item_writes, by item id.
    void logItemWrites() {
        sql("CREATE TABLE item_writes (id TEXT);"
            "CREATE TRIGGER item_inserted AFTER INSERT ON library_items BEGIN "
            "INSERT INTO item_writes VALUES (NEW.id); END;"
            "CREATE TRIGGER item_updated AFTER UPDATE ON library_items BEGIN "
            "INSERT INTO item_writes VALUES (NEW.id); END;");
    }
    std::vector<std::string> writtenItems() {
        std::vector<std::string> ids;
        std::string rows = sql("SELECT DISTINCT id FROM item_writes ORDER BY id");
        for (std::size_t start = 0, end; (end = rows.find('\n', start)) != std::string::npos; start = end + 1)
            ids.push_back(rows.substr(start, end - start));
        return ids;
    }

    // Every entry under the library folder except the database's own
    // folder: a file by its sha256sum, a folder and a link by their kind.
    std::map<std::string, std::string> manifest() const {
        std::map<std::string, std::string> entries;
        const std::string database = library.folder / "Vaderuzuze";
        for (const auto& entry : std::filesystem::recursive_directory_iterator(library.folder.path())) {
            const std::string path = entry.path().string();
            if (path.rfind(database, 0) == 0) continue;
            if (entry.is_symlink())
                entries[path] = "link";
            else if (entry.is_regular_file())
                entries[path] = support::testing::sha256sumOf(path);
            else
                entries[path] = "folder";
        }
        return entries;
    }

    // One reload of a coordinator over the library, as every operation of
    // the application runs it.
    // Throws what the reload threw.
    void recover(InboxCoordinator::FingerprintCapture capture = {}) {
        InboxCoordinatorTesting(coordinator).setFingerprintCapture(std::move(capture));
        if (auto error = testing::reloadError(coordinator)) std::rethrow_exception(error);
    }
    // The item as the coordinator published it.
    std::optional<LibraryItem> published(const UUID& id) const {
        for (const auto& item : coordinator.items())
            if (item.id == id) return item;
        return std::nullopt;
    }


    // One item for every row of the repair, each with its operation as real
    // engine runs and real renames leave it.
    struct Seeded {
        // Filing operations: settled ones ...
        std::optional<LibraryItem> undoneInPlace, undoneGone, undoneFolder, undoneLink, undoneNotADirectory;
        std::optional<LibraryItem> failed, blocked, partial, completed;
        // ... and those a crash left under way.
        std::optional<LibraryItem> running, runningToBlocked, pending, undoPending;
        // Renames.
        std::optional<LibraryItem> renamedTwice, renamedDone, renameSettles, renamePending, renameUndone;
        // Intents the engine never journalled, and an item without operation.
        std::optional<LibraryItem> neverUnchanged, neverChanged, neverGone, noOperation;
        std::string filedReason;
        std::string runningSource, runningDestination, undoPendingCopy;
        std::string undoneInPlacePath;
    };

    Seeded seedEveryRow() {
        using engine::FilingOperationState;
        Seeded s;
        const std::string undoneInPlace = writeDocument("a-undone-in-place.pdf");
        const auto undoneInPlaceOp = file(undoneInPlace, {archive("a.pdf")});
        EXPECT_EQ(filer().undo(undoneInPlaceOp.operationID).state, FilingOperationState::undone);
        s.undoneInPlace = saveItem(undoneInPlace, undoneInPlaceOp.operationID);
        s.undoneInPlacePath = undoneInPlace;
        // Edited after the undo: the repair must fingerprint the file anew.
        support::testing::writeFile(undoneInPlace, "%PDF-1.4 edited after the undo");

        const std::string undoneGone = writeDocument("b-undone-gone.pdf");
        const auto undoneGoneOp = file(undoneGone, {archive("b.pdf")});
        EXPECT_EQ(filer().undo(undoneGoneOp.operationID).state, FilingOperationState::undone);
        s.undoneGone = saveItem(undoneGone, undoneGoneOp.operationID);
        ::unlink(undoneGone.c_str());

        const std::string undoneFolder = writeDocument("c-undone-folder.pdf");
        const auto undoneFolderOp = file(undoneFolder, {archive("c.pdf")});
        EXPECT_EQ(filer().undo(undoneFolderOp.operationID).state, FilingOperationState::undone);
        s.undoneFolder = saveItem(undoneFolder, undoneFolderOp.operationID);
        ::unlink(undoneFolder.c_str());
        ::mkdir(undoneFolder.c_str(), 0755);

        // Something is still there: a dangling link (which a status call
        // that follows links would miss), or a file where the source's
        // folder was (ENOTDIR).
        const std::string undoneLink = writeDocument("c2-undone-link.pdf");
        const auto undoneLinkOp = file(undoneLink, {archive("c2.pdf")});
        EXPECT_EQ(filer().undo(undoneLinkOp.operationID).state, FilingOperationState::undone);
        s.undoneLink = saveItem(undoneLink, undoneLinkOp.operationID);
        ::unlink(undoneLink.c_str());
        std::filesystem::create_symlink(library.folder / "nirgends.pdf", undoneLink);

        support::createDirectories(inbox("c3"));
        const std::string undoneNotADirectory = writeDocument("c3/undone.pdf");
        const auto undoneNotADirectoryOp = file(undoneNotADirectory, {archive("c3.pdf")});
        EXPECT_EQ(filer().undo(undoneNotADirectoryOp.operationID).state, FilingOperationState::undone);
        s.undoneNotADirectory = saveItem(undoneNotADirectory, undoneNotADirectoryOp.operationID);
        std::filesystem::remove_all(inbox("c3"));
        support::testing::writeFile(inbox("c3"), "a file where the folder was");

        const std::string failed = writeDocument("d-failed.pdf");
        const auto failedOp = file(failed, {archive("d.pdf")}, std::nullopt,
                                   [&] { support::testing::writeFile(failed, "changed after planning"); });
        EXPECT_EQ(failedOp.state, FilingOperationState::failed) << failedOp.failure.value_or("");
        s.failed = saveItem(failed, failedOp.operationID);

        const std::string blocked = writeDocument("e-blocked.pdf");
        const UUID blockedID = journalPendingOperation(blocked);
        EXPECT_EQ(filer().reconcile(blockedID).state, FilingOperationState::blocked);
        s.blocked = saveItem(blocked, blockedID);

        const std::string partial = writeDocument("f-partial.pdf");
        support::testing::writeFile(library.folder / "Zweit/f.pdf", "already there");
        const auto partialOp = file(partial, {archive("f.pdf"), library.folder / "Zweit/f.pdf"});
        EXPECT_EQ(partialOp.state, FilingOperationState::partial) << partialOp.failure.value_or("");
        s.partial = saveItem(partial, partialOp.operationID);

        const std::string completed = writeDocument("g-completed.pdf");
        const auto completedOp = file(completed, {archive("g.pdf")});
        EXPECT_EQ(completedOp.state, FilingOperationState::completed);
        s.filedReason = "Abgelegt: " + archive("g.pdf");
        s.completed = saveItem(completed, completedOp.operationID, s.filedReason, LibraryItemState::completed);

        // Killed with the move prepared: the reconcile finishes it. Killed
        // with a copy prepared whose destination was taken since: blocked.
        auto crashAfterPrepared = [](const engine::FilingCrashPoint& point) {
            if (point.kind == engine::FilingCrashPoint::Kind::afterPrepared) throw std::runtime_error("killed");
        };
        s.runningSource = writeDocument("q-running.pdf");
        s.runningDestination = archive("q.pdf");
        const auto runningOp = file(s.runningSource, {}, s.runningDestination, {}, crashAfterPrepared);
        EXPECT_EQ(runningOp.failure, "Injected filing crash");
        s.running = saveItem(s.runningSource, runningOp.operationID);

        const std::string runningToBlocked = writeDocument("r-running-blocked.pdf");
        const auto runningToBlockedOp =
            file(runningToBlocked, {archive("r.pdf")}, std::nullopt, {}, crashAfterPrepared);
        EXPECT_EQ(runningToBlockedOp.failure, "Injected filing crash");
        support::testing::writeFile(archive("r.pdf"), "foreign");
        s.runningToBlocked = saveItem(runningToBlocked, runningToBlockedOp.operationID);

        const std::string pending = writeDocument("s-pending.pdf");
        s.pending = saveItem(pending, journalPendingOperation(pending));

        // Undo requested and not begun: the reconcile undoes the copy.
        const std::string undoPending = writeDocument("t-undo-pending.pdf");
        s.undoPendingCopy = archive("t.pdf");
        const auto undoPendingOp = file(undoPending, {s.undoPendingCopy});
        EXPECT_EQ(undoPendingOp.state, FilingOperationState::completed);
        {
            document_library::DocumentLibraryFilingJournal journal(store());
            auto operation = *journal.operation(undoPendingOp.operationID);
            operation.state = FilingOperationState::undoPending;
            journal.update(operation);
        }
        s.undoPending = saveItem(undoPending, undoPendingOp.operationID, "Abgelegt: " + s.undoPendingCopy,
                                 LibraryItemState::completed);

        // Renames with an operation identifier. Two entries: the first
        // undone, the later one completed.
        const std::string renamedTwice = writeDocument("h-renamed-twice.pdf");
        s.renamedTwice = saveItem(renamedTwice, UUID::random(), "Umbenennen");
        const UUID renameTwiceOp = *s.renamedTwice->operationID;
        EXPECT_TRUE(rename(renamedTwice, "h-first.pdf", renameTwiceOp).at(0).didSucceed());
        EXPECT_TRUE(file_renaming::RenameExecutor::undo(renameTwiceOp, store().journal()).at(0).didSucceed());
        EXPECT_TRUE(rename(renamedTwice, "h-second.pdf", renameTwiceOp).at(0).didSucceed());

        const std::string renamedDone = writeDocument("i-renamed-done.pdf");
        s.renamedDone = saveItem(renamedDone, UUID::random(), "Ausgef\u00FChrt: alt", LibraryItemState::completed);
        EXPECT_TRUE(rename(renamedDone, "i-done.pdf", *s.renamedDone->operationID).at(0).didSucceed());

        const std::string renameUndone = writeDocument("l-rename-undone.pdf");
        s.renameUndone = saveItem(renameUndone, UUID::random(), "Umbenennen");
        EXPECT_TRUE(rename(renameUndone, "l-moved.pdf", *s.renameUndone->operationID).at(0).didSucceed());
        EXPECT_TRUE(
            file_renaming::RenameExecutor::undo(*s.renameUndone->operationID, store().journal()).at(0).didSucceed());

        // Moved, but never recorded as moved: one whose file was changed at
        // its new place since, which nothing can settle, and one that the
        // rename journal's reconcile settles. An unsettled entry holds back
        // every later rename batch, so the second is written as the
        // executor writes it: the entry first, then the move.
        UnsettledRenameJournal unsettled(store().journal());
        const std::string renamePending = writeDocument("k-rename-pending.pdf");
        s.renamePending = saveItem(renamePending, UUID::random(), "Umbenennen");
        const auto unsettledRename = rename(renamePending, "k-moved.pdf", *s.renamePending->operationID, &unsettled);
        EXPECT_FALSE(unsettledRename.at(0).didSucceed());
        EXPECT_TRUE(support::entryExists(inbox("k-moved.pdf")));
        support::testing::writeFile(inbox("k-moved.pdf"), "changed at its new place");
        const std::string renameSettles = writeDocument("j-rename-settles.pdf");
        s.renameSettles = saveItem(renameSettles, UUID::random(), "Umbenennen");
        store().journal().append({UUID::random(), FileURL::fromPath(renameSettles),
                                  FileURL::fromPath(inbox("j-moved.pdf")), *s.renameSettles->fingerprint,
                                  file_renaming::RenameJournalState::pending, support::Date::now(),
                                  s.renameSettles->operationID});
        support::moveItemNoReplace(renameSettles, inbox("j-moved.pdf"));
        EXPECT_EQ(sql("SELECT count(*) FROM rename_journal_entries WHERE state = 'pending'"), "2\n");

        // Intents saved, then the process ended before the engine journalled.
        const std::string neverUnchanged = writeDocument("m-never-unchanged.pdf");
        const std::string neverChanged = writeDocument("n-never-changed.pdf");
        const std::string neverGone = writeDocument("o-never-gone.pdf");
        s.neverUnchanged = saveItem(neverUnchanged, UUID::random());
        s.neverChanged = saveItem(neverChanged, UUID::random());
        s.neverGone = saveItem(neverGone, UUID::random());
        support::testing::writeFile(neverChanged, "edited since");
        ::unlink(neverGone.c_str());

        s.noOperation = saveItem(writeDocument("p-no-operation.pdf"), std::nullopt, "Bereit", LibraryItemState::ready);
        return s;
    }

    // What every seeded item must hold after the repair: its row of the
    // table. Reads the stamps of the files as they are now.
    struct Row {
        const char* situation;
        const LibraryItem& item;
        Repaired expected;
    };
    std::vector<Row> repairTable(const Seeded& s) {
        const std::string undoneStamp = InboxInventory::current(FileURL::fromPath(s.undoneInPlacePath)).stamp;
        const std::string undoPendingStamp = InboxInventory::current(s.undoPending->sourceURL).stamp;
        using State = FilingOperationState;
        return {
            {"undone, file in place", *s.undoneInPlace,
             {LibraryItemState::review, std::nullopt, kUndoneReview, std::nullopt, undoneStamp}},
            {"undone, source gone", *s.undoneGone,
             {LibraryItemState::ignored, std::nullopt, kSourceGone, LibraryIgnoreReason::observationRemoved,
              std::nullopt}},
            {"undone, a folder at the source path", *s.undoneFolder,
             {LibraryItemState::waiting, s.undoneFolder->operationID, filingStateSentence(State::undone), std::nullopt,
              std::nullopt}},
            {"undone, a dangling link at the source path", *s.undoneLink,
             {LibraryItemState::waiting, s.undoneLink->operationID, filingStateSentence(State::undone), std::nullopt,
              std::nullopt}},
            {"undone, a file where the source's folder was", *s.undoneNotADirectory,
             {LibraryItemState::waiting, s.undoneNotADirectory->operationID, filingStateSentence(State::undone),
              std::nullopt, std::nullopt}},
            {"failed", *s.failed,
             {LibraryItemState::waiting, s.failed->operationID, filingStateSentence(State::failed), std::nullopt,
              std::nullopt}},
            {"blocked", *s.blocked,
             {LibraryItemState::waiting, s.blocked->operationID, filingStateSentence(State::blocked), std::nullopt,
              std::nullopt}},
            {"partial", *s.partial,
             {LibraryItemState::waiting, s.partial->operationID, filingStateSentence(State::partial), std::nullopt,
              std::nullopt}},
            {"completed", *s.completed,
             {LibraryItemState::completed, s.completed->operationID, s.filedReason, std::nullopt, std::nullopt}},
            {"running, finished by the reconcile", *s.running,
             {LibraryItemState::completed, s.running->operationID, "Abgelegt: " + s.runningDestination, std::nullopt,
              std::nullopt}},
            {"running, blocked by the reconcile", *s.runningToBlocked,
             {LibraryItemState::waiting, s.runningToBlocked->operationID, filingStateSentence(State::blocked),
              std::nullopt, std::nullopt}},
            {"pending, blocked by the reconcile", *s.pending,
             {LibraryItemState::waiting, s.pending->operationID, filingStateSentence(State::blocked), std::nullopt,
              std::nullopt}},
            {"undo pending, undone by the reconcile", *s.undoPending,
             {LibraryItemState::review, std::nullopt, kUndoneReview, std::nullopt, undoPendingStamp}},
            {"renamed twice, the later completed", *s.renamedTwice,
             {LibraryItemState::completed, s.renamedTwice->operationID, "Ausgef\u00FChrt: " + inbox("h-second.pdf"),
              std::nullopt, std::nullopt}},
            {"renamed, item completed already", *s.renamedDone,
             {LibraryItemState::completed, s.renamedDone->operationID, "Ausgef\u00FChrt: alt", std::nullopt,
              std::nullopt}},
            {"moved, settled by the rename journal's reconcile", *s.renameSettles,
             {LibraryItemState::completed, s.renameSettles->operationID, "Ausgef\u00FChrt: " + inbox("j-moved.pdf"),
              std::nullopt, std::nullopt}},
            {"rename pending", *s.renamePending,
             {LibraryItemState::waiting, s.renamePending->operationID, "Umbenennen", std::nullopt, std::nullopt}},
            {"rename undone, file unchanged", *s.renameUndone,
             {LibraryItemState::review, std::nullopt, kInterrupted, std::nullopt, std::nullopt}},
            {"never journalled, file unchanged", *s.neverUnchanged,
             {LibraryItemState::review, std::nullopt, kInterrupted, std::nullopt, std::nullopt}},
            // No item names an operation the history cannot show: a changed
            // file keeps its old stamp, so the next scan reads it again.
            {"never journalled, file changed", *s.neverChanged,
             {LibraryItemState::review, std::nullopt, kInterrupted, std::nullopt, std::nullopt}},
            {"never journalled, file gone", *s.neverGone,
             {LibraryItemState::ignored, std::nullopt, kSourceGone, LibraryIgnoreReason::observationRemoved,
              std::nullopt}},
            {"no operation", *s.noOperation,
             {LibraryItemState::ready, std::nullopt, "Bereit", std::nullopt, std::nullopt}},
        };
    }

    // An operation journalled as pending, as a process leaves it that died
    // while it recorded the steps.
    UUID journalPendingOperation(const std::string& source) {
        const UUID id = UUID::random();
        document_library::DocumentLibraryFilingJournal journal(store());
        journal.append(engine::FilingOperation(id, FileURL::fromPath(source), "0", 1,
                                               engine::FilingOperationState::pending, std::nullopt));
        return id;
    }

    testing::TemporaryLibrary library;
    InboxCoordinator coordinator{library.store, std::vector<FileURL>{}, library.compressionNamespace};

private:
    unsigned seed_ = 1;
};

TEST_F(RecoveryTest, EveryItemTakesTheRowOfItsOperationsOutcome) {
    const Seeded s = seedEveryRow();
    const auto filesBefore = manifest();
    logItemWrites();
    recover();

    const std::vector<Row> rows = repairTable(s);
    for (const auto& row : rows) EXPECT_EQ(repaired(row.item.id), row.expected) << row.situation;

    // The review items carry the file as it is now.
    const LibraryItem reviewed = stored(s.undoneInPlace->id);
    EXPECT_EQ(reviewed.stamp, InboxInventory::current(FileURL::fromPath(s.undoneInPlacePath)).stamp);
    EXPECT_EQ(reviewed.fingerprint, RenameFingerprint::capture(FileURL::fromPath(s.undoneInPlacePath)));
    EXPECT_NE(reviewed.fingerprint, s.undoneInPlace->fingerprint);
    const LibraryItem interrupted = stored(s.neverUnchanged->id);
    EXPECT_EQ(interrupted.fingerprint, s.neverUnchanged->fingerprint);
    EXPECT_EQ(interrupted.stamp, s.neverUnchanged->stamp);
    // A changed file keeps its old stamp, which sends it through the next
    // scan's reading.
    EXPECT_EQ(stored(s.neverChanged->id).stamp, s.neverChanged->stamp);
    EXPECT_NE(stored(s.neverChanged->id).stamp, InboxInventory::current(s.neverChanged->sourceURL).stamp);
    // A rename never moves the item: it keeps naming the old path.
    EXPECT_EQ(stored(s.renamedTwice->id).sourceURL, s.renamedTwice->sourceURL);

    // Saved: every item of a stored operation, changed or not, and those a
    // rename or an interruption changed; nothing else.
    std::vector<std::string> expectedWrites;
    for (const auto* item : {&s.undoneInPlace, &s.undoneGone, &s.undoneFolder, &s.undoneLink,
                             &s.undoneNotADirectory, &s.failed, &s.blocked, &s.partial,
                             &s.completed, &s.running, &s.runningToBlocked, &s.pending, &s.undoPending,
                             &s.renamedTwice, &s.renameSettles, &s.renameUndone, &s.neverUnchanged,
                             &s.neverChanged, &s.neverGone})
        expectedWrites.push_back((*item)->id.text());
    std::sort(expectedWrites.begin(), expectedWrites.end());
    EXPECT_EQ(writtenItems(), expectedWrites);

    // Files changed only where the engine finished what was under way: the
    // prepared move, and the undo of the copy.
    auto expectedFiles = filesBefore;
    expectedFiles[s.runningDestination] = expectedFiles.at(s.runningSource);
    expectedFiles.erase(s.runningSource);
    expectedFiles.erase(s.undoPendingCopy);
    EXPECT_EQ(manifest(), expectedFiles);
}

// A save that fails ends the pass with its error; the repairs saved before
// it stay, and the next pass completes the rest as one uninterrupted pass
// would have.
TEST_F(RecoveryTest, AFailingSaveStopsThePassAndTheNextPassFinishesIt) {
    const Seeded s = seedEveryRow();
    const std::string stopAt = s.partial->sourceURL.path();
    sql("CREATE TRIGGER refuse_save BEFORE UPDATE ON library_items WHEN NEW.id = '" + s.partial->id.text() +
        "' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    try {
        recover();
        ADD_FAILURE() << "the refused save did not end the pass";
    } catch (const support::Error& error) {
        EXPECT_EQ(error.domain(), support::kSQLiteDomain);
    }
    EXPECT_TRUE(coordinator.items().empty());  // nothing published

    const auto rows = repairTable(s);
    for (const auto& row : rows) {
        const LibraryItem& seeded = row.item;
        const Repaired before{seeded.state, seeded.operationID, seeded.reason, seeded.ignoreReason,
                              seeded.automaticFilingSuppressedStamp};
        // Items are repaired in the order of their paths.
        EXPECT_EQ(repaired(seeded.id), seeded.sourceURL.path() < stopAt ? row.expected : before) << row.situation;
    }

    sql("DROP TRIGGER refuse_save");
    recover();
    for (const auto& row : repairTable(s)) EXPECT_EQ(repaired(row.item.id), row.expected) << row.situation;
}

TEST_F(RecoveryTest, OnlyOperationsUnderWayReachTheEngineAndBeforeAnyItemIsRepaired) {
    const Seeded s = seedEveryRow();
    auto rowsOf = [&](const std::vector<const std::optional<LibraryItem>*>& items) {
        std::string ids;
        for (const auto* item : items) ids += (ids.empty() ? "'" : ",'") + (*item)->operationID->text() + "'";
        return sql("SELECT * FROM filing_operations WHERE id IN (" + ids + ") ORDER BY id") +
               sql("SELECT * FROM filing_operation_steps WHERE operation_id IN (" + ids + ") ORDER BY id");
    };
    const std::vector<const std::optional<LibraryItem>*> settled = {&s.failed, &s.blocked, &s.partial, &s.completed,
                                                                    &s.undoneInPlace};
    const std::string settledRows = rowsOf(settled);
    logItemWrites();

    // The engine's reconcile is watched through the recovery's own seam.
    std::vector<UUID> reconciled;
    std::vector<std::size_t> itemWritesAtReconcile;
    auto engineFiler = std::make_shared<engine::DocumentFiler>(
        std::make_shared<document_library::DocumentLibraryFilingJournal>(store()));
    auto recordingReconcile = [&](const UUID& operationID) {
        reconciled.push_back(operationID);
        itemWritesAtReconcile.push_back(writtenItems().size());
        engineFiler->reconcile(operationID);
    };
    InterruptedOperationRecovery(store(), store().journal(), recordingReconcile).run();

    // In the order the operations were created.
    EXPECT_EQ(reconciled, (std::vector<UUID>{*s.running->operationID, *s.runningToBlocked->operationID,
                                             *s.pending->operationID, *s.undoPending->operationID}));
    EXPECT_EQ(itemWritesAtReconcile, std::vector<std::size_t>(4, 0));
    EXPECT_EQ(repaired(s.running->id).state, LibraryItemState::completed);
    // Rows of settled operations, their updated_at included, as they were.
    EXPECT_EQ(rowsOf(settled), settledRows);

    // A second run finds nothing to do: no file and no row changes.
    const auto files = manifest();
    auto everyRow = [&] {
        return sql("SELECT id, state, payload FROM library_items ORDER BY id") +
               sql("SELECT * FROM filing_operations ORDER BY id") +
               sql("SELECT * FROM filing_operation_steps ORDER BY id") +
               sql("SELECT * FROM rename_journal_entries ORDER BY id");
    };
    const std::string rows = everyRow();
    reconciled.clear();
    InterruptedOperationRecovery(store(), store().journal(), recordingReconcile).run();
    EXPECT_TRUE(reconciled.empty());
    EXPECT_EQ(manifest(), files);
    EXPECT_EQ(everyRow(), rows);
}

// One unreadable file must not fail every reload: its item waits with its
// operation and the pass goes on to the item after it; once the file reads
// again, the repair completes.
class UnreadableUndoneFileTest : public RecoveryTest {
protected:
    // makeUnreadable returns the capture to run with; makeReadable undoes it.
    using MakeUnreadable = std::function<InboxCoordinator::FingerprintCapture(const std::string&)>;
    void check(const MakeUnreadable& makeUnreadable, const std::function<void(const std::string&)>& makeReadable) {
        const std::string unreadable = writeDocument("a-unreadable.pdf");
        const auto undoneOp = file(unreadable, {archive("a-unreadable.pdf")});
        ASSERT_EQ(filer().undo(undoneOp.operationID).state, engine::FilingOperationState::undone);
        const LibraryItem undoneItem = saveItem(unreadable, undoneOp.operationID);
        const LibraryItem nextItem = saveItem(writeDocument("b-after.pdf"), UUID::random());

        const auto capture = makeUnreadable(unreadable);
        EXPECT_NO_THROW(recover(capture));
        EXPECT_EQ(repaired(undoneItem.id),
                  (Repaired{LibraryItemState::waiting, undoneOp.operationID,
                            filingStateSentence(FilingOperationState::undone), std::nullopt, std::nullopt}));
        EXPECT_EQ(repaired(nextItem.id),
                  (Repaired{LibraryItemState::review, std::nullopt, kInterrupted, std::nullopt, std::nullopt}));
        // The reload went on to publish.
        ASSERT_TRUE(published(undoneItem.id));
        EXPECT_EQ(published(undoneItem.id)->state, LibraryItemState::waiting);
        EXPECT_EQ(published(nextItem.id)->state, LibraryItemState::review);

        makeReadable(unreadable);
        recover();
        const std::string stamp = InboxInventory::current(FileURL::fromPath(unreadable)).stamp;
        EXPECT_EQ(repaired(undoneItem.id),
                  (Repaired{LibraryItemState::review, std::nullopt, kUndoneReview, std::nullopt, stamp}));
    }
};

TEST_F(UnreadableUndoneFileTest, AFileWithoutReadPermissionAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
    check(
        [](const std::string& path) {
            ::chmod(path.c_str(), 0);
            return InboxCoordinator::FingerprintCapture();
        },
        [](const std::string& path) { ::chmod(path.c_str(), 0644); });
}

TEST_F(UnreadableUndoneFileTest, AReadErrorOfTheCapture) {
    auto failing = std::make_shared<bool>(true);
    check(
        [failing](const std::string& unreadable) -> InboxCoordinator::FingerprintCapture {
            return [failing, unreadable](const FileURL& url) {
                if (*failing && url.path() == unreadable) throw support::cocoaReadError(EIO);
                return RenameFingerprint::capture(url);
            };
        },
        [failing](const std::string&) { *failing = false; });
}

// A crash between the engine's end and the outcome's save leaves the
// intent's reason on a completed item, a journal write that failed the
// sentence of a running or stopped filing that the reconcile completed:
// those say where the document was filed; every other reason stays.
TEST_F(RecoveryTest, ACompletedItemLosesAnUnfinishedFilingsReasonAndKeepsEveryOther) {
    using engine::FilingOperationState;
    struct Case {
        std::string reason;
        std::optional<std::string> expected;  // none: the filed reason
        bool automatic = false;               // the intent recorded an automatic filing
    };
    const std::vector<Case> cases = {
        {kIntent, std::nullopt},
        {kIntent, std::nullopt, true},
        {filingStateSentence(FilingOperationState::running), std::nullopt},
        {filingStateSentence(FilingOperationState::partial), std::nullopt},
        {filingStateSentence(FilingOperationState::failed), std::nullopt},
        {filingStateSentence(FilingOperationState::undoPending), std::nullopt},
        {filingStateSentence(FilingOperationState::completed), filingStateSentence(FilingOperationState::completed)},
        {"Abgelegt: " + archive("x.pdf"), "Abgelegt: " + archive("x.pdf")},
        {"Automatisch abgelegt: " + archive("x.pdf"), "Automatisch abgelegt: " + archive("x.pdf")},
        {kIntent + " \u00B7 Profil", kIntent + " \u00B7 Profil"},
        {kIntent + ".", kIntent + "."},
        {"ablage wird ausgef\u00FChrt", "ablage wird ausgef\u00FChrt"},
        {"", ""},
    };
    std::vector<std::pair<UUID, std::string>> items;
    int index = 0;
    for (const auto& c : cases) {
        const std::string source = writeDocument("d2-" + std::to_string(index) + ".pdf");
        const std::string target = archive("d2-" + std::to_string(index++) + ".pdf");
        const auto result = file(source, {target});
        ASSERT_EQ(result.state, engine::FilingOperationState::completed);
        LibraryItem item = saveItem(source, result.operationID, c.reason);
        if (c.automatic) {
            item.filingProposal = document_library::LibraryFilingProposal(
                {FileURL::fromPath(library.folder / "Archiv", true)}, false, false, std::nullopt, std::nullopt,
                std::nullopt, true);
            store().saveItem(item);
        }
        items.emplace_back(item.id, c.expected.value_or((c.automatic ? "Automatisch abgelegt: " : "Abgelegt: ") + target));
    }
    recover();
    for (const auto& [id, expected] : items) {
        EXPECT_EQ(repaired(id).reason, expected);
        EXPECT_EQ(repaired(id).state, LibraryItemState::completed);
    }
}

// A filing into two folders whose every step the journal holds as
// completed, but which it holds as stopped (a write that reported an error
// had landed): the reload completes it, unless a filed copy no longer
// proves to be the one filed.
TEST_F(RecoveryTest, AStoppedFilingWhoseStepsAreAllCompletedIsCompletedUnlessACopyChanged) {
    for (const char* stopped : {"partial", "failed"})
        for (const bool copyChanged : {false, true}) {
            SCOPED_TRACE(std::string(stopped) + (copyChanged ? ", a copy changed" : ""));
            const std::string name = std::string("e-") + stopped + (copyChanged ? "-changed" : "") + ".pdf";
            const std::string source = writeDocument(name);
            const std::string second = library.folder / ("Zweit/" + name);
            const auto result = file(source, {archive(name), second});
            ASSERT_EQ(result.state, engine::FilingOperationState::completed);
            const std::string id = result.operationID.text();
            sql("UPDATE filing_operations SET state = '" + std::string(stopped) +
                "', payload = json_set(CAST(payload AS TEXT), '$.state', '" + stopped + "') WHERE id = '" + id + "'");
            const LibraryItem item = saveItem(source, result.operationID,
                                              filingStateSentence(engine::FilingOperationState::partial));
            if (copyChanged) support::testing::writeFile(second, "%PDF-1.4 bearbeitet");

            recover();
            EXPECT_EQ(sql("SELECT state FROM filing_operations WHERE id = '" + id + "'"),
                      copyChanged ? "blocked\n" : "completed\n");
            EXPECT_EQ(repaired(item.id).state, copyChanged ? LibraryItemState::waiting : LibraryItemState::completed);
        }
}

}  // namespace
}  // namespace vaderuzuze
