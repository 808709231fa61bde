/*
 * Checks that run folders stay consistent when a process dies in the middle of its work and when
 * several processes work at once. The work is done by a separate child program, so that a kill or
 * a lock belongs to a real process. The first test kills the child at one hook after another and
 * lets this process inspect and clean the same root. The second runs two reserving children and a
 * sweeper while a thread swaps candidates under them. In both, the files of Planted must come
 * through byte for byte.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "support_testing/child_process.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
namespace Reservation = PDFCompressionPrivateArtifactReservation;
using testing::workspace::WorkspaceRoot;

// Path of the child program, fixed by the build as a macro.
const std::string kChild = WORKSPACE_CRASH_CHILD;

// Files that no workspace operation may touch: in the container, in the
// root, and in a folder beside the root.
struct Planted {
    // Path and expected bytes, kept in memory for the comparison at the end.
    std::vector<std::pair<std::string, std::string>> files;
    // Must run after the root exists and before any child starts. The folder "victim" looks like a
    // run, with a marker name and a candidate, but lies outside the root, so a change there means
    // that an operation left its root.
    explicit Planted(const WorkspaceRoot& root) {
        ::mkdir((root.container / "victim").c_str(), 0700);
        for (const auto& path : {root.container / "foreign.txt", root / "planted.txt",
                                 root.container / "victim/keep.pdf", root.container / "victim/.duzad-owner-v1"}) {
            // The seed grows with the list (3, 4, 5, 6), so the files differ and one written over
            // another would be noticed.
            files.emplace_back(path, support::testing::randomBytes(100, static_cast<unsigned>(files.size()) + 3));
            testing::workspace::writePrivate(path, files.back().second);
        }
    }
    void expectUnchanged(const std::string& label) const {
        for (const auto& [path, bytes] : files) EXPECT_EQ(support::testing::readFile(path), bytes) << label << path;
    }
};

// An unreadable root gives a name that no test expects. An empty list would look like a root that
// had been cleaned.
std::vector<std::string> rootNames(const WorkspaceRoot& root) {
    const auto fd = root.open();
    return Root::directoryEntryNames(fd.get(), 4096).value_or(std::vector<std::string>{"<unreadable>"});
}

// Foreign names are left as they are. At exactly 86'400 seconds a run is already stale, and the
// later clock reading of the sweep can but add to its age.
void ageEverything(const WorkspaceRoot& root, std::time_t seconds) {
    for (const auto& name : rootNames(root))
        if (Root::isManagedName(name)) root.age(name, std::time(nullptr), seconds);
}

// Each hook gets a root of its own with two stale runs, one young run and the planted files. After
// the kill the order matters: first the state as the child left it, then a sweep at true ages,
// then one with everything aged.
TEST(WorkspaceKill, EveryHookLeavesAStateTheNextProcessCleansUp) {
    struct KillPoint {
        const char* hook;
        const char* steps;
    };
    const std::string all = "hold,inventory,reserve,release,sweep,quarantine";
    const std::vector<std::string> points = {
        "beforeSweep",           "afterVerification",       "beforeEntryRemoval",      "beforeActiveEntryOpen",
        "quotaLockOpener",       "availableCapacity",       "reservationWriter",       "pwriteOperation",
        "syncOperation",         "markerMutationHook",      "afterQuarantineRename:1", "afterQuarantineRename:2",
        "afterQuarantineRename:4", "afterQuarantineRename:5",
    };
    for (const auto& point : points) {
        WorkspaceRoot root;
        const Planted planted(root);
        for (int index = 0; index < 2; ++index) {
            const auto run = root.makeRun(100);
            root.addFile(run, "a.pdf", 10);
            root.addFile(run, "b.pdf", 20);
            // 100'000 and 100'001 seconds, so the second run is the older one and the order of
            // removal is fixed.
            root.age(run, std::time(nullptr), 100'000 + index);
        }
        const auto young = root.makeRun();
        root.addFile(young, "y.pdf", 5);

        const auto outcome = support::testing::runChild({kChild, root.path, all, "--kill-at", point});
        // Also proves that the hook was reached: a child that finished its steps without passing
        // it would end normally and fail here.
        ASSERT_TRUE(outcome.killedBySIGKILL()) << point << ": " << outcome.output;

        const auto rootFD = root.open();
        // The leftovers, half-done removals included, must still be something the inventory can
        // account for.
        EXPECT_TRUE(Root::artifactInventory(rootFD.get(), 512)) << point;
        // Every folder that still holds something has its marker back; a folder
        // emptied before its own removal may have none.
        for (const auto& name : rootNames(root)) {
            if (!Root::isManagedName(name) || std::filesystem::is_empty(root / name)) continue;
            EXPECT_TRUE(root.exists(name + "/.duzad-owner-v1")) << point << " " << name;
        }
        const auto started = std::chrono::steady_clock::now();
        // The body is empty, so the time measured is the wait for the lock. A lock that outlived
        // the killed child would show up here.
        Reservation::withQuotaLock(rootFD.get(), {}, [] {});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << point;

        EXPECT_EQ(Root::sweepStaleOwnedDirectoriesOutcome(root.path, static_cast<double>(std::time(nullptr)), INT64_MAX),
                  Root::SweepOutcome::completed)
            << point;
        // Quarantined leftovers go in this first sweep, whatever their age, while the young run
        // must stay.
        for (const auto& name : rootNames(root)) EXPECT_FALSE(Root::QuarantineEntry::parse(name)) << point << name;
        EXPECT_TRUE(root.exists(young)) << point;

        ageEverything(root, 86'400);
        EXPECT_EQ(Root::sweepStaleOwnedDirectoriesOutcome(root.path, static_cast<double>(std::time(nullptr)), INT64_MAX),
                  Root::SweepOutcome::completed)
            << point;
        // With everything aged, the runs made here and those the child left are all gone. The
        // planted file inside the root is the one name that may remain.
        EXPECT_EQ(rootNames(root), std::vector<std::string>{"planted.txt"}) << point;
        planted.expectUnchanged(point);
    }
}

// Swaps the candidate of inactive run folders for a symbolic link, a hard
// link to a planted file, or another file of the same size, and back, while
// the processes work. Exchanges keep one entry under the name at every
// moment, so that no inventory can count fewer bytes than are on disk.
void race(const WorkspaceRoot& root, const std::atomic<bool>& stop) {
    const std::string link = root.container / "swap-link";
    const std::string hard = root.container / "swap-hard";
    const std::string other = root.container / "swap-other";
    ::symlink((root.container / "victim/keep.pdf").c_str(), link.c_str());
    ::link((root.container / "victim/keep.pdf").c_str(), hard.c_str());
    // 50 bytes, the size of each y.pdf, so this swap changes the identity of the file but not the
    // byte count.
    testing::workspace::writePrivate(other, std::string(50, 'o'));
    int round = 0;
    while (!stop) {
        for (const auto& name : rootNames(root)) {
            // Quarantined folders are passed over; the swaps aim at runs that still have their own
            // name.
            if (!name.starts_with(".duzad-pdf-")) continue;
            const std::string candidate = root / name + "/y.pdf";
            // Link, hard link and other file take turns by folder, not by pass, so a run meets
            // different ones over time.
            const std::string& swapped = round % 3 == 0 ? link : round % 3 == 1 ? hard : other;
            ++round;
            // Fails without effect if the folder or its y.pdf is gone. The way back is taken only
            // after a successful exchange, as it would otherwise be a first swap itself.
            if (::renameat2(AT_FDCWD, candidate.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE) == 0)
                ::renameat2(AT_FDCWD, candidate.c_str(), AT_FDCWD, swapped.c_str(), RENAME_EXCHANGE);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(WorkspaceKill, ProcessesReserveAndSweepTogetherWithinTheLimit) {
    WorkspaceRoot root;
    const Planted planted(root);
    for (int index = 0; index < 8; ++index) {
        const auto run = root.makeRun();
        root.addFile(run, "y.pdf", 50);
        // Runs 0, 2, 4 and 6 are stale and may be swept at once; the others are 10 seconds old.
        root.age(run, std::time(nullptr), index % 2 == 0 ? 100'000 : 10);
    }
    // The eight runs start with 400 bytes, so there is room for the children to be admitted before
    // the limit binds.
    constexpr std::int64_t limit = 6'000;
    const std::string seconds = "20";
    std::atomic<bool> stop = false;
    std::thread racer(race, std::cref(root), std::cref(stop));
    support::testing::ChildProcess first({kChild, root.path, "hold,loop", "--seconds", seconds, "--limit",
                                          std::to_string(limit)});
    support::testing::ChildProcess second({kChild, root.path, "hold,loop", "--seconds", seconds, "--limit",
                                           std::to_string(limit)});
    support::testing::ChildProcess sweeper({kChild, root.path, "sweeploop", "--seconds", seconds, "--limit",
                                            std::to_string(limit)});
    for (auto* child : {&first, &second, &sweeper}) child->closeInput();
    std::vector<std::string> held;
    int admitted = 0;
    for (auto* child : {&first, &second}) {
        std::string line = child->readLine();
        ASSERT_TRUE(line.starts_with("held ")) << line;
        held.push_back(line.substr(5));
        // An empty line also ends the loop, so that a child that stops early cannot hang the test;
        // the check after the loop then fails.
        while (!(line = child->readLine()).empty() && line != "loop done") {
            std::istringstream fields(line);
            std::string word;
            std::int64_t bytes = 0, total = 0;
            fields >> word >> bytes >> total;
            EXPECT_EQ(word, "admitted");
            EXPECT_LE(total, limit) << line;  // -1: the racer made the root unverifiable
            ++admitted;
        }
        EXPECT_EQ(line, "loop done");
    }
    EXPECT_TRUE(sweeper.readLine().starts_with("sweeps "));
    // Stopped after the children have reported their ends, so the swaps accompany the whole of
    // their work.
    stop = true;
    racer.join();
    for (auto* child : {&first, &second, &sweeper}) {
        const int status = child->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Without a single admission the limit check in the loop would never have run and the test
    // would pass for nothing.
    EXPECT_GT(admitted, 0);
    // The runs were active all along: their folders and files are still there.
    for (const auto& name : held) {
        EXPECT_TRUE(root.exists(name + "/.duzad-owner-v1")) << name;
        EXPECT_TRUE(root.exists(name + "/c.pdf")) << name;
    }
    // The links put into the runs point at victim/keep.pdf. Removing a link leaves its bytes
    // alone; writing through it or removing its target would be seen here.
    planted.expectUnchanged("after the race ");
    EXPECT_TRUE(std::filesystem::exists(root.container / "victim"));
}

}  // namespace
}  // namespace media_compression
