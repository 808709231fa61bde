// The work folders in the temporary folder: made owner-only and held locked
// while they live, removed when they go, and swept at the next start only
// when their run is gone: a child process that made one and was killed for
// real leaves a folder that the sweep removes, while the folders of live
// runs, foreign names and links stay.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "support/locked_temporary_folder.hpp"
#include "support/uuid.hpp"
#include "support_testing/files.hpp"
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

private:
    testing::TemporaryFolder folder_;
    std::optional<std::string> previous_;
};

// A child process that makes a work folder with a file in it, holds it
// locked as a live run does, and waits to be killed.
pid_t childHoldingFolder(const std::string& path) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ready[0]);
        if (::mkdir(path.c_str(), 0700) != 0) ::_exit(1);
        const int folder = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
        if (folder < 0 || ::flock(folder, LOCK_EX) != 0) ::_exit(1);
        const int file = ::openat(folder, "copy.pdf", O_WRONLY | O_CREAT | O_EXCL, 0600);
        if (file < 0 || ::write(file, "%PDF", 4) != 4) ::_exit(1);
        if (::write(ready[1], "x", 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    const bool started = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return started ? child : -1;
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

    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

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

}  // namespace
}  // namespace support
