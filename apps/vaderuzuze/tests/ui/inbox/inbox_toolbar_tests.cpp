// The toolbar's three ways to feed the inbox, through the scripted panels
// and the real coordinator: choose PDFs, add a folder, check now.
#include <QAction>
#include <QCoroTask>
#include <QListWidget>
#include <QMenu>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "inbox_window_fixture.hpp"
#include "roots_screen_widgets.hpp"
#include "scan_pass_fixture.hpp"
#include "support/date.hpp"
#include "support_testing/files.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItemState;
using document_library::LibraryRootSchedule;
using support::FileURL;
using testing::part;

// Drives the toolbar's buttons and menu entries as a user would, with real PDF files on disk and
// folder and file panels whose answers are scripted beforehand. A test queues the panel's answer,
// triggers the action and calls finishOperations() before it looks at the result, because the work
// goes on after the click returns. Results are read from the library store, the coordinator's
// status and the requests the panels recorded. A panel without a queued answer counts as
// cancelled.
std::string invoice(const std::string& number) {
    return document_workflow::testing::PDFWriter()
        .textLines({"Hetzner Online GmbH - Industriestr. 25 - 91710 Gunzenhausen", "Rechnung Nr. " + number,
                    "Rechnungsdatum: 05.03.2024", "Dedicated Server AX41, Maerz 2024, Betrag 39,00 EUR"})
        .data();
}

class InboxToolbarTest : public testing::InboxWindowTest {
protected:
    QToolButton* button(const char* name) { return part<QToolButton>(&window, name); }
    // Finds the entry by object name inside the button's menu, so a test can trigger it without
    // opening the menu.
    QAction* folderEntry(const char* name) {
        return button("addFolder")->menu()->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Creates the folders above the file first. The number goes into the invoice text, so files
    // written with different numbers differ in content.
    FileURL writeInvoice(const std::string& relative, const std::string& number) {
        std::filesystem::create_directories(std::filesystem::path(disk / relative).parent_path());
        support::testing::writeFile(disk / relative, invoice(number));
        return FileURL::fromPath(disk / relative);
    }

    // Reads the store and not the coordinator's list, so it tells whether the file was really
    // taken in. The address must be equal to the stored one; without a match the result is empty.
    std::optional<document_library::LibraryItem> storedItemAt(const FileURL& url) const {
        for (const auto& item : library.store->items())
            if (item.sourceURL == url) return item;
        return std::nullopt;
    }
};

// No answer is queued for either panel. Both must open once and then leave category, status,
// folders and the number of reloads as they were.
TEST_F(InboxToolbarTest, CancelledPanelsChangeNothing) {
    window.setCategory(QStringLiteral("waiting"));
    const int reloads = access.reloadsStarted();
    button("addPDFs")->click();
    folderEntry("downloadsFolder")->trigger();
    finishOperations();
    EXPECT_EQ(pdfPanel.opened().size(), 1u);
    EXPECT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(window.category(), QStringLiteral("waiting"));
    EXPECT_EQ(access.reloadsStarted(), reloads);
    EXPECT_EQ(coordinator.status(), "Eingangsordner auswählen, um die lokale Überwachung zu starten.");
    EXPECT_TRUE(library.store->roots().empty());
}

TEST_F(InboxToolbarTest, ChosenPDFsAreTakenInByOneImportInThePanelsOrder) {
    // Passed to the panel as b before A, against their alphabetical order, so sorting on the way
    // would show. A.PDF also covers an extension in capitals.
    const FileURL b = writeInvoice("Downloads/b.pdf", "B-1");
    const FileURL a = writeInvoice("Downloads/A.PDF", "A-1");
    std::mutex lock;
    std::vector<FileURL> fingerprinted;
    // The lock lets the import call this from another thread. The function refers to local
    // variables, so the import has to be over before the test ends; finishOperations() sees to
    // that, and the list is read only afterwards.
    access.setImportAfterFingerprint([&](const FileURL& url) {
        const std::lock_guard guard(lock);
        fingerprinted.push_back(url);
    });
    window.setCategory(QStringLiteral("all"));
    window.setSearch(QStringLiteral("b"));
    pdfPanel.answer({b, a});
    button("addPDFs")->click();
    finishOperations();

    ASSERT_EQ(pdfPanel.opened().size(), 1u);
    EXPECT_EQ(pdfPanel.opened()[0].mimeTypeFilters, QStringList{QStringLiteral("application/pdf")});
    EXPECT_TRUE(pdfPanel.opened()[0].allowsSeveral);
    EXPECT_EQ(fingerprinted, (std::vector<FileURL>{b, a}));
    // rfind() from position 0 asks whether the status starts with this text and leaves the rest
    // open. A count of 2 in one message shows that both files went through a single import.
    EXPECT_EQ(coordinator.status().rfind("Import: 2 neu oder geändert geprüft", 0), 0u) << coordinator.status();
    EXPECT_TRUE(storedItemAt(a) && storedItemAt(b));
    // The category and the search stay.
    EXPECT_EQ(window.category(), QStringLiteral("all"));
    EXPECT_EQ(window.search(), QStringLiteral("b"));
}

TEST_F(InboxToolbarTest, TheFolderMenuOpensThePanelAtItsSuggestionsAndSavesWhatWasChosen) {
    std::filesystem::create_directories(disk / "home");
    const std::string savedHome = qEnvironmentVariable("HOME").toStdString();
    // The window already exists when HOME changes, so the expected folders below also show that a
    // suggestion is worked out when its entry is used and not when the window is built.
    qputenv("HOME", QByteArray::fromStdString(disk / "home"));
    // Each of these values differs from what a newly added folder gets, such as a schedule
    // starting with -1 instead of 0. Overwriting the stored folder with defaults would therefore
    // be noticed.
    const LibraryRoot stored = watch("Eingang", LibraryRootRole::inbox, [](LibraryRoot& root) {
        root.allowsMutations = true;
        root.baselineCompletedAt = support::Date(700000000);
        root.schedule = LibraryRootSchedule(-1, std::nullopt);
    });
    std::filesystem::create_directory_symlink(disk / "Eingang", disk / "Link");
    std::filesystem::create_directories(disk / "Neu");

    // A watched folder reached through a link, offered as an archive: saved
    // as stored, and the window turns to the folders with the search emptied.
    window.setSearch(QStringLiteral("Rechnung"));
    panel.answer(FileURL::fromPath(disk / "Link", true));
    folderEntry("archiveFolder")->trigger();
    finishOperations();
    EXPECT_EQ(window.category(), QStringLiteral("roots"));
    EXPECT_EQ(window.search(), QString());
    // Still one folder: the link was followed to "Eingang" and not stored as a second folder. The
    // role stays inbox although the archive entry was used.
    ASSERT_EQ(library.store->roots().size(), 1u);
    EXPECT_EQ(library.store->roots()[0], stored);
    EXPECT_EQ(library.store->roots()[0].role, LibraryRootRole::inbox);

    // A new folder gets the defaults of a newly added one.
    window.setCategory(QStringLiteral("inbox"));
    panel.answer(FileURL::fromPath(disk / "Neu", true));
    folderEntry("nasSyncFolder")->trigger();
    finishOperations();
    EXPECT_EQ(window.category(), QStringLiteral("roots"));
    std::optional<LibraryRoot> added;
    // Searches by address, so the test does not depend on the order in which the store lists the
    // two folders.
    for (const auto& root : library.store->roots())
        if (root.url == FileURL::fromPath(disk / "Neu", true)) added = root;
    ASSERT_TRUE(added);
    EXPECT_EQ(added->role, LibraryRootRole::inbox);
    EXPECT_TRUE(added->enabled);
    EXPECT_FALSE(added->allowsMutations);
    EXPECT_TRUE(added->excludedPaths.empty());
    EXPECT_FALSE(added->cloudAnalysisConsent);
    EXPECT_FALSE(added->archivePlausibilityEnabled);
    EXPECT_EQ(added->schedule, LibraryRootSchedule(0, std::nullopt));
    // A revision exists even though consent is false. It must be a UUID in capitals, in groups of
    // 8, 4, 4, 4 and 12 digits.
    ASSERT_TRUE(added->cloudConsentRevision);
    EXPECT_TRUE(std::regex_match(*added->cloudConsentRevision,
                                 std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")));

    // Every entry's starting folder; the missing one is not created.
    folderEntry("inboxFolder")->trigger();
    folderEntry("downloadsFolder")->trigger();
    folderEntry("nasSyncFolder")->trigger();
    folderEntry("archiveFolder")->trigger();
    // The paths expected below are built from disk, so HOME can be put back before they are
    // compared.
    qputenv("HOME", QByteArray::fromStdString(savedHome));
    const auto& opened = panel.opened();
    // Two panels were answered earlier and four cancelled, which makes six. Indexes 2 to 5 follow
    // the order of the four calls above.
    ASSERT_EQ(opened.size(), 6u);
    EXPECT_EQ(opened[2].startingFolder, std::nullopt);
    EXPECT_EQ(opened[3].startingFolder, FileURL::fromPath(disk / "home/Downloads", true));
    EXPECT_EQ(opened[4].startingFolder, FileURL::fromPath(disk / "home/My Drive/Backup/GDrive/NAS-sync", true));
    EXPECT_EQ(opened[5].startingFolder, std::nullopt);
    for (const auto& panelOpened : opened) EXPECT_EQ(panelOpened.confirmLabel, QStringLiteral("Überwachen"));
    EXPECT_FALSE(std::filesystem::exists(disk / "home/My Drive"));
}

TEST_F(InboxToolbarTest, WhileTheCoordinatorWorksTheToolbarWaitsAndTheSidebarDoesNot) {
    const LibraryRoot folder = watch("Eingang", LibraryRootRole::inbox);
    const FileURL file = writeInvoice("Eingang/wartet.pdf", "W-1");
    auto item = storeItem("wartet.pdf", LibraryItemState::waiting, folder);
    // The item must carry the stamp of the file as it lies on disk, so the file is written first.
    // The ASSERT on canRetry() below makes sure that the retry can start at all.
    item.stamp = InboxInventory::current(file).stamp;
    library.store->saveItem(item);
    reload();
    ASSERT_TRUE(coordinator.canRetry(coordinator.items()[0]));

    // A real retry holds the coordinator for its two-second wait.
    QCoro::Task<> retry = coordinator.retry(coordinator.items()[0]);
    ASSERT_TRUE(coordinator.busy());
    for (const char* name : {"addPDFs", "addFolder", "checkNow"}) EXPECT_FALSE(button(name)->isEnabled()) << name;
    auto* list = window.findChild<QListWidget*>(QStringLiteral("sidebar"));
    EXPECT_TRUE(list->isEnabled());
    // Row 0 is the header "Deine Ablage" and row 1 the inbox, so row 2 is "waiting".
    list->setCurrentRow(2);
    EXPECT_EQ(window.category(), QStringLiteral("waiting"));
    finishOperations();
    for (const char* name : {"addPDFs", "addFolder", "checkNow"}) EXPECT_TRUE(button(name)->isEnabled()) << name;
}

TEST_F(InboxToolbarTest, CheckNowScansAnArchiveFolderWhoseIntervalIsNotDue) {
    watch("Archiv", LibraryRootRole::archive,
          [](LibraryRoot& root) { root.schedule = LibraryRootSchedule(0, 86400); });
    // The first pass runs before the file exists and starts the interval of 86400, so the new file
    // falls into a time when the folder is not due.
    QCoro::waitFor(coordinator.refresh(support::Date::now(), false));
    const FileURL file = writeInvoice("Archiv/2024/neu.pdf", "N-1");
    // Dates the file a minute back, so it does not look as if it were still being written.
    testing::setModificationTime(file.path(), support::Date::now().addingSeconds(-60));

    // The automatic pass leaves the archive alone until its interval passed.
    QCoro::waitFor(coordinator.refresh(support::Date::now(), false));
    // Two automatic passes with the same pause as between the two checks below. The file is thus
    // left out because of the interval, and not for want of a second look.
    testing::runEventsFor(std::chrono::milliseconds(2200));
    QCoro::waitFor(coordinator.refresh(support::Date::now(), false));
    EXPECT_FALSE(storedItemAt(file));

    // The check looks twice, as a file must be seen unchanged before it is taken.
    button("checkNow")->click();
    // The first check has to end before the second click, because the button is disabled while the
    // coordinator works and clicking a disabled button does nothing.
    finishOperations();
    testing::runEventsFor(std::chrono::milliseconds(2200));
    button("checkNow")->click();
    finishOperations();
    EXPECT_TRUE(storedItemAt(file));
}

}  // namespace
}  // namespace vaderuzuze
