// The per-folder phase and the pass's error paths: folder notes, failed and
// incomplete inventories, archive folders that are due, a file rewritten
// while it is hashed, and a closing reload that fails.
#include <gtest/gtest.h>

#include <cerrno>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "process_locale.hpp"
#include "scan_pass_fixture.hpp"
#include "support/error.hpp"
#include "support/paths.hpp"
#include "support/sqlite.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"

namespace vaderuzuze {
namespace {

using namespace testing;

// Folders whose name begins with "gesperrt" cannot be opened, as if they
// belonged to another user; the walk counts its visits to each folder.
// Every thread's opens pass here.
class LockedFolders : public support::SystemCalls {
public:
    // Only opens of folders are counted and possibly refused; plain files go straight to the real
    // call. A refused open is counted too, because the count is raised before the name is checked.
    int openAt(int folder, const char* name, int flags, unsigned mode) const override {
        if ((flags & O_DIRECTORY) != 0) {
            // The name may be relative to the open folder, so the full path is worked out first.
            // Counting by bare name would mix up folders of the same name in different places.
            const std::string path = support::testing::pathAt(folder, name);
            {
                std::lock_guard lock(mutex_);
                ++opened_[path];
            }
            if (support::lastPathComponent(path).rfind("gesperrt", 0) == 0) {
                // Set directly before returning, with the lock already released, so that no other
                // call can overwrite the error the caller reads.
                errno = EACCES;
                return -1;
            }
        }
        return SystemCalls::openAt(folder, name, flags, mode);
    }
    int openings(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto found = opened_.find(path);
        return found == opened_.end() ? 0 : found->second;
    }

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, int> opened_;
};

// Runs the inventory directly to get the words a folder note should quote, so tests need not
// repeat them. If the folder can be read after all, the placeholder returned matches no note and
// the comparison fails visibly.
std::string errorOfInventory(const std::string& folder) {
    try {
        InboxInventory::scan(support::FileURL::fromPath(folder, true), {});
    } catch (const support::Error& error) {
        return error.description();
    }
    return "(no error)";
}

// The descriptions a German user reads behind "Nicht verfügbar: " and
// "Nicht gelesen: " are German on a German desktop and on one set to no
// language at all, in the words of the file errors' own table.
TEST_F(ScanPassTest, AMissingFolderAndANonPDFAreDescribedInGermanUnderEveryLocale) {
    const LibraryRoot gone = addFolder("Weg", LibraryRootRole::inbox, -1);
    addFolder("Eingang", LibraryRootRole::inbox, 1);
    pass(-100);
    std::filesystem::remove_all(path("Weg"));
    writePDF("Eingang/kaputt.pdf", -60, "%PDF-1.4\nkein PDF");
    // Each round needs a changed file to get a new read. The first reads the file of T-60 in the
    // passes at 0 and 2.1, then rewrites it with the time 0 - 50 + 10 = T-40. The second round, at
    // 10 and 12.1, finds that new version.
    double now = 0;
    for (const char* processLocale : {"de_DE.UTF-8", "C.UTF-8"}) {
        SCOPED_TRACE(processLocale);
        testing::ScopedProcessLocale locale(processLocale);
        pass(now);
        pass(now + 2.1);
        // Spelled out instead of taken from errorOfInventory(), which would run under the same
        // locale: if both turned English, they would still agree.
        EXPECT_EQ(note(gone),
                  "Nicht verf\u00FCgbar: Der Ordner \u201EWeg\u201C konnte nicht ge\u00F6ffnet werden, da er nicht "
                  "existiert.");
        EXPECT_EQ(requireItem("Eingang/kaputt.pdf").reason,
                  "Nicht gelesen: Die Datei konnte nicht ge\u00F6ffnet werden, da sie nicht im richtigen Format "
                  "ist.");
        // Read once more under this locale: the file is changed.
        writePDF("Eingang/kaputt.pdf", now - 50 + 10, "%PDF-1.4\nimmer noch kein PDF");
        now += 10;
    }
}

TEST_F(ScanPassTest, AFolderThatCannotBeInventoriedGetsItsNoteAndTheOthersAreScanned) {
    const LibraryRoot gone = addFolder("Weg", LibraryRootRole::inbox, -1);
    const LibraryRoot inbox = addFolder("Eingang", LibraryRootRole::inbox, 1);
    writePDF("Weg/a.pdf", -60);
    // Two passes three seconds apart bring a.pdf to ready while its folder still exists, so there
    // is a result that the later failure could damage.
    pass(-30);
    pass(-27);
    ASSERT_EQ(requireItem("Weg/a.pdf").state, LibraryItemState::ready);

    std::filesystem::remove_all(path("Weg"));
    writePDF("Eingang/b.pdf", -60);
    pass(0);
    EXPECT_EQ(note(gone), "Nicht verf\u00FCgbar: " + errorOfInventory(path("Weg")));
    EXPECT_EQ(note(inbox), "1 PDFs");
    EXPECT_EQ(requireItem("Eingang/b.pdf").reason, kWaitingReason);
    // Nothing is concluded from a folder that could not be read.
    EXPECT_EQ(requireItem("Weg/a.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(coordinator.status(), statusLine(1, 1));
}

TEST_F(ScanPassTest, TheFolderNoteCountsPDFsAndQuotesTheFirstTwoInventoryNotes) {
    LockedFolders fileSystem;
    // Declared after the object it installs, so it is destroyed first and the replaced calls are
    // undone while that object still exists.
    support::ScopedSystemCalls lockedFolders(fileSystem);
    const LibraryRoot twelve = addFolder("Zwoelf", LibraryRootRole::archive);
    const LibraryRoot one = addFolder("Eins", LibraryRootRole::archive);
    const LibraryRoot five = addFolder("Fuenf", LibraryRootRole::archive);
    for (int index = 0; index < 12; ++index) writePDF("Zwoelf/" + std::to_string(index) + ".pdf", -60);
    writePDF("Eins/x.pdf", -60);
    std::filesystem::create_directories(path("Eins/gesperrt"));
    writePDF("Fuenf/x.pdf", -60);
    writePDF("Fuenf/y.pdf", -60);
    // Six locked folders, one more than the five notes an inventory keeps. The folder note then
    // states 5 and quotes only the first two.
    for (int index = 1; index <= 6; ++index)
        std::filesystem::create_directories(path("Fuenf/gesperrt" + std::to_string(index)));

    pass(0);
    EXPECT_EQ(note(twelve), "12 PDFs");
    const std::string locked =
        "Der Ordner \u201Egesperrt\u201C konnte nicht ge\u00F6ffnet werden, da die Zugriffsrechte fehlen.";
    EXPECT_EQ(note(one), "1 PDFs \u00B7 teilweise nicht lesbar \u00B7 1 Hinweise: " + locked);
    // The expected text comes from a second inventory because the order in which the locked
    // folders are visited is not something the test should assume.
    const auto inventory = InboxInventory::scan(support::FileURL::fromPath(path("Fuenf"), true), {});
    ASSERT_EQ(inventory.notes.size(), 5u);
    EXPECT_EQ(note(five), "2 PDFs \u00B7 teilweise nicht lesbar \u00B7 5 Hinweise: " + inventory.notes[0] + "; " +
                              inventory.notes[1]);
}

TEST_F(ScanPassTest, AnIncompleteInventoryLeavesTheArchiveFolderDueAndItsItemsUnmarked) {
    LockedFolders fileSystem;
    support::ScopedSystemCalls lockedFolders(fileSystem);
    // With the check switched on, the archive file is read and becomes ready, which gives the test
    // a state that could be lost.
    const LibraryRoot archive = addFolder("Archiv", LibraryRootRole::archive, 0, [](LibraryRoot& root) {
        root.archivePlausibilityEnabled = true;
    });
    std::filesystem::create_directories(path("Archiv/gesperrt"));
    writePDF("Archiv/a.pdf", -60);
    pass(0);
    pass(2.1);
    ASSERT_EQ(requireItem("Archiv/a.pdf").state, LibraryItemState::ready);

    std::filesystem::remove(path("Archiv/a.pdf"));
    pass(3, false);
    pass(4, false);
    // One visit for each pass, at 0, 2.1, 3 and 4. A complete inventory would have started the
    // wait of at least a minute, and the automatic passes at 3 and 4 would have skipped the
    // folder.
    EXPECT_EQ(fileSystem.openings(path("Archiv")), 4);
    EXPECT_EQ(coordinator.lastArchiveScan().count(archive.id), 0u);
    // The file really is gone, but with part of the folder unreadable, not finding it proves
    // nothing, so the item keeps its state.
    EXPECT_EQ(requireItem("Archiv/a.pdf").state, LibraryItemState::ready);
}

TEST_F(ScanPassTest, AFileGoneFromACompleteInventoryIsMarkedUnavailable) {
    addFolder("Eingang");
    writePDF("Eingang/a.pdf", -60);
    writePDF("Eingang/b.pdf", -60, invoicePDF("b"));
    pass(0);
    pass(2.1);
    ASSERT_EQ(coordinator.actionableCount(), 2);

    std::filesystem::remove(path("Eingang/a.pdf"));
    // One pass over a fully readable folder is enough to mark the missing file; no second pass has
    // to confirm it.
    pass(10);
    const LibraryItem gone = requireItem("Eingang/a.pdf");
    EXPECT_EQ(gone.state, LibraryItemState::waiting);
    EXPECT_EQ(gone.reason, "Quelle im aktuellen Scan nicht verf\u00FCgbar \u00B7 erneut pr\u00FCfen");
    EXPECT_FALSE(gone.fingerprint);
    EXPECT_EQ(requireItem("Eingang/b.pdf").state, LibraryItemState::ready);
    EXPECT_EQ(coordinator.status(), statusLine(1, 1));
}

// Automatic passes visit an archive folder again only after the larger of
// its interval and a minute; without interval only a full pass does.
TEST_F(ScanPassTest, AnArchiveFolderIsDueAfterItsIntervalButNotBeforeAMinute) {
    // Builds the function that configures a folder. The seconds are captured by value because that
    // function is called after this one has returned.
    auto withInterval = [](std::optional<double> seconds) {
        return [seconds](LibraryRoot& root) { root.schedule.archiveIntervalSeconds = seconds; };
    };
    const LibraryRoot halfMinute = addFolder("A30", LibraryRootRole::archive, 0, withInterval(30));
    const LibraryRoot quarterHour = addFolder("A900", LibraryRootRole::archive, 0, withInterval(900));
    const LibraryRoot never = addFolder("Ohne", LibraryRootRole::archive, 0, withInterval(std::nullopt));
    struct Step {
        double at;
        bool includeArchives;
        double halfMinute, quarterHour, never;  // expected last scans, seconds from T
    };
    // The interval of 30 is raised to 60, so A30 is skipped at 59 and visited at 60, then again at
    // 899. At 900 only 1 second has passed for A30, while A900 reaches exactly its interval: a
    // folder is due as soon as the interval is reached, not only once it is exceeded.
    const std::vector<Step> steps = {
        {0, false, 0, 0, 0},  // never inventoried in this run: every folder is due
        {59, false, 0, 0, 0},
        {60, false, 60, 0, 0},
        {899, false, 899, 0, 0},
        {900, false, 899, 900, 0},
        {5000, true, 5000, 5000, 5000},
    };
    // The steps build on one another through the last scan times the coordinator keeps, so they
    // cannot be reordered or run singly.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        pass(step.at, step.includeArchives);
        EXPECT_EQ(coordinator.lastArchiveScan().at(halfMinute.id), T.addingSeconds(step.halfMinute));
        EXPECT_EQ(coordinator.lastArchiveScan().at(quarterHour.id), T.addingSeconds(step.quarterHour));
        EXPECT_EQ(coordinator.lastArchiveScan().at(never.id), T.addingSeconds(step.never));
    }
}

TEST_F(ScanPassTest, AFileRewrittenWhileItIsHashedIsStoredUnreadWithoutAFollowUp) {
    addFolder("Eingang");
    pass(-30);
    writePDF("Eingang/Rechnung.pdf", -60);
    pass(0);
    // Appends to the file after its fingerprint was taken and before the read is finished, so the
    // fingerprint no longer fits the file.
    coordinator.setScanStepHook([this](InboxCoordinator::ScanStep step) {
        if (step == InboxCoordinator::ScanStep::intakeFingerprinted)
            std::ofstream(path("Eingang/Rechnung.pdf"), std::ios::app) << "\n% angehängt";
    });
    // Started before the pass, so that the missing settle task checked at the end is observed
    // while watching is on.
    access.startWatching();
    pass(2.1);
    const LibraryItem item = requireItem("Eingang/Rechnung.pdf");
    EXPECT_EQ(item.state, LibraryItemState::waiting);
    EXPECT_EQ(item.reason, "Nicht gelesen: Source changed since preview");
    EXPECT_FALSE(item.fingerprint);
    EXPECT_EQ(item.proposedName, "Rechnung.pdf");
    EXPECT_FALSE(coordinator.lastPassLeftovers().any());
    EXPECT_FALSE(access.settleTask());
}

TEST_F(ScanPassTest, AFailingClosingReloadStopsThePassWithItsError) {
    addFolder("Eingang");
    pass(-30);
    // An item whose stored record a later write damages: reading the items
    // at the end of the pass fails on it.
    library.store->saveItem(makeItem(LibraryItemState::ignored, std::nullopt, std::nullopt, path("alt.pdf")));
    writePDF("Eingang/Rechnung.pdf", -60);
    const std::string database = library.folder / "Vaderuzuze/library.sqlite";
    // The damage has to come in the middle of the pass. Done earlier, it would already break the
    // first reading of the items; at this step the pass has started properly and only the reload
    // at its end fails.
    coordinator.setScanStepHook([&](InboxCoordinator::ScanStep step) {
        if (step != InboxCoordinator::ScanStep::waitingItemWritten) return;
        // Opens its own connection to the same database file, and closes it again when the hook
        // returns. The payload '{}' is valid JSON but has none of an item's fields.
        support::Database damage(database);
        damage.write([&](support::Connection& connection) {
            connection.execute("UPDATE library_items SET payload = '{}' WHERE source_path = ?", {path("alt.pdf")});
        });
    });
    pass(0);

    std::string expected;
    try {
        library.store->items();
    } catch (const support::Error& error) {
        expected = error.description();
    }
    // Makes sure that reading the store really fails; without an error text the status check below
    // would compare against the bare prefix.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(coordinator.status(), "Pr\u00FCfung angehalten: " + expected);
    // A failed pass must also clear both flags, or the coordinator would go on looking busy after
    // it has stopped.
    EXPECT_FALSE(coordinator.busy());
    EXPECT_FALSE(coordinator.isScanning());
}

}  // namespace
}  // namespace vaderuzuze
