// A process killed at every hook of the snapshot and of a publication:
// the destination either lacks the name or holds the whole file, nothing
// else in the source's or the destination's folder changed, and the run
// folder left behind is inactive, so the sweep takes it once it is a day
// old.
#include <sys/stat.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media_compression/pdf_compression_artifact_inventory.hpp"
#include "media_compression/pdf_compression_result_publication.hpp"
#include "media_compression/pdf_compression_workspace_root_resolution.hpp"
#include "publication_fixture.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using support::testing::sha256sumOf;

// A separate program, given by the build, takes the kill: SIGKILL cannot be caught and would end
// the test process itself.
const std::string kChild = WORKSPACE_CRASH_CHILD;

// Maps each direct entry's name to its SHA-256 digest, so comparing two manifests finds added,
// removed, renamed and rewritten files alike. The name in `except` is left out, for a file that
// may or may not be there.
std::map<std::string, std::string> manifest(const std::string& folder, const std::string& except = {}) {
    std::map<std::string, std::string> digests;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != except) digests[entry.path().filename()] = sha256sumOf(entry.path());
    return digests;
}

// Moves a folder's times back, so the sweep sees an old folder without the test waiting for it. It
// has to come after the last change inside the folder, since adding or removing an entry sets the
// modification time anew.
void age(const std::string& folder, std::time_t seconds) {
    const std::time_t then = std::time(nullptr) - seconds;
    const timespec times[2] = {{then, 0}, {then, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Wall-clock seconds, because the sweep compares them with file times; a steady clock has no fixed
// relation to those.
double now() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST(PublicationKills, NoKillLeavesAPartialFileOrAnActiveRunFolder) {
    struct Row {
        const char* mode;
        const char* hook;
    };
    // Mode and hook go to the child as plain words. The rows run from the start of the copy to the
    // moment after the commit, so both sides of the point where the name appears are covered.
    const std::vector<Row> rows = {
        {"snapshot", "onCopyStart"},
        {"publish", "onCopyStart"},
        {"publish", "onCopyChunk:1"},
        {"publish", "duplicateDescriptor"},
        {"publish", "beforeAdoptingPublished"},
        {"publish", "validation"},
        {"publish", "beforeCommit"},
        {"publish", "afterCommit"},
        {"publishsnapshot", "validation"},
        {"publishsnapshot", "afterCommit"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " killed at " + row.hook);
        // Set before the child starts, so that the child and the Root::url call below arrive at
        // the same root.
        testing::ScopedCacheFolder cache;
        support::testing::TemporaryFolder folder;
        const std::string inbox = folder / "Eingang";
        const std::string archive = folder / "Ablage";
        std::filesystem::create_directories(inbox);
        std::filesystem::create_directories(archive);
        const std::string source = inbox + "/Rechnung.pdf";
        const std::string destination = archive + "/Rechnung.pdf";
        support::testing::writeFile(source, support::testing::randomBytes(16 << 20, 11));
        // The two bystander files show whether a killed run touches anything besides its own file.
        support::testing::writeFile(inbox + "/Nachbar.pdf", "%PDF-1.4 Nachbar");
        support::testing::writeFile(archive + "/Alt.pdf", "%PDF-1.4 Alt");
        const std::string sourceDigest = sha256sumOf(source);
        const auto inboxBefore = manifest(inbox);
        // Leaves the destination's name out on both sides of the comparison, as a kill after the
        // commit may rightly have added it.
        const auto archiveBefore = manifest(archive, "Rechnung.pdf");

        std::vector<std::string> arguments = {kChild, row.mode, source};
        // The snapshot mode publishes nothing and so takes no destination.
        if (std::string(row.mode) != "snapshot") arguments.push_back(destination);
        arguments.insert(arguments.end(), {"--kill-at", row.hook});
        const auto outcome = support::testing::runChild(arguments);
        // Also proves that the hook was reached: a child that never came to it would end by itself
        // and fail here.
        EXPECT_TRUE(outcome.killedBySIGKILL()) << outcome.output;

        // Either state is allowed. A kill before the commit leaves no name, a later one the whole
        // file; a shortened copy would have another digest.
        if (std::filesystem::exists(destination)) {
            EXPECT_EQ(sha256sumOf(destination), sourceDigest) << "a partial file at the destination";
        }
        // The source lies in this folder, so this covers its own bytes as well as leftovers beside
        // it.
        EXPECT_EQ(manifest(inbox), inboxBefore);
        EXPECT_EQ(manifest(archive, "Rechnung.pdf"), archiveBefore);

        // Source and destination share one volume, so one root.
        const std::string root = Root::url(support::FileURL::fromPath(destination)).path();
        const auto left = testing::runFoldersIn(root);
        // The engine's run folder holding the snapshot, and the
        // publication's work folder beside it.
        EXPECT_EQ(left.size(), std::string(row.mode) == "publishsnapshot" ? 2u : 1u);
        (void)Root::sweepStaleOwnedDirectoriesOutcome(root, now(), Root::rootSweepLimit);
        // The first sweep runs at the folders' real age. Without this check, a sweep that took
        // every folder at once would pass the one below.
        EXPECT_EQ(testing::runFoldersIn(root), left) << "a young run folder was swept";
        // 86,400 seconds are one day. std::time drops the fraction, so a folder aged at second
        // 1,000,000.7 gets 913,600, and a sweep at 1,000,000.8 finds it 86,400.8 seconds old,
        // never just short of a day.
        for (const auto& name : left) age(root + "/" + name, 86'400);
        (void)Root::sweepStaleOwnedDirectoriesOutcome(root, now(), Root::rootSweepLimit);
        EXPECT_TRUE(testing::runFoldersIn(root).empty()) << "a dead run's folder stays active";
    }
}

// The counterpart to the kills: since those accept a missing destination, a child that never
// published anything could pass them.
TEST(PublicationKills, UnkilledRunsPublishAndLeaveNoRunFolder) {
    for (const char* mode : {"publish", "publishsnapshot"}) {
        SCOPED_TRACE(mode);
        testing::ScopedCacheFolder cache;
        support::testing::TemporaryFolder folder;
        const std::string source = folder / "Rechnung.pdf";
        std::filesystem::create_directories(folder / "Ablage");
        support::testing::writeFile(source, support::testing::randomBytes(1 << 20, 12));
        const auto outcome = support::testing::runChild({kChild, mode, source, folder / "Ablage/Rechnung.pdf"});
        EXPECT_TRUE(outcome.exitedCleanly()) << outcome.output;
        EXPECT_EQ(outcome.output, "published\n");
        EXPECT_EQ(sha256sumOf(folder / "Ablage/Rechnung.pdf"), sha256sumOf(source));
        EXPECT_TRUE(testing::runFoldersIn(Root::url(support::FileURL::fromPath(source)).path()).empty());
    }
}

// A run killed at its end, where it publishes its one result: at the
// copy's start, inside the copy and right before the validated copy takes
// its name. The output folder never shows a "-compressed.pdf" of it, and
// what the kill left in the root is swept once a day old. Unkilled, the
// same runs publish exactly one.
TEST(PublicationKills, AKilledRunEndLeavesNoCompressedFile) {
    struct Row {
        const char* mode;
        const char* hook;  // none: not killed
    };
    const std::vector<Row> rows = {
        {"keeporiginal", "onPublicationCopyStart"},
        {"keeporiginal", "beforeOutputPromotion"},
        {"publishwinner", "onPublicationCopyStart"},
        {"publishwinner", "beforeOutputPromotion"},
        // The winner's copy itself, under the name the pipeline gives it.
        {"publish", "onCopyChunk:8"},
        {"keeporiginal", nullptr},
        {"publishwinner", nullptr},
    };
    // 36 characters is the length of a UUID with its four hyphens, in capital hex digits here.
    // Names in lower case do not match.
    const std::regex compressedName("^[0-9A-F-]{36}-compressed\\.pdf$");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.mode) + " killed at " + (row.hook ? row.hook : "no hook"));
        testing::ScopedCacheFolder cache;
        support::testing::TemporaryFolder folder;
        const std::string source = folder / "Rechnung.pdf";
        const std::string output = folder / "Ausgabe";
        std::filesystem::create_directories(output);
        support::testing::writeFile(source, support::testing::randomBytes(4 << 20, 13));
        support::testing::writeFile(output + "/Alt.pdf", "%PDF-1.4 Alt");
        const std::string sourceDigest = sha256sumOf(source);
        const auto outputBefore = manifest(output);

        std::vector<std::string> arguments = {kChild, row.mode, source};
        // This mode takes the full path of the file, so the test makes the name; the other modes
        // get only the folder and name the result themselves.
        if (std::string(row.mode) == "publish")
            arguments.push_back(PDFCompressionResultPublication::destination(support::FileURL::fromPath(output, true)).path());
        else
            arguments.push_back(output);
        if (row.hook) arguments.insert(arguments.end(), {"--kill-at", row.hook});
        const auto outcome = support::testing::runChild(arguments);

        std::vector<std::string> compressed;
        for (const auto& name : support::testing::entriesOf(output))
            if (std::regex_match(name, compressedName)) compressed.push_back(name);
        EXPECT_EQ(sha256sumOf(source), sourceDigest);
        const std::string root = Root::url(support::FileURL::fromPath(source)).path();
        if (!row.hook) {
            EXPECT_TRUE(outcome.exitedCleanly()) << outcome.output;
            // Must stop on any other count, as the next line reads the first element.
            ASSERT_EQ(compressed.size(), 1u);
            EXPECT_EQ(outcome.output, "published " + compressed[0] + "\n");
            EXPECT_TRUE(testing::runFoldersIn(root).empty());
            // The checks below deal with what a kill leaves, and an unkilled run has left nothing
            // to age or sweep.
            continue;
        }
        EXPECT_TRUE(outcome.killedBySIGKILL()) << outcome.output;
        // The message is built only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(compressed.empty()) << compressed.front();
        // Catches what the name pattern lets through, such as a staging file under another name.
        EXPECT_EQ(manifest(output), outputBefore);
        const auto left = testing::runFoldersIn(root);
        // With nothing left behind, the sweep check below would pass without testing anything.
        EXPECT_FALSE(left.empty());
        for (const auto& name : left) age(root + "/" + name, 86'400);
        (void)Root::sweepStaleOwnedDirectoriesOutcome(root, now(), Root::rootSweepLimit);
        EXPECT_TRUE(testing::runFoldersIn(root).empty()) << "a dead run's folder stays active";
    }
}

}  // namespace
}  // namespace media_compression
