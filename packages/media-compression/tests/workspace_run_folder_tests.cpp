/*
 * Exercises the life of one private run folder on a real file system: creation, candidate files,
 * adoption of replaced files, capacity reservations and cleanup. Each test builds its own
 * WorkspaceRoot and opens a RunFolder on it, then compares what the object reports with what the
 * disk holds: names, permission bits and raw marker bytes. Refusals are caught as error cases
 * through errorOf, and the marker's lock is looked at from a child process. The marker file ties
 * the tests together, since its lock, its last eight bytes and its removal at the end of cleanup
 * reflect the state of the run.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "media_compression/pdf_compression_owned_candidate_directory.hpp"
#include "media_compression/pdf_compression_processor_error.hpp"
#include "media_compression/pdf_compression_published_output.hpp"
#include "support_testing/child_process.hpp"
#include "support_testing/files.hpp"
#include "support_testing/folder_entries.hpp"
#include "workspace_fixture.hpp"

namespace media_compression {
namespace {

namespace Root = PDFCompressionPrivateArtifactRoot;
using Case = PDFCompressionProcessorError::Case;
using RunFolder = PDFCompressionOwnedCandidateDirectory;
using testing::workspace::WorkspaceRoot;

const std::string kChild = WORKSPACE_CRASH_CHILD;

// Gives nullopt when the body returns normally. Only PDFCompressionProcessorError is turned into a
// value; another exception type passes through and fails the test, so it can't be mistaken for a
// refusal.
template <typename Body>
std::optional<Case> errorOf(Body body) {
    try {
        body();
    } catch (const PDFCompressionProcessorError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

std::string probe(const std::string& marker) {
    return support::testing::runChild({kChild, "probe", marker}).output;
}

// Sorted because directory iteration has no fixed order. Dot files are included, so the marker
// shows up in the expected lists.
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Uses lstat, so a symbolic link would be reported as itself and not as its target. The zeroed
// struct makes a failed lstat yield mode 0, which matches none of the expected modes.
mode_t modeOf(const std::string& path) {
    struct stat status {};
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

support::FileURL rootURL(const WorkspaceRoot& root) { return support::FileURL::fromPath(root.path, true); }

// A file of other bytes renamed over a candidate's name.
void replaceByRename(const std::string& path, const std::string& bytes, mode_t mode = 0600) {
    const std::string fresh = path + ".new";
    testing::workspace::writePrivate(fresh, bytes, mode);
    // ASSERT_EQ returns from this helper only: a failed rename marks the test as failed, but the
    // caller carries on.
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
}

TEST(WorkspaceRunFolder, MarkerIsLockedForTheObjectsLifeAndDestructionRemovesNothing) {
    WorkspaceRoot root;
    std::string marker;
    std::string candidate;
    {
        RunFolder run(rootURL(root));
        EXPECT_EQ(run.entryName().rfind(".duzad-pdf-", 0), 0U);
        EXPECT_EQ(modeOf(run.url().path()), 0700U);
        marker = run.url().path() + "/.duzad-owner-v1";
        const auto bytes = support::testing::readFile(marker);
        // The layout is 19 bytes of header line, 32 bytes that are not compared here, then 8 bytes
        // from offset 51: 19 + 32 + 8 = 59.
        ASSERT_EQ(bytes.size(), 59U);
        EXPECT_EQ(bytes.substr(0, 19), "Duzad-PDF-Owned-v1\n");
        EXPECT_EQ(bytes.substr(51), std::string(8, '\0'));
        EXPECT_EQ(modeOf(marker), 0600U);
        candidate = run.candidateURL("c").path();
        EXPECT_EQ(probe(marker), "locked\n");
        // The second probe shows that the first one did not disturb the lock.
        EXPECT_EQ(probe(marker), "locked\n");
    }
    // The block's end has destroyed the run, which frees the lock but leaves the files on disk;
    // removing them takes an explicit cleanup.
    EXPECT_EQ(probe(marker), "free\n");
    EXPECT_TRUE(std::filesystem::exists(candidate));
    EXPECT_TRUE(std::filesystem::exists(marker));
}

TEST(WorkspaceRunFolder, RandomByteFailureLeavesNoFolder) {
    WorkspaceRoot root;
    // The injected random source reports failure, so the constructor has to throw without leaving
    // a partly made folder behind.
    EXPECT_EQ(errorOf([&] { RunFolder run(rootURL(root), [](std::array<std::uint8_t, 32>&) { return false; }); }),
              Case::failedToCreateOutput);
    EXPECT_TRUE(namesIn(root.path).empty());
}

TEST(WorkspaceRunFolder, CandidateNamesAndTheOpenHook) {
    WorkspaceRoot root;
    RunFolder run(rootURL(root));
    support::testing::writeFile(run.url().path() + "/taken.pdf", "x");
    // The explicit length 3 keeps the embedded NUL; without it the string would end at "a" and be
    // a valid name. The last id collides with the taken.pdf written above.
    for (const std::string& id : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                 std::string("a\0b", 3), std::string("taken")}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(errorOf([&] { run.candidateURL(id); }), Case::failedToCreateOutput);
        EXPECT_TRUE(run.candidates().empty());
    }
    EXPECT_EQ(namesIn(run.url().path()), (std::vector<std::string>{".duzad-owner-v1", "taken.pdf"}));

    // Starts at -1 so that the later check proves the hook ran and was given an open descriptor.
    int seen = -1;
    try {
        run.candidateURL("t", [&](int descriptor) {
            seen = descriptor;
            EXPECT_TRUE(run.candidates().empty());  // not registered before the hook returns
            throw std::runtime_error("hook refused");
        });
        ADD_FAILURE() << "the hook's error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "hook refused");
    }
    EXPECT_GE(seen, 0);
    // The file existed while the hook ran, so its error must both reach the caller unchanged and
    // undo the creation.
    EXPECT_FALSE(std::filesystem::exists(run.url().path() + "/t.pdf"));
    EXPECT_TRUE(run.candidates().empty());

    const auto url = run.candidateURL("ok");
    EXPECT_EQ(url.path(), run.url().path() + "/ok.pdf");
    EXPECT_EQ(modeOf(url.path()), 0600U);
    run.replaceContents("%PDF-1.4 new", url);
    EXPECT_EQ(support::testing::readFile(url.path()), "%PDF-1.4 new");
    EXPECT_EQ(errorOf([&] { run.verifyCandidate(url); }), std::nullopt);
}

TEST(WorkspaceRunFolder, AReplacedCandidateIsNeverReadPublishedOrRemoved) {
    WorkspaceRoot root;
    RunFolder run(rootURL(root));
    const auto kept = run.candidateURL("kept");
    run.replaceContents("%PDF kept", kept);
    const auto output = run.adoptCandidate(kept, [](int descriptor) { return ::dup(descriptor); });
    EXPECT_EQ(output->url().path(), kept.path());
    EXPECT_EQ(run.candidates().count("kept.pdf"), 1U);

    const auto url = run.candidateURL("c");
    // The path stays the same but now names another file, so verify, adopt and remove must all
    // refuse and leave the foreign bytes alone.
    replaceByRename(url.path(), "someone else's bytes");
    EXPECT_EQ(errorOf([&] { run.verifyCandidate(url); }), Case::failedToCreateOutput);
    EXPECT_EQ(errorOf([&] { run.adoptCandidate(url, [](int descriptor) { return ::dup(descriptor); }); }),
              Case::failedToCreateOutput);
    EXPECT_EQ(errorOf([&] { run.removeCandidate(url); }), Case::failedToCreateOutput);
    EXPECT_EQ(support::testing::readFile(url.path()), "someone else's bytes");
    // A duplicator that returns -1 makes adoption fail, yet the candidate stays registered, as its
    // removal below shows.
    EXPECT_EQ(errorOf([&] { run.adoptCandidate(kept, [](int) { return -1; }); }), Case::failedToCreateOutput);

    EXPECT_EQ(errorOf([&] { run.removeCandidate(kept); }), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(kept.path()));
    EXPECT_EQ(run.candidates().count("kept.pdf"), 0U);
}

TEST(WorkspaceRunFolder, AdoptsOnlyAPrivateSingleLinkReplacement) {
    WorkspaceRoot root;
    RunFolder run(rootURL(root));
    const auto url = run.candidateURL("c");
    const auto before = run.candidates().at("c.pdf").identity;
    // Nothing was replaced yet, so adoption succeeds and keeps the recorded identity.
    run.adoptAtomicallyReplacedCandidate(url);
    EXPECT_EQ(run.candidates().at("c.pdf").identity, before);

    // Mode 0644 is accepted and tightened to 0600 on adoption, whereas 0666 is refused below.
    replaceByRename(url.path(), "tool output", 0644);
    run.adoptAtomicallyReplacedCandidate(url);
    EXPECT_NE(run.candidates().at("c.pdf").identity, before);
    EXPECT_EQ(modeOf(url.path()), 0600U);
    EXPECT_EQ(errorOf([&] { run.verifyCandidate(url); }), std::nullopt);

    struct Refused {
        const char* label;
        mode_t mode;
        bool secondLink;
    };
    for (const auto& refused : {Refused{"mode 0666", 0666, false}, Refused{"two links", 0600, true}}) {
        SCOPED_TRACE(refused.label);
        // to_string prints the mode in decimal, so the ids are "r438" for 0666 and "r384l" for
        // 0600 with a second link.
        const auto other = run.candidateURL(std::string("r") + std::to_string(refused.mode) + (refused.secondLink ? "l" : ""));
        replaceByRename(other.path(), "replacement", refused.mode);
        if (refused.secondLink) {
            ASSERT_EQ(::link(other.path().c_str(), (root.container / "outside").c_str()), 0);
        }
        EXPECT_EQ(errorOf([&] { run.adoptAtomicallyReplacedCandidate(other); }), Case::failedToCreateOutput);
        // Refused before its mode was touched.
        EXPECT_EQ(modeOf(other.path()), refused.mode);
    }
}

TEST(WorkspaceRunFolder, AMuPDFTemporarySiblingQuarantinesTheRun) {
    WorkspaceRoot root;
    RunFolder run(rootURL(root));
    const auto url = run.candidateURL("c");
    run.reserveCapacity(1000, 1'000'000);
    run.preserveUnverifiedMuPDFTemporarySibling(url);
    EXPECT_FALSE(run.quarantined());  // no sibling: nothing changes
    EXPECT_EQ(Root::reservation(run.markerDescriptor())->bytes, 1000);

    const std::string folder = run.url().path();
    // The sibling's name is the candidate's full file name plus ".tmp".
    testing::workspace::writePrivate(folder + "/c.pdf.tmp", "half a PDF");
    run.preserveUnverifiedMuPDFTemporarySibling(url);
    EXPECT_TRUE(run.quarantined());
    // Quarantine overwrites the reservation of 1000 with eight 0xFF bytes in the marker.
    EXPECT_EQ(support::testing::readFile(folder + "/.duzad-owner-v1").substr(51), std::string(8, '\xFF'));
    // Once quarantined, settling is accepted without an error while resizing is refused.
    EXPECT_EQ(errorOf([&] { run.settleCapacity(10, 1'000'000); }), std::nullopt);
    EXPECT_EQ(errorOf([&] { run.resizeCapacity(10, 1'000'000); }), Case::temporaryWorkspaceUnavailable);
    run.cleanup();
    // Cleanup still removes c.pdf, but the unverified sibling and the marker stay.
    EXPECT_EQ(namesIn(folder), (std::vector<std::string>{".duzad-owner-v1", "c.pdf.tmp"}));
    EXPECT_EQ(support::testing::readFile(folder + "/c.pdf.tmp"), "half a PDF");
}

TEST(WorkspaceRunFolder, CleanupRemovesTheRunUnlessSomethingForeignIsInside) {
    WorkspaceRoot root;
    {
        RunFolder empty(rootURL(root));
        empty.cleanup();
    }
    {
        RunFolder full(rootURL(root));
        full.candidateURL("a");
        full.candidateURL("b");
        full.reserveCapacity(100, 1'000'000);
        std::vector<CleanupMutationPoint::Kind> points;
        full.cleanup([&](const CleanupMutationPoint& point) { points.push_back(point.kind); });
        // One point for each of the two candidates and a last one for the marker, which goes after
        // them.
        EXPECT_EQ(points.size(), 3U);
        EXPECT_EQ(points.back(), CleanupMutationPoint::Kind::beforeMarkerRemoval);
    }
    EXPECT_EQ(namesIn(root.path), (std::vector<std::string>{}));

    RunFolder foreign(rootURL(root));
    foreign.candidateURL("a");
    support::testing::writeFile(foreign.url().path() + "/leftover", "tool's");
    // The observer's exception does not leave cleanup; it only ends that attempt, and the next
    // call can pick up the work.
    foreign.cleanup([](const CleanupMutationPoint&) { throw std::runtime_error("observer failed"); });
    EXPECT_TRUE(std::filesystem::exists(foreign.url().path() + "/a.pdf"));  // the hook's error stopped it
    foreign.cleanup();
    EXPECT_EQ(namesIn(foreign.url().path()), (std::vector<std::string>{".duzad-owner-v1", "leftover"}));
}

TEST(WorkspaceRunFolder, CapacityRefusesNegativesBeforeReserving) {
    WorkspaceRoot root;
    RunFolder run(rootURL(root));
    const std::string quotaLock = root.container / ".Duzad-PDFCompression-v1.quota.lock";
    // Each pair has one negative value, so the byte count and the limit are checked separately.
    for (const auto& [bytes, limit] : {std::pair<std::int64_t, std::int64_t>{-1, 1000}, {10, -1}}) {
        EXPECT_EQ(errorOf([&] { run.reserveCapacity(bytes, limit); }), Case::temporaryWorkspaceUnavailable);
        EXPECT_EQ(errorOf([&] { run.resizeCapacity(bytes, limit); }), Case::temporaryWorkspaceUnavailable);
        EXPECT_EQ(errorOf([&] { run.settleCapacity(bytes, limit); }), Case::temporaryWorkspaceUnavailable);
    }
    EXPECT_EQ(support::testing::readFile(run.url().path() + "/.duzad-owner-v1").substr(51), std::string(8, '\0'));
    // The quota lock file appears only with the first accepted reservation, so its absence shows
    // that the refusals came before that step.
    EXPECT_FALSE(std::filesystem::exists(quotaLock));
    run.reserveCapacity(100, 1000);
    EXPECT_EQ(Root::reservation(run.markerDescriptor())->bytes, 100);
    EXPECT_TRUE(std::filesystem::exists(quotaLock));
    // Settling lowers the recorded reservation from 100 to the 40 bytes given.
    run.settleCapacity(40, 1000);
    EXPECT_EQ(Root::reservation(run.markerDescriptor())->bytes, 40);
}

}  // namespace
}  // namespace media_compression
