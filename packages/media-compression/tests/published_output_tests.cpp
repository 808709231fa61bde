// Published outputs on real files: identity proofs against links,
// replacements and touches, bounded reads, content revisions, the exclusive
// move between held folders, and the exact-byte copy.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "publication_fixture.hpp"

namespace media_compression {

// Forwards to output.move, so the tests below reach the move through this one name. It stands
// outside the unnamed namespace because a struct declared inside it would be a different type from
// any media_compression::PDFCompressionPublishedOutputMoveAccess named elsewhere.
struct PDFCompressionPublishedOutputMoveAccess {
    static void move(PDFCompressionPublishedOutput& output, const support::FileURL& destination,
                     const PDFCompressionRetainedDestinationDirectory& directory) {
        output.move(destination, directory);
    }
};

namespace {

using Case = PDFCompressionProcessorError::Case;
using support::FileURL;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;

using media_compression::testing::processorFailure;

// Sets a fixed modification time and leaves the access time alone through UTIME_OMIT; bytes, size
// and inode stay the same. A failed ASSERT returns only from this helper, not from the test that
// called it.
void touch(const std::string& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1'234'567, 890}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Bytes this process has read through read calls so far.
std::int64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::int64_t value = 0;
    // The file consists of pairs such as "rchar: 1234", so name and number are read together.
    // rchar also counts reads served from the page cache, so a cached file can't hide a read.
    while (io >> name >> value)
        if (name == "rchar:") return value;
    return -1;
}

// Counts exclusive renames and folder syncs; everything else is the system's.
class CountingCalls : public support::SystemCalls {
public:
    // Mutable because the overridden calls are const, atomic so that calls from several threads
    // would still be counted right.
    mutable std::atomic<int> renames = 0;
    mutable std::atomic<int> syncs = 0;
    // Counts before forwarding, so a rename the system refuses counts as well. The exclusive move
    // test relies on that when the target name is taken.
    int renameNoReplaceAt(int fromFolder, const char* from, int toFolder, const char* to) const override {
        ++renames;
        return SystemCalls::renameNoReplaceAt(fromFolder, from, toFolder, to);
    }
    int fsync(int fd) const override {
        ++syncs;
        return SystemCalls::fsync(fd);
    }
};

// The constructor must refuse a file that already has a second link, and verifyIdentity must
// notice each later change to a file that was fine when the output was made.
TEST(PublishedOutput, LinksReplacementsAndTouchesFailTheIdentityProof) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "candidate.pdf";
    writeFile(path, "%PDF-1.7 candidate");

    // Two links from the start.
    ASSERT_EQ(::link(path.c_str(), (folder / "second").c_str()), 0);
    EXPECT_EQ(processorFailure([&] { PDFCompressionPublishedOutput output(FileURL::fromPath(path)); }),
              Case::failedToCreateOutput);
    // Back to a single link, or no output could be constructed on this path further down.
    ASSERT_EQ(::unlink((folder / "second").c_str()), 0);

    // Each entry upsets one part of the identity: the link count, the file behind the name, or the
    // modification time. None of them changes the bytes, so comparing contents would miss all
    // three.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"gains a link", [&] { ASSERT_EQ(::link(path.c_str(), (folder / "second").c_str()), 0); }},
        {"replaced by a copy",
         [&] {
             // The copy has the same bytes but its own inode, and the rename puts it in place of
             // the original under the same name.
             writeFile(folder / "copy", readFile(path));
             std::filesystem::rename(folder / "copy", path);
         }},
        {"touched", [&] { touch(path); }},
    };
    for (const auto& [name, change] : changes) {
        // Resets what the previous round left behind. Without removing "second", the link from the
        // first case would make the next constructor throw; in a round where it doesn't exist,
        // remove just returns false.
        writeFile(path, "%PDF-1.7 candidate");
        std::filesystem::remove(folder / "second");
        PDFCompressionPublishedOutput output(FileURL::fromPath(path));
        // Passing before the change shows that the failure afterwards comes from the change and
        // not from the setup.
        EXPECT_NO_THROW(output.verifyIdentity()) << name;
        change();
        EXPECT_EQ(processorFailure([&] { output.verifyIdentity(); }), Case::failedToCreateOutput) << name;
    }
}

// The constructor that takes descriptors owns them only once it has succeeded. After a throw the
// caller must still close both, and after success the output closes them.
TEST(PublishedOutput, AdoptedDescriptorsStayTheCallersOnFailure) {
    support::testing::TemporaryFolder folder;
    writeFile(folder / "a.pdf", "a");
    writeFile(folder / "b.pdf", "b");
    const int file = support::openCloexec((folder / "a.pdf").c_str(), O_RDONLY);
    const int directory = support::openCloexec(folder.path().c_str(), O_RDONLY | O_DIRECTORY);
    // The visible name is another file.
    EXPECT_EQ(processorFailure([&] { PDFCompressionPublishedOutput(file, directory, FileURL::fromPath(folder / "b.pdf")); }),
              Case::failedToCreateOutput);
    // F_GETFD gives the descriptor's flags while it is open and -1 once it is closed, so this
    // proves that the failed constructor closed nothing.
    EXPECT_EQ(::fcntl(file, F_GETFD), FD_CLOEXEC);
    EXPECT_EQ(::fcntl(directory, F_GETFD), FD_CLOEXEC);
    {
        // The same two descriptors are used again, which also shows that the failed attempt left
        // them usable.
        PDFCompressionPublishedOutput output(file, directory, FileURL::fromPath(folder / "a.pdf"));
        EXPECT_EQ(output.entryName(), "a.pdf");
        // The bound is inclusive: one byte is allowed and the file has exactly one.
        EXPECT_EQ(output.boundedData(1), "a");
    }
    // Released with the output.
    EXPECT_EQ(::fcntl(file, F_GETFD), -1);
    EXPECT_EQ(::fcntl(directory, F_GETFD), -1);
}

// The bound is checked against the file's size before reading. A file that is too large is
// refused, never cut to the bound.
TEST(PublishedOutput, BoundedDataReadsNothingBeyondItsBoundAndRefusesAGrownFile) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "candidate.pdf";
    const std::string bytes = support::testing::randomBytes(1'048'576, 4);
    writeFile(path, bytes);
    PDFCompressionPublishedOutput output(FileURL::fromPath(path));

    // Taken after the constructor has run, so that only the reads of boundedData count.
    const std::int64_t before = bytesReadByThisProcess();
    // One byte less than the file's 1'048'576, the tightest bound that must fail.
    EXPECT_EQ(processorFailure([&] { (void)output.boundedData(1'048'575); }), Case::failedToCreateOutput);
    // Reading /proc/self/io costs a few hundred bytes; the file is 1 MiB.
    EXPECT_LT(bytesReadByThisProcess() - before, 4096);

    EXPECT_EQ(output.boundedData(1'048'576), bytes);
    EXPECT_EQ(output.boundedData(1 << 30), bytes);
    // At the largest bound, adding one would overflow and a buffer of that size could not be had,
    // yet the result must be just the file.
    EXPECT_EQ(output.boundedData(std::numeric_limits<std::int64_t>::max()), bytes);

    // The temporary stream is closed at the end of the statement, so the byte is in the file
    // before the next read. At 1'048'577 bytes it is still far below the bound; the refusal comes
    // from the change since the output was opened.
    std::ofstream(path, std::ios::binary | std::ios::app) << 'x';
    EXPECT_EQ(processorFailure([&] { (void)output.boundedData(1 << 30); }), Case::failedToCreateOutput);
}

TEST(PublishedOutput, ContentRevisionIsTheFilesStatusAndDigest) {
    support::testing::TemporaryFolder folder;
    const std::string path = folder / "candidate.pdf";
    writeFile(path, support::testing::randomBytes(3'000'000, 9));
    PDFCompressionPublishedOutput output(FileURL::fromPath(path));
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // The time is one count of nanoseconds: 1'234'567 s and 890 ns give 1'234'567'000'000'890. The
    // digest comes from sha256sumOf, apart from the output's own calculation.
    const PDFCompressionContentRevision expected{
        3'000'000, static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec,
        static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino), sha256sumOf(path)};
    EXPECT_EQ(output.contentRevision(), expected);
    // Bytes and digest stay the same here, so a revision is refused for a changed time alone.
    touch(path);
    EXPECT_EQ(processorFailure([&] { (void)output.contentRevision(); }), Case::failedToCreateOutput);
}

TEST(PublishedOutput, MovesOnlyByAnExclusiveRenameBetweenHeldFolders) {
    support::testing::TemporaryFolder folder;
    std::filesystem::create_directory(folder / "out");
    const std::string path = folder / "candidate.pdf";
    writeFile(path, "%PDF candidate");
    writeFile(folder / "out/taken.pdf", "%PDF someone else's");
    const std::string candidateDigest = sha256sumOf(path);
    const std::string takenDigest = sha256sumOf(folder / "out/taken.pdf");

    PDFCompressionPublishedOutput output(FileURL::fromPath(path));
    const PDFCompressionRetainedDestinationDirectory destination(FileURL::fromPath(folder / "out", true));
    // Installed after the output and the folder are set up, so their construction isn't counted.
    // calls is declared before scoped and therefore outlives it.
    CountingCalls calls;
    support::ScopedSystemCalls scoped(calls);

    // An existing name: nothing changes on either side.
    EXPECT_EQ(processorFailure([&] {
                  PDFCompressionPublishedOutputMoveAccess::move(output, FileURL::fromPath(folder / "out/taken.pdf"),
                                                                destination);
              }),
              Case::failedToCreateOutput);
    // The rename was tried once, so the refusal comes from the exclusive rename itself and not
    // from an earlier look at whether the name exists.
    EXPECT_EQ(calls.renames, 1);
    EXPECT_EQ(sha256sumOf(path), candidateDigest);
    EXPECT_EQ(sha256sumOf(folder / "out/taken.pdf"), takenDigest);
    EXPECT_EQ(output.url(), FileURL::fromPath(path));

    // ".." is refused before any rename.
    EXPECT_EQ(processorFailure([&] {
                  PDFCompressionPublishedOutputMoveAccess::move(output, FileURL::fromPath(folder / "out/x/.."),
                                                                destination);
              }),
              Case::failedToCreateOutput);
    EXPECT_EQ(calls.renames, 1);

    // Measured against the count so far, so that the expected single sync belongs to the
    // successful move alone.
    const int syncsBefore = calls.syncs;
    PDFCompressionPublishedOutputMoveAccess::move(output, FileURL::fromPath(folder / "out/final.pdf"), destination);
    EXPECT_EQ(output.url(), FileURL::fromPath(folder / "out/final.pdf"));
    EXPECT_EQ(calls.syncs, syncsBefore + 1);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(sha256sumOf(folder / "out/final.pdf"), candidateDigest);
    EXPECT_NO_THROW(output.verifyIdentity());
    // url() follows the move, but entryName() keeps the name from construction. Don't take it for
    // the file's current name.
    EXPECT_EQ(output.entryName(), "candidate.pdf");
}

// A rename can't cross file systems, and the move must not fall back to copying and deleting. The
// output stays valid at its old place.
TEST(PublishedOutput, AMoveAcrossVolumesFailsAndNothingMoves) {
    struct stat shm {}, tmp {};
    support::testing::TemporaryFolder folder;
    if (::stat("/dev/shm", &shm) != 0 || ::stat(folder.path().c_str(), &tmp) != 0 || shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is no other volume here";
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char pattern[] = "/dev/shm/vz-move.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    const std::string path = folder / "candidate.pdf";
    writeFile(path, "%PDF candidate");
    PDFCompressionPublishedOutput output(FileURL::fromPath(path));
    {
        const PDFCompressionRetainedDestinationDirectory destination(FileURL::fromPath(other, true));
        EXPECT_EQ(processorFailure([&] {
                      PDFCompressionPublishedOutputMoveAccess::move(output, FileURL::fromPath(other + "/final.pdf"),
                                                                    destination);
                  }),
                  Case::failedToCreateOutput);
    }
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_FALSE(std::filesystem::exists(other + "/final.pdf"));
    EXPECT_NO_THROW(output.verifyIdentity());
    // This folder lies outside the TemporaryFolder, so the test has to remove it itself.
    std::filesystem::remove_all(other);
}

TEST(PublishedOutputCopy, CopiesExactlySizeBytes) {
    support::testing::TemporaryFolder folder;
    const std::string bytes = support::testing::randomBytes(600'000, 3);
    writeFile(folder / "source", bytes);
    writeFile(folder / "longer-source", bytes + "!");
    // Longer than the source on purpose: if the copy didn't cut the target to size, 100'000 old
    // bytes would remain at its end.
    writeFile(folder / "target", std::string(700'000, 'o'));
    support::UniqueFd source(support::openCloexec((folder / "source").c_str(), O_RDONLY));
    support::UniqueFd longer(support::openCloexec((folder / "longer-source").c_str(), O_RDONLY));
    support::UniqueFd target(support::openCloexec((folder / "target").c_str(), O_RDWR));

    // The source holds 600'001 bytes. The extra byte must lead to an error, not to a silently
    // shortened copy.
    EXPECT_EQ(processorFailure([&] {
                  PDFCompressionPublishedOutputCopy::copyExactBytes(longer.get(), 600'000, target.get());
              }),
              Case::failedToCreateOutput);

    int chunks = 0;
    PDFCompressionPublishedOutputCopy::copyExactBytes(source.get(), 600'000, target.get(), [&] { ++chunks; });
    // Three calls fit full chunks of 200'000 to 299'999 bytes; with 256 KiB they would be 262'144,
    // 262'144 and 75'712 bytes.
    EXPECT_EQ(chunks, 3);
    EXPECT_EQ(readFile(folder / "target"), bytes);
    // A source shorter than the size is refused as well.
    EXPECT_EQ(processorFailure([&] {
                  PDFCompressionPublishedOutputCopy::copyExactBytes(source.get(), 600'001, target.get());
              }),
              Case::failedToCreateOutput);
}

}  // namespace
}  // namespace media_compression
