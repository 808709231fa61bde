/*
 * Checks when a library item may keep its stored work although the stamp of its file has moved on.
 * The tests build an item from the file on disk, then alter the file or the item and hand the item
 * and an observation of the file to InboxCoordinator::preservingUnchangedContent. Three outcomes
 * are told apart: an updated item for equal bytes, an empty result for another revision or a
 * missing fingerprint, and an exception when the file cannot be read or changes during hashing.
 * The item has to be built before the file is altered, because its stamp and fingerprint are
 * captured from the disk at that moment.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/library_item.hpp"
#include "file_renaming/rename_failure.hpp"
#include "support/error.hpp"
#include "support_testing/files.hpp"
#include "support_testing/temporary_folder.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
using document_library::LibraryItemState;
using file_renaming::RenameFailure;
using file_renaming::RenameFingerprint;
using support::FileURL;
using support::UUID;
using support::testing::writeFile;
namespace fs = std::filesystem;

const std::string kBytes = "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n%%EOF\n";

// Moves the file's modification time, as `touch -d` does, and so its stamp.
void touch(const std::string& path, long seconds) {
    // utimensat takes the access time first and the modification time second; both get the same
    // whole second.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    // A fatal assertion in a helper returns from the helper alone, so after a failure here the
    // calling test runs on with the old stamp.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class ContentRevisionTest : public ::testing::Test {
protected:
    ContentRevisionTest() : path(folder / "Rechnung.pdf"), url(FileURL::fromPath(path)) {
        writeFile(path, kBytes);
        // A fixed starting time lets a later touch to 1'700'000'100 move the stamp by a known 100
        // seconds, however fast the test runs.
        touch(path, 1'700'000'000);
    }

    // The item as a scan stored it when it read the file: ready for review,
    // with a proposal and an automatic filing suppressed at this stamp.
    LibraryItem readItem(std::optional<std::string> suppressedStamp = std::nullopt) {
        // Stamp and fingerprint are both read from the disk now, so the item describes the file as
        // it is at the time of this call.
        const ObservedPDF seen = InboxInventory::current(url);
        return LibraryItem(UUID::random(), UUID::random(), url, seen.stamp, RenameFingerprint::capture(url),
                           "2024-03-05 - GitHub.pdf", FileURL::fromPath(folder / "Archiv", true),
                           "Rechnungsdatum: 2024-03-05", LibraryItemState::review, std::nullopt,
                           std::nullopt,
                           LibraryFilingProposal({FileURL::fromPath(folder / "Archiv", true)}, true, false),
                           std::nullopt, support::Date{700'000'000}, true,
                           suppressedStamp ? suppressedStamp : std::optional<std::string>(seen.stamp));
    }

    // The order of these three matters: the constructor builds path from folder and url from path,
    // and members are initialised in declaration order.
    support::testing::TemporaryFolder folder;
    std::string path;
    FileURL url;
};

TEST_F(ContentRevisionTest, SameBytesUnderANewStampKeepEverythingAttachedToTheItem) {
    struct Case {
        const char* name;
        bool replaceByCopy;            // same bytes written to a new inode
        bool suppressedAtOldStamp;     // suppression belongs to the old stamp
    };
    for (const Case& c : {Case{"touched", false, true}, Case{"touched, older suppression", false, false},
                          Case{"identical copy", true, true}}) {
        SCOPED_TRACE(c.name);
        // Each round starts from the same bytes and time, since the round before left a newer time
        // or another inode behind.
        writeFile(path, kBytes);
        touch(path, 1'700'000'000);
        // Differs from the stamp readItem records for the file, so the suppression belongs to some
        // earlier revision and must not be carried to the new stamp.
        const std::string olderStamp = "1:2:3:4:5:6:7";
        // An empty argument makes readItem fall back to the stamp it has just seen, which is the
        // case of a suppression at the old stamp.
        const LibraryItem item = readItem(c.suppressedAtOldStamp ? std::nullopt : std::optional(olderStamp));

        if (c.replaceByCopy) {
            // The copy is written beside the original and then renamed over it. Both exist until
            // then, so the copy cannot be given the original's inode number.
            writeFile(folder / "kopie", kBytes);
            fs::rename(folder / "kopie", path);
        } else {
            touch(path, 1'700'000'100);
        }
        const ObservedPDF observed = InboxInventory::current(url);
        // Premise of the round: with an equal stamp there would be nothing to preserve.
        ASSERT_NE(observed.stamp, item.stamp);

        const auto preserved = InboxCoordinator::preservingUnchangedContent(item, observed);
        ASSERT_TRUE(preserved.has_value());
        const RenameFingerprint now = RenameFingerprint::capture(url);
        EXPECT_EQ(preserved->fingerprint, now);
        // A touched file keeps its identity and a replaced one does not, yet both count as
        // unchanged content.
        EXPECT_EQ(now.fileIdentity != item.fingerprint->fileIdentity, c.replaceByCopy);

        // Comparing the whole item as JSON, with just these three fields replaced, also catches a
        // change to a field that nobody thought of listing.
        LibraryItem expected = item;
        expected.stamp = observed.stamp;
        expected.fingerprint = now;
        expected.automaticFilingSuppressedStamp = c.suppressedAtOldStamp ? observed.stamp : olderStamp;
        EXPECT_EQ(preserved->toJson(), expected.toJson());
    }
}

TEST_F(ContentRevisionTest, AnAbsentSuppressionStaysAbsent) {
    LibraryItem item = readItem();
    // readItem turns a missing argument into the seen stamp, so an item without a suppression
    // needs this explicit reset.
    item.automaticFilingSuppressedStamp.reset();
    touch(path, 1'700'000'100);
    const auto preserved = InboxCoordinator::preservingUnchangedContent(item, InboxInventory::current(url));
    ASSERT_TRUE(preserved.has_value());
    EXPECT_FALSE(preserved->automaticFilingSuppressedStamp.has_value());
}

TEST_F(ContentRevisionTest, OtherContentOrAnotherSizeIsANewRevision) {
    const LibraryItem item = readItem();

    std::string changed = kBytes;
    // Index 10 is the space in "1 0 obj", after the nine bytes of the first line and the "1". The
    // length stays the same, so the digest alone tells the two apart.
    changed[10] = 'X';
    writeFile(path, changed);
    EXPECT_FALSE(InboxCoordinator::preservingUnchangedContent(item, InboxInventory::current(url)));

    // The stored digest still matches the bytes, the stored size does not.
    writeFile(path, kBytes);
    LibraryItem otherSize = item;
    otherSize.fingerprint->byteCount += 1;
    EXPECT_FALSE(InboxCoordinator::preservingUnchangedContent(otherSize, InboxInventory::current(url)));
}

TEST_F(ContentRevisionTest, AFileThatChangesWhileItIsHashedIsReportedNotTakenForNewContent) {
    const LibraryItem item = readItem();

    // Appended before the hash reads it (the digest differs) and right after
    // (the digest matches): either way the digest cannot be attributed to
    // the observed stamp.
    for (const bool appendFirst : {true, false}) {
        SCOPED_TRACE(appendFirst ? "appended before hashing" : "appended after hashing");
        writeFile(path, kBytes);
        // The observation gets a stamp other than the item's, so the bytes have to be hashed
        // before anything can be decided.
        touch(path, 1'700'000'100);
        const ObservedPDF before = InboxInventory::current(url);
        // Stands in for the capture step so that the file can be changed at an exact point around
        // the hashing. Each temporary stream closes at the end of its statement, so the appended
        // bytes are in the file before the next step.
        auto appendingCapture = [&](const FileURL& file) {
            if (appendFirst) std::ofstream(path, std::ios::app) << "% angehängt\n";
            RenameFingerprint fingerprint = RenameFingerprint::capture(file);
            if (!appendFirst) std::ofstream(path, std::ios::app) << "% angehängt\n";
            return fingerprint;
        };
        try {
            InboxCoordinator::preservingUnchangedContent(item, before, appendingCapture);
            ADD_FAILURE() << "no error";
        } catch (const RenameFailure& failure) {
            EXPECT_EQ(failure.kind(), RenameFailure::Kind::sourceChanged);
            EXPECT_EQ(failure.description(), "Source changed since preview");
        }
    }
}

TEST_F(ContentRevisionTest, WithoutAStoredFingerprintTheFileIsNotEvenOpened) {
    LibraryItem item = readItem();
    item.fingerprint.reset();
    int captures = 0;
    auto countingCapture = [&](const FileURL& file) {
        ++captures;
        return RenameFingerprint::capture(file);
    };
    // With the file gone, an attempt to capture it would fail, and the counter would show the
    // attempt.
    fs::remove(path);
    // Put together by hand, as there is no file left to observe.
    const ObservedPDF gone{url, item.stamp, support::Date{}};
    EXPECT_FALSE(InboxCoordinator::preservingUnchangedContent(item, gone, countingCapture));
    EXPECT_EQ(captures, 0);
}

TEST_F(ContentRevisionTest, AVanishedFileFailsWithItsReadError) {
    const LibraryItem item = readItem();
    // Observed while the file still exists, so the error comes from the later read inside the call
    // under test.
    const ObservedPDF observed = InboxInventory::current(url);
    fs::remove(path);
    try {
        InboxCoordinator::preservingUnchangedContent(item, observed);
        ADD_FAILURE() << "no error";
    } catch (const support::Error& error) {
        EXPECT_TRUE(support::isCocoa(error, support::CocoaCode::fileReadNoSuchFile)) << error.description();
    }
}

}  // namespace
}  // namespace vaderuzuze
