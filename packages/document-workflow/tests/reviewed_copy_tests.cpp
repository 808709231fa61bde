/*
 * Saves a reviewed, prepared PDF under a new name and checks the error code, the bytes written and
 * what remains in the target folder. The fixture writes the source and the prepared file and
 * records both digests before the test body runs, so a test provokes a failure afterwards by
 * altering a file, the copier, the system calls or a process limit. Failures are compared as
 * numeric codes through codeOf, where 0 stands for a save that threw nothing. Replaced system
 * calls apply only inside the block that holds their ScopedSystemCalls.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <set>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "document_workflow/reviewed_copy.hpp"
#include "support/error.hpp"
#include "support/system_calls.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

namespace document_workflow {
namespace {

using support::FileURL;
using support::testing::entriesOf;
using support::testing::readFile;
using support::testing::sha256sumOf;
using support::testing::writeFile;

// Notes which files and folders were synced; the syncs themselves go on
// unchanged.
class RecordedSyncs : public support::SystemCalls {
public:
    // Only a descriptor is known here, so the file is recorded by device and inode. A rename keeps
    // both, so a copy synced under another name is still found later by its final path.
    int fsync(int fd) const override {
        struct stat status {};
        if (::fstat(fd, &status) == 0) {
            std::lock_guard lock(mutex_);
            synced_.emplace(status.st_dev, status.st_ino);
        }
        return SystemCalls::fsync(fd);
    }

    // Looks the path up at the time of the call, so the file must still exist; a path that cannot
    // be examined counts as not synced.
    bool wasSynced(const std::string& path) const {
        struct stat status {};
        if (::stat(path.c_str(), &status) != 0) return false;
        std::lock_guard lock(mutex_);
        return synced_.count({status.st_dev, status.st_ino}) > 0;
    }

private:
    mutable std::mutex mutex_;
    mutable std::set<std::pair<dev_t, ino_t>> synced_;
};

class ReviewedCopyTest : public ::testing::Test {
protected:
    void SetUp() override {
        ::mkdir(target_.c_str(), 0755);
        writeFile(source_, "%PDF-1.4 das Original");
        // 3 << 20 is 3,145,728 bytes, three times the limit FailedWriteLeavesNoFileBehind sets, so
        // that copy cannot complete.
        writeFile(prepared_, support::testing::randomBytes(3 << 20));
        // The digests are fixed here and not refreshed; a test that rewrites either file
        // afterwards makes its digest stale.
        sourceDigest_ = sha256sumOf(source_);
        preparedDigest_ = sha256sumOf(prepared_);
    }
    void save(const ReviewedCopy::Copier& copy = ReviewedCopy::copyExclusively) {
        ReviewedCopy::save(FileURL::fromPath(source_), sourceDigest_, FileURL::fromPath(prepared_),
                           preparedDigest_, FileURL::fromPath(destination_), copy);
    }
    // Returns the code of a thrown support::Error and also checks its domain. Exceptions of other
    // types pass through and fail the test.
    static int codeOf(const std::function<void()>& call) {
        try {
            call();
        } catch (const support::Error& error) {
            EXPECT_EQ(error.domain(), support::kCocoaErrorDomain);
            return error.code();
        }
        return 0;
    }

    // Members are initialised in the order of declaration, so folder_ must precede the paths built
    // from it, and target_ must precede destination_.
    support::testing::TemporaryFolder folder_;
    std::string source_ = folder_ / "original.pdf";
    std::string prepared_ = folder_ / "kleiner.pdf";
    std::string target_ = folder_ / "Ablage";
    std::string destination_ = target_ + "/Rechnung.pdf";
    std::string sourceDigest_;
    std::string preparedDigest_;
};

TEST_F(ReviewedCopyTest, CopiesThePreparedFileAndSyncsItAndItsFolder) {
    RecordedSyncs syncs;
    {
        // The scope ends before the checks, while syncs lives on outside the block to be queried.
        support::ScopedSystemCalls scope(syncs);
        save();
    }
    EXPECT_EQ(sha256sumOf(destination_), preparedDigest_);
    EXPECT_TRUE(syncs.wasSynced(destination_));
    EXPECT_TRUE(syncs.wasSynced(target_));
    // Comparing the whole listing also catches a temporary file left beside the copy.
    EXPECT_EQ(entriesOf(target_), std::vector<std::string>{"Rechnung.pdf"});
}

// The copy's folder is synced after the copy got its name: by the exclusive
// rename, or by the exclusive copy a file system without that rename gets.
// A sync that fails fails the save; only the fallback's copy can still be
// taken back.
TEST_F(ReviewedCopyTest, AFolderThatCannotBeSyncedFailsTheSave) {
    struct WithoutExclusiveRename : support::testing::FailingSync {
        using FailingSync::FailingSync;
        // EINVAL is how Linux reports a file system without the no-replace rename, which sends the
        // save into its fallback.
        int renameNoReplace(const char*, const char*) const override {
            errno = EINVAL;
            return -1;
        }
    };
    {
        support::testing::FailingSync failing(target_);
        support::ScopedSystemCalls scope(failing);
        EXPECT_EQ(codeOf([&] { save(); }), 512);
    }
    // The renamed copy stays although the save failed. It has to be unlinked before the second
    // round, which would otherwise meet an existing destination and give 516 instead of 512.
    EXPECT_EQ(entriesOf(target_), std::vector<std::string>{"Rechnung.pdf"});
    ::unlink(destination_.c_str());
    {
        WithoutExclusiveRename failing(target_);
        support::ScopedSystemCalls scope(failing);
        EXPECT_EQ(codeOf([&] { save(); }), 512);
    }
    EXPECT_EQ(entriesOf(target_), std::vector<std::string>{});
}

TEST_F(ReviewedCopyTest, ExistingDestinationStaysUntouched) {
    writeFile(destination_, "schon da");
    EXPECT_EQ(codeOf([&] { save(); }), 516);
    EXPECT_EQ(readFile(destination_), "schon da");
    EXPECT_EQ(entriesOf(target_), std::vector<std::string>{"Rechnung.pdf"});
}

TEST_F(ReviewedCopyTest, ChangedDocumentOrPreparedFileWritesNothing) {
    for (const std::string& changed : {source_, prepared_}) {
        SCOPED_TRACE(changed);
        std::string original = readFile(changed);
        writeFile(changed, original + "x");
        EXPECT_EQ(codeOf([&] { save(); }), 256);
        EXPECT_TRUE(entriesOf(target_).empty());
        // Restored so that the second round differs in the prepared file alone; a source still
        // changed would produce the error by itself.
        writeFile(changed, original);
    }
}

// The written copy does not match the reviewed digest: the error says so
// and the copy stays for the user to look at.
TEST_F(ReviewedCopyTest, CopyThatDoesNotMatchIsReportedAndKept) {
    auto corruptingCopy = [](const FileURL& from, const FileURL& to) {
        ReviewedCopy::copyExclusively(from, to);
        writeFile(to.path(), readFile(to.path()) + "!");
    };
    EXPECT_EQ(codeOf([&] { save(corruptingCopy); }), 512);
    EXPECT_EQ(readFile(destination_), readFile(prepared_) + "!");
}

// The file-size limit makes the real copy fail part way through.
TEST_F(ReviewedCopyTest, FailedWriteLeavesNoFileBehind) {
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    // By default SIGXFSZ ends the process. Ignored, it lets the oversized write return an error
    // that the save can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = old;
    // Only the soft limit is lowered, to 1,048,576 bytes; the hard limit stays, so the old value
    // can be set again without privileges.
    limited.rlim_cur = 1 << 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The code is kept and checked later because the limit covers every file this process writes,
    // and it should be lifted before anything else runs.
    int code = codeOf([&] { save(); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_EQ(code, 512);
    EXPECT_TRUE(entriesOf(target_).empty());
}

}  // namespace
}  // namespace document_workflow
