// The answer to „Rückgängig“ in the "Erledigt" row and on the operation
// history's page, while the inbox is watched: an undo refused after it put
// the moved PDF back sets off a scan pass of the returned file, and that
// pass's counts must not take the refusal's place in the window's status
// line, whose way out names buttons of the page it stands on.
#include <QListView>
#include <QPushButton>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "coordinator/own_names.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "quoted_actions.hpp"
#include "screenshot.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/history/operation_history_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryItem;
using document_library::LibraryItemState;

class RefusedUndoAnswer : public testing::HistoryScreensTest {
protected:
    // The window's own status line.
    ui::ClampedLabel* windowStatus() {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    // Copies into A and B, the original moved into a third folder; then
    // copy A changed by hand. Filed before watching begins: a filing waits
    // for no pass. With `deep`, under a name of 160 characters without a
    // blank, into three deep folders.
    LibraryItem fileAndChangeACopy(const std::string& variant, bool deep = false) {
        std::vector<std::string> folders = {folderA, folderB, library.folder / "Ablage C"};
        if (deep) folders = deepFolders();
        std::filesystem::create_directories(folders.back());
        const LibraryItem item = storeItem(variant + ".pdf", testing::invoicePDF(variant));
        EXPECT_TRUE(file(item, filedName(variant, deep), folders, false)) << coordinator.status();
        support::testing::writeFile(folders.front() + "/" + filedName(variant, deep), testing::invoicePDF("von Hand"));
        return item;
    }
    static std::string filedName(const std::string& variant, bool deep) {
        return deep ? longName((variant + "_K_").c_str()) : nameFor(variant);
    }

    // The undo's answer, then the pass of the file it put back, which may
    // first wait for the undo to end, and what may follow a moment later
    // (more watch events, a follow-up).
    void waitForTheAnswerAndItsPass(testing::ScanCounter& scans) {
        ASSERT_TRUE(testing::runEventsUntil(
            [&] { return scans.begun() > 0 && !coordinator.busy() && !coordinator.isScanning(); }, 20s))
            << coordinator.status();
        testing::runEventsFor(3s);
        settle();
    }

    ui::InboxView window{coordinator};
};

// The undo puts the PDF back into the watched inbox and refuses the
// changed copy.
TEST_F(RefusedUndoAnswer, TheRefusalStaysInTheStatusLineOfTheCompletedList) {
    const std::vector<QSize> screens = {QSize(1280, 720), QSize(940, 620)};
    std::vector<LibraryItem> items;
    for (std::size_t index = 0; index < screens.size(); ++index) {
        items.push_back(fileAndChangeACopy("R00" + std::to_string(index + 1)));
        ASSERT_FALSE(std::filesystem::exists(items.back().sourceURL.path()));
    }
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.isWatching());

    const QString refused = QStringLiteral("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ");
    for (std::size_t index = 0; index < screens.size(); ++index) {
        const QSize screen = screens[index];
        const LibraryItem& item = items[index];
        SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
        window.resize(screen);
        window.show();
        window.setCategory(ui::category::completed);
        settle();
        QWidget* row = ui::InboxViewTesting(window).row(item.id);
        ASSERT_NE(row, nullptr);
        testing::ScanCounter scans(coordinator);
        named<QPushButton>(*row, "undo")->click();
        waitForTheAnswerAndItsPass(scans);

        ASSERT_TRUE(std::filesystem::exists(item.sourceURL.path())) << "the PDF is back in the inbox";
        EXPECT_NE(stored(item.id)->state, LibraryItemState::completed);
        const QString answer = QString::fromStdString(coordinator.status());
        EXPECT_TRUE(answer.startsWith(refused)) << coordinator.status();
        // This undo's answer, not the one before.
        EXPECT_TRUE(answer.contains(QString::fromStdString(nameFor("R00" + std::to_string(index + 1)))))
            << coordinator.status();
        EXPECT_EQ(window.category(), ui::category::completed);
        ui::ClampedLabel* status = windowStatus();
        ASSERT_NE(status, nullptr);
        EXPECT_TRUE(status->isVisibleTo(&window));
        EXPECT_TRUE(status->text().startsWith(refused)) << status->text().toStdString();
        // In the words of the sheet the waiting row opens.
        EXPECT_EQ(status->toolTip(), QString::fromStdString(own_names::inWordsOf(own_names::Screen::filingHistory,
                                                                                  coordinator.status())));
    }
}

// The undo started on the operation history's page and in the "Erledigt"
// row, both refused: every way out the window's status line quotes, in
// its whole text, is a button of the page it stands on, and once the user
// turns to "Wartet", a button of the sheet the waiting row opens.
TEST_F(RefusedUndoAnswer, EveryWayOutTheWindowsLineQuotesIsAButtonOfThePageItStandsOn) {
    struct Case {
        const char* name;
        QString startedOn;
        QSize screen;
        bool deep = false;
    };
    const std::vector<Case> cases = {
        {"the operation history, 1280x720", ui::category::history, QSize(1280, 720)},
        {"the operation history, 940x620", ui::category::history, QSize(940, 620)},
        {"the operation history, a long name in deep folders, 940x620", ui::category::history, QSize(940, 620), true},
        {"the Erledigt row, 1280x720", ui::category::completed, QSize(1280, 720)},
        {"the Erledigt row, 940x620", ui::category::completed, QSize(940, 620)},
        {"the Erledigt row, a long name in deep folders, 940x620", ui::category::completed, QSize(940, 620), true},
    };
    std::vector<LibraryItem> items;
    for (std::size_t index = 0; index < cases.size(); ++index)
        items.push_back(fileAndChangeACopy("W00" + std::to_string(index + 1), cases[index].deep));
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.isWatching());

    // The window's line, whole, and the actions it sends the user to.
    const auto quotedByTheLine = [this] {
        ui::ClampedLabel* status = windowStatus();
        EXPECT_TRUE(status != nullptr && status->isVisibleTo(&window));
        return status ? testing::quotedActions(status->toolTip()) : std::vector<QString>{};
    };
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& row = cases[index];
        const LibraryItem& item = items[index];
        SCOPED_TRACE(row.name);
        const support::UUID operation = *stored(item.id)->operationID;
        window.resize(row.screen);
        window.show();
        testing::ScanCounter scans(coordinator);
        QSet<QString> onThePage;
        if (row.startedOn == ui::category::history) {
            ASSERT_NE(showOperationHistory(window), nullptr);
            auto* screen = window.findChild<ui::OperationHistoryView*>();
            auto* list = named<QListView>(*screen, "records");
            for (std::size_t record = 0; record < screen->records().size(); ++record)
                if (screen->records()[record].id == operation)
                    list->setCurrentIndex(list->model()->index(static_cast<int>(record), 0));
            auto* detail = window.findChild<ui::OperationHistoryDetail*>();
            ASSERT_EQ(detail->record().id, operation);
            named<QPushButton>(*detail, "undo")->click();
            waitForTheAnswerAndItsPass(scans);
            onThePage = testing::buttonTexts(*screen);
            ASSERT_TRUE(onThePage.contains(QString::fromUtf8(own_names::kUndo)));
            // However long the name and deep the folders, the page's actions
            // stay whole inside the window.
            // The detail is drawn anew for the record as the undo left it.
            auto* shown = window.findChild<ui::OperationHistoryDetail*>();
            ASSERT_NE(shown, nullptr);
            int actions = 0;
            for (QPushButton* button : shown->findChildren<QPushButton*>()) {
                const std::string text = button->text().toStdString();
                if (!button->isVisibleTo(&window) ||
                    std::find(own_names::kAll.begin(), own_names::kAll.end(), text) == own_names::kAll.end())
                    continue;
                ++actions;
                EXPECT_TRUE(window.rect().contains(QRect(button->mapTo(&window, QPoint(0, 0)), button->size())))
                    << text;
            }
            EXPECT_EQ(actions, 3) << "the page's three actions";
            testing::keepPicture(window.grab().toImage(), QStringLiteral("refused-undo-history-%1x%2%3.png")
                                                              .arg(row.screen.width())
                                                              .arg(row.screen.height())
                                                              .arg(row.deep ? QStringLiteral("-deep") : QString()));
        } else {
            window.setCategory(row.startedOn);
            settle();
            QWidget* completed = ui::InboxViewTesting(window).row(item.id);
            ASSERT_NE(completed, nullptr);
            named<QPushButton>(*completed, "undo")->click();
            waitForTheAnswerAndItsPass(scans);
        }
        ASSERT_TRUE(coordinator.status().starts_with("R\u00FCckg\u00E4ngig nicht m\u00F6glich: "))
            << coordinator.status();
        ASSERT_TRUE(coordinator.status().find(filedName("W00" + std::to_string(index + 1), row.deep)) !=
                    std::string::npos)
            << coordinator.status();
        EXPECT_EQ(window.category(), row.startedOn);
        const std::vector<QString> whereStarted = quotedByTheLine();
        EXPECT_FALSE(whereStarted.empty()) << coordinator.status();

        // The row, waiting now, and the sheet it opens.
        window.setCategory(ui::category::waiting);
        settle();
        QWidget* waiting = ui::InboxViewTesting(window).row(item.id);
        ASSERT_NE(waiting, nullptr);
        named<QPushButton>(*waiting, "history")->click();
        settle();
        auto* sheet = window.findChild<ui::FilingHistoryView*>();
        ASSERT_NE(sheet, nullptr);
        const QSet<QString> inTheSheet = testing::buttonTexts(*sheet);
        ASSERT_TRUE(inTheSheet.contains(QString::fromUtf8(own_names::kUndoSteps)));
        if (row.startedOn != ui::category::history) onThePage = inTheSheet;
        for (const QString& action : whereStarted)
            EXPECT_TRUE(onThePage.contains(action)) << "where the undo began: " << action.toStdString();
        for (const QString& action : quotedByTheLine())
            EXPECT_TRUE(inTheSheet.contains(action)) << "beside the waiting row: " << action.toStdString();
        window.setHistory(std::nullopt);
        settle();
    }
}

}  // namespace
}  // namespace vaderuzuze
