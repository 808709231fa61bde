// The last proof of a kept original: its published copy is byte-equal to
// the snapshot. A change made after the pipeline's last look at the
// snapshot that keeps its size and modification time passes every check of
// the file's metadata; only the content digest of the staging copy stands
// between it and the output folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "publication_fixture.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using Publication = PDFCompressionResultPublication;
using support::FileURL;

constexpr std::int64_t kRetainedLimit = 17'179'869'184;

// Other bytes at the same place, with the file's times put back: size,
// modification time, inode, mode and links all stay as they were.
void rewriteKeepingSizeAndTime(const std::string& path) {
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    const int file = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pwrite(file, "UNTERSCHIEDEN", 13, 64), 13);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::futimens(file, times), 0);
    ::close(file);
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    ASSERT_EQ(after.st_size, before.st_size);
    ASSERT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    ASSERT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
}

TEST(PDFCompressionPublicationGuards, AKeptOriginalChangedAtItsSizeAndTimeIsNotPublished) {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    const std::string source = folder / "Eingang/Rechnung.pdf";
    const std::string outputFolder = folder / "Ablage";
    std::filesystem::create_directories(folder / "Eingang");
    std::filesystem::create_directories(outputFolder);
    support::testing::writeFile(source, "%PDF-1.4\n" + support::testing::randomBytes(300000, 7) + "\n%%EOF\n");
    testing::RunFolder run(source);
    PDFCompressionSourceSnapshot snapshot(std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(source)),
                                          run.directory->url());
    const FileURL destination = Publication::destination(FileURL::fromPath(outputFolder, true));
    const PDFCompressionContentRevision& expected = snapshot.revision();

    rewriteKeepingSizeAndTime(snapshot.url().path());
    const auto failure = testing::processorFailure([&] {
        (void)snapshot.copyValidated(
            destination, kRetainedLimit, [] {}, std::nullopt,
            [&](const PDFCompressionPublishedOutput& staging) { return Publication::provenSourceCopy(staging, expected); });
    });
    EXPECT_EQ(failure, Case::failedToCreateOutput);
    EXPECT_TRUE(support::testing::entriesOf(outputFolder).empty());
    EXPECT_EQ(support::testing::sha256sumOf(source), expected.contentDigest);
}

}  // namespace
}  // namespace media_compression
