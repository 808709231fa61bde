// Accepting a compression result as the working copy the copies file.
#include <gtest/gtest.h>

#include "document_filing/filing_plan.hpp"
#include "filing_fixture.hpp"

using namespace document_filing;
using namespace filing_test;
using media_compression::CompressedPDF;
using media_compression::PDFCompressionMode;

namespace {
// Only the path, the reported size and the kept-original flag vary between tests; the reported
// size is passed on unchecked, so a test can make it disagree with the file on disk.
CompressedPDF resultFor(const std::string& path, std::int64_t sizeBytes, bool keptOriginal) {
    return CompressedPDF(url(path), sizeBytes, 1, PDFCompressionMode::automatic, "test", keptOriginal,
                         "pdf", {}, {}, {});
}
}  // namespace

// The source has 1000 bytes, so a result is usable only if it is not empty, is strictly smaller
// and is not marked as the kept original.
TEST(FilingPreparedCompression, RefusesUnusableResultsWithCode512) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", std::string(1000, 's'));
    // Both sizes agree in each case, so no refusal here can be put down to a file that differs
    // from its report. The 400-byte case would pass on size alone; its flag is what refuses it.
    struct Case {
        const char* name;
        std::size_t fileSize;
        std::int64_t reportedSize;
        bool keptOriginal;
    } cases[] = {
        {"kept original", 1000, 1000, true},
        {"kept original though smaller", 400, 400, true},
        {"empty", 0, 0, false},
        {"equal size", 1000, 1000, false},
        {"larger", 1200, 1200, false},
    };
    for (const auto& c : cases) {
        const std::string artifact = f.write(std::string("artifact-") + c.name, std::string(c.fileSize, 'c'));
        try {
            FilingPreparedCompression(url(source), resultFor(artifact, c.reportedSize, c.keptOriginal));
            ADD_FAILURE() << c.name;
        } catch (const support::Error& error) {
            EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileWriteUnknown)) << c.name;
        }
    }
}

TEST(FilingPreparedCompression, AcceptsASmallerResultAndProvesItsFile) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", std::string(1000, 's'));
    f.makeFolder("work");
    const std::string artifact = f.write("work/c.pdf", std::string(400, 'c'));

    // The detour through ".." must be gone from the accepted URL, which is compared with the plain
    // path below.
    FilingPreparedCompression prepared(url(source), resultFor(f.path("work/../work/c.pdf"), 400, false));
    EXPECT_EQ(prepared.artifactURL().path(), artifact);
    EXPECT_EQ(prepared.fingerprint(), support::testing::sha256sumOf(artifact));
    EXPECT_EQ(prepared.byteCount(), 400);

    // A result whose file no longer has the reported size, or was replaced
    // by other bytes of the same size.
    EXPECT_EQ(thrownMessage([&] { FilingPreparedCompression(url(source), resultFor(artifact, 399, false)); }),
              "Prepared output changed before publication: " + artifact);
    // Built from a recorded digest and byte count instead of a result. The count of 400 is right,
    // so the digest has to cause the refusal.
    EXPECT_EQ(thrownMessage([&] {
                  FilingPreparedCompression(url(artifact), std::string(64, '0'), 400);
              }),
              "Prepared output changed before publication: " + artifact);
    // The reverse: the digest matches, and the count of 0 against 400 bytes must be refused.
    EXPECT_EQ(thrownMessage([&] { FilingPreparedCompression(url(artifact), prepared.fingerprint(), 0); }),
              "Prepared output changed before publication: " + artifact);
    // The digest in `prepared` was taken before this overwrite, and the length stays 400, so only
    // hashing the file again can tell the two apart.
    f.write("work/c.pdf", std::string(400, 'C'));
    EXPECT_EQ(thrownMessage([&] {
                  FilingPreparedCompression(url(artifact), prepared.fingerprint(), prepared.byteCount());
              }),
              "Prepared output changed before publication: " + artifact);
}

TEST(FilingPreparedCompression, PassesOnFileSystemErrors) {
    FilingFixture f;
    const std::string artifact = f.write("c.pdf", "c");
    try {
        // The artifact exists with its reported 1 byte, leaving the missing source as the error,
        // which arrives in the Cocoa domain.
        FilingPreparedCompression(url(f.path("missing.pdf")), resultFor(artifact, 1, false));
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadNoSuchFile));
    }
    f.write("doc.pdf", "document");
    try {
        // The source now has 8 bytes, so the reported 1 counts as smaller and the missing artifact
        // is what fails, this time as a POSIX error.
        FilingPreparedCompression(url(f.path("doc.pdf")), resultFor(f.path("gone.pdf"), 1, false));
        FAIL();
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(support::kPOSIXErrorDomain, ENOENT));
    }
}
