// Local text recognition at the user's request, with the real Tesseract on
// image-only PDFs in a real library.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/error_text.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "file_renaming/rename_fingerprint.hpp"
#include "inbox_coordinator_testing.hpp"
#include "invoice_lines.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::AnalysisCacheKey;
using document_library::FilingProfile;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_workflow::testing::PDFWriter;
using support::FileURL;
using support::UUID;
using testing::kInvoiceLines;
namespace fs = std::filesystem;

const std::string kRunning = "Lokale Texterkennung \u00B7 h\u00F6chstens drei OCR-Seiten\u2026";
const std::string kDone = "Lokale Texterkennung abgeschlossen. Neuen Vorschlag pr\u00FCfen.";
const std::string kNotDone = "Texterkennung nicht abgeschlossen: ";
const std::string kIncomplete = " \u00B7 Text unvollst\u00E4ndig; weitere Seiten ben\u00F6tigen Pr\u00FCfung";

// The real engine, counted.
class CountedRecognizer : public document_workflow::TextRecognizer {
public:
    CountedRecognizer(std::unique_ptr<document_workflow::TextRecognizer> engine, std::atomic<int>& pages)
        : engine_(std::move(engine)), pages_(pages) {}
    std::vector<document_workflow::RecognizedLine> recognize(const document_workflow::PageImage& image) override {
        ++pages_;
        return engine_->recognize(image);
    }

private:
    std::unique_ptr<document_workflow::TextRecognizer> engine_;
    std::atomic<int>& pages_;
};

class TextRecognitionTest : public ::testing::Test {
protected:
    TextRecognitionTest()
        : coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace), access(coordinator),
          inbox(library.folder / "Eingang"), root(testing::makeRoot(inbox, LibraryRootRole::inbox)) {
        fs::create_directories(inbox);
        library.store->saveRoot(root);
        access.setTextRecognizerFactory([this] {
            return std::make_unique<CountedRecognizer>(document_workflow::makeTesseractRecognizer(), pagesRecognized);
        });
        QObject::connect(&coordinator, &InboxCoordinator::statusChanged,
                         [this] { statuses.push_back(coordinator.status()); });
    }

    // An image-only PDF stored as an item in `state`, as an earlier AI
    // analysis and an archive proposal left it.
    LibraryItem storedScan(const std::string& name, const std::string& pdf, LibraryItemState state) {
        const std::string path = inbox + "/" + name;
        support::testing::writeFile(path, pdf);
        const FileURL url = FileURL::fromPath(path);
        LibraryItem item(UUID::random(), root.id, url, InboxInventory::current(url).stamp,
                         file_renaming::RenameFingerprint::capture(url), "2024-01-01 - KI.pdf",
                         FileURL::fromPath(library.folder / "Archiv", true),
                         "KI-Vorschlag \u00B7 KI \u00B7 Datum \u00B7 vor Ablage pr\u00FCfen", state);
        item.filingProposal = LibraryFilingProposal({FileURL::fromPath(library.folder / "Archiv", true)}, true, false);
        AnalysisCacheKey key;
        key.contentRevision = item.fingerprint->digest + ":" + std::to_string(item.fingerprint->byteCount);
        key.provider = "codex";
        item.analysisCacheKey = key;
        item.firstSeenAt = support::Date{1000};
        item.presentAtObservationStart = false;
        library.store->saveItem(item);
        QCoro::waitFor(coordinator.reload(std::nullopt));
        return library.storedItem(item.id);
    }

    void recognize(const LibraryItem& item) {
        statuses.clear();
        QCoro::waitFor(coordinator.recognizeText(item));
    }

    testing::TemporaryLibrary library;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    std::string inbox;
    LibraryRoot root;
    std::atomic<int> pagesRecognized{0};
    std::vector<std::string> statuses;
};

TEST_F(TextRecognitionTest, AScanIsReadWithOCRAndEveryEarlierProposalGivesWayToTheNewSuggestion) {
    const LibraryItem before = storedScan("scan.pdf", PDFWriter().scannedPage(kInvoiceLines).data(),
                                          LibraryItemState::review);
    recognize(before);
    EXPECT_EQ(statuses, (std::vector<std::string>{kRunning, kDone}));
    EXPECT_FALSE(coordinator.busy());
    EXPECT_EQ(pagesRecognized, 1);

    const LibraryItem after = library.storedItem(before.id);
    EXPECT_EQ(after.proposedName, "2024-03-05 - GitHub.pdf");
    EXPECT_EQ(after.state, LibraryItemState::ready) << after.reason;
    EXPECT_EQ(after.reason.find("KI"), std::string::npos) << after.reason;
    EXPECT_EQ(after.fingerprint, before.fingerprint);
    EXPECT_FALSE(after.analysisCacheKey);
    EXPECT_FALSE(after.destinationDirectory);
    EXPECT_FALSE(after.filingProposal);
    // The stamp did not change: the store keeps what belongs to the file.
    EXPECT_EQ(after.firstSeenAt, before.firstSeenAt);
    EXPECT_EQ(after.presentAtObservationStart, false);
    // Published by the reload.
    ASSERT_EQ(coordinator.items().size(), 1u);
    EXPECT_EQ(coordinator.items()[0].proposedName, after.proposedName);
}

TEST_F(TextRecognitionTest, AMatchingProfileIsTheOneProposalTheNewRecordCanCarry) {
    const std::vector<std::string> lines = {"Hetzner Online GmbH", "Rechnung", "Rechnungsnummer: R0012345678",
                                            "Rechnungsdatum: 05.03.2024", "Gesamtbetrag 39,00 EUR"};
    FilingProfile profile;
    profile.id = UUID::random();
    profile.providerLabel = "Hetzner";
    profile.contextLabel = "Firma";
    profile.contextRootIDs = {root.id};
    profile.namingOptions = {document_library::FilingNamingOption::invoiceDate};
    profile.approvedDestinations = {
        document_library::FilingDestination(UUID::random(), std::nullopt, FileURL::fromPath(inbox, true))};
    library.store->saveFilingProfile(profile);
    const LibraryItem before = storedScan("scan.pdf", PDFWriter().scannedPage(lines).data(), LibraryItemState::review);
    recognize(before);

    const LibraryItem after = library.storedItem(before.id);
    ASSERT_TRUE(after.filingProposal);
    EXPECT_EQ(after.filingProposal->profileID, profile.id);
    EXPECT_EQ(after.proposedName, "2024-03-05 - Hetzner.pdf");
    // Without a recipient text a profile never makes the item ready.
    EXPECT_EQ(after.state, LibraryItemState::review);
    EXPECT_EQ(after.destinationDirectory, FileURL::fromPath(inbox, true));
    EXPECT_EQ(statuses.back(), kDone);
}

TEST_F(TextRecognitionTest, OnlyOpenItemsWithoutAnOperationAreRecognised) {
    const std::string pdf = PDFWriter().scannedPage(kInvoiceLines).data();
    struct Case {
        const char* what;
        LibraryItemState state;
        bool withOperation;
        std::vector<std::string> statuses;  // empty: refused without a word
    };
    const Case cases[] = {
        {"completed without operation", LibraryItemState::completed, false,
         {kRunning, kNotDone + "Source changed since preview"}},
        {"ignored", LibraryItemState::ignored, false, {kRunning, kNotDone + "Source changed since preview"}},
        {"waiting", LibraryItemState::waiting, false, {kRunning, kDone}},
        {"with an operation", LibraryItemState::review, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LibraryItem before = storedScan(std::string(c.what) + ".pdf", pdf, c.state);
        if (c.withOperation) {
            before.operationID = UUID::random();
            library.store->saveItem(before);
        }
        recognize(before);
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_FALSE(coordinator.busy());
        const bool recognised = !c.statuses.empty() && c.statuses.back() == kDone;
        if (recognised)
            EXPECT_EQ(library.storedItem(before.id).proposedName, "2024-03-05 - GitHub.pdf");
        else
            EXPECT_EQ(library.storedItem(before.id).toJson(), before.toJson());
    }
}

TEST_F(TextRecognitionTest, NothingHappensWhileBusyOrForAnUnreadableItem) {
    const LibraryItem before =
        storedScan("scan.pdf", PDFWriter().scannedPage(kInvoiceLines).data(), LibraryItemState::review);
    {
        OperationSequence otherOperation(coordinator);
        recognize(before);
        EXPECT_TRUE(coordinator.busy());
    }
    LibraryRoot paused = root;
    paused.enabled = false;
    library.store->saveRoot(paused);
    QCoro::waitFor(coordinator.reload(std::nullopt));
    recognize(before);

    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(library.storedItem(before.id).toJson(), before.toJson());
    EXPECT_EQ(pagesRecognized, 0);
}

// The file was saved again after the user chose the item, before any scan
// noticed: the library still holds the chosen version, the file does not.
TEST_F(TextRecognitionTest, AFileChangedSinceTheUserChoseItIsNotRecognised) {
    const std::string pdf = PDFWriter().scannedPage(kInvoiceLines).data();
    const LibraryItem before = storedScan("scan.pdf", pdf, LibraryItemState::review);
    support::testing::writeFile(before.sourceURL.path(), pdf + "\n% neu gespeichert\n");
    recognize(before);

    EXPECT_EQ(statuses, (std::vector<std::string>{kRunning, kNotDone + "Source changed since preview"}));
    EXPECT_EQ(library.storedItem(before.id).toJson(), before.toJson());
    EXPECT_EQ(pagesRecognized, 0);
    EXPECT_FALSE(coordinator.busy());
}

TEST_F(TextRecognitionTest, AFileGoneAfterTheRecordWasBuiltIsSavedWaitingAndTheRunStillCompletes) {
    const LibraryItem before =
        storedScan("scan.pdf", PDFWriter().scannedPage(kInvoiceLines).data(), LibraryItemState::review);
    access.setRecognitionRecordBuilt([](const FileURL& url) { fs::remove(url.path()); });
    recognize(before);

    std::string inventoryError;
    try {
        InboxInventory::current(before.sourceURL);
    } catch (const std::exception& error) {
        inventoryError = localizedDescription(error);
    }
    ASSERT_FALSE(inventoryError.empty());
    const LibraryItem after = library.storedItem(before.id);
    EXPECT_EQ(after.state, LibraryItemState::waiting);
    EXPECT_EQ(after.reason, "Nicht gelesen: " + inventoryError);
    EXPECT_EQ(after.proposedName, "scan.pdf");
    EXPECT_FALSE(after.fingerprint);
    EXPECT_FALSE(after.filingProposal);
    EXPECT_FALSE(after.analysisCacheKey);
    EXPECT_EQ(statuses, (std::vector<std::string>{kRunning, kDone}));
}

TEST_F(TextRecognitionTest, AtMostThreePagesAreRecognisedAndTheRestLeavesTheItemInReview) {
    PDFWriter fourPages;
    for (int page = 0; page < 4; ++page) fourPages.scannedPage(kInvoiceLines);
    const LibraryItem before = storedScan("vier.pdf", fourPages.data(), LibraryItemState::ready);
    recognize(before);

    EXPECT_EQ(pagesRecognized, 3);
    const LibraryItem after = library.storedItem(before.id);
    EXPECT_EQ(after.state, LibraryItemState::review);
    ASSERT_GE(after.reason.size(), kIncomplete.size());
    EXPECT_EQ(after.reason.substr(after.reason.size() - kIncomplete.size()), kIncomplete);
    EXPECT_EQ(statuses.back(), kDone);
}

// A pause of watching while the engine works stops neither the step nor
// the reload and the closing status after it.
TEST_F(TextRecognitionTest, StoppingWatchingDuringTheStepDoesNotStopIt) {
    const LibraryItem before =
        storedScan("scan.pdf", PDFWriter().scannedPage(kInvoiceLines).data(), LibraryItemState::review);
    const std::int64_t generation = coordinator.scanGeneration();
    std::atomic<bool> stopped{false};
    access.setRecognitionRecordBuilt([&](const FileURL&) {
        QMetaObject::invokeMethod(&coordinator, [&] {
            coordinator.stop();
            stopped = true;
        }, Qt::QueuedConnection);
        for (int wait = 0; wait < 500 && !stopped; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    });
    recognize(before);

    EXPECT_TRUE(stopped);
    EXPECT_GT(coordinator.scanGeneration(), generation);
    EXPECT_EQ(statuses, (std::vector<std::string>{kRunning, kDone}));
    ASSERT_EQ(coordinator.items().size(), 1u);
    EXPECT_EQ(coordinator.items()[0].proposedName, "2024-03-05 - GitHub.pdf");
    EXPECT_FALSE(coordinator.items()[0].analysisCacheKey);
}

}  // namespace
}  // namespace vaderuzuze
