// The size limit before any hashing, on every road that proves a document
// again: filing, saving an edited proposal, the manual import of a file
// the inbox knows, and the recovery of interrupted operations at a reload.
// The document is swapped for a sparse file above the limit after it was
// read; each road refuses it with the size named, and its bytes are never
// read (the access time, set before the mtime, stays; where the file
// system keeps no access times, that part is not checked).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/reading/document_size_limit.hpp"
#include "document_filing/filing_states.hpp"
#include "filing_fixture.hpp"
#include "media_compression/pdf_compression_processing.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
namespace fs = std::filesystem;

const std::string kName = "2024-03-05 - Hetzner.pdf";
const std::string kTooLarge = "Datei zu gro\u00DF: 3,0 GiB (gelesen werden Dateien bis 2,0 GiB)";
constexpr std::uintmax_t kSparseSize = std::uintmax_t{3} << 30;
constexpr time_t kUnreadAccess = 1000000;

// An access time far before the modification time: a read (relatime)
// moves it.
void markUnread(const std::string& path) {
    const timespec times[2] = {{kUnreadAccess, 0}, {0, UTIME_OMIT}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

bool wasRead(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && status.st_atim.tv_sec != kUnreadAccess;
}

// A compression engine that keeps the original, during whose run the
// document grows above the limit.
class GrowingWhileCompressed final : public media_compression::PDFCompressionProcessing {
public:
    explicit GrowingWhileCompressed(std::function<void()> grow) : grow_(std::move(grow)) {}

    media_compression::CompressedPDF compressPDF(const support::FileURL& at,
                                                 const media_compression::PDFCompressionSettings& settings,
                                                 const support::FileURL& outputDirectory) override {
        const std::string kept = outputDirectory.path() + "/kept.pdf";
        fs::copy_file(at.path(), kept);
        grow_();
        return media_compression::CompressedPDF(support::FileURL::fromPath(kept),
                                                static_cast<std::int64_t>(fs::file_size(kept)), 1, settings.mode,
                                                "Original kept", true, "pdf", {}, {}, {});
    }

private:
    std::function<void()> grow_;
};

class OversizedDocumentTest : public testing::FilingTest {
protected:
    // Whether this file system records reads at all.
    bool accessTimesKept() {
        const std::string probe = library.folder / "probe";
        support::testing::writeFile(probe, "x");
        markUnread(probe);
        std::ifstream in(probe, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        return wasRead(probe);
    }
    // The document, grown into a sparse file above the limit.
    void swapForSparse(const LibraryItem& item) {
        fs::resize_file(item.sourceURL.path(), kSparseSize);
        markUnread(item.sourceURL.path());
    }
    void expectUnread(const LibraryItem& item) {
        if (accessTimesKept()) {
            EXPECT_FALSE(wasRead(item.sourceURL.path())) << "the document was read";
        }
    }
};

// Grown before the filing proved it, and grown while it was compressed,
// after the proof and before the plan hashes the document once more.
TEST_F(OversizedDocumentTest, FilingRefusesItByItsSize) {
    for (const bool whileCompressing : {false, true}) {
        SCOPED_TRACE(whileCompressing ? "grown while compressed" : "grown before the filing");
        const LibraryItem item = storeItem(whileCompressing ? "b.pdf" : "a.pdf");
        if (whileCompressing) {
            access.setCompressionProcessorFactory([this, item](const std::string&) {
                return std::make_unique<GrowingWhileCompressed>([this, item] { swapForSparse(item); });
            });
        } else {
            swapForSparse(item);
        }
        EXPECT_FALSE(file(item, kName, {folderA, folderB}, false, whileCompressing));
        EXPECT_EQ(coordinator.status(), "Ablage nicht abgeschlossen: " + kTooLarge);
        EXPECT_EQ(library.sql("SELECT count(*) FROM filing_operations"), "0\n");
        EXPECT_TRUE(fs::is_empty(folderA));
        EXPECT_EQ(fs::file_size(item.sourceURL.path()), kSparseSize);
        expectUnread(item);
    }
    EXPECT_TRUE(leftWorkingFolders().empty());
}

TEST_F(OversizedDocumentTest, SavingAnEditedProposalRefusesItByItsSize) {
    const LibraryItem item = storeItem("a.pdf");
    swapForSparse(item);
    auto saving = coordinator.saveFilingProposal(item, kName, {folderURL(folderA)}, true, false);
    EXPECT_FALSE(QCoro::waitFor(saving));
    EXPECT_EQ(coordinator.status(), "Nicht gespeichert: " + kTooLarge);
    EXPECT_EQ(stored(item.id)->proposedName, item.proposedName);
    expectUnread(item);
}

TEST_F(OversizedDocumentTest, TheManualImportOfAKnownFileNamesItsSize) {
    const LibraryItem item = storeItem("a.pdf");
    swapForSparse(item);
    QCoro::waitFor(coordinator.importFiles({item.sourceURL}));
    const auto imported = stored(item.id);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->state, LibraryItemState::waiting);
    EXPECT_EQ(imported->reason, "Nicht gelesen: " + kTooLarge);
    EXPECT_FALSE(imported->fingerprint);
    expectUnread(item);
}

// An item whose filing was undone, and one whose intent was saved but
// never journalled: the reload leaves each as it can without hashing it.
TEST_F(OversizedDocumentTest, TheRecoveryAtAReloadDoesNotHashIt) {
    const LibraryItem undone = storeItem("a.pdf");
    ASSERT_TRUE(file(undone, kName, {folderA}, true)) << coordinator.status();
    const support::UUID operation = *stored(undone.id)->operationID;
    QCoro::waitFor(coordinator.undoFiling(operation));
    LibraryItem namingUndone = *stored(undone.id);
    namingUndone.operationID = operation;
    namingUndone.state = LibraryItemState::waiting;
    library.store->saveItem(namingUndone);
    swapForSparse(undone);

    LibraryItem interrupted = storeItem("b.pdf", testing::invoicePDF("R-0002"));
    interrupted.operationID = support::UUID::random();
    interrupted.state = LibraryItemState::waiting;
    interrupted.reason = std::string(kFilingInProgressReason);
    library.store->saveItem(interrupted);
    swapForSparse(interrupted);

    ASSERT_NO_THROW(reload());
    const auto afterUndo = stored(undone.id);
    EXPECT_EQ(afterUndo->state, LibraryItemState::waiting);
    EXPECT_EQ(afterUndo->reason, filingStateSentence(document_filing::FilingOperationState::undone));
    expectUnread(undone);
    // Back to review with its old stamp: the next scan reads it again and
    // names its size.
    const auto afterInterruption = stored(interrupted.id);
    EXPECT_EQ(afterInterruption->state, LibraryItemState::review);
    EXPECT_FALSE(afterInterruption->operationID);
    EXPECT_EQ(afterInterruption->stamp, interrupted.stamp);
    expectUnread(interrupted);
}

}  // namespace
}  // namespace vaderuzuze
