// The work folders in the temporary folder: made owner-only and held locked
// while they live, removed when they go, and swept at the next start only
// when their run is gone: a child process that made one and was killed for
// real leaves a folder that the sweep removes, while the folders of live
// runs, foreign names, links, folders of other users and folders that took
// a name after the sweep looked stay. A sweep in another process never
// takes a folder between its creation and its lock.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/error.hpp"
#include "support/held_folder.hpp"
#include "support/locked_temporary_folder.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/sweep_race.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

namespace support {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kPrefix = "vz-test-work-";

// TMPDIR pointed at a folder of the test's own for as long as it lives.
class ScopedTemporaryFolder {
public:
    ScopedTemporaryFolder() {
        if (const char* value = std::getenv("TMPDIR")) previous_ = value;
        ::setenv("TMPDIR", folder_.path().c_str(), 1);
    }
    ~ScopedTemporaryFolder() {
        if (previous_) ::setenv("TMPDIR", previous_->c_str(), 1);
        else ::unsetenv("TMPDIR");
    }
    ScopedTemporaryFolder(const ScopedTemporaryFolder&) = delete;
    ScopedTemporaryFolder& operator=(const ScopedTemporaryFolder&) = delete;
    std::string operator/(const std::string& name) const { return folder_ / name; }
    std::vector<std::string> names() const { return testing::entriesOf(folder_.path()); }

private:
    testing::TemporaryFolder folder_;
    std::optional<std::string> previous_;
};

// A child process that runs `work`, which tells the test through the
// descriptor it is handed that it has got where the test waits for it, by
// a line, and then waits to be killed. The child's pid and that line, or -1.
std::pair<pid_t, std::string> childReporting(const std::function<void(int report)>& work) {
    int ready[2];
    if (::pipe(ready) != 0) return {-1, ""};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        work(ready[1]);
        ::_exit(1);
    }
    ::close(ready[1]);
    std::string line;
    char byte = 0;
    while (::read(ready[0], &byte, 1) == 1 && byte != '\n') line += byte;
    ::close(ready[0]);
    if (byte != '\n') {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        return {-1, ""};
    }
    return {child, line};
}

void report(int descriptor, const std::string& line) {
    const std::string text = line + "\n";
    if (::write(descriptor, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(1);
}

// A child process that makes a work folder with a file in it, holds it
// locked as a live run does, and waits to be killed.
pid_t childHoldingFolder(const std::string& path) {
    return childReporting([&](int ready) {
        if (::mkdir(path.c_str(), 0700) != 0) ::_exit(1);
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (folder < 0 || ::flock(folder, LOCK_EX) != 0) ::_exit(1);
        const int file = ::openat(folder, "copy.pdf", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file < 0 || ::write(file, "%PDF", 4) != 4) ::_exit(1);
        report(ready, "held");
        for (;;) ::pause();
    }).first;
}

// Stops a creator where its folder, made and locked under its hidden name,
// is to be renamed into place: reports the hidden path and waits there.
class StoppedBeforeRename : public SystemCalls {
public:
    explicit StoppedBeforeRename(int ready) : ready_(ready) {}
    int renameNoReplace(const char* from, const char*) const override {
        report(ready_, from);
        for (;;) ::pause();
    }

private:
    int ready_;
};

// A child process stopped between the creation of a work folder and its
// rename; its pid and the folder's hidden path.
std::pair<pid_t, std::string> childStoppedBeforeRename() {
    return childReporting([](int ready) {
        const StoppedBeforeRename stopped(ready);
        const ScopedSystemCalls scope(stopped);
        LockedTemporaryFolder folder(kPrefix);
        folder.create();
    });
}

void killAndReap(pid_t child) {
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
}

// Sets the entry's times (a link's own) as long before now as `seconds`.
void ageBy(const std::string& path, long seconds) {
    struct timespec times[2] {};
    times[0].tv_sec = times[1].tv_sec = std::time(nullptr) - seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LockedTemporaryFolder, LivesOwnerOnlyAndGoesWithItsObject) {
    const ScopedTemporaryFolder temporary;
    // What a link inside the work folder names: the user's, never removed.
    const std::string target = temporary / "Ziel";
    std::string path;
    {
        LockedTemporaryFolder folder(kPrefix);
        path = folder.url().path();
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(temporary / "x").parent_path());
        EXPECT_FALSE(fs::exists(path)) << "named only";
        const mode_t previous = ::umask(0);
        folder.create();
        ::umask(previous);
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        testing::writeFile(path + "/copy.pdf", "%PDF");
        fs::create_directory(target);
        testing::writeFile(target + "/keep.txt", "bleibt");
        fs::create_symlink(target, path + "/link");
        EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 0) << "held by a live run";
        EXPECT_TRUE(fs::exists(path + "/copy.pdf"));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(testing::readFile(target + "/keep.txt"), "bleibt") << "the link inside went as a link";
}

TEST(LockedTemporaryFolder, TheSweepRemovesOnlyWhatAKilledRunLeft) {
    const ScopedTemporaryFolder temporary;
    const std::string killed = temporary / (std::string(kPrefix) + UUID::random().text());
    const pid_t child = childHoldingFolder(killed);
    ASSERT_GT(child, 0);
    EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 0) << "the child still runs";
    EXPECT_TRUE(fs::exists(killed + "/copy.pdf"));

    killAndReap(child);

    // Beside it: a live folder of this process, names of another pattern,
    // and a link with a leftover's name.
    LockedTemporaryFolder live(kPrefix);
    live.create();
    const std::string lowerCase = temporary / (std::string(kPrefix) + "0e9d3c1a-0000-4000-8000-00000000000a");
    const std::string otherPrefix = temporary / ("vz-test-other-" + UUID::random().text());
    const std::string linkTarget = temporary / "Ziel";
    const std::string link = temporary / (std::string(kPrefix) + UUID::random().text());
    for (const std::string& folder : {lowerCase, otherPrefix, linkTarget}) fs::create_directory(folder);
    fs::create_symlink(linkTarget, link);

    EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 1);
    EXPECT_FALSE(fs::exists(killed));
    EXPECT_TRUE(fs::exists(live.url().path()));
    EXPECT_TRUE(fs::exists(lowerCase));
    EXPECT_TRUE(fs::exists(otherPrefix));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(linkTarget));
}

// A creator killed for real between the creation of its folder and the
// rename into place leaves an empty hidden folder, held by no one. Once it
// is older than any creation takes, the sweep removes it. What stays: the
// hidden folder of a live creator stopped at the same point, a younger one
// that a creator may be about to lock, one that holds a file, a link of
// such a name, another user's, and a live work folder.
TEST(LockedTemporaryFolder, TheSweepRemovesTheHiddenFolderOfACreatorKilledBeforeItsRename) {
    const ScopedTemporaryFolder temporary;
    const auto [killed, killedFolder] = childStoppedBeforeRename();
    ASSERT_GT(killed, 0);
    const auto [stopped, stoppedFolder] = childStoppedBeforeRename();
    ASSERT_GT(stopped, 0);
    EXPECT_TRUE(fs::path(killedFolder).filename().string().starts_with(".creating-")) << killedFolder;
    killAndReap(killed);
    EXPECT_TRUE(fs::is_empty(killedFolder));

    LockedTemporaryFolder live(kPrefix);
    live.create();
    const auto hidden = [&] { return temporary / (".creating-" + UUID::random().text()); };
    const std::string young = hidden();
    const std::string holdingAFile = hidden();
    const std::string link = hidden();
    const std::string linkTarget = temporary / "Ziel";
    for (const std::string& folder : {young, holdingAFile, linkTarget}) ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    testing::writeFile(holdingAFile + "/fremd.pdf", "fremd");
    fs::create_symlink(linkTarget, link);
    const long older = 2 * kAbandonedCreationSeconds;
    for (const std::string& path : {killedFolder, stoppedFolder, holdingAFile, link, linkTarget}) ageBy(path, older);
    ageBy(young, kAbandonedCreationSeconds - 60);

    EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 1);
    EXPECT_FALSE(fs::exists(killedFolder));
    EXPECT_TRUE(fs::exists(stoppedFolder)) << "its creator still runs";
    EXPECT_TRUE(fs::exists(young));
    EXPECT_EQ(testing::readFile(holdingAFile + "/fremd.pdf"), "fremd");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(linkTarget));
    EXPECT_TRUE(fs::exists(live.url().path()));

    // Once that creator is killed too, its folder goes the same way.
    killAndReap(stopped);
    EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 1);
    EXPECT_FALSE(fs::exists(stoppedFolder));
    EXPECT_TRUE(fs::exists(live.url().path()));

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    const std::string foreign = hidden();
    ASSERT_EQ(::mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    ageBy(foreign, older);
    EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 0);
    EXPECT_TRUE(fs::exists(foreign));
}

// Looks, at the moment a folder is renamed to its name, whether its lock is
// taken already and the name still free; the rename itself fails with
// `error` when one is given.
class WatchedRename : public SystemCalls {
public:
    explicit WatchedRename(int error = 0) : error_(error) {}
    int renameNoReplace(const char* from, const char* to) const override {
        // Another open file description of the folder: it cannot take the
        // lock while the creator holds it.
        const int probe = ::open(from, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        lockedAtRename = probe >= 0 && ::flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (probe >= 0) ::close(probe);
        nameFreeAtRename = !fs::exists(fs::symlink_status(to));
        ++renames;
        if (error_ != 0) {
            errno = error_;
            return -1;
        }
        return SystemCalls::renameNoReplace(from, to);
    }
    mutable std::atomic<bool> lockedAtRename{false};
    mutable std::atomic<bool> nameFreeAtRename{false};
    mutable std::atomic<int> renames{0};

private:
    int error_;
};

// A folder takes its name only once its lock is held, also on a file system
// that cannot rename exclusively; where the name is taken already, creating
// fails and leaves nothing behind, the folder there untouched.
TEST(LockedTemporaryFolder, TakesItsNameOnlyOnceLockedAndLeavesNothingWhenItCannot) {
    for (const int renameError : {0, EINVAL}) {
        SCOPED_TRACE(renameError == 0 ? "exclusive rename" : "no exclusive rename on this file system");
        const ScopedTemporaryFolder temporary;
        const WatchedRename watched(renameError);
        LockedTemporaryFolder folder(kPrefix);
        {
            const ScopedSystemCalls scope(watched);
            folder.create();
        }
        EXPECT_EQ(watched.renames, 1);
        EXPECT_TRUE(watched.lockedAtRename);
        EXPECT_TRUE(watched.nameFreeAtRename);
        EXPECT_EQ(temporary.names(), std::vector<std::string>{fs::path(folder.url().path()).filename()});
        EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 0);
    }

    const ScopedTemporaryFolder temporary;
    std::string path;
    {
        LockedTemporaryFolder folder(kPrefix);
        path = folder.url().path();
        fs::create_directory(path);
        testing::writeFile(path + "/fremd.pdf", "fremd");
        EXPECT_THROW(folder.create(), Error);
        EXPECT_EQ(temporary.names(), std::vector<std::string>{fs::path(path).filename()});
    }
    EXPECT_EQ(testing::readFile(path + "/fremd.pdf"), "fremd") << "not its folder: it stays";
}

// A folder moved away from a live run, and another one put at its name: the
// run, when it goes, removes neither.
TEST(LockedTemporaryFolder, GoesOnlyWhileItsNameLeadsToTheFolderItHolds) {
    const ScopedTemporaryFolder temporary;
    const std::string moved = temporary / "verschoben";
    std::string path;
    {
        LockedTemporaryFolder folder(kPrefix);
        folder.create();
        path = folder.url().path();
        testing::writeFile(path + "/copy.pdf", "%PDF");
        fs::rename(path, moved);
        fs::create_directory(path);
        testing::writeFile(path + "/fremd.pdf", "fremd");
    }
    EXPECT_EQ(testing::readFile(path + "/fremd.pdf"), "fremd");
    EXPECT_EQ(testing::readFile(moved + "/copy.pdf"), "%PDF");
}

// What a sweep must leave although its name is a leftover's and no one
// holds it: a folder that took the name after the sweep opened the one
// there, and a folder of another user.
TEST(LockedTemporaryFolder, TheSweepLeavesAFolderSwappedInAndAnotherUsersFolder) {
    const ScopedTemporaryFolder temporary;
    const std::string leftover = temporary / (std::string(kPrefix) + UUID::random().text());
    const std::string moved = temporary / "verschoben";
    const std::string other = temporary / "anderer";
    fs::create_directory(leftover);
    testing::writeFile(leftover + "/copy.pdf", "%PDF");
    fs::create_directory(other);
    testing::writeFile(other + "/fremd.pdf", "fremd");
    const testing::SwapAfterOpen swapping(leftover, moved, other);
    {
        const ScopedSystemCalls scope(swapping);
        EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 0);
    }
    ASSERT_TRUE(swapping.swapped());
    EXPECT_EQ(testing::readFile(leftover + "/fremd.pdf"), "fremd");
    EXPECT_EQ(testing::readFile(moved + "/copy.pdf"), "%PDF");

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    fs::remove_all(leftover);
    const std::string foreign = temporary / (std::string(kPrefix) + UUID::random().text());
    fs::create_directory(foreign);
    testing::writeFile(foreign + "/fremd.pdf", "fremd");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(removeLeftoverTemporaryFolders(kPrefix), 0);
    EXPECT_EQ(testing::readFile(foreign + "/fremd.pdf"), "fremd");
}

// A second process sweeps for leftovers again and again while this one
// makes work folders, works in them and removes them, for ten seconds: not
// one folder goes while its run holds it, and none fails to be made.
TEST(LockedTemporaryFolder, ASweepInAnotherProcessNeverTakesAFolderItsRunHolds) {
    const ScopedTemporaryFolder temporary;
    testing::ChildProcess sweeper({TEMPORARY_FOLDER_SWEEPER, std::string(kPrefix)});
    ASSERT_EQ(sweeper.readLine(), "sweeping");
    const testing::SweepRace race = testing::raceASweep([](const testing::WorkInFolder& work) {
        LockedTemporaryFolder folder(kPrefix);
        folder.create();
        work(folder.url().path());
    });
    sweeper.closeInput();
    const std::string summary = sweeper.readLine();
    EXPECT_EQ(sweeper.wait(), 0);
    EXPECT_GT(race.made, 0);
    EXPECT_EQ(race.failures, 0) << "first: " << race.firstFailure;
    EXPECT_TRUE(summary.starts_with("removed 0 in ")) << summary;
    EXPECT_EQ(temporary.names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace support
