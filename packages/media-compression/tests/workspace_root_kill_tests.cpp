/*
 * Kills a child process at chosen hooks and checks that a fresh resolution of the root recovers
 * from what was left behind. Each row plants files, lets the child run its steps until SIGKILL,
 * then resolves the root twice in this process: once to recover, and once more after the run
 * folders have been aged so that abandoned ones are swept. Between the two, the test works out
 * from the marker bytes and remnants which runs have to survive. At the end, the planted files
 * must have their old digests and the container may hold at most one empty leftover folder.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_private_artifact_reservation.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
namespace Reservation = PDFCompressionPrivateArtifactReservation;
using support::testing::TemporaryFolder;

const std::string kChild = WORKSPACE_CRASH_CHILD;
const std::string kName = "Duzad-PDFCompression-v2";

// A folder that cannot be opened gives an empty set instead of an exception, which the row without
// a root relies on.
std::set<std::string> namesIn(const std::string& folder) {
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) names.insert(entry.path().filename());
    return names;
}

// The child inherits the variable, so parent and child resolve the same root. An unset variable is
// unset again afterwards, not left empty.
struct ScopedCache {
    std::optional<std::string> previous;
    explicit ScopedCache(const std::string& path) {
        if (const char* old = std::getenv("XDG_CACHE_HOME")) previous = old;
        ::setenv("XDG_CACHE_HOME", path.c_str(), 1);
    }
    ~ScopedCache() {
        if (previous) ::setenv("XDG_CACHE_HOME", previous->c_str(), 1);
        else ::unsetenv("XDG_CACHE_HOME");
    }
};

// Sets both the access and the modification time back, on a link itself and not on its target.
void ageFolder(const std::string& path, std::time_t seconds) {
    const std::time_t then = std::time(nullptr) - seconds;
    const struct timespec times[2] = {{then, 0}, {then, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

// Measures the wait for the bootstrap lock and then the quota lock. Locks still held on behalf of
// the killed child would show up as a long wait here.
double secondsToTakeBothLocks(const std::string& root) {
    const auto start = std::chrono::steady_clock::now();
    const support::UniqueFd rootFD(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const support::UniqueFd container(::open((root + "/..").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat status {};
    ::fstat(container.get(), &status);
    {
        // The block ends the bootstrap lock's life before the quota lock is taken, so the two are
        // not held together.
        const auto lock = Root::openBootstrapLock(container.get(), static_cast<std::uint64_t>(status.st_dev),
                                                  std::string(Root::bootstrapLockName));
    }
    Reservation::withQuotaLock(rootFD.get(), {}, [] {});
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST(WorkspaceRootKill, AFreshProcessRecoversAfterAKillAtEveryHook) {
    struct Row {
        const char* hook;
        const char* steps;
        // Where false, the child starts without a root and is killed while it makes one.
        bool rootExists;
    };
    const std::vector<Row> rows = {
        {"containerOpener", "resolve", true},
        {"bootstrapRemovalHook", "resolve", true},
        {"rootMarkerWriter", "resolve", false},
        {"markerRandomBytes", "resolve,run", true},
        {"afterOpen", "resolve,run", true},
        {"beforeCandidateRemoval", "resolve,run,cleanup", true},
        {"beforeMarkerRemoval", "resolve,run,cleanup", true},
        {"markerMutationHook", "resolve,run,quarantine", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.hook);
        const TemporaryFolder cache;
        const TemporaryFolder sources;
        const ScopedCache cacheVariable(cache.path());
        const std::string container = cache / "Vaderuzuze/TemporaryItems";
        const std::string root = container + "/" + kName;
        const auto source = support::FileURL::fromPath(sources / "invoice.pdf");
        // Path to contents of the files that must come through the kill and both resolutions
        // unchanged.
        std::map<std::string, std::string> planted = {{sources / "invoice.pdf", "%PDF-1.4 source"}};
        std::string quarantinedRun;
        if (row.rootExists) {
            // Resolving here creates the container and the root, which have to exist before files
            // can be planted in them.
            Root::url(source);
            planted[container + "/foreign.txt"] = "foreign";
            planted[root + "/planted.txt"] = "planted";
            // A run quarantined earlier keeps everything for inspection.
            quarantinedRun = ".duzad-pdf-" + support::UUID::random().text();
            ::mkdir((root + "/" + quarantinedRun).c_str(), 0700);
            // A word with all 64 bits set is the quarantined state, the same eight 0xFF bytes that
            // are looked for below.
            testing::workspace::writePrivate(root + "/" + quarantinedRun + "/.duzad-owner-v1",
                                             testing::workspace::markerBytes(~std::uint64_t{0}));
            planted[root + "/" + quarantinedRun + "/c.pdf.tmp"] = "kept remnant";
        }
        for (const auto& [path, bytes] : planted) testing::workspace::writePrivate(path, bytes);
        std::map<std::string, std::string> digests;
        for (const auto& [path, bytes] : planted) digests[path] = support::testing::sha256sumOf(path);
        // Kept so that whatever the child added to the container can be told apart later.
        const auto containerBefore = namesIn(container);

        const auto outcome =
            support::testing::runChild({kChild, "root", source.path(), row.steps, "--kill-at", row.hook});
        // Also proves that the hook was reached: a child that ran to its normal end was not killed
        // and fails here.
        ASSERT_TRUE(outcome.killedBySIGKILL()) << outcome.output;

        EXPECT_EQ(Root::url(source).path(), root);
        EXPECT_EQ(support::testing::readFile(root + "/.duzad-root-v1"), "Duzad-PDF-Root-v1\n");
        EXPECT_LT(secondsToTakeBothLocks(root), 1.0);

        // Filled from what is on disk after the first resolution, since the kill point decides how
        // far the child's run got.
        std::set<std::string> expectedRuns;
        for (const auto& name : namesIn(root)) {
            if (name.rfind(".duzad-pdf-", 0) != 0) continue;
            const std::string marker = root + "/" + name + "/.duzad-owner-v1";
            const auto bytes = support::testing::readFile(marker);
            // A marker that was created but not yet filled is empty. The check for existence keeps
            // it apart from a marker that is missing.
            const bool neverWritten = std::filesystem::exists(marker) && bytes.empty();
            const bool quarantined = bytes.size() == 59 && bytes.substr(51) == std::string(8, '\xFF');
            // Killed between the release and the quarantine: the MuPDF remnant
            // is no name the sweep can verify, so the folder stays, as the
            // quarantine meant it to.
            const bool holdsRemnant = std::filesystem::exists(root + "/" + name + "/c.pdf.tmp");
            if (neverWritten || quarantined || holdsRemnant) expectedRuns.insert(name);
            // One day back, so that the second resolution no longer takes the folder for a recent
            // one.
            ageFolder(root + "/" + name, 86'400);
        }
        if (std::string(row.hook) == "markerRandomBytes") {
            EXPECT_EQ(expectedRuns.size(), 2U);  // the unwritten marker's run and the quarantined one
        }
        Root::url(source);
        std::set<std::string> runs;
        for (const auto& name : namesIn(root))
            if (name.rfind(".duzad-pdf-", 0) == 0 || name.rfind(".duzad-quarantine", 0) == 0) runs.insert(name);
        // Names beginning with .duzad-quarantine are collected too but are never expected, so a
        // removal left half done fails the comparison.
        EXPECT_EQ(runs, expectedRuns);
        if (!quarantinedRun.empty()) {
            EXPECT_EQ(runs.count(quarantinedRun), 1U);
        }

        std::vector<std::string> added;
        for (const auto& name : namesIn(container))
            if (containerBefore.count(name) == 0 && name != ".Duzad-PDFCompression-v1.lock" &&
                name != ".Duzad-PDFCompression-v1.quota.lock" && name != kName)
                added.push_back(name);
        // A kill between making the item folder and removing it can leave that one folder behind;
        // it must be empty. The lock files and the root itself are not counted.
        ASSERT_LE(added.size(), 1U);
        if (!added.empty()) {
            EXPECT_EQ(added[0].rfind(".vz-item.", 0), 0U) << added[0];
            EXPECT_TRUE(namesIn(container + "/" + added[0]).empty());
        }
        for (const auto& [path, digest] : digests) EXPECT_EQ(support::testing::sha256sumOf(path), digest) << path;
    }
}

}  // namespace
}  // namespace media_compression
