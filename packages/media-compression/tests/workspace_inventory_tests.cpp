/*
 * Runs the inventory and the stale-folder sweep on real folders and checks both what they report
 * and what is left on disk. A test lays out a root, arranges its runs, sets their ages and locks,
 * and then calls the production functions through inventoryOf and sweep or directly. Changes to a
 * folder's entries come before its ageing, since they would refresh its modification time. The
 * shared `now` is the reference for the ages and also the clock handed to most sweeps, so age
 * limits can be tested to the second.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "support/system_calls.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using testing::workspace::WorkspaceRoot;

// Read once for the whole program: if ageing and sweeping each asked the clock, a run set to
// 86'399 seconds could reach 86'400 before the sweep looks at it.
const std::time_t now = std::time(nullptr);

struct Seen {
    bool listed = false;
    bool active = false;
    // A total for the whole root, not for the one run; it equals the run's share where the root
    // holds a single run.
    std::int64_t quarantinedBytes = 0;
};

// A failed inventory is recorded as a test failure but does not abort, so the caller goes on with
// the defaults, which read as "not listed".
Seen inventoryOf(const WorkspaceRoot& root, const std::string& run, const Root::FileSystemTypeReader& type = {}) {
    const auto rootFD = root.open();
    const auto inventory = Root::artifactInventory(rootFD.get(), 256, {}, {}, type);
    EXPECT_TRUE(inventory);
    Seen seen;
    if (!inventory) return seen;
    // Set before the search, because a run missing from the records can still count here: the
    // "text file, inactive" case expects no record but 7 quarantined bytes.
    seen.quarantinedBytes = inventory->quarantinedBytes;
    for (const auto& record : inventory->artifacts)
        if (record.name == run) seen = {true, record.active, inventory->quarantinedBytes};
    return seen;
}

// With the default limit the byte total never forces a removal, so age and quarantine names alone
// decide what goes.
Root::SweepOutcome sweep(const WorkspaceRoot& root, std::int64_t limit = INT64_MAX,
                         const Root::FileSystemTypeReader& type = {}) {
    return Root::sweepStaleOwnedDirectoriesOutcome(root.path, static_cast<double>(now), limit, {}, type);
}

TEST(WorkspaceInventory, EdgeCasesOfRunFolders) {
    const Root::FileSystemTypeReader btrfs = [](int) { return std::optional<long>(Root::btrfsMagic); };
    struct Case {
        const char* label;
        std::function<void(const WorkspaceRoot&, const std::string&)> arrange;
        bool hold;
        Root::FileSystemTypeReader type;
        bool listed;
        std::int64_t quarantinedBytes;
        bool survivesStaleSweep;
    };
    // Every run here is made 100'000 seconds old, beyond the 86'400 at which a sweep removes it. A
    // run that survives therefore does so because of its mode, marker, content or lock, and not
    // because it is too young.
    const std::vector<Case> cases = {
        {"plain inactive with a candidate", [](auto& r, auto& run) { r.addFile(run, "a.pdf", 10); }, false, {},
         true, 0, false},
        // A publication killed before its rename leaves its copy with the
        // source document's read bits.
        {"inactive with a candidate readable by others", [](auto& r, auto& run) { r.addFile(run, "a.pdf", 10, 0644); },
         false, {}, true, 0, false},
        {"mode 0755", [](auto& r, auto& run) { ::chmod((r / run).c_str(), 0755); }, false, {}, false, 0, true},
        {"no marker", [](auto& r, auto& run) { ::unlink((r / run + "/.duzad-owner-v1").c_str()); }, false, {}, false,
         0, true},
        {"marker of 58 bytes",
         [](auto& r, auto& run) {
             // A whole marker has 59 bytes: 51 before the word and 8 for the word. Cut to 58, the
             // word lacks its last byte and the folder no longer counts as an owned run.
             testing::workspace::writePrivate(r / run + "/.duzad-owner-v1", testing::workspace::markerBytes(0).substr(0, 58));
         },
         false, {}, false, 0, true},
        {"text file, inactive", [](auto& r, auto& run) { r.addFile(run, "notes.txt", 7); }, false, {}, false, 7,
         true},
        {"candidate 0700, inactive", [](auto& r, auto& run) { r.addFile(run, "a.pdf", 9, 0700); }, false, {}, false,
         9, true},
        {"candidate 0700, active", [](auto& r, auto& run) { r.addFile(run, "a.pdf", 9, 0700); }, true, {}, true, 0,
         true},
        {"quarantined word", [](auto& r, auto& run) { r.addFile(run, "a.pdf", 4);
             testing::workspace::writePrivate(r / run + "/.duzad-owner-v1", testing::workspace::markerBytes(~0ULL)); },
         false, {}, false, 4, true},
    };
    for (const auto& c : cases) {
        // A fresh root for each case, so that the quarantined total holds the bytes of this run
        // alone.
        WorkspaceRoot root;
        const auto run = root.makeRun();
        c.arrange(root, run);
        // Must follow arrange: adding or unlinking an entry sets the folder's modification time to
        // the present and would make the run young again.
        root.age(run, now, 100'000);
        // Declared outside the condition so that the lock lasts through the inventory and the
        // sweep; closing the descriptor would release it.
        support::UniqueFd held;
        if (c.hold) held = root.hold(run);
        const auto seen = inventoryOf(root, run, c.type);
        EXPECT_EQ(seen.listed, c.listed) << c.label;
        EXPECT_EQ(seen.active, c.hold && c.listed) << c.label;
        EXPECT_EQ(seen.quarantinedBytes, c.quarantinedBytes) << c.label;
        EXPECT_EQ(sweep(root), Root::SweepOutcome::completed) << c.label;
        EXPECT_EQ(root.exists(run), c.survivesStaleSweep) << c.label;
    }
}

// A symbolic link under a candidate's name is not skipped or counted as quarantined: the inventory
// as a whole yields nothing, and the sweep removes nothing although the run is old enough.
TEST(WorkspaceInventory, DoubtfulContentBlocksTheInventory) {
    WorkspaceRoot root;
    const auto run = root.makeRun();
    ::symlink((root.container / "target").c_str(), (root / run + "/a.pdf").c_str());
    root.age(run, now, 100'000);
    const auto rootFD = root.open();
    EXPECT_FALSE(Root::artifactInventory(rootFD.get(), 256));
    EXPECT_EQ(sweep(root), Root::SweepOutcome::unavailable);
    // The link's target is never created, so this holds just because exists uses lstat and sees
    // the link itself.
    EXPECT_TRUE(root.exists(run + "/a.pdf"));
}

// Reports one link for the folder of the given inode, as btrfs does for
// every folder; everything else as the system reports it.
struct SingleLinkFolder : support::SystemCalls {
    ino_t inode = 0;
    // Asks the system first and then lowers the count in a successful answer, so errors and the
    // other fields stay real. While `inode` is 0, no ordinary folder matches.
    int statAt(int folder, const char* path, struct stat& status, int flags) const override {
        const int result = support::SystemCalls::statAt(folder, path, status, flags);
        if (result == 0 && S_ISDIR(status.st_mode) && status.st_ino == inode) status.st_nlink = 1;
        return result;
    }
};

TEST(WorkspaceInventory, FolderLinkCountsByFileSystem) {
    // A folder with one link too few is played by a single-link count
    // reported on a file system that is not btrfs; on btrfs 1 is normal.
    WorkspaceRoot root;
    const auto run = root.makeRun();
    // Both readers ignore the descriptor, so the outcome does not depend on the file system the
    // tests happen to run on.
    const Root::FileSystemTypeReader btrfs = [](int) { return std::optional<long>(Root::btrfsMagic); };
    const Root::FileSystemTypeReader ext4 = [](int) { return std::optional<long>(0xEF53); };
    // The folder's true count (two or more) passes on both.
    EXPECT_TRUE(inventoryOf(root, run, btrfs).listed);
    EXPECT_TRUE(inventoryOf(root, run, ext4).listed);

    SingleLinkFolder oneLink;
    struct stat status {};
    ASSERT_EQ(::stat((root / run).c_str(), &status), 0);
    oneLink.inode = status.st_ino;
    // Needs the inode set above to have an effect. `oneLink` is declared earlier and so outlives
    // the scope that refers to it.
    const support::ScopedSystemCalls scope(oneLink);
    EXPECT_TRUE(inventoryOf(root, run, btrfs).listed);
    EXPECT_FALSE(inventoryOf(root, run, ext4).listed);
}

TEST(WorkspaceSweep, AgeLimitAndOrder) {
    WorkspaceRoot root;
    const auto young = root.makeRun();
    root.addFile(young, "a.pdf", 100);
    // One second short of the limit, so the run stays; the one below is exactly 86'400 seconds old
    // and goes, which makes the limit inclusive.
    root.age(young, now, 86'399);
    const auto old = root.makeRun();
    root.addFile(old, "a.pdf", 100);
    root.age(old, now, 86'400);
    EXPECT_EQ(sweep(root), Root::SweepOutcome::completed);
    EXPECT_TRUE(root.exists(young));
    EXPECT_FALSE(root.exists(old));

    // Over the limit: oldest first until the total fits.
    WorkspaceRoot full;
    std::vector<std::string> runs;
    for (int index = 0; index < 4; ++index) {
        runs.push_back(full.makeRun());
        full.addFile(runs.back(), "c.pdf", 100);
        // Ages 1000, 990, 980 and 970 seconds: runs[0] is the oldest, and all are far too young to
        // be removed for age.
        full.age(runs.back(), now, 1000 - index * 10);
    }
    const auto active = full.makeRun(50);
    full.addFile(active, "c.pdf", 100);
    const auto held = full.hold(active);
    // Five files of 100 bytes make 500. Removing runs[0] and runs[1] leaves 300, which just fits.
    // The 50 bytes reserved in the active run's marker are not added to its 100 on disk, or the
    // total would be 350 and runs[2] would go too.
    EXPECT_EQ(sweep(full, 300), Root::SweepOutcome::completed);
    EXPECT_FALSE(full.exists(runs[0]));
    EXPECT_FALSE(full.exists(runs[1]));
    EXPECT_TRUE(full.exists(runs[2]));
    EXPECT_TRUE(full.exists(runs[3]));
    // Even with all inactive runs gone, the held run's 100 bytes exceed 99. The sweep still
    // removes what it can before it reports the shortage.
    EXPECT_EQ(sweep(full, 99), Root::SweepOutcome::insufficientCapacity);
    EXPECT_TRUE(full.exists(active + "/c.pdf"));
    EXPECT_FALSE(full.exists(runs[3]));
}

TEST(WorkspaceSweep, QuarantineNamesLocksLongNamesAndBounds) {
    WorkspaceRoot root;
    const auto rootFD = root.open();
    const auto caught = root.makeRun();
    root.addFile(caught, "a.pdf", 3);
    // The folder now has a quarantine name built from its identity. It was never aged, so its
    // removal below shows that such names do not wait for the age limit.
    const auto quarantined =
        *Root::quarantineDirectoryForRemoval(rootFD.get(), caught, *Root::identityAt(rootFD.get(), caught));
    const auto locked = root.makeRun();
    root.age(locked, now, 200'000);
    const auto held = root.hold(locked);
    // 11 + 118 = 129 characters, a name the file system accepts but the sweep leaves alone, old as
    // the run is.
    const auto longName = root.makeRun(0, ".duzad-pdf-" + std::string(118, 'L'));
    root.age(longName, now, 200'000);
    support::testing::writeFile(root / "foreign.txt", "keep");
    EXPECT_EQ(sweep(root), Root::SweepOutcome::completed);
    EXPECT_FALSE(root.exists(quarantined));
    EXPECT_TRUE(root.exists(locked + "/.duzad-owner-v1"));
    EXPECT_TRUE(root.exists(longName + "/.duzad-owner-v1"));
    EXPECT_EQ(support::testing::readFile(root / "foreign.txt"), "keep");

    WorkspaceRoot crowded;
    // One run too many for the sweep, which then refuses the root instead of working on a part of
    // it.
    for (int index = 0; index < 257; ++index) crowded.makeRun();
    EXPECT_EQ(sweep(crowded), Root::SweepOutcome::unavailable);
    EXPECT_EQ(Root::sweepStaleOwnedDirectoriesOutcome(root.path, 0, -1), Root::SweepOutcome::unavailable);
}

TEST(WorkspaceSweep, HookSwapBeforeRemovalStopsTheSweep) {
    WorkspaceRoot root;
    const auto run = root.makeRun();
    root.addFile(run, "a.pdf", 3);
    root.age(run, now, 100'000);
    const auto outcome = Root::sweepStaleOwnedDirectoriesOutcome(
        root.path, static_cast<double>(now), INT64_MAX, [&](const Root::SweepMutationPoint& point) {
            // Acts just before an entry is removed. The replacement has the same name, size and
            // bytes, so its identity is what tells it from the file the sweep had checked.
            if (point.kind != Root::SweepMutationPoint::Kind::beforeEntryRemoval) return;
            // Moved away, not unlinked, so that the new file cannot reuse its inode.
            ::rename((root / run + "/a.pdf").c_str(), (root.container / "moved.pdf").c_str());
            root.addFile(run, "a.pdf", 3);
        });
    EXPECT_EQ(outcome, Root::SweepOutcome::completed);  // within the limit, the failure is only remembered
    EXPECT_TRUE(root.exists(run + "/a.pdf"));
    EXPECT_TRUE(root.exists(run + "/.duzad-owner-v1"));
}

}  // namespace
}  // namespace media_compression
