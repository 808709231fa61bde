// What filing and saving an edited proposal prove on the worker before they
// write: the stored item is still the one the user decided on, the saved
// edit starts from the stored item (not from the window's copy of it), and
// the engine is handed only the bytes that were proven, even when the
// document changes while it is being compressed.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document_library/analysis_cache.hpp"
#include "file_renaming/rename_executor.hpp"
#include "file_renaming/rename_proposal.hpp"
#include "filing_fixture.hpp"
#include "media_compression/pdf_compression_processing.hpp"

namespace vaderuzuze {
namespace {

using document_library::AnalysisCacheKey;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using media_compression::CompressedPDF;
using media_compression::PDFCompressionSettings;
using support::FileURL;
using support::UUID;
using support::testing::readFile;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
const std::string kSourceChanged =
    "Der Inhalt der PDF hat sich seit der Vorschau ge\u00E4ndert oder wird gerade ge\u00E4ndert. Bitte erneut "
    "einlesen und pr\u00FCfen.";

// A compression engine during whose run the user saves a new version of
// the document; it keeps the original, as the engine does when it finds
// nothing to save.
class DocumentRewrittenWhileCompressing final : public media_compression::PDFCompressionProcessing {
public:
    explicit DocumentRewrittenWhileCompressing(std::string newVersion) : newVersion_(std::move(newVersion)) {}

    CompressedPDF compressPDF(const FileURL& at, const PDFCompressionSettings& settings,
                              const FileURL& outputDirectory) override {
        const std::string kept = outputDirectory.path() + "/" + UUID::random().text() + "-compressed.pdf";
        fs::copy_file(at.path(), kept);
        support::testing::writeFile(at.path(), newVersion_);
        return CompressedPDF(FileURL::fromPath(kept), static_cast<std::int64_t>(fs::file_size(kept)), 1,
                             settings.mode, "Original kept", true, "pdf", {}, {}, {});
    }

private:
    std::string newVersion_;
};

class StoredItemGuards : public testing::FilingTest {
protected:
    bool saveEdit(const LibraryItem& item) {
        auto saving = coordinator.saveFilingProposal(item, kName, {folderURL(folderA)}, true, false);
        return QCoro::waitFor(saving);
    }
};

// The window's copy of the item still looks open and unchanged; only the
// library knows better. Each row changes the stored item alone.
TEST_F(StoredItemGuards, FilingAndSavingRefuseAnItemTheLibraryChangedSinceTheUserSawIt) {
    struct Case {
        const char* name;
        std::function<void(LibraryItem&)> change;
        // The refusal: the content changed, unless an operation holds the
        // item, which is named instead.
        std::string refusal = kSourceChanged;
    };
    const Case cases[] = {
        {"a filing began on it",
         [](LibraryItem& item) {
             item.operationID = UUID::random();
             item.state = LibraryItemState::waiting;
         },
         "Die PDF wartet auf ihren Ablagevorgang. Erst wenn er im Ablageverlauf beendet ist, l\u00E4sst sie sich "
         "erneut ablegen."},
        {"it was filed meanwhile",
         [](LibraryItem& item) {
             item.operationID = UUID::random();
             item.state = LibraryItemState::completed;
         },
         "Die PDF ist bereits abgelegt. Der Vorgang steht im Ablageverlauf."},
        {"it was completed", [](LibraryItem& item) { item.state = LibraryItemState::completed; }},
        {"it is waiting", [](LibraryItem& item) { item.state = LibraryItemState::waiting; }},
        // The window still shows the version the user saw; the file holds a
        // newer one, and so does the library.
        {"the library read a newer version of the file",
         [](LibraryItem& item) {
             support::testing::writeFile(item.sourceURL.path(), testing::invoicePDF("R-neu"));
             item.stamp = InboxInventory::current(item.sourceURL).stamp;
             item.fingerprint = file_renaming::RenameFingerprint::capture(item.sourceURL);
         }},
    };
    int index = 0;
    for (const Case& row : cases) {
        for (const bool filing : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (filing ? ", filing" : ", saving an edit"));
            const LibraryItem seen = storeItem("f" + std::to_string(index++) + ".pdf");
            LibraryItem changed = seen;
            row.change(changed);
            library.store->saveItem(changed);

            const bool done = filing ? file(seen, kName, {folderA}, true) : saveEdit(seen);
            EXPECT_FALSE(done);
            EXPECT_EQ(coordinator.status(),
                      (filing ? "Ablage nicht abgeschlossen: " : "Nicht gespeichert: ") + row.refusal);
            // Neither the filing's intent nor the edit was written. (The
            // reload after the refusal settles an operation it cannot find,
            // as for any interrupted one.)
            const LibraryItem after = library.storedItem(seen.id);
            EXPECT_NE(after.proposedName, kName);
            EXPECT_FALSE(after.filingProposal);
            EXPECT_TRUE(fs::is_empty(folderA));
            EXPECT_TRUE(fs::exists(seen.sourceURL.path()));
            EXPECT_FALSE(coordinator.busy());
        }
    }
    EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
}

// A filing that failed once its operation began leaves the item waiting on
// that operation. Asked again with the window's copy from before, once the
// folder is back, it names the operation that holds the item: nothing about
// the document changed.
TEST_F(StoredItemGuards, FilingAgainAfterAFailedFilingNamesTheOperationThatHoldsTheItem) {
    const LibraryItem seen = storeItem("rechnung.pdf");
    coordinator.setFilingStepHook([this](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) fs::remove_all(folderA);
    });
    EXPECT_FALSE(file(seen, kName, {folderA}, true));
    coordinator.setFilingStepHook({});
    const LibraryItem held = library.storedItem(seen.id);
    ASSERT_TRUE(held.operationID);
    ASSERT_EQ(held.state, LibraryItemState::waiting);
    fs::create_directories(folderA);

    EXPECT_FALSE(file(seen, kName, {folderA}, true));
    EXPECT_EQ(coordinator.status(),
              "Ablage nicht abgeschlossen: Die PDF wartet auf ihren Ablagevorgang. Erst wenn er im Ablageverlauf "
              "beendet ist, l\u00E4sst sie sich erneut ablegen.");
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_EQ(library.storedItem(seen.id).operationID, held.operationID);
    EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "1\n");
}

// An item renamed since the window drew it names the rename's operation,
// completed: filing it from the window's copy is refused as before, never
// answered as a filing that finished.
TEST_F(StoredItemGuards, FilingAnItemRenamedSinceTheWindowDrewItIsNotAnsweredAsFiled) {
    const LibraryItem seen = storeItem("alt.pdf");
    const UUID operation = UUID::random();
    const file_renaming::RenameProposal proposal(seen.sourceURL, "neu.pdf", true, "");
    ASSERT_TRUE(
        file_renaming::RenameExecutor::apply({proposal}, &library.store->journal(), operation).at(0).didSucceed());
    LibraryItem renamed = seen;
    renamed.operationID = operation;
    renamed.state = LibraryItemState::completed;
    renamed.reason = "Ausgef\u00FChrt: " + inbox + "/neu.pdf";
    library.store->saveItem(renamed);

    EXPECT_FALSE(file(seen, kName, {folderA}, true));
    EXPECT_TRUE(coordinator.status().starts_with("Ablage nicht abgeschlossen: ")) << coordinator.status();
    EXPECT_EQ(library.storedItem(seen.id).reason, renamed.reason);
    EXPECT_TRUE(fs::is_empty(folderA));
}

// What the library learned of the item after the window drew it (here an
// AI result) stays: the edit is applied to the stored item.
TEST_F(StoredItemGuards, SavingAnEditKeepsWhatTheLibraryLearnedSinceTheWindowDrewTheItem) {
    const LibraryItem seen = storeItem("a.pdf");
    LibraryItem analysed = seen;
    analysed.analysisCacheKey = AnalysisCacheKey{seen.fingerprint->digest + ":" +
                                                     std::to_string(seen.fingerprint->byteCount),
                                                 "codex-app-server", "gpt-5.6-luna", "invoice-facts-v1",
                                                 "document-facts-only", root.id.text() + ":revision-1"};
    analysed.reason = "KI-Vorschlag";
    library.store->saveItem(analysed);

    ASSERT_TRUE(saveEdit(seen)) << coordinator.status();
    const auto saved = stored(seen.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->analysisCacheKey, analysed.analysisCacheKey);
    EXPECT_EQ(saved->reason, "KI-Vorschlag");
    EXPECT_EQ(saved->proposedName, kName);
    EXPECT_EQ(saved->state, LibraryItemState::review);
}

// The worker proved the document's bytes before compressing; a version
// saved while the engine ran is not those bytes and is not filed.
TEST_F(StoredItemGuards, ADocumentRewrittenWhileItIsCompressedIsNotFiled) {
    const LibraryItem seen = storeItem("a.pdf", testing::invoicePDF("R-1"));
    const std::string newVersion = testing::invoicePDF("R-2");
    access.setCompressionProcessorFactory([newVersion](const std::string&) {
        return std::make_unique<DocumentRewrittenWhileCompressing>(newVersion);
    });

    EXPECT_FALSE(file(seen, kName, {folderA}, true, true));
    EXPECT_EQ(coordinator.status(), "Ablage nicht abgeschlossen: " + kSourceChanged);
    EXPECT_TRUE(fs::is_empty(folderA));
    EXPECT_EQ(readFile(seen.sourceURL.path()), newVersion);
    const auto after = stored(seen.id);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->state, LibraryItemState::ready);
    EXPECT_FALSE(after->operationID);
    EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
    EXPECT_TRUE(leftWorkingFolders().empty());
}

}  // namespace
}  // namespace vaderuzuze
