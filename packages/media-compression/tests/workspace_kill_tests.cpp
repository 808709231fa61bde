#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <random>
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

const std::string kChild = WORKSPACE_CRASH_CHILD;

// Files that no workspace operation may touch: in the container, in the
// root, and in a folder beside the root.
struct Planted {
    std::vector<std::pair<std::string, std::string>> files;
    explicit Planted(const WorkspaceRoot& root) {
        ::mkdir((root.container / "victim").c_str(), 0700);
        for (const auto& path : {root.container / "foreign.txt", root / "planted.txt",
                                 root.container / "victim/keep.pdf", root.container / "victim/.duzad-owner-v1"}) {
            files.emplace_back(path, support::testing::randomBytes(100, static_cast<unsigned>(files.size()) + 3));
            testing::workspace::writePrivate(path, files.back().second);
        }
    }
    void expectUnchanged(const std::string& label) const {
        for (const auto& [path, bytes] : files) EXPECT_EQ(support::testing::readFile(path), bytes) << label << path;
    }
};

std::vector<std::string> rootNames(const WorkspaceRoot& root) {
    const auto fd = root.open();
    return Root::directoryEntryNames(fd.get(), 4096).value_or(std::vector<std::string>{"<unreadable>"});
}

void ageEverything(const WorkspaceRoot& root, std::time_t seconds) {
    for (const auto& name : rootNames(root))
        if (Root::isManagedName(name)) root.age(name, std::time(nullptr), seconds);
}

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
            root.age(run, std::time(nullptr), 100'000 + index);
        }
        const auto young = root.makeRun();
        root.addFile(young, "y.pdf", 5);

        const auto outcome = support::testing::runChild({kChild, root.path, all, "--kill-at", point});
        ASSERT_TRUE(outcome.killedBySIGKILL()) << point << ": " << outcome.output;

        const auto rootFD = root.open();
        EXPECT_TRUE(Root::artifactInventory(rootFD.get(), 512)) << point;
        // Every folder that still holds something has its marker back; a folder
        // emptied before its own removal may have none.
        for (const auto& name : rootNames(root)) {
            if (!Root::isManagedName(name) || std::filesystem::is_empty(root / name)) continue;
            EXPECT_TRUE(root.exists(name + "/.duzad-owner-v1")) << point << " " << name;
        }
        const auto started = std::chrono::steady_clock::now();
        Reservation::withQuotaLock(rootFD.get(), {}, [] {});
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)) << point;

        EXPECT_EQ(Root::sweepStaleOwnedDirectoriesOutcome(root.path, static_cast<double>(std::time(nullptr)), INT64_MAX),
                  Root::SweepOutcome::completed)
            << point;
        for (const auto& name : rootNames(root)) EXPECT_FALSE(Root::QuarantineEntry::parse(name)) << point << name;
        EXPECT_TRUE(root.exists(young)) << point;

        ageEverything(root, 86'400);
        EXPECT_EQ(Root::sweepStaleOwnedDirectoriesOutcome(root.path, static_cast<double>(std::time(nullptr)), INT64_MAX),
                  Root::SweepOutcome::completed)
            << point;
        EXPECT_EQ(rootNames(root), std::vector<std::string>{"planted.txt"}) << point;
        planted.expectUnchanged(point);
    }
}

// Swaps entries of the root, of every run folder (active or not) and the
// run folders themselves for stand-ins outside the root, and back: a
// symbolic link into the victim folder, a hard link to a victim file, and
// another file or folder. Stand-ins have the size of what they replace and
// exchanges keep one entry under each name at every moment, so that no
// inventory can count other bytes than the processes made.
class Racer {
public:
    explicit Racer(const WorkspaceRoot& root) : root_(root) {
        const std::string victim = root.container / "victim";
        for (const auto& [name, size] :
             std::vector<std::pair<std::string, std::size_t>>{{"y.pdf", 50}, {"c.pdf", 64}, {"planted.txt", 100}}) {
            const std::string target = victim + "/target-" + name;
            victimFiles_.emplace_back(target, support::testing::randomBytes(size, static_cast<unsigned>(size)));
            testing::workspace::writePrivate(target, victimFiles_.back().second);
            standIns_[name] = {standIn(name + "-link"), standIn(name + "-hard"), standIn(name + "-other")};
            ::symlink(target.c_str(), standIns_[name][0].c_str());
            ::link(target.c_str(), standIns_[name][1].c_str());
            testing::workspace::writePrivate(standIns_[name][2], std::string(size, 'o'));
        }
        // A marker nobody holds: in an active folder it makes the run look inactive.
        standIns_[".duzad-owner-v1"] = {standIn("marker-link"), standIn("marker-other")};
        ::symlink((victim + "/.duzad-owner-v1").c_str(), standIns_[".duzad-owner-v1"][0].c_str());
        testing::workspace::writePrivate(standIns_[".duzad-owner-v1"][1], testing::workspace::markerBytes(0));
        folderStandIns_ = {standIn("folder-link"), standIn("folder-other")};
        ::symlink(victim.c_str(), folderStandIns_[0].c_str());
        ::mkdir(folderStandIns_[1].c_str(), 0700);
        victimFiles_.emplace_back(folderStandIns_[1] + "/keep.pdf", std::string(64, 'k'));
        testing::workspace::writePrivate(victimFiles_.back().first, victimFiles_.back().second);
    }

    // The held runs keep their folder and marker names: a run whose marker
    // or folder is away for a moment is invisible to every inventory, and an
    // admission made in that moment does not count its reservation.
    void run(const std::atomic<bool>& stop, const std::vector<std::string>& held) {
        while (!stop) {
            for (const auto& name : rootNames(root_)) {
                if (name == "planted.txt") swap(root_ / name, pick(standIns_.at(name)));
                if (!name.starts_with(".duzad-pdf-")) continue;
                const bool active = std::find(held.begin(), held.end(), name) != held.end();
                for (const auto& [entry, standIns] : standIns_)
                    if (entry != "planted.txt" && !(active && entry == ".duzad-owner-v1"))
                        swap(root_ / name + "/" + entry, pick(standIns));
                if (!active) swap(root_ / name, pick(folderStandIns_));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // Nothing outside the root went: every stand-in still has its name and
    // every victim file its bytes.
    void expectUntouched() const {
        std::vector<std::string> names(folderStandIns_);
        for (const auto& [entry, standIns] : standIns_) names.insert(names.end(), standIns.begin(), standIns.end());
        for (const auto& name : names) {
            struct stat status {};
            EXPECT_EQ(::lstat(name.c_str(), &status), 0) << name;
        }
        for (const auto& [path, bytes] : victimFiles_) EXPECT_EQ(support::testing::readFile(path), bytes) << path;
    }

private:
    std::string standIn(const std::string& name) const { return root_.container / ("swap-" + name); }
    const std::string& pick(const std::vector<std::string>& standIns) {
        return standIns[std::uniform_int_distribution<std::size_t>(0, standIns.size() - 1)(random_)];
    }

    // There and back; the way back waits while a process holds the entry
    // under another name for a moment and puts it back.
    static void swap(const std::string& inside, const std::string& outside) {
        const auto exchange = [&] {
            return ::renameat2(AT_FDCWD, inside.c_str(), AT_FDCWD, outside.c_str(), RENAME_EXCHANGE) == 0;
        };
        if (!exchange()) return;
        for (int attempt = 0; attempt < 200 && !exchange(); ++attempt)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
    }

    const WorkspaceRoot& root_;
    std::map<std::string, std::vector<std::string>> standIns_;
    std::vector<std::string> folderStandIns_;
    std::vector<std::pair<std::string, std::string>> victimFiles_;
    std::minstd_rand random_{7};
};

TEST(WorkspaceKill, ProcessesReserveAndSweepTogetherWithinTheLimit) {
    WorkspaceRoot root;
    const Planted planted(root);
    for (int index = 0; index < 8; ++index) {
        const auto run = root.makeRun();
        root.addFile(run, "y.pdf", 50);
        root.age(run, std::time(nullptr), index % 2 == 0 ? 100'000 : 10);
    }
    constexpr std::int64_t limit = 6'000;
    const std::string seconds = "20";
    std::atomic<bool> stop = false;
    Racer racer(root);
    support::testing::ChildProcess first({kChild, root.path, "hold,loop", "--seconds", seconds, "--limit",
                                          std::to_string(limit)});
    support::testing::ChildProcess second({kChild, root.path, "hold,loop", "--seconds", seconds, "--limit",
                                           std::to_string(limit)});
    support::testing::ChildProcess sweeper({kChild, root.path, "sweeploop", "--seconds", seconds, "--limit",
                                            std::to_string(limit)});
    for (auto* child : {&first, &second, &sweeper}) child->closeInput();
    std::vector<std::string> held;
    for (auto* child : {&first, &second}) {
        const std::string line = child->readLine();
        ASSERT_TRUE(line.starts_with("held ")) << line;
        held.push_back(line.substr(5));
    }
    // Started once the runs are made: making them is not what is raced here.
    std::thread racing([&] { racer.run(stop, held); });
    int admitted = 0;
    for (auto* child : {&first, &second}) {
        std::string line;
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
    stop = true;
    racing.join();
    for (auto* child : {&first, &second, &sweeper}) {
        const int status = child->wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_GT(admitted, 0);
    // The runs were active all along: their folders and files are still there.
    for (const auto& name : held) {
        EXPECT_TRUE(root.exists(name + "/.duzad-owner-v1")) << name;
        EXPECT_TRUE(root.exists(name + "/c.pdf")) << name;
    }
    planted.expectUnchanged("after the race ");
    racer.expectUntouched();
    EXPECT_TRUE(std::filesystem::exists(root.container / "victim"));
}

}  // namespace
}  // namespace media_compression
