/*
 * Tests how the PDFs found when observation of an inbox begins are recorded as waiting items, and
 * when the folder itself is stamped as done. Each test puts files into one stored inbox, takes an
 * inventory and passes it to record(), which runs the baseline and counts the writes it reports.
 * The assertions then read items and folder stamp back from the store. A fixed clock reading makes
 * whole items comparable, and a shared token lets a test stop the baseline between two writes.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "library_fixture.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/sha256.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::FilingOperation;
using document_library::FilingOperationState;
using document_library::FilingOperationStep;
using document_library::FilingStepKind;
using document_library::FilingStepState;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using file_renaming::RenameFingerprint;
using file_renaming::RenameJournalEntry;
using file_renaming::RenameJournalState;
using support::FileURL;
using support::UUID;
using support::testing::writeFile;
namespace fs = std::filesystem;

const char* const kBaselineReason = "Vor Beginn der Beobachtung vorhanden";

class InboxBaselineTest : public ::testing::Test {
protected:
    // The path is declared before the root, so makeRoot can already use it. The root is saved
    // because baselineCompletedAt() looks for it in the store.
    InboxBaselineTest()
        : inbox(library.folder / "Eingang"), root(testing::makeRoot(inbox, LibraryRootRole::inbox)) {
        fs::create_directories(inbox);
        library.store->saveRoot(root);
    }

    // The name is appended to the contents, so files with different names differ in their bytes
    // and hashes. A name may contain a subfolder, which is created as needed.
    std::string add(const std::string& name, const std::string& contents = "%PDF-1.4 ") {
        const std::string path = inbox + "/" + name;
        fs::create_directories(fs::path(path).parent_path());
        writeFile(path, contents + name);
        return path;
    }

    InboxInventoryResult scan() { return InboxInventory::scan(FileURL::fromPath(inbox, true), {}); }

    // Runs the baseline and counts the item writes it reports.
    int record(const InboxInventoryResult& inventory, const std::function<void()>& alsoAfterWrite = {}) {
        // The callback runs once for each write the baseline reports. If the baseline throws, this
        // count is lost with the call, so a test that expects a throw must count for itself.
        int writes = 0;
        InboxCoordinator::recordInboxBaseline(root, inventory, now, *library.store, token, [&] {
            ++writes;
            if (alsoAfterWrite) alsoAfterWrite();
        });
        return writes;
    }

    // The key is the bare file name without its subfolder. Two files of the same name would
    // collapse into one entry, so tests use distinct names.
    std::map<std::string, LibraryItem> itemsByName() {
        std::map<std::string, LibraryItem> items;
        for (auto& item : library.store->items()) items.emplace(item.sourceURL.lastPathComponent(), item);
        return items;
    }

    // Reads the stored root, not the fixture's copy. An empty result means that the folder has no
    // stamp or is not stored.
    std::optional<support::Date> baselineCompletedAt() {
        for (const auto& stored : library.store->roots())
            if (stored.id == root.id) return stored.baselineCompletedAt;
        return std::nullopt;
    }

    testing::TemporaryLibrary library;
    std::string inbox;
    LibraryRoot root;
    // Active from the start, and shared by all record() calls of a test.
    InboxBaselineToken token;
    const support::Date now{760'000'000};
};

TEST_F(InboxBaselineTest, TheFilesOfACompleteFirstInventoryBecomeWaitingItemsAndTheFolderIsStamped) {
    add("a.pdf");
    add("b.PDF");
    add("Unterordner/c.pdf");
    const InboxInventoryResult inventory = scan();
    ASSERT_EQ(inventory.files.size(), 3u);

    EXPECT_EQ(record(inventory), 3);

    const auto items = itemsByName();
    ASSERT_EQ(items.size(), 3u);
    for (const ObservedPDF& file : inventory.files) {
        SCOPED_TRACE(file.url.path());
        const LibraryItem& item = items.at(file.url.lastPathComponent());
        // The ID is random and therefore taken from the stored item; all else is predicted. There
        // is no fingerprint, the suggested name is the file's present name, and the mark for files
        // present at the start is set.
        const LibraryItem expected(item.id, root.id, file.url, file.stamp, std::nullopt,
                                   file.url.lastPathComponent(), std::nullopt, kBaselineReason,
                                   LibraryItemState::waiting, std::nullopt, std::nullopt, std::nullopt,
                                   std::nullopt, now, true, std::nullopt);
        EXPECT_EQ(item.toJson(), expected.toJson());
    }
    EXPECT_EQ(baselineCompletedAt(), now);
}

TEST_F(InboxBaselineTest, AnIncompleteInventoryLeavesTheBaselineOpenAndTheNextRunRecordsOnlyNewFiles) {
    add("a.pdf");
    add("b.pdf");
    InboxInventoryResult partial = scan();
    // Lowering only the flag leaves both files in the list, so the test shows the effect of the
    // flag alone: two items are written, but the folder gets no stamp.
    partial.complete = false;
    EXPECT_EQ(record(partial), 2);
    EXPECT_FALSE(baselineCompletedAt().has_value());
    const auto first = itemsByName();

    add("c.pdf");
    // The folder now holds three files, and two already have marked items, so one write remains.
    // This complete inventory also closes the baseline.
    EXPECT_EQ(record(scan()), 1);
    const auto second = itemsByName();
    ASSERT_EQ(second.size(), 3u);
    // Equal JSON includes the ID, so the second run neither replaced nor rewrote the item.
    EXPECT_EQ(second.at("a.pdf").toJson(), first.at("a.pdf").toJson());
    EXPECT_EQ(second.at("c.pdf").reason, kBaselineReason);
    EXPECT_EQ(baselineCompletedAt(), now);
}

TEST_F(InboxBaselineTest, OwnFilingOutputsAndUnchangedRenameResultsAreNoOldDocuments) {
    // A copy the program filed into the folder, as its completed step recorded it.
    const std::string filed = add("2024-03-05 - GitHub.pdf");
    const UUID operation = UUID::random();
    const FileURL source = FileURL::fromPath(library.folder / "Quelle.pdf");
    // The source file does not exist on disk; the operation just needs a path and some hash for
    // it.
    library.store->saveFilingOperation(FilingOperation(operation, "document-filing",
                                                       FilingOperationState::completed, source,
                                                       support::sha256Hex("Quelle"), true, 1, now, now,
                                                       std::nullopt));
    // The step carries the real path, content hash and file identity of the copy, so the record
    // fits the file in the folder and no item is made for it.
    library.store->saveFilingStep(FilingOperationStep(
        UUID::random(), operation, 0, FilingStepKind::copy, source, FileURL::fromPath(filed),
        support::sha256Hex(support::testing::readFile(filed)), FilingStepState::completed, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
        support::fileIdentityText(*support::lstatPath(filed)), std::nullopt, now, now));

    const auto renamed = [&](const std::string& path, const RenameFingerprint& fingerprint) {
        library.store->journal().append(RenameJournalEntry{UUID::random(), FileURL::fromPath(inbox + "/alt.pdf"),
                                                           FileURL::fromPath(path), fingerprint,
                                                           RenameJournalState::completed, now, UUID::random()});
    };
    const std::string unchanged = add("umbenannt.pdf");
    // The fingerprint is captured from the file as it stands, so the journal entry still matches
    // when the baseline runs.
    renamed(unchanged, RenameFingerprint::capture(FileURL::fromPath(unchanged)));
    // Changed after its rename.
    const std::string edited = add("bearbeitet.pdf");
    // The capture has to come before the overwrite on the next line; taken afterwards it would
    // match, and the file would be skipped.
    renamed(edited, RenameFingerprint::capture(FileURL::fromPath(edited)));
    writeFile(edited, "%PDF-1.4 nachher bearbeitet");
    // Renamed twice: only the last rename to the path speaks for the file.
    const std::string twice = add("zweimal.pdf");
    renamed(twice, RenameFingerprint::capture(FileURL::fromPath(twice)));
    // The earlier entry matches the file and this later one does not. A search that accepted any
    // matching entry would wrongly skip the file.
    renamed(twice, RenameFingerprint{1, support::sha256Hex("anders"), "1:2"});
    // A pending rename proves nothing.
    const std::string pending = add("offen.pdf");
    // The fingerprint matches here too, so the pending state alone keeps the entry from counting.
    library.store->journal().append(RenameJournalEntry{UUID::random(), FileURL::fromPath(inbox + "/x.pdf"),
                                                       FileURL::fromPath(pending),
                                                       RenameFingerprint::capture(FileURL::fromPath(pending)),
                                                       RenameJournalState::pending, now, UUID::random()});

    // Five files lie in the folder. The filed copy and the unchanged rename are left out, which
    // leaves three.
    EXPECT_EQ(record(scan()), 3);
    const auto items = itemsByName();
    EXPECT_EQ(items.size(), 3u);
    EXPECT_EQ(items.count("bearbeitet.pdf"), 1u);
    EXPECT_EQ(items.count("zweimal.pdf"), 1u);
    EXPECT_EQ(items.count("offen.pdf"), 1u);
}

TEST_F(InboxBaselineTest, KnownFilesOnlyGainTheMarkAndAnItemThatCarriesOneIsLeftAlone) {
    // Returns the item as the store gives it back, so later comparisons set one stored form
    // against another. The mark has three values: none yet, new since the start, or present at the
    // start.
    const auto storeItem = [&](const std::string& name, std::optional<bool> mark) {
        const std::string path = add(name);
        LibraryItem item(UUID::random(), root.id, FileURL::fromPath(path),
                         InboxInventory::current(FileURL::fromPath(path)).stamp,
                         RenameFingerprint::capture(FileURL::fromPath(path)), "2024-01-02 - Hetzner.pdf",
                         std::nullopt, "Von Hand importiert", LibraryItemState::review, std::nullopt,
                         std::nullopt, std::nullopt, std::nullopt, support::Date{1000}, mark);
        library.store->saveItem(item);
        return itemsByName().at(name);
    };
    const LibraryItem imported = storeItem("importiert.pdf", std::nullopt);
    const LibraryItem markedNew = storeItem("neu.pdf", false);
    const LibraryItem markedOld = storeItem("vorher.pdf", true);

    // Only the item without a mark is written; false counts as a mark just as true does.
    EXPECT_EQ(record(scan()), 1);
    const auto items = itemsByName();
    // State, reason, fingerprint and date of the import must stay, so the expected item differs in
    // the mark alone.
    LibraryItem expected = imported;
    expected.presentAtObservationStart = true;
    EXPECT_EQ(items.at("importiert.pdf").toJson(), expected.toJson());
    EXPECT_EQ(items.at("neu.pdf").toJson(), markedNew.toJson());
    EXPECT_EQ(items.at("vorher.pdf").toJson(), markedOld.toJson());
}

TEST_F(InboxBaselineTest, AClearedTokenStopsTheBaselineBeforeItsNextWrite) {
    add("a.pdf");
    add("b.pdf");
    add("c.pdf");

    // Cleared before the start: nothing at all is written.
    InboxBaselineToken cleared;
    cleared.active = false;
    EXPECT_THROW(InboxCoordinator::recordInboxBaseline(root, scan(), now, *library.store, cleared),
                 support::CancellationError);
    EXPECT_TRUE(library.store->items().empty());

    // Cleared after the first write, under the lock, as a pause does: the
    // first item stays and nothing follows, not even the folder's stamp.
    int writes = 0;
    // The callback takes the token's lock itself. A std::mutex cannot be locked twice by one
    // thread, so the baseline has to release it before reporting a write.
    EXPECT_THROW(record(scan(), [&] {
                     if (++writes != 1) return;
                     std::lock_guard<std::mutex> held(token.lock);
                     token.active = false;
                 }),
                 support::CancellationError);
    // This is the test's own counter; the one inside record() went with the exception.
    EXPECT_EQ(writes, 1);
    const auto items = itemsByName();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items.begin()->first, "a.pdf");
    EXPECT_FALSE(baselineCompletedAt().has_value());
}

}  // namespace
}  // namespace vaderuzuze
