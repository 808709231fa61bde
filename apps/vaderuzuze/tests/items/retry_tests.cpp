#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QCoroTask>
#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator_records.hpp"
#include "document_library/document_library_store.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "inbox_coordinator_testing.hpp"
#include "invoice_lines.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using document_workflow::testing::PDFWriter;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;
using testing::kInvoiceLines;
namespace fs = std::filesystem;

const std::string kWaitingText = "Wartet auf unver\u00E4nderte Datei f\u00FCr erneute Pr\u00FCfung\u2026";
const std::string kNotFinished = "Erneute Pr\u00FCfung nicht abgeschlossen: ";

// Counts how often a reading asks for the OCR engine; the engine it hands
// out recognises nothing.
class CountingRecognizer : public document_workflow::TextRecognizer {
public:
    std::vector<document_workflow::RecognizedLine> recognize(const document_workflow::PageImage&) override {
        return {};
    }
};

class RetryTest : public ::testing::Test {
protected:
    RetryTest()
        : coordinator(library.store, std::nullopt, library.compressionNamespace), access(coordinator), inbox(library.folder / "Eingang"),
          root(testing::makeRoot(inbox, LibraryRootRole::inbox)) {
        fs::create_directories(inbox);
        library.store->saveRoot(root);
        access.setTextRecognizerFactory([this] {
            ++recognizersMade;
            return std::make_unique<CountingRecognizer>();
        });
        QObject::connect(&coordinator, &InboxCoordinator::statusChanged, [this] {
            statuses.push_back(coordinator.status());
            if (coordinator.status() == kWaitingText && duringWait) duringWait();
        });
    }

    // A waiting item as a failed earlier reading left it, with what an
    // earlier proposal attached, stored at the file's present stamp.
    LibraryItem waitingItem(const std::string& name, const std::string& contents) {
        const std::string path = inbox + "/" + name;
        support::testing::writeFile(path, contents);
        const FileURL url = FileURL::fromPath(path);
        library.store->saveItem(LibraryItem(
            UUID::random(), root.id, url, InboxInventory::current(url).stamp, std::nullopt, name,
            FileURL::fromPath(library.folder / "Archiv", true), "Nicht gelesen: damals", LibraryItemState::waiting,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, support::Date{1000}, true));
        QCoro::waitFor(coordinator.reload(std::nullopt));
        return storedItem(url);
    }

    LibraryItem storedItem(const FileURL& url) {
        for (auto& item : library.store->items())
            if (item.sourceURL == url) return item;
        throw std::runtime_error("no item for " + url.path());
    }

    void retry(const LibraryItem& item, CancellationFlag cancellation = {}) {
        QCoro::waitFor(coordinator.retry(item, cancellation));
        EXPECT_FALSE(coordinator.busy());
    }

    testing::TemporaryLibrary library;
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    std::string inbox;
    LibraryRoot root;
    int recognizersMade = 0;
    std::vector<std::string> statuses;
    std::function<void()> duringWait;
};

TEST_F(RetryTest, AfterTheWaitTheItemIsReadAgainWithoutOCRAndProposedAnew) {
    const std::string dot = " \u00B7 ";
    struct Case {
        const char* name;
        std::string contents;
        LibraryItemState state;
        std::string reason;
        bool fingerprinted;
        std::string proposedName;
    };
    const Case cases[] = {
        {"invoice.pdf", PDFWriter().textLines(kInvoiceLines).data(), LibraryItemState::ready,
         "Rechnungsdatum: 2024-03-05" + dot + "Aussteller: GitHub" + dot + "Vor \u00DCbernahme pr\u00FCfen", true,
         "2024-03-05 - GitHub.pdf"},
        {"scan.pdf", PDFWriter().scannedPage(kInvoiceLines).data(), LibraryItemState::review,
         "Bitte erg\u00E4nzen: Aussteller nicht erkannt. Rechnungsdatum fehlt oder ist mehrdeutig." + dot +
             "Text unvollst\u00E4ndig; weitere Seiten ben\u00F6tigen Pr\u00FCfung",
         true, "scan.pdf"},
        {"kaputt.pdf", "%PDF-1.4 abgeschnitten", LibraryItemState::waiting,
         "Nicht gelesen: Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht im richtigen Format ist.", false,
         "kaputt.pdf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        statuses.clear();
        const LibraryItem item = waitingItem(c.name, c.contents);
        retry(item);

        const LibraryItem after = storedItem(item.sourceURL);
        EXPECT_EQ(after.id, item.id);
        EXPECT_EQ(after.state, c.state);
        EXPECT_EQ(after.reason, c.reason);
        EXPECT_EQ(after.proposedName, c.proposedName);
        EXPECT_EQ(after.stamp, item.stamp);
        if (c.fingerprinted)
            EXPECT_EQ(after.fingerprint, RenameFingerprint::capture(item.sourceURL));
        else
            EXPECT_FALSE(after.fingerprint.has_value());
        // Built afresh: the earlier destination is gone and none is proposed;
        // what the store keeps for an unchanged stamp stays.
        EXPECT_FALSE(after.destinationDirectory.has_value());
        EXPECT_EQ(after.firstSeenAt, support::Date{1000});
        EXPECT_EQ(after.presentAtObservationStart, true);

        EXPECT_EQ(statuses, (std::vector<std::string>{kWaitingText, c.reason}));
        EXPECT_EQ(coordinator.items().size(), library.store->items().size());
    }
    EXPECT_EQ(recognizersMade, 0);
}

TEST_F(RetryTest, AFileTouchedDuringTheWaitEndsTheRetryWithoutChange) {
    const LibraryItem item = waitingItem("invoice.pdf", PDFWriter().textLines(kInvoiceLines).data());
    duringWait = [&] {
        const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ::utimensat(AT_FDCWD, item.sourceURL.path().c_str(), times, 0);
    };
    retry(item);
    EXPECT_EQ(coordinator.status(), kNotFinished + "Source changed since preview");
    EXPECT_EQ(storedItem(item.sourceURL).toJson(), item.toJson());
}

TEST_F(RetryTest, AStoredItemThatChangedSinceTheCallerReadItIsLeftAlone) {
    const std::string invoice = PDFWriter().textLines(kInvoiceLines).data();

    // Restamped by a scan before the retry starts.
    LibraryItem stale = waitingItem("a.pdf", invoice);
    LibraryItem restamped = stale;
    restamped.stamp = "1:2:3:4:5:6:7";
    library.store->saveItem(restamped);
    retry(stale);
    EXPECT_EQ(statuses, (std::vector<std::string>{kNotFinished + "Source changed since preview"}));
    EXPECT_EQ(storedItem(stale.sourceURL).stamp, restamped.stamp);

    // Given an operation, or set to ready, while the retry waits.
    for (const bool withOperation : {true, false}) {
        SCOPED_TRACE(withOperation ? "operation" : "ready");
        statuses.clear();
        const LibraryItem item = waitingItem(withOperation ? "b.pdf" : "c.pdf", invoice);
        LibraryItem taken = item;
        if (withOperation)
            taken.operationID = UUID::random();
        else
            taken.state = LibraryItemState::ready;
        duringWait = [&] { library.store->saveItem(taken); };
        retry(item);
        EXPECT_EQ(coordinator.status(), kNotFinished + "Source changed since preview");
        EXPECT_EQ(storedItem(item.sourceURL).toJson(), taken.toJson());
    }
}

TEST_F(RetryTest, ACancelledRetryEndsAfterTheWaitWithoutChange) {
    const LibraryItem item = waitingItem("invoice.pdf", PDFWriter().textLines(kInvoiceLines).data());
    CancellationFlag cancellation;
    duringWait = [&] { cancellation.cancel(); };
    retry(item, cancellation);
    EXPECT_EQ(coordinator.status(), kNotFinished + "Der Vorgang wurde abgebrochen.");
    EXPECT_EQ(storedItem(item.sourceURL).toJson(), item.toJson());
}

TEST_F(RetryTest, NothingHappensWhileBusyOrForAnItemThatCannotBeRetried) {
    const LibraryItem item = waitingItem("invoice.pdf", PDFWriter().textLines(kInvoiceLines).data());
    LibraryItem ready = item;
    ready.state = LibraryItemState::ready;
    library.store->saveItem(ready);
    retry(ready);

    library.store->saveItem(item);
    std::optional<OperationSequence> otherOperation(std::in_place, coordinator);
    QCoro::waitFor(coordinator.retry(item));
    EXPECT_TRUE(coordinator.busy());

    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(storedItem(item.sourceURL).toJson(), item.toJson());
}

}  // namespace
}  // namespace vaderuzuze
