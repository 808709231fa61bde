// The answer to „Rückgängig“ in the "Erledigt" row and on the operation
// history's page, while the inbox is watched: an undo refused after it put
// the moved PDF back sets off a scan pass of the returned file, and that
// pass's counts must not take the refusal's place in the window's status
// line, whose way out is one the user reaches for that operation from the
// page the line stands on.
#include <QListView>
#include <QObject>
#include <QPushButton>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "action_answer.hpp"
#include "coordinator/own_names.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "quoted_actions.hpp"
#include "screenshot.hpp"
#include "support/sha256.hpp"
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

// What the coordinator answers to one undo: the status line about the
// undo's own operation, written since the undo was asked for, and the scan
// passes that began while that line stood. The answer before speaks of
// another operation; a pass that began before this answer may have run
// before the undo put anything back.
class UndoAnswer : public testing::ActionAnswer {
public:
    // Made before the click.
    UndoAnswer(InboxCoordinator& coordinator, const support::UUID& operation) : ActionAnswer(coordinator, operation) {
        QObject::connect(&coordinator, &InboxCoordinator::isScanningChanged, &context_, [this, &coordinator] {
            if (coordinator.isScanning() && given()) ++passesAfter_;
        });
    }
    int passesAfter() const { return passesAfter_; }

private:
    QObject context_;
    int passesAfter_ = 0;
};

class RefusedUndoAnswer : public testing::HistoryScreensTest {
protected:
    // The watch timer sleeps on the test's clock, which the test never
    // fires. The real one ticks a minute into watching, which this test
    // reaches on a busy machine; a tick between a click and the undo's
    // claim of the coordinator starts a pass, and an undo asked for while
    // another operation runs is dropped.
    RefusedUndoAnswer() { access.setWatchEnvironment(watch.environment()); }

    // The window's own status line.
    ui::ClampedLabel* windowStatus() {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    // Copies into A and B, the original moved into a third folder. Filed
    // before watching begins: a filing waits for no pass. With `deep`,
    // under a name of 160 characters without a blank, into three deep
    // folders.
    LibraryItem fileCopiesAndMove(const std::string& variant, bool deep = false) {
        std::vector<std::string> folders = {folderA, folderB, library.folder / "Ablage C"};
        if (deep) folders = deepFolders();
        std::filesystem::create_directories(folders.back());
        const LibraryItem item = storeItem(variant + ".pdf", testing::invoicePDF(variant));
        EXPECT_TRUE(file(item, filedName(variant, deep), folders, false)) << coordinator.status();
        return item;
    }
    // The same, then the first copy changed by hand.
    LibraryItem fileAndChangeACopy(const std::string& variant, bool deep = false) {
        const LibraryItem item = fileCopiesAndMove(variant, deep);
        const std::string first = deep ? deepFolders().front() : folderA;
        support::testing::writeFile(first + "/" + filedName(variant, deep), testing::invoicePDF("von Hand"));
        return item;
    }
    static std::string filedName(const std::string& variant, bool deep) {
        return deep ? longName((variant + "_K_").c_str()) : nameFor(variant);
    }

    // The operation history's page with the operation's record chosen.
    ui::OperationHistoryDetail* historyDetailOf(const support::UUID& operation) {
        if (showOperationHistory(window) == nullptr) return nullptr;
        auto* screen = window.findChild<ui::OperationHistoryView*>();
        auto* list = named<QListView>(*screen, "records");
        for (std::size_t record = 0; record < screen->records().size(); ++record)
            if (screen->records()[record].id == operation)
                list->setCurrentIndex(list->model()->index(static_cast<int>(record), 0));
        settle();
        auto* detail = window.findChild<ui::OperationHistoryDetail*>();
        return detail && detail->record().id == operation ? detail : nullptr;
    }
    QSet<QString> historyButtons(const support::UUID& operation) {
        ui::OperationHistoryDetail* detail = historyDetailOf(operation);
        EXPECT_NE(detail, nullptr);
        return detail ? testing::buttonTexts(*detail) : QSet<QString>{};
    }

    // The buttons of the filing history sheet that the row's history
    // button opens, for the operation it was opened for.
    QSet<QString> sheetButtons(QWidget& row, const support::UUID& operation) {
        named<QPushButton>(row, "history")->click();
        settle();
        auto* sheet = window.findChild<ui::FilingHistoryView*>();
        EXPECT_NE(sheet, nullptr);
        QSet<QString> buttons;
        if (sheet) {
            EXPECT_EQ(sheet->item().operationID, operation);
            buttons = testing::buttonTexts(*sheet);
            EXPECT_TRUE(buttons.contains(QString::fromUtf8(own_names::kUndoSteps)));
        }
        window.setHistory(std::nullopt);
        settle();
        return buttons;
    }
    // Those of the sheet of an item that waits, opened from "Wartet".
    QSet<QString> sheetButtonsOf(const LibraryItem& waiting) {
        window.setCategory(ui::category::waiting);
        settle();
        QWidget* row = ui::InboxViewTesting(window).row(waiting.id);
        EXPECT_NE(row, nullptr);
        return row ? sheetButtons(*row, *waiting.operationID) : QSet<QString>{};
    }

    void expectEveryWayOutWithin(const QString& page, const support::UUID& item, const support::UUID& operation,
                                 const LibraryItem& otherWaiting);

    // The undo's answer, where it put nothing back.
    void waitForTheAnswer(const UndoAnswer& answer) {
        ASSERT_TRUE(testing::runEventsUntil([&] { return answer.given() && !coordinator.busy(); }, 20s))
            << coordinator.status();
        settle();
    }
    // The undo's answer, then the pass of the file it put back. The undo
    // holds the coordinator from before the file's return until its
    // answer, so a pass begun while the answer stands is one that found
    // the file back. The return is one rename, one watch event, and that
    // pass leaves a file whose operation waits to the filing workflow:
    // nothing settles, no follow-up comes.
    void waitForTheAnswerAndItsPass(const UndoAnswer& answer) {
        ASSERT_TRUE(testing::runEventsUntil(
            [&] {
                return answer.given() && answer.passesAfter() > 0 && !coordinator.busy() &&
                       !coordinator.isScanning();
            },
            20s))
            << coordinator.status();
        settle();
    }

    testing::FakeWatch watch;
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
        UndoAnswer undoAnswer(coordinator, *stored(item.id)->operationID);
        named<QPushButton>(*row, "undo")->click();
        waitForTheAnswerAndItsPass(undoAnswer);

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
        // The row waits under "Wartet" now, not on this page: the way out
        // is named with the page that holds it.
        EXPECT_EQ(status->toolTip(),
                  QString::fromStdString(own_names::inWordsOf(own_names::Screen::elsewhere, coordinator.status())));
    }
}

// Where each action the window's status line quotes is found, from
// `page`, for the answer about `operation`: on the operation history's
// page, a button of it; where the operation's own row on the page opens
// its sheet, a button of that sheet; elsewhere one named with the page
// that holds it, and never one that leads to the sheet of the other
// filing that waits.
void RefusedUndoAnswer::expectEveryWayOutWithin(const QString& page, const support::UUID& item,
                                                const support::UUID& operation, const LibraryItem& otherWaiting) {
    SCOPED_TRACE(page.toStdString());
    window.setCategory(page);
    settle();
    ui::ClampedLabel* status = windowStatus();
    ASSERT_TRUE(status != nullptr && status->isVisibleTo(&window));
    const QString line = status->toolTip();
    const std::vector<QString> quoted = testing::quotedActions(line);
    EXPECT_FALSE(quoted.empty()) << line.toStdString();
    const QString historyPage = QString::fromUtf8(own_names::kOperationHistoryPage);

    const QSet<QString> ofTheHistory = historyButtons(operation);
    if (page == ui::category::history) {
        // Standing on it: the page's own, as they are.
        for (const QString& action : quoted) {
            EXPECT_TRUE(ofTheHistory.contains(action)) << action.toStdString();
            EXPECT_FALSE(testing::namedWithThePage(line, action, historyPage)) << line.toStdString();
        }
        return;
    }
    // The sheet that the operation's own waiting row on this page opens,
    // if the page lists it (a list the page does not show keeps its rows
    // hidden).
    window.setCategory(page);
    settle();
    QSet<QString> inItsSheet;
    const auto now = stored(item);
    if (QWidget* row = ui::InboxViewTesting(window).row(item);
        row && now->operationID == operation && now->state == LibraryItemState::waiting)
        if (auto* opens = named<QPushButton>(*row, "history"); opens && opens->isVisibleTo(&window))
            inItsSheet = sheetButtons(*row, operation);
    if (!inItsSheet.isEmpty()) {
        // Beside the row: the sheet's own, as they are.
        for (const QString& action : quoted) {
            EXPECT_TRUE(inItsSheet.contains(action)) << action.toStdString();
            EXPECT_FALSE(testing::namedWithThePage(line, action, historyPage)) << line.toStdString();
        }
    } else {
        // Nothing here acts on the operation: the history's, with the page.
        const QSet<QString> inTheOthersSheet = sheetButtonsOf(otherWaiting);
        for (const QString& action : quoted) {
            EXPECT_TRUE(testing::namedWithThePage(line, action, historyPage)) << line.toStdString();
            EXPECT_TRUE(ofTheHistory.contains(action)) << action.toStdString();
            EXPECT_FALSE(inTheOthersSheet.contains(action)) << "the other filing's sheet: " << action.toStdString();
        }
    }
    // Back where the line was read, for its picture.
    window.setCategory(page);
    settle();
}

// Undo refused two ways, while the inbox is watched and another filing
// waits: the user's new file at the PDF's name in the inbox (the
// operation is left without a row under "Wartet", its item now the
// user's file), and a filed copy changed by hand (the PDF back in the
// inbox, the operation waiting); the undo started on the operation
// history's page and in the "Erledigt" row. On each page the user may
// turn to, every way out the window's line quotes, in its whole text, is
// one the user reaches for that operation from there.
TEST_F(RefusedUndoAnswer, EveryWayOutTheWindowsLineQuotesIsReachedFromThePageItStandsOn) {
    enum class Refusal { placeTaken, changedCopy };
    struct Case {
        const char* name;
        Refusal refusal;
        QString startedOn;
        QSize screen;
        bool deep = false;
    };
    const std::vector<Case> cases = {
        {"the place taken, from the operation history, 1280x720", Refusal::placeTaken, ui::category::history,
         QSize(1280, 720)},
        {"the place taken, from the operation history, 940x620", Refusal::placeTaken, ui::category::history,
         QSize(940, 620)},
        {"the place taken, from the operation history, a long name in deep folders, 940x620", Refusal::placeTaken,
         ui::category::history, QSize(940, 620), true},
        {"a changed copy, from the operation history, 1280x720", Refusal::changedCopy, ui::category::history,
         QSize(1280, 720)},
        {"a changed copy, from the operation history, 940x620", Refusal::changedCopy, ui::category::history,
         QSize(940, 620)},
        {"a changed copy, from the operation history, a long name in deep folders, 940x620", Refusal::changedCopy,
         ui::category::history, QSize(940, 620), true},
        {"a changed copy, from the Erledigt row, 1280x720", Refusal::changedCopy, ui::category::completed,
         QSize(1280, 720)},
        {"a changed copy, from the Erledigt row, 940x620", Refusal::changedCopy, ui::category::completed,
         QSize(940, 620)},
        {"a changed copy, from the Erledigt row, a long name in deep folders, 940x620", Refusal::changedCopy,
         ui::category::completed, QSize(940, 620), true},
    };
    // The other filing, failed, waits under "Wartet" throughout.
    const LibraryItem otherWaiting = fileFailed();
    ASSERT_EQ(otherWaiting.state, LibraryItemState::waiting);
    std::vector<LibraryItem> items;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const std::string variant = "W00" + std::to_string(index + 1);
        items.push_back(cases[index].refusal == Refusal::placeTaken ? fileCopiesAndMove(variant, cases[index].deep)
                                                                    : fileAndChangeACopy(variant, cases[index].deep));
        items.back() = *stored(items.back().id);
    }
    QCoro::waitFor(coordinator.start());
    ASSERT_TRUE(coordinator.isWatching());

    for (std::size_t index = 0; index < cases.size(); ++index) {
        const Case& row = cases[index];
        const LibraryItem& item = items[index];
        SCOPED_TRACE(row.name);
        const support::UUID operation = *item.operationID;
        window.resize(row.screen);
        window.show();
        if (row.refusal == Refusal::placeTaken) {
            // The user's new file at the PDF's name, taken in by the watch.
            const std::string bytes = testing::invoicePDF("neu " + std::to_string(index));
            support::testing::writeFile(item.sourceURL.path(), bytes);
            const std::string digest = support::sha256Hex(bytes);
            const auto takenIn = [&] {
                for (const LibraryItem& each : library.store->items())
                    if (each.sourceURL == item.sourceURL && each.fingerprint && each.fingerprint->digest == digest)
                        return true;
                return false;
            };
            ASSERT_TRUE(testing::runEventsUntil([&] { return takenIn() && !coordinator.busy(); }, 30s))
                << coordinator.status();
            settle();
        }
        UndoAnswer undoAnswer(coordinator, operation);
        if (row.startedOn == ui::category::history) {
            ui::OperationHistoryDetail* detail = historyDetailOf(operation);
            ASSERT_NE(detail, nullptr);
            named<QPushButton>(*detail, "undo")->click();
        } else {
            window.setCategory(row.startedOn);
            settle();
            QWidget* completed = ui::InboxViewTesting(window).row(item.id);
            ASSERT_NE(completed, nullptr);
            named<QPushButton>(*completed, "undo")->click();
        }
        if (row.refusal == Refusal::placeTaken) {
            // Nothing is put back: no pass follows the answer.
            waitForTheAnswer(undoAnswer);
        } else {
            waitForTheAnswerAndItsPass(undoAnswer);
        }
        const std::string filed = filedName("W00" + std::to_string(index + 1), row.deep);
        ASSERT_TRUE(coordinator.status().starts_with("R\u00FCckg\u00E4ngig nicht m\u00F6glich: "))
            << coordinator.status();
        ASSERT_TRUE(coordinator.status().find(row.refusal == Refusal::placeTaken ? item.sourceURL.path() : filed) !=
                    std::string::npos)
            << coordinator.status();
        EXPECT_EQ(window.category(), row.startedOn);
        if (row.refusal == Refusal::placeTaken) {
            // Nothing of this operation waits: no row under "Wartet" opens its
            // sheet.
            for (const LibraryItem& each : coordinator.items())
                EXPECT_FALSE(each.state == LibraryItemState::waiting && each.operationID == operation)
                    << each.sourceURL.path();
        }
        if (row.startedOn == ui::category::history) {
            // However long the name and deep the folders, the page's actions
            // stay whole inside the window.
            auto* shown = window.findChild<ui::OperationHistoryDetail*>();
            ASSERT_NE(shown, nullptr);
            ASSERT_EQ(shown->record().id, operation);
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
        }

        for (const QString& page :
             {ui::category::inbox, ui::category::waiting, ui::category::completed, ui::category::history}) {
            expectEveryWayOutWithin(page, item.id, operation, otherWaiting);
            testing::keepPicture(window.grab().toImage(),
                                 QStringLiteral("refused-undo-%1-from-%2-on-%3-%4x%5%6.png")
                                     .arg(row.refusal == Refusal::placeTaken ? QStringLiteral("place-taken")
                                                                             : QStringLiteral("changed-copy"))
                                     .arg(row.startedOn)
                                     .arg(page)
                                     .arg(row.screen.width())
                                     .arg(row.screen.height())
                                     .arg(row.deep ? QStringLiteral("-deep") : QString()));
        }
    }
}

}  // namespace
}  // namespace vaderuzuze
