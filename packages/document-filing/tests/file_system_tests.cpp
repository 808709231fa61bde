// The primitives every step rests on, on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "document_filing/document_hash.hpp"
#include "document_filing/filing_error.hpp"
#include "document_filing/filing_file_system.hpp"
#include "filing_fixture.hpp"
#include "support_testing/system_calls.hpp"
#include "support/system_calls.hpp"

using namespace document_filing;
using namespace filing_test;
using support::UUID;

namespace {

// Runs the body and requires a support::Error with the POSIX domain and the given errno. A body
// that returns normally is a failure too, which the line after the call records. The label tells
// the cases apart when one helper call sits in a loop.
void expectPOSIX(const std::function<void()>& body, int expectedErrno, const std::string& label) {
    try {
        body();
        ADD_FAILURE() << label << ": no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(error.is(support::kPOSIXErrorDomain, expectedErrno))
            << label << ": " << error.domain() << " " << error.code() << " " << error.description();
    }
}

// The same pattern for entries that exist but are not regular files. They are reported with a
// Cocoa code and not an errno, which keeps them distinct from a missing file.
void expectCocoa262(const std::function<void()>& body, const std::string& label) {
    try {
        body();
        ADD_FAILURE() << label << ": no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadUnsupportedScheme))
            << label << ": " << error.description();
    }
}

// Follows links and treats a failed stat as a different device, so a folder that cannot be read
// does not cause a skip.
bool sameDevice(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev;
}

}  // namespace

// The siblings are pure functions of the step: none of these folders exists and no file is
// touched. The id is parsed from lower case on purpose, to show that the names use upper case
// whatever the input was.
TEST(SiblingNames, NameTheDestinationAndTheUpperCaseStepId) {
    FilingStep step(*UUID::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"), UUID::random(), 0, FilingStepKind::copy,
                    url("/In/a.pdf"), url("/Archive/2024/Invoice.pdf"), "f", FilingStepState::intentRecorded);
    EXPECT_EQ(stagedCopyURL(step).path(), "/Archive/2024/.Invoice.pdf.E621E1F8-C36C-495A-93FC-0C247A3E6E5F.filing-staged");
    EXPECT_EQ(undoQuarantineURL(step).path(), "/Archive/2024/.Invoice.pdf.E621E1F8-C36C-495A-93FC-0C247A3E6E5F.filing-undo");
    EXPECT_EQ(DocumentFiler::stagingCleanupQuarantineURL(step).path(),
              "/Archive/2024/.Invoice.pdf.E621E1F8-C36C-495A-93FC-0C247A3E6E5F.filing-cleanup");

    FilingStep other = step;
    // Only the id changes, the destination stays the same. Two steps aimed at one destination thus
    // get different hidden names.
    other.id = UUID::random();
    const std::string otherName = stagedCopyURL(other).lastPathComponent();
    EXPECT_EQ(otherName, ".Invoice.pdf." + other.id.text() + ".filing-staged");
}

// The check walks the path from the top and stops at the first part that does not exist, since
// nothing below it can be a link yet.
TEST(ValidateNoSymlinkAncestors, ChecksEveryPrefixUpToTheFirstMissingOne) {
    FilingFixture f;
    f.makeFolder("real/sub");
    f.write("real/file", "x");
    ASSERT_EQ(::symlink(f.path("real").c_str(), f.path("linked").c_str()), 0);
    // Here the link is the last part of the path, not a folder on the way, and it must be refused
    // as well.
    ASSERT_EQ(::symlink(f.path("real/file").c_str(), f.path("real/sub/last").c_str()), 0);

    // Accepted: plain paths, missing tails, and a link past a missing part.
    for (const std::string& ok : {f.path("real/sub/new.pdf"), f.path("real/missing/deeper/x.pdf"),
                                 f.path("missing/linked/x.pdf"), f.path("real/sub/../file"), std::string("/tmp")}) {
        EXPECT_NO_THROW(validateNoSymlinkAncestors(url(ok))) << ok;
    }
    // prefix is the part of the path the message must name: the link itself, not the whole path
    // that was asked for.
    struct Refused {
        std::string path;
        std::string prefix;
    } refused[] = {
        {f.path("linked/sub/x.pdf"), f.path("linked")},
        {f.path("real/sub/last"), f.path("real/sub/last")},
        // Standardized first: "x/.." does not hide the link.
        {f.path("real/x/../../linked/y"), f.path("linked")},
    };
    // Caught by hand and not through thrownMessage, because the error case is checked along with
    // the text.
    for (const auto& r : refused) {
        try {
            validateNoSymlinkAncestors(url(r.path));
            ADD_FAILURE() << r.path;
        } catch (const FilingError& error) {
            EXPECT_EQ(error.errorCase(), FilingError::Case::pathContainsSymlink);
            EXPECT_EQ(error.description(), "Path contains a symbolic link: " + r.prefix);
        }
    }
    // A regular file in the middle of the path is neither a link nor a missing part, so the
    // system's ENOTDIR comes through and the path is not accepted.
    expectPOSIX([&] { validateNoSymlinkAncestors(url(f.path("real/file/x.pdf"))); }, ENOTDIR, "through a file");
}

// Any entry at the destination counts as taken, and the parent must be a real folder reached
// without links.
TEST(ValidateDestinationAvailable, RefusesAnyEntryAndAMissingOrLinkedFolder) {
    FilingFixture f;
    f.makeFolder("out");
    f.write("out/taken.pdf", "t");
    f.write("plain", "p");
    ASSERT_EQ(::symlink(f.path("nowhere").c_str(), f.path("out/dangling.pdf").c_str()), 0);
    ASSERT_EQ(::symlink(f.path("out").c_str(), f.path("outlink").c_str()), 0);

    EXPECT_NO_THROW(validateDestinationAvailable(url(f.path("out/new.pdf"))));
    // Two rows are easy to misread. A dangling link counts as an existing destination although its
    // target is missing, and a parent that is a plain file is reported as a missing parent, not as
    // ENOTDIR.
    struct Case {
        std::string destination;
        std::string message;
    } cases[] = {
        {f.path("out/taken.pdf"), "Destination already exists: " + f.path("out/taken.pdf")},
        {f.path("out/dangling.pdf"), "Destination already exists: " + f.path("out/dangling.pdf")},
        {f.path("missing/new.pdf"), "Destination parent is missing: " + f.path("missing")},
        {f.path("plain/new.pdf"), "Destination parent is missing: " + f.path("plain")},
        {f.path("outlink/new.pdf"), "Path contains a symbolic link: " + f.path("outlink")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(thrownMessage([&] { validateDestinationAvailable(url(c.destination)); }), c.message);
}

TEST(FileIdentity, IsDeviceAndInodeOfARegularFileOnly) {
    FilingFixture f;
    const std::string file = f.write("a.pdf", "a");
    f.makeFolder("folder");
    ASSERT_EQ(::symlink(file.c_str(), f.path("link").c_str()), 0);
    // Opening a FIFO for reading blocks until a writer appears, so a check that simply opened the
    // entry would hang here.
    ASSERT_EQ(::mkfifo(f.path("fifo").c_str(), 0600), 0);

    EXPECT_EQ(fileIdentity(url(file)), statIdentity(file));
    // The link points to a regular file and is refused all the same, so the identity is that of
    // the entry and not of its target.
    for (const char* name : {"folder", "link", "fifo"}) {
        expectCocoa262([&] { fileIdentity(url(f.path(name))); }, name);
        expectCocoa262([&] { validateRegularFile(url(f.path(name))); }, name);
    }
    // A missing file keeps its own errno, so callers can tell "gone" from "not a regular file".
    expectPOSIX([&] { fileIdentity(url(f.path("missing"))); }, ENOENT, "missing");
}

// The known digests are written out, so they do not depend on any code under test. The sizes 0,
// 1,048,576 and 1,048,577 cover an empty file and both sides of a one-mebibyte boundary.
TEST(DocumentHash, StreamsKnownDigestsAndRefusesOtherEntries) {
    FilingFixture f;
    struct Known {
        std::size_t size;
        const char* digest;
    } known[] = {
        {0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {1 << 20, "30e14955ebf1352266dc2ff8067e68104607e750abb9d3b36582b8af909fcb58"},
        {(1 << 20) + 1, "2cb74edba754a81d121c9db6833704a8e7d417e5b13d1a19f4a52f007d644264"},
    };
    for (const auto& k : known) {
        const std::string file = f.write("zeros-" + std::to_string(k.size), std::string(k.size, '\0'));
        EXPECT_EQ(DocumentHash::hash(url(file)), k.digest) << k.size;
    }
    // Three mebibytes plus 17 bytes, 3,145,745 in all. Random content shows blocks read twice,
    // skipped or swapped, which a file of zeros could hide when the length is right.
    const std::string random = f.write("random", support::testing::randomBytes(3 * (1 << 20) + 17, 7));
    EXPECT_EQ(DocumentHash::hash(url(random)), support::testing::sha256sumOf(random));

    ASSERT_EQ(::mkfifo(f.path("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink(random.c_str(), f.path("link").c_str()), 0);
    for (const char* name : {"fifo", "link"}) expectCocoa262([&] { DocumentHash::hash(url(f.path(name))); }, name);
    expectPOSIX([&] { DocumentHash::hash(url(f.path("missing"))); }, ENOENT, "missing");

    std::stop_source stop;
    // Stopped before the call, so hashing must notice the request and throw; a digest returned
    // after cancellation would fail the test.
    stop.request_stop();
    EXPECT_THROW(DocumentHash::hash(url(random), stop.get_token()), support::CancellationError);
}

TEST(RenameExclusive, NeverReplacesAnEntry) {
    FilingFixture f;
    const std::string a = f.write("a", "first");
    const std::string b = f.write("b", "second");
    // A plain rename would replace b without an error. Both files are read back afterwards to show
    // that the refusal came before any change.
    expectPOSIX([&] { renameExclusive(url(a), url(b)); }, EEXIST, "onto a file");
    EXPECT_EQ(support::testing::readFile(a), "first");
    EXPECT_EQ(support::testing::readFile(b), "second");
    renameExclusive(url(a), url(f.path("c")));
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(support::testing::readFile(f.path("c")), "first");
}

// The engine's rename is the one exclusive rename of support, with its
// answer for a file system that cannot rename exclusively.
TEST(RenameExclusive, WithoutTheFileSystemsSupportItIsRefusedAsUnsupported) {
    // Stands in for the system call and answers EINVAL, which Linux gives when a file system does
    // not support a rename without replacing. The caller must see it as ENOTSUP.
    struct WithoutExclusiveRename : support::SystemCalls {
        int renameNoReplace(const char*, const char*) const override {
            errno = EINVAL;
            return -1;
        }
    } unsupported;
    FilingFixture f;
    const std::string a = f.write("a", "first");
    {
        // The replacement lasts as long as this object, so the braces keep it away from the checks
        // that follow. Those show that no ordinary rename was used as a substitute.
        support::ScopedSystemCalls scope(unsupported);
        expectPOSIX([&] { renameExclusive(url(a), url(f.path("b"))); }, ENOTSUP, "unsupported");
    }
    EXPECT_EQ(support::testing::readFile(a), "first");
    EXPECT_FALSE(exists(f.path("b")));
}

// Removal needs three things at once: the expected identity, the expected digest and a path
// without links. The test breaks one at a time, restores the file, and removes it only at the end.
TEST(UnlinkVerifiedRegularFile, RemovesOnlyTheProvenFile) {
    FilingFixture f;
    const std::string file = f.write("q", "quarantined bytes");
    const std::string digest = support::testing::sha256sumOf(file);
    const std::string identity = statIdentity(file);

    // A copy in its place: same bytes, other inode.
    std::filesystem::rename(file, f.path("original"));
    // The original still exists under another name while the copy is made, so the copy cannot be
    // given the same inode.
    std::filesystem::copy_file(f.path("original"), file);
    EXPECT_EQ(thrownMessage([&] { unlinkVerifiedRegularFile(url(file), identity, digest); }),
              "Published output could not be proven to belong to this operation: " + file);
    EXPECT_TRUE(exists(file));
    std::filesystem::remove(file);
    std::filesystem::rename(f.path("original"), file);

    // The same inode, edited in place.
    {
        int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // Changes one byte in place, so inode and length stay the same and only the digest can
        // tell.
        ASSERT_EQ(::pwrite(fd, "Q", 1, 0), 1);
        ::close(fd);
    }
    EXPECT_EQ(statIdentity(file), identity);
    EXPECT_EQ(thrownMessage([&] { unlinkVerifiedRegularFile(url(file), identity, digest); }),
              "Published output could not be proven to belong to this operation: " + file);
    EXPECT_TRUE(exists(file));

    f.write("q", "quarantined bytes");
    // The rewrite must have kept the inode. Otherwise the refusal below could come from the
    // identity and not from the link.
    ASSERT_EQ(statIdentity(file), identity);
    ASSERT_EQ(::symlink(f.folder.path().c_str(), f.path("via").c_str()), 0);
    // via/q is the proven file itself with the right identity and digest; the linked folder in its
    // path is reason enough to refuse.
    EXPECT_EQ(thrownMessage([&] { unlinkVerifiedRegularFile(url(f.path("via/q")), identity, digest); }),
              "Path contains a symbolic link: " + f.path("via"));
    EXPECT_TRUE(exists(file));

    // Proven through its descriptor, then another file with the same bytes
    // takes the name before the unlink: neither goes.
    const std::string sameBytes = f.write("same bytes", "quarantined bytes");
    {
        const support::testing::SwapAfterOpen swap(file, f.path("moved away"), sameBytes);
        const support::ScopedSystemCalls scope(swap);
        EXPECT_EQ(thrownMessage([&] { unlinkVerifiedRegularFile(url(file), identity, digest); }),
                  "Published output could not be proven to belong to this operation: " + file);
        // Confirms that the swap took place during the call; without it the refusal would prove
        // nothing about this case.
        ASSERT_TRUE(swap.swapped());
    }
    EXPECT_TRUE(exists(file));
    // The proven file is now under the other name and must survive too, since it is no longer the
    // entry that was to be removed.
    EXPECT_EQ(statIdentity(f.path("moved away")), identity);
    std::filesystem::remove(file);
    std::filesystem::rename(f.path("moved away"), file);

    unlinkVerifiedRegularFile(url(file), identity, digest);
    EXPECT_FALSE(exists(file));
}

// The destination does not exist yet, so its folder is what can be compared with the source.
// Either one missing gives ENOENT.
TEST(ValidateSameVolume, ComparesTheSourceWithTheDestinationFolder) {
    FilingFixture f;
    const std::string source = f.write("doc.pdf", "d");
    f.makeFolder("out");
    EXPECT_NO_THROW(validateSameVolume(url(source), url(f.path("out/doc.pdf"))));
    expectPOSIX([&] { validateSameVolume(url(f.path("missing")), url(f.path("out/x"))); }, ENOENT, "source");
    expectPOSIX([&] { validateSameVolume(url(source), url(f.path("nowhere/x"))); }, ENOENT, "folder");

    // The skip comes after the checks that need one volume only, so those run on every machine.
    if (sameDevice(f.folder.path(), "/dev/shm")) GTEST_SKIP() << "/dev/shm is on the same volume";
    char pattern[] = "/dev/shm/vz-filing.XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string other = pattern;
    // A destination folder that is a link to the other volume counts as it.
    ASSERT_EQ(::symlink(other.c_str(), f.path("shmlink").c_str()), 0);
    EXPECT_EQ(thrownMessage([&] { validateSameVolume(url(source), url(other + "/doc.pdf")); }),
              "Move is not on the same volume: " + source + " -> " + other + "/doc.pdf");
    // The folder is judged by where the link leads, but the message keeps the path as it was
    // given.
    EXPECT_EQ(thrownMessage([&] { validateSameVolume(url(source), url(f.path("shmlink/doc.pdf"))); }),
              "Move is not on the same volume: " + source + " -> " + f.path("shmlink/doc.pdf"));
    // Lies outside the fixture's folder, so it is removed here.
    std::filesystem::remove_all(other);
}
