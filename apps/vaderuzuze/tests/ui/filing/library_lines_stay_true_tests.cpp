// What the window says of the library's failure once the moment has
// passed, in the main window over a real coordinator and library: a
// filing stopped by the library's full disk and accepted again from its
// row once there is room is answered where it was filed, not as
// unfinished, and stays so answered; a library whose folder is removed
// while the program runs is said to be gone, not write-protected, on
// every page. Run once more on an X server, as an ordinary user too.
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/filing/filing_state_sentence.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "screenshot.hpp"
#include "shown_tool_tip.hpp"
#include "support_testing/files.hpp"
#include "support_testing/library_sync_fault.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryFilingProposal;
using document_library::LibraryItem;
namespace fs = std::filesystem;

const std::string kGone =
    "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (ihre Datei wurde gel\u00F6scht oder verschoben, "
    "w\u00E4hrend das Programm lief). Bitte ihren Ordner wieder an seinen Platz bringen (etwa aus dem Papierkorb) "
    "oder das Programm neu starten.";

// The fault's file system first, so that the library the fixture opens
// writes through it.
struct WithLibraryWrites {
    support::testing::LibrarySyncFault fault{support::testing::LibrarySyncFault::Kind::write};
};

class LibraryLinesStayTrue : public WithLibraryWrites, public testing::HistoryScreensTest {
protected:
    // A PDF in the inbox whose proposal copies it into A and moves it into
    // B, shown in the window's inbox.
    LibraryItem proposed(const std::string& source) {
        LibraryItem item = storeItem(source, testing::invoicePDF("L-" + source));
        item.proposedName = kName;
        item.filingProposal = LibraryFilingProposal({folderURL(folderA), folderURL(folderB)}, false, false);
        library.store->saveItem(item);
        reload();
        return item;
    }

    // The row's "Akzeptieren", once the row's check of the targets let it.
    QPushButton* acceptOf(const LibraryItem& item) {
        window.setCategory(ui::category::inbox);
        settle();
        QPushButton* accept = nullptr;
        const bool offered = testing::runEventsUntil([&] {
            QWidget* row = ui::InboxViewTesting(window).row(item.id);
            accept = row ? named<QPushButton>(*row, "accept") : nullptr;
            return accept && accept->isVisibleTo(&window) && accept->isEnabled();
        }, 20s);
        return offered ? accept : nullptr;
    }

    void press(QPushButton& button) {
        const std::uint64_t before = coordinator.statusWrites();
        button.click();
        ASSERT_TRUE(testing::runEventsUntil([&] { return coordinator.statusWrites() > before && !coordinator.busy(); },
                                            20s))
            << coordinator.status();
        settle();
    }

    ui::ClampedLabel* windowStatus() {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    // A fault point, among about twenty spread over the writes of a
    // filing like the row's, from which on every write of the library
    // failing leaves the filing under way in the journal.
    std::optional<int> pointThatLeavesAFilingUnderWay() {
        int points = 0;
        for (int at = 0; at <= points; at += at == 0 ? 1 : std::max(1, points / 20)) {
            const LibraryItem probe = storeItem("probe-" + std::to_string(at) + ".pdf");
            fault.failFrom(at);
            file(probe, "probe " + std::to_string(at) + ".pdf", {folderA, folderB}, false);
            if (at == 0) points = fault.syncs();
            fault.failAt(0);
            const std::optional<LibraryItem> after = stored(probe.id);
            const std::string state = after && after->operationID ? operationState(*after->operationID) : "";
            // The reload's recovery finishes it.
            reload();
            if (state == "running\n") return at;
        }
        return std::nullopt;
    }

    ui::InboxView window{coordinator};
};

TEST_F(LibraryLinesStayTrue, AFilingStoppedByAFullLibraryDiskAndAcceptedAgainIsAnsweredWhereItWasFiled) {
    const std::optional<int> at = pointThatLeavesAFilingUnderWay();
    ASSERT_TRUE(at) << "no fault point leaves the filing under way";
    const LibraryItem item = proposed("voll.pdf");
    const std::string digest = support::testing::sha256sumOf(item.sourceURL.path());
    window.resize(1280, 800);
    window.show();

    // The library's disk fills during the filing and stays full: the
    // filing stops, its reload too, and the row still shows the item open.
    fault.failFrom(*at);
    QPushButton* accept = acceptOf(item);
    ASSERT_NE(accept, nullptr);
    ASSERT_NO_FATAL_FAILURE(press(*accept));
    EXPECT_TRUE(coordinator.status().starts_with("Ablage nicht abgeschlossen: Die Datenbank der Bibliothek"))
        << coordinator.status();
    ASSERT_EQ(operationState(*stored(item.id)->operationID), "running\n");

    // Room again; "Akzeptieren" once more on the same row.
    fault.failAt(0);
    accept = acceptOf(item);
    ASSERT_NE(accept, nullptr) << "the row no longer offers the filing";
    ASSERT_NO_FATAL_FAILURE(press(*accept));
    const std::string filed = filedReason(false, {support::FileURL::fromPath(folderA + "/" + kName),
                                                  support::FileURL::fromPath(folderB + "/" + kName)});
    EXPECT_EQ(operationState(*stored(item.id)->operationID), "completed\n");
    for (const std::string& folder : {folderA, folderB})
        EXPECT_EQ(support::testing::sha256sumOf(folder + "/" + kName), digest) << folder;
    EXPECT_FALSE(fs::exists(item.sourceURL.path()));
    EXPECT_EQ(coordinator.status(), filed);
    EXPECT_EQ(windowStatus()->fullText().toStdString(), filed);
    testing::keepPicture(window.grab().toImage(), QStringLiteral("library-full-accepted-again.png"));

    // The timed check after it takes no answer's place, on any page.
    QCoro::waitFor(coordinator.refresh(support::Date::now(), false, InboxCoordinator::PassCause::own));
    settle();
    for (const QString& page : {ui::category::inbox, ui::category::completed, ui::category::all}) {
        SCOPED_TRACE(page.toStdString());
        window.setCategory(page);
        settle();
        EXPECT_EQ(windowStatus()->fullText().toStdString(), filed);
        // The probes' rows may say theirs; the item's says where it went.
        if (QWidget* row = ui::InboxViewTesting(window).row(item.id)) {
            EXPECT_TRUE(shows(*row, QString::fromStdString(filed)));
            for (const QString& text : shownTexts(*row))
                EXPECT_FALSE(text.contains(QStringLiteral("nicht abgeschlossen"))) << text.toStdString();
        }
    }
}

TEST_F(LibraryLinesStayTrue, ALibraryFolderRemovedWhileTheProgramRunsIsNotCalledWriteProtected) {
    const LibraryItem item = proposed("weg.pdf");
    window.resize(1280, 800);
    window.show();
    QPushButton* accept = acceptOf(item);
    ASSERT_NE(accept, nullptr);

    fs::remove_all(library.folder / "Vaderuzuze");
    ASSERT_NO_FATAL_FAILURE(press(*accept));
    const std::string answer = "Ablage nicht abgeschlossen: " + kGone;
    EXPECT_EQ(coordinator.status(), answer);
    ui::ClampedLabel* status = windowStatus();
    EXPECT_EQ(status->fullText().toStdString(), answer);
    EXPECT_EQ(testing::shownToolTip(status->toolTip()).toStdString(), answer);
    EXPECT_TRUE(fs::exists(item.sourceURL.path()));

    // A new PDF, settled since an hour, for the timed check, which cannot
    // record it either.
    const std::string arrived = inbox + "/neu.pdf";
    support::testing::writeFile(arrived, testing::invoicePDF("L-neu"));
    fs::last_write_time(arrived, fs::file_time_type::clock::now() - 1h);
    QCoro::waitFor(coordinator.refresh(support::Date::now(), true));
    settle();
    ASSERT_EQ(coordinator.rootNotes().count(root.id), 1u);
    EXPECT_EQ(coordinator.rootNotes().at(root.id), scan_texts::kFolderFailedPrefix + kGone);
    EXPECT_EQ(windowStatus()->fullText().toStdString(), coordinator.status());
    for (const QString& page : {ui::category::inbox, ui::category::waiting, ui::category::completed,
                                ui::category::history, ui::category::all}) {
        SCOPED_TRACE(page.toStdString());
        window.setCategory(page);
        settle();
        for (const QString& text : shownTexts(window))
            EXPECT_FALSE(text.contains(QStringLiteral("schreibgesch\u00FCtzt"))) << text.toStdString();
    }
    window.setCategory(ui::category::inbox);
    settle();
    testing::keepPicture(window.grab().toImage(), QStringLiteral("library-folder-removed.png"));
}

}  // namespace
}  // namespace vaderuzuze
