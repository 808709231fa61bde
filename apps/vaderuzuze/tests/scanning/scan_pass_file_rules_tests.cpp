// The per-file rules on real files and real stored records: what a pass
// passes over, what it keeps in step, what it records without reading and
// what comes back into the inbox.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/filing_operation.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "scan_pass_fixture.hpp"
#include "support/error.hpp"
#include "support/file_identity.hpp"
#include "support/sha256.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using namespace testing;
using document_library::FilingOperation;
using document_library::FilingOperationState;
using document_library::FilingOperationStep;
using document_library::FilingStepKind;
using document_library::FilingStepState;
using document_library::LibraryIgnoreReason;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;

// Serves both as input and as expectation: one test stores it to stand for an old inventory
// record, another expects a pass to write exactly this text.
const std::string kArchiveInventoryReason = "Archivbestand \u00B7 keine automatische Pr\u00FCfung";

// Plants records directly in the store and the rename journal, bypassing the coordinator, so that
// a pass meets them as already there. Each helper describes the file as it is on disk at the
// moment of the call. Whether a record still matches its file therefore depends on whether a test
// changes the file before or after calling the helper.
class ScanFileRulesTest : public ScanPassTest {
protected:
    ScanFileRulesTest() {
        // Counts reads rather than results: an item can look right although its file was
        // needlessly read again, and only this counter shows that.
        coordinator.setScanStepHook([this](InboxCoordinator::ScanStep step) {
            if (step == InboxCoordinator::ScanStep::intakeRead) ++intakes;
        });
    }

    // Asks the inventory itself for the stamp, so a stored record counts as up to date until the
    // file changes. A new modification time alone is enough to change it, as the beruehrt.pdf row
    // shows.
    std::string stampOf(const std::string& relative) const {
        return InboxInventory::current(url(relative)).stamp;
    }

    // An item as an earlier pass or the user left it, for the file as it is.
    LibraryItem storeItem(const std::string& relative, const LibraryRoot& root, LibraryItemState state,
                          const std::string& reason, bool withFingerprint = true,
                          std::optional<LibraryIgnoreReason> ignoreReason = std::nullopt,
                          std::optional<UUID> operation = std::nullopt) {
        // Stamp and fingerprint are taken now; a later append() leaves the record describing the
        // older content. The proposed name "gespeichert.pdf" differs from kInvoiceName, so a test
        // can tell a kept record from a freshly read one.
        LibraryItem item(UUID::random(), root.id, url(relative), stampOf(relative),
                         withFingerprint ? std::optional(RenameFingerprint::capture(url(relative)))
                                         : std::nullopt,
                         "gespeichert.pdf", std::nullopt, reason, state, operation, ignoreReason);
        library.store->saveItem(item);
        return item;
    }

    // A completed filing step that published the file as it is now.
    void recordPublishedOutput(const std::string& relative) {
        // The step saved below points to its operation through this identifier. Digest and file
        // identity both come from the file as it lies there, so the file must exist before the
        // call, and replacing its content later makes the record stop matching.
        const UUID operation = UUID::random();
        const std::string digest = support::sha256Hex(support::testing::readFile(path(relative)));
        library.store->saveFilingOperation(FilingOperation(
            operation, "document-filing", FilingOperationState::completed, url("Quelle/a.pdf"), digest, true, 1,
            T, T, std::nullopt));
        library.store->saveFilingStep(FilingOperationStep(
            UUID::random(), operation, 0, FilingStepKind::copy, url("Quelle/a.pdf"), url(relative), digest,
            FilingStepState::completed, digest, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
            std::nullopt, std::nullopt, std::nullopt,
            support::fileIdentityText(*support::lstatPath(path(relative))), std::nullopt, T, T));
    }

    // The journal entry claims a rename from alter-name.pdf, a file that is not created here. Its
    // fingerprint is that of the file under the new name, so the entry covers the file only while
    // its content stays the same.
    void recordCompletedRename(const std::string& relative) {
        auto& journal = library.store->journal();
        const file_renaming::RenameJournalEntry entry{
            UUID::random(),   url("Eingang/alter-name.pdf"),
            url(relative),    RenameFingerprint::capture(url(relative)),
            file_renaming::RenameJournalState::completed, T, UUID::random()};
        journal.withExclusiveAccess([&] { journal.append(entry); });
    }

    // The temporary stream is closed at the end of its statement, before the modification time is
    // set; closing it later would write the bytes then and overwrite that time. The new time,
    // T-30, also differs from the T-60 the files here are written with, so size and time both
    // change.
    void append(const std::string& relative, const std::string& bytes) {
        std::ofstream(path(relative), std::ios::app) << bytes;
        setModificationTime(path(relative), T.addingSeconds(-30));
    }

    // Atomic, so that a hook call from a worker thread cannot race with the test reading the
    // count.
    std::atomic<int> intakes{0};
};

// All rows share one folder and the same two passes, so each rule is also shown to hold beside the
// others. Every row prepares its file before the first pass and is checked after the second.
TEST_F(ScanFileRulesTest, EachRuleOfAnInboxFolderOnRealFilesAndRecords) {
    const LibraryRoot inbox = addFolder("Eingang");
    const LibraryRoot elsewhere = addFolder("Anderswo");
    // Taken while both folders are still empty. Otherwise the files below would meet a folder's
    // very first pass instead of the rules for a folder already known.
    pass(-100);  // empty baselines

    struct Row {
        std::string file;
        std::function<void(const std::string&)> arrange;
        std::function<void(const std::string&, const std::optional<LibraryItem>&)> expect;
    };
    // The arrange functions put the stored records here and the expect functions compare against
    // them. Both capture by reference, so these variables have to be declared before the table.
    std::optional<LibraryItem> ignored, moved, underWay, inventory, removed, touched, changed;
    const std::vector<Row> rows = {
        {"ablage.pdf", [&](const std::string& f) { recordPublishedOutput(f); },
         [](const std::string&, const std::optional<LibraryItem>& item) { EXPECT_FALSE(item); }},
        {"umbenannt.pdf", [&](const std::string& f) { recordCompletedRename(f); },
         [](const std::string&, const std::optional<LibraryItem>& item) { EXPECT_FALSE(item); }},
        {"ignoriert.pdf",
         [&](const std::string& f) {
             // Like the entfernt.pdf row, this one has the state ignored and no ignore reason.
             // Only the reason text differs, and with this text the file has to stay hidden.
             ignored = storeItem(f, inbox, LibraryItemState::ignored, "Vom Benutzer ausgeblendet", false);
         },
         [&](const std::string&, const std::optional<LibraryItem>& item) {
             EXPECT_EQ(item->state, LibraryItemState::ignored);
             EXPECT_EQ(item->reason, ignored->reason);
         }},
        {"verschoben.pdf",
         [&](const std::string& f) { moved = storeItem(f, elsewhere, LibraryItemState::ready, "Geprüft"); },
         [&](const std::string&, const std::optional<LibraryItem>& item) {
             // The record was stored under the other folder's identifier although the file lies in
             // the inbox. Stamp and fingerprint still match, so only the folder is corrected and
             // the earlier result is kept without another read.
             EXPECT_EQ(item->rootID, inbox.id);
             EXPECT_EQ(item->state, LibraryItemState::ready);
             EXPECT_EQ(item->reason, "Geprüft");
         }},
        {"in-ablage.pdf",
         [&](const std::string& f) {
             // The order matters: the record is stored first and the file changed afterwards, so
             // stamp and fingerprint are both out of date. The item is ready and carries an
             // operation identifier, and the passes must leave it alone. The geaendert.pdf row
             // also has an operation, but is completed and does get read again.
             underWay = storeItem(f, inbox, LibraryItemState::ready, "Ablage läuft", true, std::nullopt,
                                  UUID::random());
             append(f, "\n% geändert");
         },
         [&](const std::string&, const std::optional<LibraryItem>& item) {
             EXPECT_EQ(item->stamp, underWay->stamp);
             EXPECT_EQ(item->reason, underWay->reason);
             EXPECT_EQ(item->fingerprint, underWay->fingerprint);
         }},
        {"archivbestand.pdf",
         [&](const std::string& f) {
             inventory = storeItem(f, inbox, LibraryItemState::ignored, kArchiveInventoryReason, false,
                                   LibraryIgnoreReason::archiveInventory);
         },
         [&](const std::string&, const std::optional<LibraryItem>& item) {
             // The identifier survives, while the name now comes from the invoice instead of the
             // stored "gespeichert.pdf", which proves that the file was really read.
             EXPECT_EQ(item->id, inventory->id);
             EXPECT_EQ(item->state, LibraryItemState::ready);
             EXPECT_EQ(item->proposedName, kInvoiceName);
         }},
        {"entfernt.pdf",
         // Stored before ignore reasons were kept: the reason text tells.
         [&](const std::string& f) {
             removed = storeItem(f, inbox, LibraryItemState::ignored,
                                 "Beobachtung entfernt \u00B7 Datei unver\u00E4ndert", false);
         },
         [&](const std::string&, const std::optional<LibraryItem>& item) {
             EXPECT_EQ(item->id, removed->id);
             EXPECT_EQ(item->state, LibraryItemState::ready);
         }},
        {"beruehrt.pdf",
         [&](const std::string& f) {
             touched = storeItem(f, inbox, LibraryItemState::ready, "Geprüft");
             // Only the time moves, from T-60 to T-20; the bytes stay the same. The stored
             // fingerprint still fits, so the item takes the new stamp and keeps its result
             // without a read.
             setModificationTime(path(f), T.addingSeconds(-20));
         },
         [&](const std::string& f, const std::optional<LibraryItem>& item) {
             EXPECT_EQ(item->stamp, stampOf(f));
             EXPECT_NE(item->stamp, touched->stamp);
             EXPECT_EQ(item->reason, "Geprüft");
         }},
        {"geaendert.pdf",
         [&](const std::string& f) {
             changed = storeItem(f, inbox, LibraryItemState::completed, "Abgelegt", true, std::nullopt,
                                 UUID::random());
             append(f, "\n% neue Fassung");
         },
         [&](const std::string& f, const std::optional<LibraryItem>& item) {
             EXPECT_EQ(item->id, changed->id);
             EXPECT_EQ(item->state, LibraryItemState::ready);
             // The expected digest is computed from the file after the passes, so it includes the
             // appended line and cannot match the fingerprint stored before it.
             EXPECT_EQ(item->fingerprint->digest, support::testing::sha256sumOf(path(f)));
             // A fresh item: only the identifier carries over.
             EXPECT_FALSE(item->operationID);
             EXPECT_EQ(item->reason, kInvoiceReason);
         }},
    };
    for (const auto& row : rows) {
        // The file name goes into the invoice so that the rows differ in content and a digest
        // recorded for one file does not fit another.
        writePDF("Eingang/" + row.file, -60, invoicePDF(row.file));
        row.arrange("Eingang/" + row.file);
    }

    // It takes two passes to read a file: the first records it as waiting, the second, 2.1 seconds
    // later, reads it if it has not changed in between.
    pass(0);
    pass(2.1);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file);
        row.expect("Eingang/" + row.file, storedItem("Eingang/" + row.file));
    }
    // Read: the two that came back and the changed one.
    EXPECT_EQ(intakes.load(), 3);

    // Once replaced or edited, the program's own outputs are files like any.
    support::testing::writeFile(path("Eingang/ablage.pdf"), invoicePDF("ersetzt"));
    append("Eingang/umbenannt.pdf", "\n% bearbeitet");
    // A single pass, so both files get no further than the waiting item. That item is proof enough
    // that the old filing step and rename no longer cover them.
    pass(10);
    EXPECT_EQ(requireItem("Eingang/ablage.pdf").reason, kWaitingReason);
    EXPECT_EQ(requireItem("Eingang/umbenannt.pdf").reason, kWaitingReason);
}

TEST_F(ScanFileRulesTest, AnUnreadableFileIsNotReadAgainUntilItChanges) {
    addFolder("Eingang");
    pass(-100);
    writePDF("Eingang/kaputt.pdf", -60, "%PDF-1.4\nkein PDF");
    pass(0);
    pass(2.1);
    // The state is the same as for a file not yet read; only the reason text tells that a read was
    // tried and failed.
    const LibraryItem unread = requireItem("Eingang/kaputt.pdf");
    EXPECT_EQ(unread.state, LibraryItemState::waiting);
    EXPECT_EQ(unread.reason,
              "Nicht gelesen: " + support::cocoaError(support::CocoaCode::fileReadCorruptFile).description());
    EXPECT_FALSE(unread.fingerprint);
    EXPECT_EQ(unread.proposedName, "kaputt.pdf");
    // Its waiting item does not ask for another pass.
    EXPECT_FALSE(coordinator.lastPassLeftovers().any());
    EXPECT_EQ(intakes.load(), 1);

    // The stamp is unchanged since the failed read, so this pass must not try again and the count
    // stays at 1.
    pass(10);
    EXPECT_EQ(intakes.load(), 1);

    // The bytes stay broken and only the time moves, yet that is enough for a new attempt. With no
    // fingerprint stored, nothing can show that the content is the same, unlike in the
    // beruehrt.pdf row.
    setModificationTime(path("Eingang/kaputt.pdf"), T.addingSeconds(-50));
    pass(20);
    EXPECT_EQ(requireItem("Eingang/kaputt.pdf").reason, kWaitingReason);
    EXPECT_EQ(requireItem("Eingang/kaputt.pdf").id, unread.id);
}

// A huge file named .pdf (sparse here: 64 GiB that take no disk) is never
// hashed, neither as a new file nor where a read item or a completed rename
// knew a small file: each would hold up the inbox for minutes. The invoices
// beside them are taken in by the same passes.
TEST_F(ScanFileRulesTest, AHugeFileIsNeitherHashedNorReadAndHoldsUpNothing) {
    // The shift is done in the wide type because 64 << 30 does not fit a 32-bit int. The result is
    // 32 times the 2 GiB limit quoted in the reason below.
    constexpr std::uintmax_t kHuge = std::uintmax_t{64} << 30;
    const LibraryRoot inbox = addFolder("Eingang");
    pass(-100);
    writePDF("Eingang/a.pdf", -60, invoicePDF("a"));
    writePDF("Eingang/b.pdf", -60, invoicePDF("b"));
    writePDF("Eingang/ersetzt.pdf", -60, invoicePDF("ersetzt"));
    writePDF("Eingang/umbenannt.pdf", -60, invoicePDF("umbenannt"));
    // This record and the rename entry below must be made while the files are still small. Their
    // fingerprints then describe content that the resize replaces, which is what could tempt a
    // pass into hashing the huge file to compare.
    storeItem("Eingang/ersetzt.pdf", inbox, LibraryItemState::ready, "Gepr\u00FCft");
    recordCompletedRename("Eingang/umbenannt.pdf");
    // resize_file needs an existing file, so the new one starts out empty.
    support::testing::writeFile(path("Eingang/riesig.pdf"), "");
    for (const char* name : {"Eingang/riesig.pdf", "Eingang/ersetzt.pdf", "Eingang/umbenannt.pdf"}) {
        std::filesystem::resize_file(path(name), kHuge);
        setModificationTime(path(name), T.addingSeconds(-60));
    }

    // Measures real time, whereas the numbers given to pass() are only offsets from T.
    const auto started = std::chrono::steady_clock::now();
    pass(0);
    pass(2.1);
    // Hashing one of them alone takes far longer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    EXPECT_EQ(requireItem("Eingang/a.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(requireItem("Eingang/b.pdf").state, LibraryItemState::ready);
    for (const char* name : {"Eingang/riesig.pdf", "Eingang/ersetzt.pdf", "Eingang/umbenannt.pdf"}) {
        SCOPED_TRACE(name);
        const LibraryItem item = requireItem(name);
        EXPECT_EQ(item.state, LibraryItemState::waiting);
        EXPECT_EQ(item.reason,
                  "Nicht gelesen: Datei zu gro\u00DF: 64,0 GiB (gelesen werden Dateien bis 2,0 GiB)");
        // For ersetzt.pdf this means the fingerprint stored above is gone: it described the small
        // file and must not stay attached to the huge one.
        EXPECT_FALSE(item.fingerprint);
    }
    EXPECT_FALSE(coordinator.lastPassLeftovers().any());
}

// An archive folder without plausibility check is inventory only: every
// file becomes an ignored archive-inventory item under its old identifier,
// none is read, none asks for a follow-up.
TEST_F(ScanFileRulesTest, AnArchiveFolderWithoutPlausibilityCheckOnlyRecordsInventory) {
    // The plausibility check is not switched on here. With archivePlausibilityEnabled set, files
    // in an archive folder are read and become ready like those of an inbox.
    const LibraryRoot archive = addFolder("Archiv", LibraryRootRole::archive);
    writePDF("Archiv/neu.pdf", 0);
    writePDF("Archiv/bereit.pdf", -60, invoicePDF("bereit"));
    writePDF("Archiv/ausgeblendet.pdf", -60, invoicePDF("ausgeblendet"));
    writePDF("Archiv/bestand.pdf", -60, invoicePDF("bestand"));
    // Had been read and was ready. The inventory takes back both the state and the fingerprint and
    // keeps only the identifier.
    const LibraryItem ready = storeItem("Archiv/bereit.pdf", archive, LibraryItemState::ready, "Geprüft");
    storeItem("Archiv/ausgeblendet.pdf", archive, LibraryItemState::ignored, "Nicht meins", false,
              LibraryIgnoreReason::user);
    // The reason "alt" differs from the text a pass would write, so an unnecessary rewrite of this
    // record would show at the end of the test.
    const LibraryItem recorded = storeItem("Archiv/bestand.pdf", archive, LibraryItemState::ignored, "alt",
                                           false, LibraryIgnoreReason::archiveInventory);

    pass(0);
    pass(2.1);
    // The note counts the files found, so the one hidden by the user is included.
    EXPECT_EQ(note(archive), "4 PDFs");
    EXPECT_EQ(intakes.load(), 0);
    EXPECT_FALSE(coordinator.lastPassLeftovers().any());
    for (const char* file : {"Archiv/neu.pdf", "Archiv/bereit.pdf"}) {
        SCOPED_TRACE(file);
        const LibraryItem item = requireItem(file);
        EXPECT_EQ(item.state, LibraryItemState::ignored);
        EXPECT_EQ(item.ignoreReason, LibraryIgnoreReason::archiveInventory);
        EXPECT_EQ(item.reason, kArchiveInventoryReason);
        EXPECT_FALSE(item.fingerprint);
        EXPECT_EQ(item.rootID, archive.id);
    }
    EXPECT_EQ(requireItem("Archiv/bereit.pdf").id, ready.id);
    EXPECT_EQ(requireItem("Archiv/ausgeblendet.pdf").reason, "Nicht meins");
    // Already recorded with this stamp: left as it is.
    EXPECT_EQ(requireItem("Archiv/bestand.pdf").reason, recorded.reason);
}

TEST_F(ScanFileRulesTest, AWatchedFolderInsideAnotherIsLeftOutOfTheOuterInventory) {
    // The archive folder holds the inbox folder; the inbox's own scan comes
    // first and the archive's inventory leaves the nested folder out.
    const LibraryRoot archive = addFolder("Belege", LibraryRootRole::archive);
    const LibraryRoot inbox = addFolder("Belege/Eingang");
    writePDF("Belege/Eingang/a.pdf", -60);
    writePDF("Belege/b.pdf", -60, invoicePDF("b"));
    pass(0);
    EXPECT_EQ(note(inbox), "1 PDFs");
    // Counting the nested folder as well would give 2 here. The next check makes sure that a.pdf
    // has not been assigned to the archive folder either.
    EXPECT_EQ(note(archive), "1 PDFs");
    EXPECT_EQ(requireItem("Belege/Eingang/a.pdf").rootID, inbox.id);
    EXPECT_EQ(requireItem("Belege/b.pdf").rootID, archive.id);
}

}  // namespace
}  // namespace vaderuzuze
