#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "document_workflow/document_scan.hpp"
#include "support/error.hpp"
#include "support_testing/descriptors.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using support::FileURL;
using support::testing::openDescriptorCount;


TEST(DocumentHash, EqualsSha256sumAtChunkBoundaries) {
    support::testing::TemporaryFolder folder;
    const std::size_t mebibyte = 1 << 20;
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, mebibyte - 1, mebibyte, mebibyte + 1, 64 * mebibyte}) {
        SCOPED_TRACE(size);
        std::string path = folder / "file.bin";
        support::testing::writeFile(path, support::testing::randomBytes(size, static_cast<unsigned>(size)));
        std::string digest = DocumentScan::hash(FileURL::fromPath(path));
        EXPECT_EQ(digest, support::testing::sha256sumOf(path));
        EXPECT_EQ(digest.size(), 64u);
    }
}

TEST(DocumentHash, MissingFileIsTheReadError) {
    support::testing::TemporaryFolder folder;
    try {
        DocumentScan::hash(FileURL::fromPath(folder / "fehlt.pdf"));
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadNoSuchFile));
    }
}

// The stop request arrives once the hash has read from the file; the next
// chunk boundary ends the call, and the file is closed again. The file is
// sparse and large, so the request always comes long before its end.
TEST(DocumentHash, CancellationMidFileThrowsAndClosesTheFile) {
    support::testing::TemporaryFolder folder;
    std::string path = folder / "gross.bin";
    {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_EQ(::ftruncate(fd, off_t{4} << 30), 0);
        ::close(fd);
    }
    int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(watch, path.c_str(), IN_ACCESS), 0);
    int before = openDescriptorCount();

    std::stop_source stop;
    auto hashing = std::async(std::launch::async, [&] { return DocumentScan::hash(FileURL::fromPath(path), stop.get_token()); });
    char event[sizeof(inotify_event) + 256];
    ASSERT_GT(::read(watch, event, sizeof event), 0);  // the first read of the file
    stop.request_stop();

    EXPECT_THROW(hashing.get(), support::CancellationError);
    EXPECT_EQ(openDescriptorCount(), before);
    ::close(watch);
}

}  // namespace
}  // namespace document_workflow
