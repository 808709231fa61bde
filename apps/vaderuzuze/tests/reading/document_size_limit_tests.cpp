// The size limit of reading, on real (sparse) files: a file above it is
// refused before its first byte is hashed, on every road that reads a
// document, with a German reason naming its size.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "coordinator/reading/document_reading.hpp"
#include "coordinator/reading/document_size_limit.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

TEST(DocumentSizeLimit, TheReasonNamesTheSizeRoundedUpToATenth) {
    constexpr std::int64_t gibibyte = std::int64_t{1} << 30;
    struct Case {
        std::int64_t bytes;
        const char* size;
    };
    const std::vector<Case> cases = {
        {2 * gibibyte + 1, "2,1 GiB"},
        {64 * gibibyte, "64,0 GiB"},
        {64 * gibibyte + gibibyte / 2, "64,5 GiB"},
        {std::int64_t{1} << 62, "4294967296,0 GiB"},
    };
    for (const auto& [bytes, size] : cases) {
        SCOPED_TRACE(size);
        try {
            refuseOversizedDocument(bytes);
            ADD_FAILURE() << "not refused";
        } catch (const DocumentReadingError& error) {
            EXPECT_EQ(error.description(), std::string("Datei zu gro\u00DF: ") + size +
                                               " (gelesen werden Dateien bis 2,0 GiB)");
            EXPECT_TRUE(error.is(kDocumentReadingDomain, static_cast<int>(DocumentReadingError::Code::tooLarge)));
        }
    }
    EXPECT_NO_THROW(refuseOversizedDocument(kLargestReadableDocumentBytes));
}

// The reading shared by the scan's intake, the manual import and the retry
// stops at the size, before the fingerprint: its hook after hashing never
// runs.
TEST(DocumentSizeLimit, AFileJustAboveTheLimitIsRefusedBeforeItIsHashed) {
    support::testing::TemporaryFolder folder;
    const std::string file = folder / "gross.pdf";
    support::testing::writeFile(file, "%PDF-1.4\n");
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(kLargestReadableDocumentBytes) + 1);
    const ObservedPDF observed = InboxInventory::current(support::FileURL::fromPath(file));
    EXPECT_EQ(observed.byteCount, kLargestReadableDocumentBytes + 1);

    bool hashed = false;
    EXPECT_THROW(readUnchangedDocument(observed, {}, [&] { hashed = true; }), DocumentReadingError);
    EXPECT_FALSE(hashed);
}

}  // namespace
}  // namespace vaderuzuze
