// The screens on the small screens people have, offscreen: a screen of
// 1280x720 and one of 940x620 (OnSmallScreens runs the tests named
// SmallScreen... of this program on each). A document with a name of 160
// characters without a blank, filed into three deep folders (two copies
// and the move) and held by a refused undo: every sheet that shows it lies
// inside the screen's free area with its buttons and its status line in
// sight, its content scrolling where the screen is too low for it; the
// main window opens inside the screen and, maximised, cuts no control.
#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "fits_the_width.hpp"
#include "history_screens_fixture.hpp"
#include "offscreen_screen.hpp"
#include "shell/vaderuzuze_app_fixture.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/filing/filing_profile_sheet.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/inbox/inbox_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;

// ---- The runs on each screen, from the ordinary test run

TEST(OnSmallScreens, EverySheetAndTheWindowFitTheScreen) {
    for (const QSize size : {QSize(1280, 720), QSize(940, 620)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        const testing::ScreenRun run = testing::runOnScreen(size, QStringLiteral("SmallScreen*.*"));
        ASSERT_TRUE(run.ended) << run.output;
        EXPECT_EQ(run.exitCode, 0) << run.output;
        EXPECT_EQ(run.output.find("[  SKIPPED ]"), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("[  PASSED  ] 4 tests"), std::string::npos) << run.output;
    }
}

// ---- On the asked screen: run by OnSmallScreens, skipped anywhere else

void skipUnlessOnTheAskedScreen() {
    const std::optional<QSize> asked = testing::askedScreen();
    if (!asked) GTEST_SKIP() << "runs on the screens OnSmallScreens asks for";
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), *asked) << "the platform took no screen of that size";
}

QRect freeArea(const QWidget& widget) { return widget.screen()->availableGeometry(); }

std::string describe(const QRect& rect) {
    return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + " at " + std::to_string(rect.x()) +
           "," + std::to_string(rect.y());
}

// Why the user does not see `widget` whole: it is hidden, lies outside
// the screen's free area, or is cut by one of its parents up to its window
// (a control in a scroll area outside the area's view); empty where they
// see it.
std::string notInSight(const QWidget& widget) {
    if (!widget.isVisible()) return "hidden";
    const QRect at(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    if (!freeArea(widget).contains(at))
        return describe(at) + " outside the free area " + describe(freeArea(widget));
    for (const QWidget* parent = widget.parentWidget(); parent; parent = parent->parentWidget()) {
        const QRect parentAt(parent->mapToGlobal(QPoint(0, 0)), parent->size());
        if (!parentAt.contains(at))
            return describe(at) + " cut by " + parent->metaObject()->className() + " " +
                   parent->objectName().toStdString() + " " + describe(parentAt);
        if (parent->isWindow()) break;
    }
    return {};
}

void expectInSight(const QWidget& widget, const char* what) {
    EXPECT_EQ(notInSight(widget), "") << what << ": " << testing::describeWidget(widget);
}

void expectFrameInside(const QWidget& window, const char* what) {
    EXPECT_TRUE(freeArea(window).contains(window.frameGeometry()))
        << what << " " << describe(window.frameGeometry()) << " on a free area of " << describe(freeArea(window));
}

// Every button the window shows outside a scroll area (those in one are
// reached by scrolling, see expectReachedByScrolling).
void expectButtonsInSight(const QWidget& window, const char* what) {
    int seen = 0;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (!button->isVisible()) continue;
        bool scrolled = false;
        for (const QWidget* parent = button->parentWidget(); parent != &window; parent = parent->parentWidget())
            scrolled = scrolled || qobject_cast<const QScrollArea*>(parent);
        if (scrolled) continue;
        ++seen;
        expectInSight(*button, what);
    }
    EXPECT_GT(seen, 0) << what;
}

// Every button and label in `scroll` comes into sight when scrolled to.
void expectReachedByScrolling(QScrollArea& scroll, const char* what) {
    for (QWidget* shown : scroll.widget()->findChildren<QWidget*>()) {
        if (!shown->isVisible() || !(qobject_cast<QAbstractButton*>(shown) || qobject_cast<QLabel*>(shown))) continue;
        scroll.ensureWidgetVisible(shown, 0, 0);
        testing::drainPostedEvents();
        expectInSight(*shown, what);
    }
}

// The sheet lies inside the screen with its buttons in sight, those named
// among them, and what its scroll area `scrolled` holds comes into sight
// when scrolled to; that area.
QScrollArea* expectSheetInSight(QWidget& sheet, std::initializer_list<const char*> buttons, const char* scrolled,
                                const char* what) {
    expectFrameInside(sheet, what);
    expectButtonsInSight(sheet, what);
    for (const char* name : buttons) {
        auto* button = sheet.findChild<QPushButton*>(QString::fromLatin1(name));
        EXPECT_TRUE(button && button->isVisible()) << what << ": " << name;
    }
    auto* scroll = sheet.findChild<QScrollArea*>(QString::fromLatin1(scrolled));
    if (scroll) expectReachedByScrolling(*scroll, what);
    return scroll;
}

class SmallScreenSheets : public testing::HistoryScreensTest {
protected:
    void SetUp() override {
        skipUnlessOnTheAskedScreen();
        if (IsSkipped() || HasFatalFailure()) return;
        // The window as large as the screen lets it be, at most its
        // default size, as the application opens it.
        const QSize room = freeArea(window).size() - QSize(4, 4);
        window.resize(QSize(1120, 740).boundedTo(room));
        window.move(freeArea(window).topLeft());
        window.show();
        testing::drainPostedEvents();
    }

    template <typename Sheet>
    Sheet* shownSheet() {
        for (auto* sheet : window.findChildren<Sheet*>())
            if (sheet->isVisible()) return sheet;
        return nullptr;
    }

    // With a status shown while the coordinator is busy: the status line
    // and the buttons are in sight, and no button moved.
    void expectTheStatusInSight(QWidget& sheet, const char* status, const char* what) {
        const auto places = [&sheet] {
            std::vector<QPoint> found;
            for (QPushButton* button : sheet.findChildren<QPushButton*>())
                if (button->isVisible()) found.push_back(button->mapToGlobal(QPoint(0, 0)));
            return found;
        };
        const std::vector<QPoint> before = places();
        access.state().setBusy(true);
        access.setStatus(status);
        testing::drainPostedEvents();
        QLabel* shown = nullptr;
        for (QLabel* label : sheet.findChildren<QLabel*>(QStringLiteral("status")))
            if (label->isVisible()) shown = label;
        ASSERT_NE(shown, nullptr) << what << ": no status line";
        expectInSight(*shown, what);
        EXPECT_EQ(places(), before) << what << ": a button moved when the status line came";
        access.state().setBusy(false);
        testing::drainPostedEvents();
    }

    ui::InboxView window{coordinator};
};

// The sheet opens before the operation's steps are read and grows when
// they come: grown, it still lies inside the screen, no taller than it,
// with its buttons in sight; what does not fit scrolls above them.
TEST_F(SmallScreenSheets, TheHistorySheetOfADeepFilingKeepsItsButtonsInSight) {
    const LibraryItem item = fileDeepAndRefused();
    window.setHistory(item);
    settle();
    auto* sheet = shownSheet<ui::FilingHistoryView>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(testing::runEventsUntil([&] { return sheet->readsStarted() > 0 && !sheet->reading(); },
                                        std::chrono::seconds(20)));
    testing::drainPostedEvents();
    ASSERT_EQ(sheet->steps().size(), 3u);

    QScrollArea* body = expectSheetInSight(*sheet, {"close", "reconcile", "undo"}, "body", "the history sheet");
    ASSERT_NE(body, nullptr);
    // Too much for the smaller screen: there it scrolls.
    if (freeArea(*sheet).height() < 700) {
        EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the sheet shows all on a screen too low for it";
    }
    expectTheStatusInSight(*sheet, "Ablage wird abgeglichen\u2026", "the history sheet");
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();
}

TEST_F(SmallScreenSheets, TheReviewSheetAndTheProfileEditorKeepTheirButtonsInSight) {
    const LibraryItem item = proposeDeep();
    window.setEditing(item);
    testing::drainPostedEvents();
    auto* review = shownSheet<ui::FilingReviewSheet>();
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->findChildren<QLabel*>(QStringLiteral("targetPath")).size(), 3);
    QScrollArea* steps = expectSheetInSight(*review, {"cancel", "saveLater", "primary"}, "steps", "the review sheet");
    ASSERT_NE(steps, nullptr);
    expectTheStatusInSight(*review, "Ablage wird vorbereitet\u2026", "the review sheet");

    // "Diese Ablage als Profil merken…": the editor in the nested sheet.
    auto* remember = review->findChild<QPushButton*>(QStringLiteral("rememberProfile"));
    steps->ensureWidgetVisible(remember);
    ASSERT_TRUE(remember->isEnabled());
    remember->click();
    ASSERT_TRUE(testing::runEventsUntil([&] { return shownSheet<ui::FilingProfileSheet>() != nullptr; },
                                        std::chrono::seconds(20)))
        << coordinator.status();
    testing::drainPostedEvents();
    auto* profile = shownSheet<ui::FilingProfileSheet>();
    expectFrameInside(*profile, "the profile sheet");
    expectButtonsInSight(*profile, "the profile sheet");
    auto* form = profile->findChild<QScrollArea*>(QStringLiteral("profilesForm"));
    ASSERT_NE(form, nullptr);
    for (const char* name : {"save", "chooseFolder"}) {
        auto* button = form->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        form->ensureWidgetVisible(button, 0, 0);
        testing::drainPostedEvents();
        expectInSight(*button, "the profile editor");
    }
    profile->reject();
    testing::drainPostedEvents();
    review->reject();
    window.setEditing(std::nullopt);
    testing::drainPostedEvents();
}

// The operation history's detail keeps its actions above the steps and the
// status line below them in sight; the steps scroll between.
TEST_F(SmallScreenSheets, TheOperationHistoryKeepsItsActionsAndStatusInSight) {
    const LibraryItem item = fileDeepAndRefused();
    ui::OperationHistoryDetail* detail = showOperationHistory(window);
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(detail->record().id, *item.operationID);
    for (const char* name : {"reconcile", "undo"})
        expectInSight(*detail->findChild<QPushButton*>(QString::fromLatin1(name)), "the operation's actions");
    auto* scroll = detail->findChild<QScrollArea*>(QStringLiteral("detailScroll"));
    ASSERT_NE(scroll, nullptr);
    if (freeArea(window).height() < 700) {
        EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the detail shows all on a screen too low for it";
    }
    expectReachedByScrolling(*scroll, "the operation's steps");
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    expectTheStatusInSight(*detail, "Vorgang wird abgeglichen\u2026", "the operation history");
    window.setCategory(QStringLiteral("inbox"));
    testing::drainPostedEvents();
}

// The window as the application opens it: its default size where the
// screen's free area holds it with its frame, else that area; maximised,
// every control of the inbox lies on the screen, "Gmail verbinden…" too.
class SmallScreenWindow : public testing::VaderuzuzeAppTest {
protected:
    void SetUp() override { skipUnlessOnTheAskedScreen(); }
};

TEST_F(SmallScreenWindow, TheWindowOpensInsideTheScreenAndMaximisedCutsNoControl) {
    showAndStart();
    ui::MainWindow& window = app->window();
    testing::drainPostedEvents();
    expectFrameInside(window, "the window");
    const QRect area = freeArea(window);
    const QSize frame = window.frameGeometry().size() - window.size();
    EXPECT_EQ(window.size(), QSize(std::min(1120, area.width() - frame.width()),
                                   std::min(740, area.height() - frame.height())));
    expectButtonsInSight(window, "the window");

    window.showMaximized();
    testing::drainPostedEvents();
    expectFrameInside(window, "the maximised window");
    expectButtonsInSight(window, "the maximised window");
    auto* mail = window.findChild<QPushButton*>(QStringLiteral("connectMail"));
    ASSERT_NE(mail, nullptr);
    expectInSight(*mail, "the maximised window");
    EXPECT_EQ(mail->text(), QStringLiteral("Gmail verbinden\u2026"));

    // It cannot be made smaller than its least size, where the screen
    // holds that; on a smaller screen the least size is the free area.
    window.showNormal();
    window.resize(600, 400);
    EXPECT_EQ(window.size(), QSize(std::min(940, area.width() - frame.width()),
                                   std::min(620, area.height() - frame.height())));
}

}  // namespace
}  // namespace vaderuzuze
