// The source snapshot on real files: a source changed while it is copied,
// replaced or linked afterwards, a copy that gains a link or is modified,
// the bounded read with its one accepted link form, cancellation in the
// middle of a large copy, and the two-pass revision.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "publication_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using support::FileURL;
using support::testing::entriesOf;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
using testing::processorFailure;

// Each test works on real files in a temporary folder and changes them at a chosen moment, either
// through a hook that the code under test calls partway or between two calls. A thrown error is
// turned into its case by processorFailure and compared with the expected one. Copies left behind
// are found by listing the run folder for the snapshot's name prefix. Expected digests, sizes and
// inodes are worked out separately from the file, so the code under test is not compared with
// itself.
void setModificationTime(const std::string& path, time_t seconds) {
    // The first entry is the access time, which UTIME_OMIT leaves as it is; the second sets the
    // modification time to whole seconds.
    const timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Returns bare names, so callers put the folder in front themselves. Searching with rfind from
// position 0 makes it a test for the start of the name, and other entries in the folder are
// skipped.
std::vector<std::string> snapshotFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& name : entriesOf(folder))
        if (name.rfind(PDFCompressionSourceSnapshot::namePrefix, 0) == 0) found.push_back(name);
    return found;
}

// Members are initialised in the order they are declared: the folder has to come first, because
// both paths are built from it, and it is destroyed last.
struct SnapshotFolder {
    support::testing::TemporaryFolder folder;
    std::string source = folder / "Rechnung.pdf";
    std::string run = folder / "run";
    SnapshotFolder(const std::string& bytes = "%PDF-1.4 Rechnung\n%%EOF\n") {
        writeFile(source, bytes);
        ::mkdir(run.c_str(), 0700);
    }
    // Each call makes a new preparation, so two snapshots from one folder share the source path
    // but no prepared state.
    std::shared_ptr<const PDFCompressionSourcePreparation> prepare() const {
        return std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(source));
    }
    // The copy is made during construction. When that fails, the error leaves make_unique and the
    // caller gets no object, so the tests look for leftovers in the run folder.
    std::unique_ptr<PDFCompressionSourceSnapshot> snapshot(const std::function<void()>& onCopyStart = {}) const {
        return std::make_unique<PDFCompressionSourceSnapshot>(prepare(), FileURL::fromPath(run, true), onCopyStart);
    }
};

TEST(PDFCompressionSourceSnapshot, CopiesProvesAndNamesThePrivateCopy) {
    SnapshotFolder files(support::testing::randomBytes(700'000, 5));
    const auto snapshot = files.snapshot();
    const std::string name = snapshot->url().lastPathComponent();
    // The prefix is spelled out here, while snapshotFiles uses the constant; changing namePrefix
    // therefore fails this test instead of passing unnoticed.
    EXPECT_EQ(name.rfind(".duzad-source-", 0), 0u);
    // 14 characters of prefix, 36 that vary and 4 for the extension make 54; of the middle part
    // just the length is checked.
    EXPECT_EQ(name.size(), std::string(".duzad-source-").size() + 36 + 4);
    EXPECT_EQ(name.substr(name.size() - 4), ".pdf");
    struct stat status {};
    // lstat does not follow links, so the mode below belongs to the entry in the run folder
    // itself.
    ASSERT_EQ(::lstat(snapshot->url().path().c_str(), &status), 0);
    // The mask drops the file type but keeps the setuid, setgid and sticky bits, so a stray one of
    // those would fail the comparison too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(readFile(snapshot->url().path()), readFile(files.source));
    EXPECT_EQ(snapshot->revision().contentDigest, sha256sumOf(files.source));
    EXPECT_EQ(snapshot->revision().size, 700'000);
    EXPECT_GE(snapshot->snapshotDescriptor(), 0);
    EXPECT_NO_THROW(snapshot->verifySourceUnchanged());

    // A second snapshot of the same source in the same folder never meets
    // the first one's name.
    const auto second = files.snapshot();
    EXPECT_NE(second->url(), snapshot->url());
    EXPECT_EQ(snapshotFiles(files.run).size(), 2u);
}

// The changes are made from the copy-start hook and verifySourceUnchanged is not called, so
// construction itself has to notice them. Trouble with the source is reported as failedToReadPDF,
// trouble with the copy as failedToCreateOutput.
TEST(PDFCompressionSourceSnapshot, ChangesWhileCopyingOrAfterwardsAreFound) {
    struct Row {
        const char* name;
        // Runs as the copy starts; the copy's path is in the run folder.
        std::function<void(const SnapshotFolder&)> duringCopy;
        Case expected;
    };
    const std::vector<Row> rows = {
        {"source grows", [](const SnapshotFolder& f) { std::ofstream(f.source, std::ios::app) << "more"; },
         Case::failedToReadPDF},
        {"rewritten in place, same size",
         [](const SnapshotFolder& f) {
             const std::string bytes = readFile(f.source);
             // Opened without O_TRUNC and overwritten from offset 0 for its full length, the file
             // keeps its inode and its size.
             const int fd = ::open(f.source.c_str(), O_WRONLY | O_CLOEXEC);
             ASSERT_EQ(::pwrite(fd, std::string(bytes.size(), 'X').data(), bytes.size(), 0),
                       static_cast<ssize_t>(bytes.size()));
             ::close(fd);
             // An explicit old time makes the modification time differ for certain, even if the
             // write falls into the same clock tick as the file's creation.
             setModificationTime(f.source, 1'000'000);
         },
         Case::failedToReadPDF},
        {"copy gains a second link",
         [](const SnapshotFolder& f) {
             const auto names = snapshotFiles(f.run);
             // Exactly one name is expected, so the copy must already exist when the hook is
             // called.
             ASSERT_EQ(names.size(), 1u);
             // A hard link raises the copy's link count from 1 to 2. It is placed outside the run
             // folder, so it cannot disturb the check for leftovers below.
             ASSERT_EQ(::link((f.run + "/" + names[0]).c_str(), (f.folder / "second-link").c_str()), 0);
         },
         Case::failedToCreateOutput},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row keeps one row's damage away from the next.
        SnapshotFolder files;
        EXPECT_EQ(processorFailure([&] { files.snapshot([&] { row.duringCopy(files); }); }), row.expected);
        EXPECT_TRUE(snapshotFiles(files.run).empty()) << "a failed snapshot leaves its copy";
    }
}

TEST(PDFCompressionSourceSnapshot, VerificationLooksAtTheSourcePathAndTheCopy) {
    {
        SCOPED_TRACE("source path replaced, held descriptor unchanged");
        SnapshotFolder files;
        const auto snapshot = files.snapshot();
        // The original keeps one link under another name, so that the held
        // descriptor shows exactly its baseline.
        ASSERT_EQ(::link(files.source.c_str(), (files.folder / "kept.pdf").c_str()), 0);
        // The replacement has the same bytes as the source, so comparing contents could not tell
        // them apart; what differs is the file's identity.
        writeFile(files.folder / "other.pdf", readFile(files.source));
        // The rename takes the source name away from the original file, whose link count has gone
        // from 1 to 2 and is now 1 again.
        ASSERT_EQ(::rename((files.folder / "other.pdf").c_str(), files.source.c_str()), 0);
        // Shows that the held descriptor gives no sign of the swap, so the failure expected next
        // has to come from looking at the path.
        EXPECT_EQ(FileMetadata::ofDescriptor(snapshot->preparation().descriptor()), snapshot->baseline());
        EXPECT_EQ(processorFailure([&] { snapshot->verifySourceUnchanged(); }), Case::failedToReadPDF);
    }
    {
        SCOPED_TRACE("copy modified");
        SnapshotFolder files;
        const auto snapshot = files.snapshot();
        // The temporary stream is flushed and closed at the end of the statement, so the extra
        // byte is in the copy before verification starts.
        std::ofstream(snapshot->url().path(), std::ios::app) << "x";
        EXPECT_EQ(processorFailure([&] { snapshot->verifySourceUnchanged(); }), Case::failedToReadPDF);
    }
    {
        SCOPED_TRACE("source given as a symbolic link is followed");
        SnapshotFolder files;
        const std::string link = files.folder / "link.pdf";
        ASSERT_EQ(::symlink(files.source.c_str(), link.c_str()), 0);
        // Built by hand because the fixture's snapshot() takes files.source, not the link. The
        // snapshot keeps the link's path as its source URL while the digest is that of the target.
        const auto snapshot = std::make_unique<PDFCompressionSourceSnapshot>(
            std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(link)),
            FileURL::fromPath(files.run, true));
        EXPECT_EQ(snapshot->sourceURL().path(), link);
        EXPECT_EQ(snapshot->revision().contentDigest, sha256sumOf(files.source));
        EXPECT_NO_THROW(snapshot->verifySourceUnchanged());
    }
}

TEST(PDFCompressionSourcePreparation, RefusesWhatIsNoRegularFileWithoutBlocking) {
    support::testing::TemporaryFolder folder;
    const std::string fifo = folder / "fifo.pdf";
    // Nobody opens the FIFO for writing, so an ordinary blocking open for reading would wait
    // forever and hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, folder.path(), folder / "missing.pdf"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(processorFailure([&] { PDFCompressionSourcePreparation(FileURL::fromPath(path)); }),
                  Case::failedToReadPDF);
        EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(path)); }),
                  Case::failedToReadPDF);
        EXPECT_EQ(processorFailure([&] { PDFCompressionSourceRevision::read(FileURL::fromPath(path)); }),
                  Case::failedToReadPDF);
    }
}

// The rchar counter covers what the whole process has read through system calls, cached data
// included. The result is -1 when the counter cannot be found.
std::int64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::int64_t value = 0;
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

TEST(PDFCompressionSourceBytes, ReadsBoundedRegularFilesAndOnlyTheOwnDescriptorLink) {
    support::testing::TemporaryFolder folder;
    const std::string file = folder / "ten.pdf";
    writeFile(file, "0123456789");
    const std::string link = folder / "link.pdf";
    ASSERT_EQ(::symlink(file.c_str(), link.c_str()), 0);

    // The limit is inclusive: ten bytes pass with a limit of 10, while a limit of 9 is an error
    // and does not give a shortened result.
    EXPECT_EQ(PDFCompressionSourceBytes::read(FileURL::fromPath(file), 10), "0123456789");
    EXPECT_EQ(PDFCompressionSourceBytes::read(FileURL::fromPath(file)), "0123456789");
    EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(file), 9); }),
              Case::failedToReadPDF);
    // The bounded read refuses a symbolic link to a regular file, which the preparation above
    // follows.
    EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(link)); }),
              Case::failedToReadPDF);

    // Too large is known from the status, before a byte is read.
    const std::string large = folder / "large.pdf";
    writeFile(large, std::string(8 << 20, 'L'));
    const std::int64_t before = bytesReadByThisProcess();
    EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(large), 9); }),
              Case::failedToReadPDF);
    // Leaves up to 1 MiB for unrelated reads, such as those of the counter itself; reading the
    // large file would add 8 MiB.
    EXPECT_LT(bytesReadByThisProcess() - before, 1 << 20);

    // The descriptor path of an open file is read by position: the
    // descriptor's own offset stays where it was.
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // With the offset at 4, a plain read would return "456789" and move the offset; both would
    // show below.
    ASSERT_EQ(::lseek(held, 4, SEEK_SET), 4);
    const std::string path = "/dev/fd/" + std::to_string(held);
    EXPECT_EQ(PDFCompressionSourceBytes::read(FileURL::fromPath(path), 10), "0123456789");
    EXPECT_EQ(::lseek(held, 0, SEEK_CUR), 4);
    EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(path), 9); }),
              Case::failedToReadPDF);
    // For descriptor 7 these are "/dev/fd/07" and "/dev/fd/+7". A lenient number parser would take
    // both for 7, but just the plain decimal form is accepted.
    for (const std::string& form : {"/dev/fd/0" + std::to_string(held), "/dev/fd/+" + std::to_string(held)}) {
        SCOPED_TRACE(form);
        EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(form)); }),
                  Case::failedToReadPDF);
    }
    ::close(held);
    // The same path as before, but its descriptor is closed now and the number must no longer be
    // accepted.
    EXPECT_EQ(processorFailure([&] { PDFCompressionSourceBytes::read(FileURL::fromPath(path)); }),
              Case::failedToReadPDF);
}

TEST(PDFCompressionSourceSnapshot, CancellationInTheMiddleOfALargeCopyRemovesIt) {
    SnapshotFolder files;
    {
        const int fd = ::open(files.source.c_str(), O_WRONLY | O_CLOEXEC);
        // Growing the file by ftruncate writes no data, so 256 MiB are there at once, yet the copy
        // is long enough to be interrupted.
        ASSERT_EQ(::ftruncate(fd, 256LL << 20), 0);
        ::close(fd);
    }
    std::stop_source stop;
    const support::CancellationScope scope(stop.get_token());
    // Declared outside the hook because a jthread joins when destroyed: inside, it would hold up
    // the hook, and with it the copy it waits for. Declared after files and stop, it is also
    // destroyed before them.
    std::jthread canceller;
    EXPECT_THROW(files.snapshot([&] {
        // Stops the copy once some of it was written.
        canceller = std::jthread([&] {
            // The wait is bounded: after 5000 rounds of at least 1 ms, stop is requested anyway.
            // The copy may not exist yet or may already be gone, so the name count and stat are
            // checked in each round.
            for (int i = 0; i < 5000; ++i) {
                const auto names = snapshotFiles(files.run);
                struct stat status {};
                if (names.size() == 1 && ::stat((files.run + "/" + names[0]).c_str(), &status) == 0 &&
                    status.st_size >= (4 << 20))
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            stop.request_stop();
        });
    }),
                 support::CancellationError);
    // Needs the hook to have run, since join() throws on a jthread that holds no thread.
    canceller.join();
    EXPECT_TRUE(snapshotFiles(files.run).empty());
}

TEST(PDFCompressionSourceRevision, TwoPassesMustAgree) {
    support::testing::TemporaryFolder folder;
    const std::string file = folder / "in.pdf";
    writeFile(file, support::testing::randomBytes(300'000, 9));
    const auto revision = PDFCompressionSourceRevision::read(FileURL::fromPath(file));
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(revision.contentDigest, sha256sumOf(file));
    EXPECT_EQ(revision.size, 300'000);
    EXPECT_EQ(revision.inode, static_cast<std::uint64_t>(status.st_ino));
    // Seconds and nanoseconds are joined into one number: 2 s and 5 ns give 2'000'000'005.
    EXPECT_EQ(revision.modificationNanoseconds, status.st_mtim.tv_sec * 1'000'000'000LL + status.st_mtim.tv_nsec);

    const auto append = [&] { std::ofstream(file, std::ios::app) << "x"; };
    // The new file has equal bytes but another inode, so two passes that compared digests alone
    // would agree.
    const auto replace = [&] {
        writeFile(folder / "other", readFile(file));
        ::rename((folder / "other").c_str(), file.c_str());
    };
    struct Row {
        const char* name;
        std::function<void()> afterFirst;
        std::function<void()> afterSecond;
    };
    // The rows work on one file in turn, so it grows from 300'000 to 300'002 bytes before it is
    // replaced. That does no harm, as each read compares its own passes; an empty function means
    // no change at that point.
    for (const Row& row : {Row{"appended after the first pass", append, {}},
                           Row{"appended after the second pass", {}, append},
                           Row{"replaced between the passes", replace, {}}}) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(processorFailure([&] {
                      PDFCompressionSourceRevision::read(FileURL::fromPath(file), row.afterFirst, row.afterSecond);
                  }),
                  Case::failedToReadPDF);
    }
}

}  // namespace
}  // namespace media_compression
