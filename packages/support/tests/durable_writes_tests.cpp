// Durable writes on real files: every sync is checked, the folder's too.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "support/error.hpp"
#include "support/exclusive_rename.hpp"
#include "support/file_manager.hpp"
#include "support/system_calls.hpp"
#include "support/unique_fd.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

using namespace support;
using support::testing::FailingSync;
using support::testing::TemporaryFolder;
using support::testing::entriesOf;
using support::testing::readFile;
using support::testing::writeFile;

namespace {

// A failure as the tests compare it: "Cocoa <code> (<errno text>)" for a
// file error with its errno, else the description.
std::string failureText(const Error& error) {
    if (error.domain() == kCocoaErrorDomain && error.underlying() != nullptr)
        return "Cocoa " + std::to_string(error.code()) + " (" + error.underlying()->description() + ")";
    return error.description();
}

template <typename Call>
std::string failureOf(Call call) {
    try {
        call();
    } catch (const Error& error) {
        return failureText(error);
    }
    return "no failure";
}

std::string failureOfErrno(int error) { return error == 0 ? "no failure" : errnoDescription(error); }

// Every fsync of a regular file fails with EIO.
struct FailingFileSyncs : SystemCalls {
    int fsync(int fd) const override {
        struct stat status {};
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
            errno = EIO;
            return -1;
        }
        return SystemCalls::fsync(fd);
    }
};

}  // namespace

TEST(Syncs, FailOnOpeningAndOnTheSyncItself) {
    TemporaryFolder folder;
    const std::string file = folder / "a";
    writeFile(file, "a");
    ASSERT_EQ(::symlink(file.c_str(), (folder / "link").c_str()), 0);
    EXPECT_NO_THROW(fsyncFile(file));
    EXPECT_NO_THROW(fsyncDirectory(folder.path()));
    EXPECT_NO_THROW(makeEntryDurable(file));
    EXPECT_EQ(failureOf([&] { fsyncFile(folder / "link"); }), errnoDescription(ELOOP));
    EXPECT_EQ(failureOf([&] { fsyncDirectory(folder / "missing"); }), errnoDescription(ENOENT));
    EXPECT_EQ(failureOf([&] { makeEntryDurable(folder / "missing/a"); }), errnoDescription(ENOENT));

    // A sync that fails is a failure like an open that fails.
    FailingSync folderSync(folder.path());
    FailingSync fileSync(file);
    {
        ScopedSystemCalls scope(folderSync);
        EXPECT_EQ(failureOf([&] { fsyncDirectory(folder.path()); }), "Eingabe-/Ausgabefehler");
        EXPECT_EQ(failureOf([&] { makeEntryDurable(file); }), "Eingabe-/Ausgabefehler");
        EXPECT_NO_THROW(fsyncFile(file));
    }
    {
        ScopedSystemCalls scope(fileSync);
        EXPECT_EQ(failureOf([&] { fsyncFile(file); }), "Eingabe-/Ausgabefehler");
        EXPECT_NO_THROW(fsyncDirectory(folder.path()));
    }
}

// A sync counts as done where it succeeded, or where the file system offers
// none for that file or folder (squashfs and optical discs answer EINVAL):
// nothing there can still be written. Every other refusal is a failure,
// whatever the mount flags say: a read-only view of a disk that fails its
// writes answers EIO or ENOSPC, ext4 stopped on an error EROFS. The durable
// writes of this layer go by the same rule.
TEST(Syncs, OnlyAFileSystemWithoutASyncExcusesARefusedSync) {
    struct Answering : SystemCalls {
        int error = 0;
        int fsync(int fd) const override {
            if (error == 0) return SystemCalls::fsync(fd);
            errno = error;
            return -1;
        }
    };
    struct Case {
        const char* name;
        int error;
        bool counts;
    };
    const Case cases[] = {
        {"synced", 0, true},
        {"EINVAL", EINVAL, true},
        {"ENOTSUP", ENOTSUP, true},
        {"EOPNOTSUPP", EOPNOTSUPP, true},
        {"EIO", EIO, false},
        {"ENOSPC", ENOSPC, false},
        {"EDQUOT", EDQUOT, false},
        {"EROFS", EROFS, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        writeFile(folder / "a", "a");
        const UniqueFd file(openCloexec((folder / "a").c_str(), O_RDONLY));
        ASSERT_TRUE(file);
        Answering answering;
        answering.error = c.error;
        ScopedSystemCalls scope(answering);
        const std::string failure = c.counts ? "no failure" : errnoDescription(c.error);
        EXPECT_EQ(failureOfErrno(syncReliedOn(file.get())), failure);
        EXPECT_EQ(failureOf([&] { fsyncFile(folder / "a"); }), failure);
        EXPECT_EQ(failureOf([&] { fsyncDirectory(folder.path()); }), failure);
        EXPECT_EQ(failureOf([&] { writeFileAtomically(folder / "j.json", "[1]"); }) == "no failure", c.counts);
        EXPECT_EQ(failureOfErrno(renameExclusiveDurably(folder / "a", folder / "b")) == "no failure", c.counts);
    }
}

// Each durable write fails when its folder cannot be synced, and the disk
// then shows whatever the write had done before the sync.
TEST(DurableWrites, AFolderThatCannotBeSyncedFailsTheWrite) {
    struct Case {
        const char* name;
        std::function<std::string(const TemporaryFolder&)> write;
        std::string failure;
        std::vector<std::string> entriesAfter;
    };
    const Case cases[] = {
        {"atomic write: the new contents stand, the call fails",
         [](const TemporaryFolder& f) { return failureOf([&] { writeFileAtomically(f / "j.json", "[2]"); }); },
         "Cocoa 512 (Eingabe-/Ausgabefehler)", {"doc", "j.json"}},
        {"copy with its folder synced: the copy is removed again",
         [](const TemporaryFolder& f) {
             return failureOf([&] { copyItemExclusive(f / "doc", f / "copy", {.syncFolder = true}); });
         },
         "Cocoa 512 (Eingabe-/Ausgabefehler)", {"doc", "j.json"}},
        {"exclusive rename: renamed, but the call fails",
         [](const TemporaryFolder& f) { return failureOfErrno(renameExclusiveDurably(f / "doc", f / "renamed")); },
         "Eingabe-/Ausgabefehler", {"j.json", "renamed"}},
        {"removal: removed, but the call fails",
         [](const TemporaryFolder& f) {
             UniqueFd folderFd(openCloexec(f.path().c_str(), O_RDONLY | O_DIRECTORY));
             return failureOfErrno(removeEntryDurably(folderFd.get(), "doc"));
         },
         "Eingabe-/Ausgabefehler", {"j.json"}},
    };
    for (const Case& c : cases) {
        TemporaryFolder folder;
        writeFile(folder / "j.json", "[1]");
        writeFile(folder / "doc", "Inhalt");
        FailingSync failing(folder.path());
        std::string failure;
        {
            ScopedSystemCalls scope(failing);
            failure = c.write(folder);
        }
        EXPECT_EQ(failure, c.failure) << c.name;
        EXPECT_EQ(entriesOf(folder.path()), c.entriesAfter) << c.name;

        // With the folder syncing again, the same write goes through.
        TemporaryFolder again;
        writeFile(again / "j.json", "[1]");
        writeFile(again / "doc", "Inhalt");
        EXPECT_EQ(c.write(again), "no failure") << c.name;
    }
}

TEST(DurableWrites, AnAtomicWriteWhoseFileSyncFailsKeepsTheOldContents) {
    TemporaryFolder folder;
    writeFileAtomically(folder / "j.json", "[1]");
    FailingFileSyncs failing;
    std::string failure;
    {
        ScopedSystemCalls scope(failing);
        failure = failureOf([&] { writeFileAtomically(folder / "j.json", "[2]"); });
    }
    EXPECT_EQ(failure, "Cocoa 512 (Eingabe-/Ausgabefehler)");
    EXPECT_EQ(readFile(folder / "j.json"), "[1]");
    EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"j.json"});
}

// A new file whose own sync fails is not known to hold its bytes: the
// write fails and the entry it created is gone again, whether it was
// written through a path or through an open folder.
TEST(DurableWrites, ANewFileWhoseSyncFailsIsRemovedAndTheWriteFails) {
    struct Case {
        const char* name;
        std::function<void(const TemporaryFolder&)> write;
    };
    const Case cases[] = {
        {"copied by path", [](const TemporaryFolder& f) { copyItemExclusive(f / "doc", f / "copy", {.syncFile = true}); }},
        {"copied from a descriptor into an open folder",
         [](const TemporaryFolder& f) {
             UniqueFd source(openCloexec((f / "doc").c_str(), O_RDONLY));
             UniqueFd folderFd(openCloexec(f.path().c_str(), O_RDONLY | O_DIRECTORY));
             copyDescriptorIntoFolder(source.get(), folderFd.get(), "copy");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        writeFile(folder / "doc", "Inhalt");
        FailingFileSyncs failing;
        std::string failure;
        {
            ScopedSystemCalls scope(failing);
            failure = failureOf([&] { c.write(folder); });
        }
        EXPECT_EQ(failure, "Cocoa 512 (Eingabe-/Ausgabefehler)");
        EXPECT_EQ(entriesOf(folder.path()), std::vector<std::string>{"doc"});

        c.write(folder);
        EXPECT_EQ(readFile(folder / "copy"), "Inhalt");
    }
}
