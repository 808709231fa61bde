// Exact-copy candidates and confirmations over real files in real watched
// folders, with a real library.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QObject>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "coordinator/inbox_coordinator.hpp"
#include "coordinator/operations/operation_sequence.hpp"
#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_library/document_library_store.hpp"
#include "inbox_coordinator_testing.hpp"
#include "library_fixture.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using document_library::LibraryRoot;
using document_library::LibraryRootRole;
using support::FileURL;
using support::UUID;
namespace fs = std::filesystem;

// Compared whole with the recorded statuses. The same text answers for an excluded subfolder, a
// paused folder and a file compared with itself.
const std::string kCannotCompare = "Kopie kann an diesem Ort nicht zum Vergleich gelesen werden.";

// Three watched folders on disk: A with an excluded subfolder, B without one, and C paused. Tests
// place files through item() or file(), then ask the coordinator for candidates or a confirmation
// and check the statuses it emitted on the way.
class ExactCopiesTest : public ::testing::Test {
protected:
    // The coordinator is constructed before the three roots are saved in this body, so it learns
    // of them through a later reload, which item() runs after saving its record.
    ExactCopiesTest()
        : coordinator(library.store, std::vector<FileURL>{}, library.compressionNamespace), access(coordinator) {
        for (const char* folder : {"A", "A/privat", "B", "C"}) fs::create_directories(library.folder / folder);
        library.store->saveRoot(first);
        library.store->saveRoot(second);
        library.store->saveRoot(paused);
        QObject::connect(&coordinator, &InboxCoordinator::statusChanged,
                         [this] { statuses.push_back(coordinator.status()); });
    }

    // Writes the file alone, without a library record, for tests where a path must be judged by
    // its folder and not by an item.
    FileURL file(const std::string& relative, const std::string& contents) {
        const std::string path = library.folder / relative;
        support::testing::writeFile(path, contents);
        return FileURL::fromPath(path);
    }
    // The file as an inbox item of its folder, published.
    FileURL item(const std::string& relative, const std::string& contents, const LibraryRoot& root,
                 LibraryItemState state = LibraryItemState::review) {
        // The file has to exist before its stamp is read, so that the saved record matches what is
        // on disk.
        const FileURL url = file(relative, contents);
        library.store->saveItem(LibraryItem(UUID::random(), root.id, url, InboxInventory::current(url).stamp,
                                            std::nullopt, url.lastPathComponent(), std::nullopt, "", state));
        QCoro::waitFor(coordinator.reload(std::nullopt));
        return url;
    }
    // Keyed by path, so the order in which the coordinator lists candidates does not matter to the
    // comparisons.
    std::map<std::string, std::string> candidates() {
        std::map<std::string, std::string> found;
        for (const auto& candidate : QCoro::waitFor(coordinator.exactCopyCandidates()))
            found[candidate.url.path()] = contentRevisionText(candidate.fingerprint);
        return found;
    }
    bool confirm(const FileURL& a, const FileURL& b) {
        // Resetting the status may itself emit statusChanged, so the recorded list is cleared
        // after it; in the other order an empty entry could precede the confirmation's own
        // message.
        access.setStatus("");
        statuses.clear();
        const bool confirmed = QCoro::waitFor(coordinator.confirmExactCopy(a, b));
        // Holds for refusals as well as successes: a confirmation that returned has released the
        // coordinator.
        EXPECT_FALSE(coordinator.busy());
        return confirmed;
    }

    // Declared first because the roots, the coordinator and its constructor arguments are all
    // initialised from it, and members are initialised in declaration order.
    testing::TemporaryLibrary library;
    LibraryRoot first{UUID::random(), FileURL::fromPath(library.folder / "A", true), LibraryRootRole::inbox, true,
                      false, {FileURL::fromPath(library.folder / "A/privat", true)}};
    LibraryRoot second{UUID::random(), FileURL::fromPath(library.folder / "B", true), LibraryRootRole::inbox, true,
                       false};
    // The first false is what pauses this folder; A and B pass true there.
    LibraryRoot paused{UUID::random(), FileURL::fromPath(library.folder / "C", true), LibraryRootRole::inbox, false,
                       false};
    InboxCoordinator coordinator;
    InboxCoordinatorTesting access;
    std::vector<std::string> statuses;
};

// The item in A is completed and those in B are in review, so the item's state does not decide
// whether it is a candidate.
TEST_F(ExactCopiesTest, EveryReadableFileIsACandidateAndCopiesShareTheirRevisionText) {
    const std::string pdf = "%PDF-1.4 dieselbe Rechnung\n" + support::testing::randomBytes(5000);
    const FileURL a = item("A/rechnung.pdf", pdf, first, LibraryItemState::completed);
    const FileURL b = item("B/kopie.pdf", pdf, second);
    const FileURL other = item("B/andere.pdf", "%PDF-1.4 eine andere", second);
    // This file and the paused one hold the same bytes as the two copies, so if either were listed
    // it would appear as an extra key in the map below.
    item("A/privat/geheim.pdf", pdf, first);
    item("C/pausiert.pdf", pdf, paused);

    // The revision text is the hash followed by the size in bytes. The small file "%PDF-1.4 eine
    // andere" is 9 + 11 = 20 bytes long, hence the ":20" below.
    const std::string revision =
        "sha256:" + support::testing::sha256sumOf(a.path()) + ":" + std::to_string(pdf.size());
    EXPECT_EQ(candidates(), (std::map<std::string, std::string>{
                                {a.path(), revision},
                                {b.path(), revision},
                                {other.path(), "sha256:" + support::testing::sha256sumOf(other.path()) + ":20"}}));
}

TEST_F(ExactCopiesTest, AFileChangedWhileItIsHashedIsLeftOut) {
    const FileURL steady = item("A/ruhig.pdf", "%PDF-1.4 ruhig", first);
    const FileURL moving = item("B/bewegt.pdf", "%PDF-1.4 bewegt", second);
    // The hook sets the access and modification times to a fixed past moment and leaves the bytes
    // alone. The hash would still be right, so the file can be dropped only because its state on
    // disk moved.
    access.setCandidateHashed([&](const FileURL& url) {
        if (url != moving) return;
        const struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ::utimensat(AT_FDCWD, url.path().c_str(), times, 0);
    });
    const auto found = candidates();
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(found.count(steady.path()));
}

TEST_F(ExactCopiesTest, TheListingRunsBesideAnotherOperationAndShowsNothing) {
    const FileURL a = item("A/rechnung.pdf", "%PDF-1.4 x", first);
    access.setStatus("vorher");
    statuses.clear();
    // Keeps the coordinator busy until the end of the test; the listing must neither wait for it
    // nor end it, as the busy check after the listing shows.
    OperationSequence otherOperation(coordinator);
    EXPECT_EQ(candidates().size(), 1u);
    EXPECT_TRUE(coordinator.busy());
    EXPECT_TRUE(statuses.empty());
    EXPECT_EQ(coordinator.status(), "vorher");
}

TEST_F(ExactCopiesTest, FilesOfEqualSizeButOtherContentAreNotConfirmed) {
    // Both files are 13 bytes long, so their sizes cannot tell them apart and the contents have to
    // decide.
    const FileURL a = item("A/eins.pdf", "%PDF-1.4 AAAA", first);
    const FileURL b = item("B/zwei.pdf", "%PDF-1.4 BBBB", second);
    EXPECT_FALSE(confirm(a, b));
    EXPECT_EQ(statuses, std::vector<std::string>{"Kopie nicht best\u00E4tigt: Source changed since preview"});
    // The sql helper's text ends each row with a newline, so a count of zero reads "0\n".
    EXPECT_EQ(library.sql("SELECT count(*) FROM exact_copy_confirmations"), "0\n");
}

// The pair is treated as unordered: confirming (b, a) after (a, b) leaves one row, but under a new
// id and with a later time.
TEST_F(ExactCopiesTest, ConfirmingAPairAgainInEitherOrderReplacesItsRecord) {
    const std::string pdf = "%PDF-1.4 dieselbe";
    const FileURL a = item("A/eins.pdf", pdf, first);
    const FileURL b = item("B/zwei.pdf", pdf, second);
    EXPECT_TRUE(confirm(a, b));
    EXPECT_TRUE(statuses.empty());
    ASSERT_EQ(coordinator.exactCopies().size(), 1u);
    const auto earlier = coordinator.exactCopies()[0];
    EXPECT_EQ(earlier.firstURL, a);
    EXPECT_EQ(earlier.secondRevision, "sha256:" + support::testing::sha256sumOf(b.path()) + ":17");

    EXPECT_TRUE(confirm(b, a));
    EXPECT_EQ(library.sql("SELECT count(*) FROM exact_copy_confirmations"), "1\n");
    // Compares the row in the database with the published record, so a replacement made in only
    // one of the two would fail here.
    EXPECT_EQ(library.sql("SELECT id FROM exact_copy_confirmations"), coordinator.exactCopies().at(0).id.text() + "\n");
    const auto later = coordinator.exactCopies().at(0);
    EXPECT_NE(later.id, earlier.id);
    EXPECT_GT(later.confirmedAt.secondsSinceReferenceDate, earlier.confirmedAt.secondsSinceReferenceDate);
}

TEST_F(ExactCopiesTest, OnlyFilesTheInboxMayReadCanBeCompared) {
    const std::string pdf = "%PDF-1.4 dieselbe";
    const FileURL readable = item("A/eins.pdf", pdf, first);
    // Written with file(), so neither this nor the next one has a library item; the refusal has to
    // come from where the path lies.
    const FileURL excluded = file("A/privat/zwei.pdf", pdf);
    const FileURL inPausedFolder = file("C/drei.pdf", pdf);
    QCoro::waitFor(coordinator.reload(std::nullopt));
    for (const FileURL& other : {excluded, inPausedFolder}) {
        SCOPED_TRACE(other.path());
        EXPECT_FALSE(confirm(readable, other));
        EXPECT_EQ(statuses, std::vector<std::string>{kCannotCompare});
    }
    {
        // A file compared with itself gets the refusal text even while another operation is
        // running, and not some message about being busy.
        OperationSequence otherOperation(coordinator);
        access.setStatus("");
        statuses.clear();
        EXPECT_FALSE(QCoro::waitFor(coordinator.confirmExactCopy(readable, readable)));
        EXPECT_EQ(statuses, std::vector<std::string>{kCannotCompare});
    }
    // Outside every watched folder nothing forbids reading.
    fs::create_directories(library.folder / "frei");
    // Neither file has an item or a watched folder, yet the pair is confirmed and recorded.
    EXPECT_TRUE(confirm(file("frei/eins.pdf", pdf), file("frei/zwei.pdf", pdf)));
    // The one row is the pair just confirmed, so the refusals above stored nothing.
    EXPECT_EQ(library.sql("SELECT count(*) FROM exact_copy_confirmations"), "1\n");
}

}  // namespace
}  // namespace vaderuzuze
