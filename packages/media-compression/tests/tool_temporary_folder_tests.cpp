// The tools' own temporary folders and their sweep: a sweep in another
// process never takes a folder that a run holds, also between its creation
// and its lock; it leaves folders of other users and a folder that took a
// name after it looked; and a run, when it ends, removes only the folder it
// holds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "media_compression/tool_temporary_folder.hpp"
#include "support/system_calls.hpp"
#include "support/uuid.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "support_testing/sweep_race.hpp"
#include "support_testing/system_calls.hpp"
#include "support_testing/temporary_folder.hpp"

namespace media_compression {
namespace {

namespace fs = std::filesystem;
const std::string kChild = WORKSPACE_CRASH_CHILD;

std::string abandonedName() { return std::string(ToolTemporaryFolder::kPrefix) + support::UUID::random().text(); }

TEST(ToolTemporaryFolder, TheSweepLeavesAFolderSwappedInAndAnotherUsersFolder) {
    const support::testing::TemporaryFolder base;
    const std::string abandoned = base / abandonedName();
    fs::create_directory(abandoned);
    support::testing::writeFile(abandoned + "/gs_Aiw9HT", "scratch");
    fs::create_directory(base / "anderer");
    support::testing::writeFile(base / "anderer/fremd.pdf", "fremd");
    const support::testing::SwapAfterOpen swapping(abandoned, base / "verschoben", base / "anderer");
    {
        const support::ScopedSystemCalls scope(swapping);
        EXPECT_EQ(ToolTemporaryFolder::removeAbandoned(base.path()), 0);
    }
    ASSERT_TRUE(swapping.swapped());
    EXPECT_EQ(support::testing::readFile(abandoned + "/fremd.pdf"), "fremd");
    EXPECT_EQ(support::testing::readFile(base / "verschoben/gs_Aiw9HT"), "scratch");

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
    fs::remove_all(abandoned);
    const std::string foreign = base / abandonedName();
    fs::create_directory(foreign);
    support::testing::writeFile(foreign + "/gs_BNg1V4", "fremd");
    ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
    EXPECT_EQ(ToolTemporaryFolder::removeAbandoned(base.path()), 0);
    EXPECT_EQ(support::testing::readFile(foreign + "/gs_BNg1V4"), "fremd");
}

// A run's folder moved away while the run lasts, and another folder put at
// its path: the run, when it ends, removes neither.
TEST(ToolTemporaryFolder, GoesOnlyWhileItsPathLeadsToTheFolderItHolds) {
    const support::testing::TemporaryFolder base;
    const std::string moved = base / "verschoben";
    std::string path;
    {
        const ToolTemporaryFolder folder(base.path());
        path = folder.path();
        support::testing::writeFile(path + "/gs_Aiw9HT", "scratch");
        fs::rename(path, moved);
        fs::create_directory(path);
        support::testing::writeFile(path + "/fremd.pdf", "fremd");
    }
    EXPECT_EQ(support::testing::readFile(path + "/fremd.pdf"), "fremd");
    EXPECT_EQ(support::testing::readFile(moved + "/gs_Aiw9HT"), "scratch");
}

// A second process sweeps the folder again and again while this one makes
// tool folders, writes into them as a tool does and removes them, for ten
// seconds: not one goes while its run holds it, and none fails to be made.
TEST(ToolTemporaryFolder, ASweepInAnotherProcessNeverTakesAFolderItsRunHolds) {
    const support::testing::TemporaryFolder base;
    support::testing::ChildProcess sweeper({kChild, "toolsweep", base.path()});
    ASSERT_EQ(sweeper.readLine(), "sweeping");
    const support::testing::SweepRace race =
        support::testing::raceASweep([&](const support::testing::WorkInFolder& work) {
            const ToolTemporaryFolder folder(base.path());
            work(folder.path());
        });
    sweeper.closeInput();
    const std::string summary = sweeper.readLine();
    EXPECT_EQ(sweeper.wait(), 0);
    EXPECT_GT(race.made, 0);
    EXPECT_EQ(race.failures, 0) << "first: " << race.firstFailure;
    EXPECT_TRUE(summary.starts_with("removed 0 in ")) << summary;
    EXPECT_EQ(support::testing::entriesOf(base.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace media_compression
