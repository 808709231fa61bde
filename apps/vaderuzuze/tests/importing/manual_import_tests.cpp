// Manual import on a real library with real PDFs made by the tests.
#include <QCoroTask>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coordinator/importing/manual_import.hpp"
#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "event_loop.hpp"
#include "file_renaming/rename_failure.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "file_renaming/rename_journal_entry.hpp"
#include "inbox_coordinator_testing.hpp"
#include "invoice_lines.hpp"
#include "library_fixture.hpp"
#include "support/date.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_workflow::testing::PDFWriter;
using file_renaming::RenameFailure;
using support::CocoaCode;
using support::FileURL;
using support::UUID;
using testing::kInvoiceLines;
using testing::makeItem;
using testing::makeRoot;
namespace fs = std::filesystem;

// The separator between the parts of a status line or of an item's reason. The expectations below
// build their texts with it, so a change of the separator is made here once.
const std::string kDot = " \u00B7 ";
// The status of an import that stopped at a file it may not read: the prefix for an incomplete
// import, then the same sentence that failureMessage gives for Cocoa code 257 in the table below.
const std::string kNotLocal = "Import nicht vollst\u00E4ndig: Datei kann nicht lokal gelesen werden";

// Builds the status of an import that ran to its end. Each file falls under one of the three
// counters: four files of which two were read, one kept and one left alone give importStatus(2, 1,
// 1). A file that was tried but could not be read still counts as inspected.
std::string importStatus(int inspected, int preserved, int protectedOperations) {
    return "Import: " + std::to_string(inspected) + " neu oder ge\u00E4ndert gepr\u00FCft" + kDot +
           std::to_string(preserved) + " unver\u00E4ndert beibehalten" + kDot + std::to_string(protectedOperations) +
           " laufende Vorg\u00E4nge gesch\u00FCtzt";
}

// Tests that need another outcome than "2024-03-05 - GitHub.pdf" write other contents. The
// exact-copy expectation further down relies on repeated calls giving the same bytes.
std::string invoicePDF() { return PDFWriter().textLines(kInvoiceLines).data(); }

// Gives each test a temporary library with one watched inbox folder, "Eingang", and a coordinator
// that has already loaded it. Tests write files, import them and then compare what the store holds
// with what the coordinator publishes.
class ManualImportTest : public ::testing::Test {
protected:
    // The folder has to be in the store before the reload, because the coordinator learns its
    // folders from there. A test that saves further folders or profiles must call reload() again
    // for the same reason.
    ManualImportTest() : inbox(makeRoot(library.folder / "Eingang", LibraryRootRole::inbox)) {
        library.store->saveRoot(inbox);
        reload();
    }

    // Blocks until the coroutine has finished while Qt events keep being handled, so the lines
    // after it see the loaded state.
    void reload() { QCoro::waitFor(coordinator.reload(std::nullopt)); }
    // Writes a file below the temporary folder and returns its URL.
    FileURL file(const std::string& name, const std::string& contents) {
        const std::string path = library.folder / name;
        // Names may contain subfolders, as in "Eingang/Steuer/2024/a.pdf", so the whole chain of
        // parent folders is created before the file is written.
        fs::create_directories(fs::path(path).parent_path());
        support::testing::writeFile(path, contents);
        return FileURL::fromPath(path);
    }
    // Returns only when the import has ended, with or without success. Failures are therefore
    // checked through the coordinator's status and the stored items, not through an exception
    // here.
    void importFiles(std::vector<FileURL> urls) { QCoro::waitFor(coordinator.importFiles(std::move(urls))); }
    // Reads the store itself, not the coordinator's published list. The key is the bare file name
    // and emplace keeps the first entry of a name, so files whose items a test looks up or counts
    // need different names even in different folders.
    std::map<std::string, LibraryItem> storedByName() {
        std::map<std::string, LibraryItem> items;
        for (auto& item : library.store->items()) items.emplace(item.sourceURL.lastPathComponent(), item);
        return items;
    }
    // An item as the scan would have stored it for the file now.
    LibraryItem readItem(const FileURL& url, LibraryItemState state) {
        // Stamp and fingerprint describe the file at the moment of this call, so a test that wants
        // a changed file must write to it afterwards. The reason is a marker text: finding it
        // again after an import shows that the item was not read anew.
        auto item = makeItem(state, inbox.id, std::nullopt, url.path());
        item.stamp = InboxInventory::current(url).stamp;
        item.fingerprint = file_renaming::RenameFingerprint::capture(url);
        item.reason = "Gespeicherter Grund";
        item.proposedName = "2024-03-05 - GitHub.pdf";
        return item;
    }

    // Must stay declared before the coordinator, whose initialiser uses its store and compression
    // namespace. Members are destroyed in reverse order, so the library also outlives the
    // coordinator.
    testing::TemporaryLibrary library;
    InboxCoordinator coordinator{library.store, std::nullopt, library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
    LibraryRoot inbox;
};

// The sentence depends on the error's type, and for file errors on domain and code together. Only
// the Cocoa codes 257, 4 and 260 have a sentence of their own; everything else that is no rename
// failure gets the general one.
TEST(ManualImportFailureMessageTest, RenameFailuresGetTheirFilingSentenceAndFileErrorsAFixedOne) {
    using Kind = RenameFailure::Kind;
    struct Case {
        const char* name;
        // An exception_ptr can carry a value of any type, which lets the last row pass a plain int
        // that no handler for std::exception would catch.
        std::exception_ptr error;
        std::string message;
    };
    // The rows after 512 guard against matching too loosely: 257 in the domain "Other" must not
    // read as a missing permission, and a POSIX ENOENT must not read as a vanished file although
    // it means much the same.
    const Case cases[] = {
        {"source changed", std::make_exception_ptr(RenameFailure(Kind::sourceChanged)),
         "Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade ge\u00E4ndert. Bitte erneut "
         "einlesen und pr\u00FCfen."},
        {"system", std::make_exception_ptr(RenameFailure::system(EIO)),
         "Ein Dateisystemfehler verhindert die Ablage. Bitte Quelle und Ziel pr\u00FCfen."},
        {"not a regular file", std::make_exception_ptr(RenameFailure(Kind::notARegularFile)),
         "Die Quelle ist keine regul\u00E4re Datei. Bitte eine lokale PDF ausw\u00E4hlen."},
        {"257", std::make_exception_ptr(support::cocoaError(CocoaCode::fileReadNoPermission)),
         "Datei kann nicht lokal gelesen werden"},
        {"4", std::make_exception_ptr(support::cocoaError(CocoaCode::fileNoSuchFile)),
         "Datei ist nicht mehr vorhanden"},
        {"260", std::make_exception_ptr(support::cocoaError(CocoaCode::fileReadNoSuchFile)),
         "Datei ist nicht mehr vorhanden"},
        {"512", std::make_exception_ptr(support::cocoaError(CocoaCode::fileWriteUnknown)),
         "Import konnte nicht sicher abgeschlossen werden"},
        {"257 of another domain", std::make_exception_ptr(support::Error("Other", 257, "other")),
         "Import konnte nicht sicher abgeschlossen werden"},
        {"POSIX", std::make_exception_ptr(support::posixError(ENOENT)),
         "Import konnte nicht sicher abgeschlossen werden"},
        {"any exception", std::make_exception_ptr(std::runtime_error("boom")),
         "Import konnte nicht sicher abgeschlossen werden"},
        {"no exception at all", std::make_exception_ptr(42), "Import konnte nicht sicher abgeschlossen werden"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ManualImport::failureMessage(row.error), row.message);
    }
}

TEST_F(ManualImportTest, AnEmptyListOnlyReloadsAndABusyOrUnopenedCoordinatorDoesNothing) {
    // Nothing is read, yet the import runs to its end and publishes a status with three zeros.
    // That sets it apart from the refused imports below, which leave the status as it was.
    importFiles({});
    EXPECT_EQ(coordinator.status(), importStatus(0, 0, 0));
    EXPECT_FALSE(coordinator.busy());

    const auto invoice = file("Eingang/Rechnung.pdf", invoicePDF());
    // A marker: any status the refused import published would replace it.
    access.setStatus("vorher");
    // Keeps the coordinator busy for as long as it lives. The optional allows ending it in the
    // middle of the test, before the unopened coordinator is tried.
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    importFiles({invoice});
    EXPECT_EQ(coordinator.status(), "vorher");
    EXPECT_TRUE(library.store->items().empty());
    otherOperation.reset();

    // Built without a store, so there is no library to import into. The call must return without
    // leaving this coordinator busy.
    InboxCoordinator unopened;
    QCoro::waitFor(unopened.importFiles({invoice}));
    EXPECT_FALSE(unopened.busy());
    EXPECT_TRUE(library.store->items().empty());
}

// Covers four kinds of content in one import: a PDF with text, a page that is only a scan, a PDF
// locked by a password and a file that is no PDF. None of them stops the others.
TEST_F(ManualImportTest, EachFileIsReadAndProposedOrKeptWaitingWithTheReasonItCouldNotBeRead) {
    const auto invoice = file("Eingang/invoice.pdf", invoicePDF());
    const auto scan = file("Eingang/scan.pdf", PDFWriter().scannedPage(kInvoiceLines).data());
    const auto locked = file("Eingang/locked.pdf", document_workflow::testing::withUserPassword(invoicePDF(), "geheim"));
    const auto text = file("Eingang/notiz.pdf", "keine PDF");
    // Belongs to an item that is not part of this import, so it must still be there at the end.
    access.setFilingError(UUID::random(), "anderes Element");

    importFiles({invoice, scan, locked, text});
    EXPECT_EQ(coordinator.status(), importStatus(4, 0, 0));
    EXPECT_EQ(coordinator.items().size(), 4u);

    // The locked PDF and the file that is no PDF fail with the same error, so both rows below
    // expect this one text.
    const std::string unreadable =
        "Nicht gelesen: " + support::cocoaError(CocoaCode::fileReadCorruptFile).description();
    struct Expected {
        const char* name;
        LibraryItemState state;
        std::string proposedName;
        std::string reason;
        bool fingerprinted;
    };
    // Only the first row gets a new name; the others propose the name the file already has. The
    // scan was read, though incompletely, so it goes to review with a fingerprint, while the two
    // unreadable files wait without one.
    const Expected expected[] = {
        {"invoice.pdf", LibraryItemState::ready, "2024-03-05 - GitHub.pdf",
         "Rechnungsdatum: 2024-03-05" + kDot + "Aussteller: GitHub" + kDot + "Vor \u00DCbernahme pr\u00FCfen", true},
        {"scan.pdf", LibraryItemState::review, "scan.pdf",
         "Bitte erg\u00E4nzen: Aussteller nicht erkannt. Rechnungsdatum fehlt oder ist mehrdeutig." + kDot +
             "Text unvollst\u00E4ndig; weitere Seiten ben\u00F6tigen Pr\u00FCfung",
         true},
        {"locked.pdf", LibraryItemState::waiting, "locked.pdf", unreadable, false},
        {"notiz.pdf", LibraryItemState::waiting, "notiz.pdf", unreadable, false},
    };
    auto stored = storedByName();
    for (const auto& row : expected) {
        SCOPED_TRACE(row.name);
        const LibraryItem& item = stored.at(row.name);
        EXPECT_EQ(item.state, row.state);
        EXPECT_EQ(item.proposedName, row.proposedName);
        EXPECT_EQ(item.reason, row.reason);
        EXPECT_EQ(item.fingerprint.has_value(), row.fingerprinted);
        EXPECT_EQ(item.rootID, inbox.id);
        // Holds for the unreadable files too: they have no fingerprint, but their stamp is stored.
        EXPECT_EQ(item.stamp, InboxInventory::current(item.sourceURL).stamp);
        EXPECT_TRUE(item.firstSeenAt);
    }
    EXPECT_EQ(coordinator.filingErrors().size(), 1u);  // another item's error stays
}

// The imported invoice fits the folder's one confirmed profile: it gets the
// profile's name and proposal and is ready for automatic filing.
TEST_F(ManualImportTest, AProfileOfTheFolderProposesForAnImportedInvoice) {
    document_library::FilingProfile profile;
    profile.id = UUID::random();
    profile.providerLabel = "Hetzner";
    profile.contextLabel = "Firma";
    // Recipient and provider are matched against the text of the invoice, so both strings have to
    // occur in the lines written below. The labels above are separate: they appear in the proposed
    // name and in the reason.
    profile.recipientMatch = "Muster AG";
    profile.providerMatch = "Hetzner Online GmbH";
    profile.contextRootIDs = {inbox.id};
    profile.namingOptions = {document_library::FilingNamingOption::invoiceDate};
    const auto archive = FileURL::fromPath(library.folder / "Archiv", true);
    profile.approvedDestinations = {document_library::FilingDestination(UUID::random(), std::nullopt, archive)};
    profile.automationEnabled = true;
    library.store->saveFilingProfile(profile);
    // Without this the coordinator would import with the profiles it loaded in the constructor,
    // which were none.
    reload();
    const std::vector<std::string> lines = {"Hetzner Online GmbH",        "Rechnung",
                                            "Rechnungsnummer: R0012345678", "Rechnungsdatum: 05.03.2024",
                                            "Rechnungsempf\u00E4nger:",     "Muster AG",
                                            "Gesamtbetrag 39,00 EUR"};
    const auto invoice = file("Eingang/scan.pdf", PDFWriter().textLines(lines).data());

    importFiles({invoice});
    const LibraryItem item = storedByName().at("scan.pdf");
    EXPECT_EQ(item.state, LibraryItemState::ready);
    // Date and label come from different places: "05.03.2024" in the invoice becomes 2024-03-05,
    // and "Hetzner" is the profile's label, not the matched "Hetzner Online GmbH".
    EXPECT_EQ(item.proposedName, "2024-03-05 - Hetzner.pdf");
    EXPECT_TRUE(item.reason.ends_with(kDot + "Profil: Hetzner / Firma")) << item.reason;
    ASSERT_TRUE(item.filingProposal);
    EXPECT_EQ(item.filingProposal->profileID, profile.id);
    EXPECT_EQ(item.filingProposal->destinations, std::vector{archive.standardized()});
    // Follows from automationEnabled on the profile together with its single approved destination.
    EXPECT_TRUE(item.filingProposal->automationEligible);
    EXPECT_EQ(item.destinationDirectory, archive.standardized());
}

TEST_F(ManualImportTest, AFileChangedWhileItIsReadIsKeptWaitingAndTheImportGoesOn) {
    const auto changing = file("Eingang/a.pdf", invoicePDF());
    const auto next = file("Eingang/b.pdf", invoicePDF());
    // Changes a.pdf between its fingerprint and the end of its reading. The appended text is a PDF
    // comment, so the file fails for having changed and not for being damaged. The stream is a
    // temporary and closes with the statement, so the bytes are on disk before the hook returns.
    access.setImportAfterFingerprint([&](const FileURL& url) {
        if (url == changing) std::ofstream(url.path(), std::ios::app) << "\n% angeh\u00E4ngt\n";
    });

    importFiles({changing, next});

    EXPECT_EQ(coordinator.status(), importStatus(2, 0, 0));
    auto stored = storedByName();
    EXPECT_EQ(stored.at("a.pdf").state, LibraryItemState::waiting);
    EXPECT_EQ(stored.at("a.pdf").reason, "Nicht gelesen: Source changed since preview");
    // The captured fingerprint describes the bytes before the change, so it must not be stored
    // with the item.
    EXPECT_FALSE(stored.at("a.pdf").fingerprint);
    EXPECT_EQ(stored.at("a.pdf").proposedName, "a.pdf");
    EXPECT_EQ(stored.at("b.pdf").state, LibraryItemState::ready);
}

TEST_F(ManualImportTest, TheDeepestWatchedFolderBecomesTheItemsFolderWhateverTheOrder) {
    const auto nested = makeRoot(library.folder / "Eingang/Steuer", LibraryRootRole::inbox);
    library.store->saveRoot(nested);
    auto checkedArchive = makeRoot(library.folder / "Archiv", LibraryRootRole::archive);
    // An archive may be read by an import only with this check switched on. The next test has one
    // without it, and there the import stops.
    checkedArchive.archivePlausibilityEnabled = true;
    library.store->saveRoot(checkedArchive);
    reload();
    const auto deep = file("Eingang/Steuer/2024/a.pdf", invoicePDF());
    const auto outer = file("Eingang/b.pdf", invoicePDF());
    const auto archived = file("Archiv/c.pdf", invoicePDF());
    // Lies in none of the folders. It is imported all the same and its item has no folder ID.
    const auto outside = file("Downloads/d.pdf", invoicePDF());

    for (const bool deepestFirst : {true, false}) {
        SCOPED_TRACE(deepestFirst ? "nested folder first" : "nested folder last");
        // Sets the published list directly, so the test decides the order. A search that took the
        // first or the last matching folder would fail in one of the two rounds, because "Eingang"
        // contains a.pdf as well.
        access.setRoots(deepestFirst ? std::vector{nested, inbox, checkedArchive}
                                     : std::vector{inbox, checkedArchive, nested});
        importFiles({deep, outer, archived, outside});
        // A test for the beginning of the text, which tells a finished import from "Import nicht
        // vollständig". The counts are left out because the second round meets the items the first
        // one stored.
        ASSERT_EQ(coordinator.status().rfind("Import: ", 0), 0u) << coordinator.status();
        auto stored = storedByName();
        EXPECT_EQ(stored.at("a.pdf").rootID, nested.id);
        EXPECT_EQ(stored.at("b.pdf").rootID, inbox.id);
        EXPECT_EQ(stored.at("c.pdf").rootID, checkedArchive.id);
        EXPECT_EQ(stored.at("d.pdf").rootID, std::nullopt);
        // Read like the others, and recognised as a copy of the archive's
        // c.pdf (all four hold the same invoice).
        EXPECT_EQ(stored.at("d.pdf").state, LibraryItemState::review);
        // a.pdf and b.pdf have the same bytes too but lie in inbox folders, so the sentence has to
        // end with the path of the archive's c.pdf.
        EXPECT_TRUE(stored.at("d.pdf").reason.ends_with(
            kDot + "Byte-identische Datei bereits in der Ablage: " + archived.path()))
            << stored.at("d.pdf").reason;
    }
}

TEST_F(ManualImportTest, AFileTheInboxMayNotReadEndsTheImportAndKeepsWhatWasSaved) {
    auto paused = makeRoot(library.folder / "Pausiert", LibraryRootRole::inbox);
    paused.enabled = false;
    auto inventoryArchive = makeRoot(library.folder / "Bestand", LibraryRootRole::archive);
    // The copy keeps the inbox's ID, so it still stands for the same folder, now with a subfolder
    // that must not be read.
    auto excluding = inbox;
    excluding.excludedPaths = {FileURL::fromPath(library.folder / "Eingang/Privat", true)};
    library.store->saveRoot(paused);
    library.store->saveRoot(inventoryArchive);
    library.store->saveRoot(excluding);
    reload();

    struct Case {
        const char* name;
        std::string blocked;
    };
    const Case cases[] = {
        {"excluded subfolder", "Eingang/Privat/x.pdf"},
        {"paused folder", "Pausiert/x.pdf"},
        {"archive without plausibility check", "Bestand/x.pdf"},
        {"vanished file", "Eingang/weg.pdf"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The case's name is part of the file name, so every round brings files the store does not
        // know yet. The library is not reset between rounds, and the count below relies on this.
        const auto before = file(std::string("Eingang/vor-") + row.name + ".pdf", invoicePDF());
        const auto blocked = file(row.blocked, invoicePDF());
        const auto after = file(std::string("Eingang/nach-") + row.name + ".pdf", invoicePDF());
        // Written first and then removed, so the import receives the URL of a file that existed
        // when it was chosen.
        if (std::string(row.name) == "vanished file") fs::remove(blocked.path());
        const auto countBefore = library.store->items().size();

        // The order matters: the first file is saved, the second ends the import and the third is
        // never reached.
        importFiles({before, blocked, after});

        // A file that is gone is named as gone.
        EXPECT_EQ(coordinator.status(), std::string(row.name) == "vanished file"
                                            ? "Import nicht vollst\u00E4ndig: Datei ist nicht mehr vorhanden"
                                            : kNotLocal);
        auto stored = storedByName();
        // Exactly one more item, the file before the blocked one. Neither the blocked file nor the
        // one after it leaves an entry.
        EXPECT_EQ(stored.size(), countBefore + 1);
        EXPECT_TRUE(stored.count(before.lastPathComponent()));
        EXPECT_FALSE(stored.count(after.lastPathComponent()));
        EXPECT_EQ(coordinator.items().size(), stored.size());  // reloaded after the failure
        EXPECT_FALSE(coordinator.busy());
    }
}

// Four known files, one for each way an import can treat them: left alone because an operation
// runs, kept because the content is the same, read because it never was, and read again because a
// completed file has new content.
TEST_F(ManualImportTest, KnownFilesAreProtectedKeptOrReadAgainByTheirItemsState) {
    const auto underWay = file("Eingang/unterwegs.pdf", invoicePDF());
    const auto unchanged = file("Eingang/gleich.pdf", invoicePDF());
    const auto unread = file("Eingang/ungelesen.pdf", invoicePDF());
    const auto changedCompleted = file("Eingang/erledigt.pdf", invoicePDF());

    auto filing = readItem(underWay, LibraryItemState::review);
    filing.operationID = UUID::random();
    // A rename of it under way, which no reload can settle yet: the entry
    // records another version of the file than either path holds.
    file_renaming::RenameFingerprint recorded = *filing.fingerprint;
    recorded.digest = std::string(64, '0');
    // The entry carries the item's operation ID, which ties the pending rename to it. The target
    // path is never created here, so the file is still at its source.
    library.store->journal().append({UUID::random(), underWay, FileURL::fromPath(underWay.path() + ".neu.pdf"),
                                     recorded, file_renaming::RenameJournalState::pending, support::Date::now(),
                                     filing.operationID});
    auto kept = readItem(unchanged, LibraryItemState::review);
    kept.filingProposal = document_library::LibraryFilingProposal({FileURL::fromPath("/ablage/", true)}, true, false);
    auto neverRead = readItem(unread, LibraryItemState::waiting);
    // Without a fingerprint the item counts as never read, so the file has to be read although its
    // stamp is unchanged.
    neverRead.fingerprint.reset();
    auto completed = readItem(changedCompleted, LibraryItemState::completed);
    // A completed item keeps its operation ID, and that must not protect it like the review item
    // above: its changed file is read again.
    completed.operationID = UUID::random();
    for (const auto& item : {filing, kept, neverRead, completed}) library.store->saveItem(item);
    // Taken from the store as JSON, so the comparison after the import covers every field that is
    // serialised and not just a chosen few.
    const auto filingBefore = storedByName().at("unterwegs.pdf").toJson();
    access.setFilingError(kept.id, "Ablage nicht abgeschlossen: alt");

    // The kept file gets a new stamp with the same bytes; the completed one
    // gets new bytes.
    support::testing::writeFile(unchanged.path(), support::testing::readFile(unchanged.path()));
    support::testing::writeFile(changedCompleted.path(),
                                PDFWriter().textLines({"Eine andere Seite ohne Rechnungsdaten"}).data());

    importFiles({underWay, unchanged, unread, changedCompleted});

    // Two read (ungelesen.pdf and erledigt.pdf), one kept (gleich.pdf) and one protected
    // (unterwegs.pdf).
    EXPECT_EQ(coordinator.status(), importStatus(2, 1, 1));
    auto stored = storedByName();
    EXPECT_EQ(stored.at("unterwegs.pdf").toJson(), filingBefore);

    const auto& keptNow = stored.at("gleich.pdf");
    EXPECT_EQ(keptNow.id, kept.id);
    EXPECT_EQ(keptNow.state, LibraryItemState::review);
    EXPECT_EQ(keptNow.reason, "Gespeicherter Grund");
    EXPECT_TRUE(keptNow.filingProposal);
    // Keeping an item does not mean leaving it untouched: reason, state and proposal stay, but the
    // stamp moves on to that of the rewritten file and the old filing error goes.
    EXPECT_NE(keptNow.stamp, kept.stamp);
    EXPECT_EQ(keptNow.stamp, InboxInventory::current(unchanged).stamp);
    EXPECT_FALSE(coordinator.filingErrors().count(kept.id));

    const auto& readNow = stored.at("ungelesen.pdf");
    EXPECT_EQ(readNow.id, neverRead.id);
    EXPECT_EQ(readNow.state, LibraryItemState::ready);
    EXPECT_TRUE(readNow.fingerprint);

    const auto& completedNow = stored.at("erledigt.pdf");
    EXPECT_EQ(completedNow.id, completed.id);
    // The new page holds no invoice data, so the item returns to review under its old ID, without
    // the finished operation and with the digest of the new bytes.
    EXPECT_EQ(completedNow.state, LibraryItemState::review);
    EXPECT_FALSE(completedNow.operationID);
    EXPECT_EQ(completedNow.fingerprint->digest, support::testing::sha256sumOf(changedCompleted.path()));
}

}  // namespace
}  // namespace vaderuzuze
