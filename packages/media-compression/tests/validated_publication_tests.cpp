// Validated publication on real folders: every way a publication can fail
// leaves nothing at the destination and no work folder in the root; a
// success puts exactly the proven bytes there by an exclusive rename, from
// a work folder on the destination's own volume.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "media_compression/pdf_compression_source_snapshot.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "publication_fixture.hpp"
#include "support/cancellation.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"

namespace media_compression {
namespace {

using Case = PDFCompressionProcessorError::Case;
using support::FileURL;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;
using testing::processorFailure;
using testing::runFoldersIn;

// A candidate file held as a published output, and a destination folder.
struct Publication {
    // The order of these members matters: source and destinationFolder are built from folder, and
    // destination from destinationFolder, so folder has to come before them. The output is
    // declared last and therefore destroyed first, while the folders that hold its file still
    // exist.
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    std::string source = folder / "work/candidate.pdf";
    std::string destinationFolder = folder / "Ablage";
    std::string destination = destinationFolder + "/Rechnung.pdf";
    std::unique_ptr<PDFCompressionPublishedOutput> output;

    // The candidate must be on disk before the output is made from it. A test that changes the
    // file afterwards therefore changes it under an output that already exists, which several
    // failure cases rely on.
    explicit Publication(std::size_t size = 700'000) {
        std::filesystem::create_directories(folder / "work");
        std::filesystem::create_directories(destinationFolder);
        writeFile(source, support::testing::randomBytes(size, 4));
        output = std::make_unique<PDFCompressionPublishedOutput>(FileURL::fromPath(source));
    }
    // The root is derived from the destination, not from the candidate. The tests list it during
    // and after a publication to see whether a work folder is there.
    std::string root() const { return PDFCompressionPrivateArtifactRoot::url(FileURL::fromPath(destination)).path(); }
    // The callback's return value comes back as `validation`, next to the published `output`.
    // Returning the content revision lets a test compare what was validated with what later lies
    // at the destination.
    PDFCompressionPublication<PDFCompressionContentRevision> publish(const PDFCompressionPublicationOptions& options = {}) {
        return output->copyValidated(FileURL::fromPath(destination), options,
                                     [](const PDFCompressionPublishedOutput& adopted) { return adopted.contentRevision(); });
    }
};

TEST(PDFCompressionValidatedPublication, PutsTheProvenBytesAtTheDestination) {
    Publication publication;
    int copyStarts = 0;
    std::vector<std::string> workFoldersDuringCopy;
    PDFCompressionPublicationOptions options;
    // The work folder exists only while the publication runs, so it has to be listed from inside
    // the hook. The expectations on it follow after the call.
    options.onCopyStart = [&] {
        ++copyStarts;
        workFoldersDuringCopy = runFoldersIn(publication.root());
    };
    // Given in a form that is not standardized.
    const FileURL roundabout = FileURL::fromPath(publication.destinationFolder + "/./x/../Rechnung.pdf");
    // No folder `x` is ever created, so the path works only if `x/..` is removed as text; the
    // system would fail on the missing component. The expectation on the url below demands the
    // plain form.
    const auto published = publication.output->copyValidated(
        roundabout, options, [](const PDFCompressionPublishedOutput& adopted) { return adopted.contentRevision(); });
    EXPECT_EQ(copyStarts, 1);
    EXPECT_EQ(workFoldersDuringCopy.size(), 1u);
    EXPECT_EQ(published.output->url(), FileURL::fromPath(publication.destination));
    EXPECT_NO_THROW(published.output->verifyIdentity());
    EXPECT_EQ(sha256sumOf(publication.destination), sha256sumOf(publication.source));
    EXPECT_EQ(published.validation.contentDigest, sha256sumOf(publication.source));
    EXPECT_EQ(published.validation.size, 700'000);
    EXPECT_TRUE(runFoldersIn(publication.root()).empty());
    // The file is examined by its name after the publication. A link count of 1 shows that no
    // second name, such as one in a work folder, still leads to it. The inode equal to the
    // validated one shows that the very file that was validated was moved there, not a further
    // copy of it.
    struct stat status {};
    ASSERT_EQ(::stat(publication.destination.c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u);
    EXPECT_EQ(published.validation.inode, static_cast<std::uint64_t>(status.st_ino));
}

// The umask of the test, for as long as it lives.
class ScopedUmask {
public:
    // umask() sets the new mask and returns the old one, so one call does both. The mask belongs
    // to the whole process, which is why the destructor has to put the old one back before other
    // tests create files.
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }
    // A copy would restore the mask a second time, possibly after another scope had set its own.
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t previous_;
};

// The mask 07777 drops the file type bits from st_mode and keeps the permission, set-id and sticky
// bits. A fatal assertion is not possible in a function that returns a value, so a failed stat is
// recorded and 0 is returned from the zeroed struct.
mode_t permissionsOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

// Others who share the destination folder read a published copy as they
// read the document it was made of: it is created with the given bits, not
// made owner-only and not changed after it arrived.
TEST(PDFCompressionValidatedPublication, ThePublishedFileHasTheGivenPermissions) {
    const ScopedUmask mask(022);
    // The last row shows that the umask applies to the given bits: 0666 without 022 is 0644. The
    // other rows contain no bit that 022 clears and come out as given; with no permissions given,
    // the file is private to its owner at 0600.
    const struct {
        std::optional<unsigned> given;
        mode_t expected;
    } rows[] = {{std::nullopt, 0600}, {0644, 0644}, {0640, 0640}, {0666, 0644}};
    for (const auto& row : rows) {
        // The trace prints the bits in decimal, so 0644 appears as 420.
        SCOPED_TRACE(row.given ? std::to_string(*row.given) : "none");
        Publication publication;
        PDFCompressionPublicationOptions options;
        options.permissions = row.given;
        // Zero differs from every expected value, so a validation that never ran would fail the
        // comparison too.
        mode_t duringValidation = 0;
        const auto published = publication.output->copyValidated(
            FileURL::fromPath(publication.destination), options, [&](const PDFCompressionPublishedOutput& adopted) {
                // At this moment the file is not yet at its destination. Finding the final bits
                // here, and the same ones afterwards, shows that they were set before the rename.
                duringValidation = permissionsOf(adopted.url().path());
                return adopted.contentRevision();
            });
        EXPECT_EQ(duringValidation, row.expected);
        EXPECT_EQ(permissionsOf(publication.destination), row.expected);
        EXPECT_NO_THROW(published.output->verifyIdentity());
    }
}

TEST(PDFCompressionValidatedPublication, EveryFailureLeavesNothingBehind) {
    struct Row {
        const char* name;
        // Adjusts the options (and the files) for the case.
        std::function<void(Publication&, PDFCompressionPublicationOptions&, std::stop_source&)> prepare;
        // The comparison is made between optionals, so a processor error in a row without a case
        // fails the test instead of passing unnoticed.
        std::optional<Case> expected;  // none: another error, checked by `other`
        // Stays empty in rows that name a case. The loop asserts that it is set before calling it,
        // since calling an empty std::function would throw.
        std::function<bool(const std::exception&)> other;
        // False marks the cases that are refused before the copy begins; the loop then expects the
        // start hook not to run at all.
        bool copyStarts = true;
    };
    const std::vector<Row> rows = {
        {"the destination name exists",
         [](Publication& p, PDFCompressionPublicationOptions&, std::stop_source&) {
             // The copy still starts here, so the taken name is reported only after that point.
             // The digest comparison in the loop shows that the existing file kept its bytes.
             writeFile(p.destination, "schon da");
         },
         Case::failedToCreateOutput, {}},
        {"the output's name leads to another file",
         [](Publication& p, PDFCompressionPublicationOptions&, std::stop_source&) {
             // The replacement has the same size as the candidate, 700'000 bytes, so the size
             // cannot give it away. The rename puts a different file under the name from which the
             // output was made.
             const std::string other = p.folder / "work/other.pdf";
             writeFile(other, support::testing::randomBytes(700'000, 9));
             ASSERT_EQ(::rename(other.c_str(), p.source.c_str()), 0);
         },
         Case::failedToCreateOutput, {}, false},
        {"cancelled during the copy",
         [](Publication&, PDFCompressionPublicationOptions& options, std::stop_source& stop) {
             // The stop is requested from within the copy itself, so it is certain to arrive after
             // the start and before the end. The token of the same source is installed by the
             // CancellationScope in the loop.
             options.onCopyChunk = [&stop] { stop.request_stop(); };
         },
         std::nullopt, [](const std::exception& error) {
             return dynamic_cast<const support::CancellationError*>(&error) != nullptr;
         }},
        {"the output grows during the copy",
         [](Publication& p, PDFCompressionPublicationOptions& options, std::stop_source&) {
             // The temporary stream is destroyed at the end of the statement, so the added bytes
             // are written out before the hook returns and the copy goes on.
             options.onCopyChunk = [source = p.source] { std::ofstream(source, std::ios::app) << "mehr"; };
         },
         Case::failedToCreateOutput, {}},
        {"a chunk hook that fails counts as a failed copy",
         [](Publication&, PDFCompressionPublicationOptions& options, std::stop_source&) {
             // An error from this hook is turned into a processor error, unlike one from
             // beforeCommit below, which has to arrive as it was thrown.
             options.onCopyChunk = [] { throw std::runtime_error("chunk"); };
         },
         Case::failedToCreateOutput, {}},
        {"too little free space",
         [](Publication&, PDFCompressionPublicationOptions& options, std::stop_source&) {
             // 4096 bytes are far fewer than the 700'000 of the candidate, so the copy must not
             // start.
             options.availableCapacity = [] { return std::optional<std::int64_t>(4096); };
         },
         Case::insufficientTemporaryCapacity, {}, false},
        {"a negative retained limit",
         [](Publication&, PDFCompressionPublicationOptions& options, std::stop_source&) {
             options.maximumRetainedBytes = -1;
         },
         Case::temporaryWorkspaceUnavailable, {}, false},
        {"a duplicate that fails",
         [](Publication&, PDFCompressionPublicationOptions& options, std::stop_source&) {
             // Stands in for a failing dup(), which also reports failure with -1.
             options.duplicateDescriptor = [](int) { return -1; };
         },
         Case::failedToCreateOutput, {}},
        {"a hook before the commit fails",
         [](Publication&, PDFCompressionPublicationOptions& options, std::stop_source&) {
             // The start hook is still expected to run once, so this failure comes after the copy
             // has begun and tests that a finished work folder is cleared as well.
             options.beforeCommit = [] { throw std::runtime_error("hook"); };
         },
         std::nullopt, [](const std::exception& error) { return std::string(error.what()) == "hook"; }},
    };
    // Each row gets its own files and its own stop source, because the cases replace or extend
    // files and a requested stop cannot be taken back.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Publication publication;
        std::stop_source stop;
        // The scope has to be in place before publish is called, and it must outlive that call, so
        // that a stop requested in a hook is seen by the running copy.
        const support::CancellationScope scope(stop.get_token());
        PDFCompressionPublicationOptions options;
        row.prepare(publication, options, stop);
        // Read after prepare, because one row creates the destination there. This value decides
        // below whether one entry or none may remain in the folder.
        const bool destinationExisted = std::filesystem::exists(publication.destination);
        const std::string before =
            std::filesystem::exists(publication.destination) ? sha256sumOf(publication.destination) : "";
        int copyStarts = 0;
        // Set after prepare, so no row can replace the counter with a hook of its own.
        options.onCopyStart = [&] { ++copyStarts; };
        try {
            publication.publish(options);
            // This only records a failure and does not throw, so the checks on leftovers below
            // still run for the row.
            ADD_FAILURE() << "published";
        } catch (const PDFCompressionProcessorError& error) {
            EXPECT_EQ(std::optional<Case>(error.errorCase()), row.expected);
        } catch (const std::exception& error) {
            ASSERT_TRUE(row.other) << error.what();
            EXPECT_TRUE(row.other(error)) << error.what();
        }
        EXPECT_EQ(copyStarts, row.copyStarts ? 1 : 0);
        // This branch means absent before and after. A file that newly appeared goes to the other
        // branch, where its digest is compared with a `before` that holds none, and so fails.
        if (!destinationExisted && !std::filesystem::exists(publication.destination)) {
            EXPECT_EQ(before, "");
        } else {
            EXPECT_EQ(sha256sumOf(publication.destination), before) << "the existing file changed";
        }
        EXPECT_TRUE(runFoldersIn(publication.root()).empty());
        // Counting the entries also catches a leftover under a different name beside the
        // destination, which the checks on the destination itself would miss.
        EXPECT_EQ(support::testing::entriesOf(publication.destinationFolder).size(), destinationExisted ? 1u : 0u);
    }
}

TEST(PDFCompressionValidatedPublication, TheValidationsErrorArrivesUnchanged) {
    Publication publication;
    // A type known only to this test, not derived from the processor error, so catching exactly
    // this type proves that the error was not wrapped or translated on its way out.
    struct Refused : std::exception {
        const char* what() const noexcept override { return "abgelehnt"; }
    };
    // The return type has to be written out: a lambda that only throws would be deduced to return
    // void.
    EXPECT_THROW(publication.output->copyValidated(FileURL::fromPath(publication.destination), {},
                                                   [](const PDFCompressionPublishedOutput&) -> int { throw Refused(); }),
                 Refused);
    EXPECT_FALSE(std::filesystem::exists(publication.destination));
    EXPECT_TRUE(runFoldersIn(publication.root()).empty());
}

TEST(PDFCompressionValidatedPublication, TheWorkFolderLiesOnTheDestinationsVolume) {
    struct stat shm {}, tmp {};
    Publication publication;
    // Without two different device numbers the work folder would be on the right volume wherever
    // it was put, and the test would prove nothing.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(publication.folder.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "/dev/shm is no other volume here";
    // mkdtemp writes the real name over the X characters, so this must be a writable array. From
    // then on `pattern` is the path of the new folder.
    char pattern[] = "/dev/shm/vz-publish.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string destination = std::string(pattern) + "/Rechnung.pdf";
    const std::string root = PDFCompressionPrivateArtifactRoot::url(FileURL::fromPath(destination)).path();
    std::vector<std::string> during;
    PDFCompressionPublicationOptions options;
    options.onCopyStart = [&] { during = runFoldersIn(root); };
    const auto published = publication.output->copyValidated(FileURL::fromPath(destination), options,
                                                             [](const PDFCompressionPublishedOutput&) { return 1; });
    // rfind with position 0 can match only at the beginning, so this asks whether the root starts
    // with that path. A rename cannot cross file systems, which is why the work folder has to be
    // here and not beside the candidate.
    EXPECT_EQ(root.rfind("/dev/shm/", 0), 0u) << root;
    EXPECT_EQ(during.size(), 1u);
    EXPECT_EQ(sha256sumOf(destination), sha256sumOf(publication.source));
    EXPECT_TRUE(runFoldersIn(root).empty());
    // No TemporaryFolder owns this folder, so the test removes it itself.
    std::filesystem::remove_all(pattern);
}

// The source snapshot published as it is, where the engine keeps the
// original's bytes.
struct SnapshotPublication {
    testing::ScopedCacheFolder cache;
    support::testing::TemporaryFolder folder;
    std::string source = folder / "Eingang/Rechnung.pdf";
    std::string destination = folder / "Ablage/Rechnung.pdf";
    // Declared after folder, because its initializer creates files inside folder, and before
    // snapshot, which is placed in this run's directory.
    testing::RunFolder run;
    std::unique_ptr<PDFCompressionSourceSnapshot> snapshot;

    // The run folder is a member and is built before the constructor body runs, yet it needs the
    // source on disk. The comma expression creates both folders, then writes the file, and yields
    // only its path as the argument.
    SnapshotPublication() : run((std::filesystem::create_directories(folder / "Eingang"),
                                 std::filesystem::create_directories(folder / "Ablage"),
                                 writeFile(folder / "Eingang/Rechnung.pdf", support::testing::randomBytes(300'000, 8)),
                                 folder / "Eingang/Rechnung.pdf")) {
        snapshot = std::make_unique<PDFCompressionSourceSnapshot>(
            std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(source)), run.directory->url());
    }
    std::string destinationRoot() const {
        return PDFCompressionPrivateArtifactRoot::url(FileURL::fromPath(destination)).path();
    }
    // The optional callback runs inside the validation, before the revision is read, so a test can
    // observe or change files at exactly that point. Left empty, it is skipped.
    PDFCompressionPublication<PDFCompressionContentRevision> publish(
        const std::function<void(const PDFCompressionPublishedOutput&)>& duringValidation = {}) {
        return snapshot->copyValidated(FileURL::fromPath(destination), PDFCompressionPrivateArtifactRoot::rootSweepLimit,
                                       {}, std::nullopt, [&](const PDFCompressionPublishedOutput& adopted) {
                                           if (duringValidation) duringValidation(adopted);
                                           return adopted.contentRevision();
                                       });
    }
};

// Changes the modification time and leaves the bytes and size as they are; UTIME_OMIT keeps the
// access time. This gives a file that only a check of its metadata can tell from the untouched
// one.
void touch(const std::string& path) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1'234'567, 890}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A kept original is published with the source document's bits, as the
// winner is (the pipeline hands those on).
TEST(PDFCompressionSourceSnapshotPublication, TheCopyHasTheSourcesPermissions) {
    const ScopedUmask mask(022);
    for (const mode_t mode : {mode_t{0644}, mode_t{0640}, mode_t{0600}}) {
        SCOPED_TRACE(std::to_string(mode));
        SnapshotPublication files;
        // The bits must be set before a snapshot is taken. The one from the constructor was made
        // from the file as it was first written, so it is replaced by a new one below.
        ASSERT_EQ(::chmod(files.source.c_str(), mode), 0);
        files.snapshot = std::make_unique<PDFCompressionSourceSnapshot>(
            std::make_shared<const PDFCompressionSourcePreparation>(FileURL::fromPath(files.source)),
            files.run.directory->url());
        EXPECT_EQ(files.snapshot->sourcePermissions(), mode);
        files.publish();
        EXPECT_EQ(permissionsOf(files.destination), mode);
    }
}

TEST(PDFCompressionSourceSnapshotPublication, PublishesTheCopyOnlyWhileItIsUnchanged) {
    {
        SCOPED_TRACE("unchanged");
        SnapshotPublication files;
        const auto published = files.publish();
        EXPECT_EQ(sha256sumOf(files.destination), sha256sumOf(files.source));
        EXPECT_EQ(published.validation.contentDigest, files.snapshot->revision().contentDigest);
        // Source and destination share one root here, so the run's own folder is expected to
        // remain. Comparing the whole list shows that nothing else stayed.
        EXPECT_EQ(runFoldersIn(files.destinationRoot()), std::vector<std::string>{files.run.directory->entryName()});
        // Publishing copies the snapshot; the run still has its file afterwards.
        EXPECT_TRUE(std::filesystem::exists(files.snapshot->url().path()));
    }
    {
        SCOPED_TRACE("touched before");
        SnapshotPublication files;
        touch(files.snapshot->url().path());
        // The run folder is already in this root, so the tests compare the list with its earlier
        // state instead of expecting it to be empty.
        const auto runsBefore = runFoldersIn(files.destinationRoot());
        bool validated = false;
        EXPECT_EQ(processorFailure([&] { files.publish([&](const auto&) { validated = true; }); }),
                  Case::failedToReadPDF);
        // The changed time is noticed before the validation is called, so no validation work is
        // spent on a stale copy.
        EXPECT_FALSE(validated);
        EXPECT_EQ(runFoldersIn(files.destinationRoot()), runsBefore);
        EXPECT_FALSE(std::filesystem::exists(files.destination));
    }
    {
        // The held copy is unchanged, but its name leads to another file of
        // the same size: the copy no longer has its identity, an output
        // failure like every failed identity proof of the publication.
        SCOPED_TRACE("replaced under its name");
        SnapshotPublication files;
        const std::string impostor = files.folder / "impostor.pdf";
        writeFile(impostor, std::string(300'000, 'I'));
        ASSERT_EQ(::rename(impostor.c_str(), files.snapshot->url().path().c_str()), 0);
        const auto runsBefore = runFoldersIn(files.destinationRoot());
        EXPECT_EQ(processorFailure([&] { files.publish(); }), Case::failedToCreateOutput);
        EXPECT_EQ(runFoldersIn(files.destinationRoot()), runsBefore);
        EXPECT_FALSE(std::filesystem::exists(files.destination));
    }
    {
        SCOPED_TRACE("touched during the validation");
        SnapshotPublication files;
        const auto runsBefore = runFoldersIn(files.destinationRoot());
        bool validated = false;
        // Here the snapshot is intact when the validation begins and changes during it. The
        // failure therefore depends on a second check after the validation and before the rename;
        // without it, the file would be published.
        EXPECT_EQ(processorFailure([&] {
                      files.publish([&](const auto&) {
                          validated = true;
                          touch(files.snapshot->url().path());
                      });
                  }),
                  Case::failedToReadPDF);
        EXPECT_TRUE(validated);
        EXPECT_EQ(runFoldersIn(files.destinationRoot()), runsBefore);
        EXPECT_FALSE(std::filesystem::exists(files.destination));
    }
}

}  // namespace
}  // namespace media_compression
