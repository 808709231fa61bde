// The screens on a desktop as a person has one: a real X server with a
// window manager and real fonts (OnADesktop starts both and runs the
// DesktopScreens tests of this program on them, and the program itself).
// The pictures are the whole screen, frames and all, kept for a person's
// eye in the build folder's screenshots/desktop/; the tests check what the
// eye would: scroll bars that match the content, buttons that keep their
// place, windows inside the screen and over their main window, the marks
// above capitals, the underscores of a wrapped label's last line, a line
// too long for its place ending in "…", a name without a blank that keeps
// every control on the screen, and the program ending when its window
// closes where no tray could bring it back. Smaller desktops (1280x720,
// 940x620, OnSmallDesktops) show the window and a deep filing's history
// sheet inside the screen, with every button drawn there.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "label_ink.hpp"
#include "accent_pixels.hpp"
#include "fits_the_width.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "shell/vaderuzuze_app_fixture.hpp"
#include "screenshot.hpp"
#include "shown_tool_tip.hpp"
#include "coordinator/filing/filing_worker_step.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/filing/filing_profile_sheet.hpp"
#include "ui/filing/filing_review_sheet.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_view.hpp"
#include "ui/inbox/inbox_welcome_view.hpp"
#include "ui/inbox/observed_roots_view.hpp"
#include "ui/shell/settings_scene.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "ui/widgets/screen_room.hpp"
#include "x_desktop.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;

// ---- The runs on a desktop, from the ordinary test run

// Where the pictures of the desktops go.
QString desktopPictures() {
    return qEnvironmentVariableIsSet("VZ_SCREENSHOT_DIR")
               ? qEnvironmentVariable("VZ_SCREENSHOT_DIR") + QStringLiteral("/desktop")
               : QString::fromUtf8(SCREENSHOT_FOLDER) + QStringLiteral("/desktop");
}

class OnADesktop : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = testing::XDesktop::missingProgram())
            GTEST_SKIP() << *missing << " is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(desktop.start(1280, 800)) << desktop.failure();
    }

    testing::XDesktop desktop;
};

// Runs the tests of this program that `filter` names on `desktop`; their
// output, after every one of them passed and none was skipped.
std::string runOnTheDesktop(const testing::XDesktop& desktop, const QString& filter) {
    QProcess screens;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("VZ_ON_DESKTOP"), QStringLiteral("1"));
    environment.insert(QStringLiteral("VZ_SCREENSHOT_DIR"), desktopPictures());
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    screens.setProcessEnvironment(environment);
    screens.setProcessChannelMode(QProcess::MergedChannels);
    screens.start(QApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    EXPECT_TRUE(screens.waitForStarted(10000));
    const bool ended = screens.waitForFinished(240000);
    const std::string output = screens.readAll().toStdString();
    EXPECT_TRUE(ended) << output;
    EXPECT_EQ(screens.exitCode(), 0) << output;
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    return output;
}

TEST_F(OnADesktop, TheScreensAsAPersonSeesThem) {
    runOnTheDesktop(desktop, QStringLiteral("DesktopScreens*.*:DesktopOnEveryScreen*.*"));
    std::cout << "pictures of the desktop: " << desktopPictures().toStdString() << '\n';
}

// The screens of smaller desktops, 1280x720 and 940x620 (the tests named
// DesktopOnEveryScreen... run on them as on the one above).
TEST(OnSmallDesktops, TheSheetsAndTheWindowFitTheScreen) {
    if (const auto missing = testing::XDesktop::missingProgram())
        GTEST_SKIP() << *missing << " is not installed (scripts/install-deps installs it)";
    for (const QSize size : {QSize(1280, 720), QSize(940, 620)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        testing::XDesktop desktop;
        ASSERT_TRUE(desktop.start(size.width(), size.height())) << desktop.failure();
        const std::string output = runOnTheDesktop(desktop, QStringLiteral("DesktopOnEveryScreen*.*"));
        EXPECT_NE(output.find("[  PASSED  ] 3 tests"), std::string::npos) << output;
    }
}

TEST_F(OnADesktop, ClosingTheWindowWithoutATrayEndsTheProgram) {
    support::testing::TemporaryFolder home;
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path()));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString(home / "data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(home / "config"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(home / "run"));
    environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("vaderuzuze.lifecycle.info=true"));
    QProcess program;
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QString::fromUtf8(VADERUZUZE_PATH), {});
    ASSERT_TRUE(program.waitForStarted(10000));

    // The window comes up framed by the manager, as on any desktop.
    QString windows;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!windows.contains(QStringLiteral("Vaderuzuze"))) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no window: " << program.readAll().toStdString();
        ASSERT_EQ(program.state(), QProcess::Running) << program.readAll().toStdString();
        std::this_thread::sleep_for(100ms);
        desktop.run("wmctrl", {QStringLiteral("-l")}, &windows);
    }

    // The user closes it as with the frame's close button.
    EXPECT_EQ(desktop.run("wmctrl", {QStringLiteral("-c"), QStringLiteral("Vaderuzuze")}), 0);
    const bool ended = program.waitForFinished(10000);
    const std::string log = program.readAll().toStdString();
    ASSERT_TRUE(ended) << "the program went on without a window: " << log;
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit) << log;
    EXPECT_EQ(program.exitCode(), 0) << log;
    EXPECT_NE(log.find("window closed without a tray: quitting"), std::string::npos) << log;
}

// ---- On the desktop: run by OnADesktop, skipped anywhere else

bool onDesktop() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && qEnvironmentVariableIsSet("VZ_ON_DESKTOP");
}

// Lets the manager frame and place what was shown, and the screen settle.
void settleScreen(QWidget& window) {
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::qWait(300);
}

// Shows `window` at `size` under the title the tests find it by, framed
// and settled.
void showWindowAt(QWidget& window, QSize size) {
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    window.resize(size);
    window.show();
    settleScreen(window);
}

void keepScreen(const QString& name) {
    // Every window painted first: the grab shows what they show now.
    QCoreApplication::sendPostedEvents();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->repaint();
    testing::keepPicture(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name + QStringLiteral(".png"));
}

QString sized(const char* name, QSize size) {
    return QStringLiteral("%1-%2x%3").arg(QLatin1String(name)).arg(size.width()).arg(size.height());
}

// The window's frame, as the manager drew it, lies inside the screen. A
// busy machine's manager may place it later than the screen settles: a
// frame still outside after five seconds is one the manager put there.
void expectInsideTheScreen(const QWidget& window) {
    const QRect screen = window.screen()->availableGeometry();
    EXPECT_TRUE(QTest::qWaitFor([&] { return screen.contains(ui::currentFrame(window)); }, 5000))
        << window.objectName().toStdString() << " at " << ui::currentFrame(window).x() << ","
        << ui::currentFrame(window).y() << " " << ui::currentFrame(window).width() << "x"
        << ui::currentFrame(window).height() << " on a screen of " << screen.width() << "x" << screen.height();
}

// Where the review sheet's buttons stand on the screen: "Abbrechen" at
// the row's start, the primary one at its end.
std::vector<QPoint> reviewButtonPlaces(const ui::FilingReviewSheet& sheet) {
    std::vector<QPoint> places;
    for (const char* name : {"cancel", "primary"})
        places.push_back(sheet.findChild<QPushButton*>(QString::fromLatin1(name))->mapToGlobal(QPoint(0, 0)));
    return places;
}

// Where the scroll bar draws its handle, from top (0) to bottom (1).
double handlePosition(QScrollBar& bar) {
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar.orientation();
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    const QRect groove = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, &bar);
    const QRect handle = bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
    const int room = groove.height() - handle.height();
    return room > 0 ? static_cast<double>(handle.top() - groove.top()) / room : 0.0;
}

class DesktopScreens : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        if (!onDesktop()) GTEST_SKIP() << "runs on the desktop OnADesktop starts";
    }

    void showAt(QSize size) { showWindowAt(window, size); }
};

TEST_F(DesktopScreens, TheWelcomeScreenScrollsOverItsContentAndNoFurther) {
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("welcome", size).toStdString());
        showAt(size);
        auto* welcome = window.findChild<ui::InboxWelcomeView*>();
        ASSERT_NE(welcome, nullptr);
        auto* scroll = welcome->findChild<QScrollArea*>();
        QScrollBar& bar = *scroll->verticalScrollBar();
        auto* lastNote = welcome->findChildren<QLabel*>().back();
        ASSERT_TRUE(lastNote->text().startsWith(QStringLiteral("KI und Gmail sind optional")))
            << lastNote->text().toStdString();

        bar.setValue(bar.minimum());
        QTest::qWait(100);
        keepScreen(sized("welcome-top", size));
        EXPECT_NEAR(handlePosition(bar), 0.0, 0.02) << "the handle stands where the view does";

        bar.setValue(bar.maximum());
        QTest::qWait(100);
        keepScreen(sized("welcome-bottom", size));
        if (bar.maximum() > 0) {
            EXPECT_NEAR(handlePosition(bar), 1.0, 0.02);
        }
        // At the end the last line stands above the margin, not above an
        // empty page.
        const int below = scroll->viewport()->height() -
                          lastNote->mapTo(scroll->viewport(), QPoint(0, lastNote->height())).y();
        EXPECT_GE(below, 0) << "the last line is cut off";
        EXPECT_LE(below, 40) << "the page goes on " << below << " px past its content";
    }
}

TEST_F(DesktopScreens, TheReviewSheetKeepsItsButtonsInSightAndInPlace) {
    const LibraryRoot downloads = watch("Downloads", LibraryRootRole::inbox);
    LibraryItem item = storeItem("Rechnung_2024-0312.pdf", LibraryItemState::ready, downloads,
                                 "2024-03-12 - Hetzner.pdf");
    reload();
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("review", size).toStdString());
        access.setStatus("1 zu pr\u00FCfen \u00B7 0 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
        showAt(size);
        window.setEditing(item);
        auto* sheet = window.findChild<ui::FilingReviewSheet*>();
        ASSERT_NE(sheet, nullptr);
        settleScreen(*sheet);
        auto* primary = sheet->findChild<QPushButton*>(QStringLiteral("primary"));
        const std::vector<QPoint> places = reviewButtonPlaces(*sheet);
        keepScreen(sized("review-sheet", size));
        expectInsideTheScreen(*sheet);
        EXPECT_LE(sheet->frameGeometry().height(), window.frameGeometry().height() + 40);
        EXPECT_TRUE(sheet->screen()->availableGeometry().contains(
            QRect(primary->mapToGlobal(QPoint(0, 0)), primary->size())))
            << "the buttons lie below the screen";

        access.setStatus("Nicht gespeichert: Der Zielordner ist schreibgesch\u00FCtzt.");
        QTest::qWait(200);
        keepScreen(sized("review-sheet-status", size));
        EXPECT_EQ(reviewButtonPlaces(*sheet), places) << "Abbrechen or the primary button moved";
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();
    }
}

// The status line is one line of selectable text: the marks above its
// capitals show, and a status too long for the window ends in "…" inside
// the window, the whole of it in the tool tip.
TEST_F(DesktopScreens, TheStatusLineShowsTheMarksOfCapitalsAndEndsInAnEllipsis) {
    ui::InboxViewTesting view(window);
    QString longer = QStringLiteral("\u00DCbersicht:");
    for (int part = 1; part <= 30; ++part)
        longer += QStringLiteral(" \u00C4rzte-\u00DCbersicht %1 \u00D6l").arg(part);
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("status", size).toStdString());
        access.setStatus("\u00DCbersicht \u00C4rzte \u00D6l \u00B7 \u00C9cole \u00C5sa \u00B7 \u00D6ffnen");
        showAt(size);
        QLabel* status = view.status();
        ASSERT_TRUE(status->isVisible());
        keepScreen(sized("status-line", size));
        const testing::InkRows marks = testing::capitalMarks(*status);
        EXPECT_GE(marks.drawn, 1) << "the font draws nothing above its capitals";
        EXPECT_GE(marks.shown, marks.drawn) << marks.describe("marks");

        access.setStatus(longer.toStdString());
        QTest::qWait(200);
        keepScreen(sized("status-line-long", size));
        const QString shown = status->text();
        EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
        EXPECT_EQ(testing::shownToolTip(status->toolTip()), longer);
        // The "…" is drawn whole, inside the label and the window.
        const QRect text = status->contentsRect();
        const int end = text.left() + status->fontMetrics().horizontalAdvance(shown);
        EXPECT_LE(end, text.right() + 1);
        EXPECT_LE(status->mapTo(&window, QPoint(end, 0)).x(), window.width());
        const QPoint at = status->mapToGlobal(QPoint(0, 0));
        const QImage line = QGuiApplication::primaryScreen()
                                ->grabWindow(0, at.x(), at.y(), status->width(), status->height())
                                .toImage();
        const QRgb paper = line.pixel(0, 0);
        int ink = 0;
        for (int x = end - status->fontMetrics().horizontalAdvance(QChar(0x2026)); x < end; ++x)
            for (int y = 0; y < line.height(); ++y)
                ink += qAbs(qGray(line.pixel(x, y)) - qGray(paper)) > 24 ? 1 : 0;
        EXPECT_GE(ink, 3) << "no ellipsis drawn at the line's end";
    }
}

// A filed name in the status line shows its underscores, a small font's
// lowest ink; selected, the line keeps the dots of its capitals and its
// underscores on the selection's background.
TEST_F(DesktopScreens, TheStatusLineDrawsUnderscoresAndSelectedMarks) {
    ui::InboxViewTesting view(window);
    const QString filed = QStringLiteral("Abgelegt: /home/nutzer/Dokumente/\u00C4rzte/"
                                         "XML-Rechnung_FX_EN16931_2_Teilrechnung.pdf");
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("status-underscores", size).toStdString());
        access.setStatus(filed.toStdString());
        showAt(size);
        QLabel* status = view.status();
        ASSERT_TRUE(status->isVisible());
        ASSERT_EQ(status->text(), filed) << "the line is too short for the test's name";
        keepScreen(sized("status-line-underscores", size));
        const testing::InkRows below = testing::inkBelowTheLastLine(*status);
        EXPECT_GE(below.drawn, 2) << "the font draws nothing below its baseline";
        EXPECT_GE(below.shown, below.drawn) << below.describe("underscores and descenders");

        status->setFocus();
        status->setSelection(0, static_cast<int>(filed.size()));
        QTest::qWait(200);
        keepScreen(sized("status-line-selected", size));
        const testing::InkRows marks = testing::capitalMarks(*status);
        EXPECT_GE(marks.drawn, 1) << "the font draws nothing above its capitals";
        EXPECT_GE(marks.shown, marks.drawn) << "selected: " << marks.describe("marks");
        const testing::InkRows selectedBelow = testing::inkBelowTheLastLine(*status);
        EXPECT_GE(selectedBelow.shown, selectedBelow.drawn)
            << "selected: " << selectedBelow.describe("underscores and descenders");
        status->setSelection(0, 0);
    }
}

TEST_F(DesktopScreens, TheWatchedFoldersAndTheSettingsWindow) {
    watch("Downloads", LibraryRootRole::inbox);
    watch("Scans \u00C4pfel", LibraryRootRole::inbox);
    watch("Dokumente/\u00DCberweisungen", LibraryRootRole::archive);
    reload();
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        showAt(size);
        window.setCategory(QStringLiteral("roots"));
        QTest::qWait(200);
        keepScreen(sized("watched-folders", size));
    }
    window.hide();

    // This desktop shows no tray: closing the window quits, and the window
    // says nothing else about closing.
    ui::SettingsScene settings(ui::SettingsScene::applicationSettings());
    struct Place {
        const char* name;
        QPoint at;
    };
    for (const Place& place : {Place{"in the middle", QPoint(60, 30)}, Place{"at the right edge", QPoint(700, 120)}}) {
        SCOPED_TRACE(place.name);
        showAt(QSize(940, 620));
        window.move(place.at);
        QTest::qWait(300);
        settings.showSettings(&window);
        QWidget* shown = settings.window();
        ASSERT_NE(shown, nullptr);
        settleScreen(*shown);
        keepScreen(QStringLiteral("settings-window-") + QString::fromLatin1(place.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        expectInsideTheScreen(*shown);
        auto* closing = shown->findChild<QLabel*>(QStringLiteral("closingAndQuitting"));
        ASSERT_NE(closing, nullptr);
        EXPECT_FALSE(closing->isVisible());
        const QRect frame = shown->frameGeometry();
        const QRect over = window.frameGeometry();
        if (shown->screen()->availableGeometry().contains(over)) {
            EXPECT_LE((frame.center() - over.center()).manhattanLength(), 4)
                << frame.center().x() << "," << frame.center().y() << " over " << over.center().x() << ","
                << over.center().y();
        }
        shown->close();
        window.hide();
        QTest::qWait(200);
    }
}

class DesktopScreensHistory : public testing::HistoryScreensTest {
protected:
    void SetUp() override {
        if (!onDesktop()) GTEST_SKIP() << "runs on the desktop OnADesktop starts";
    }

    // The history sheet of `item` over the window, read and settled; none
    // when the window shows no sheet.
    ui::FilingHistoryView* showSheet(const document_library::LibraryItem& item) {
        window.setHistory(item);
        settle();
        auto* sheet = window.findChild<ui::FilingHistoryView*>();
        if (sheet != nullptr) settleScreen(*sheet);
        return sheet;
    }

    // The sheet of that kind the window shows now; none when it shows none.
    template <typename Sheet>
    Sheet* shownSheet() {
        for (auto* sheet : window.findChildren<Sheet*>())
            if (sheet->isVisible()) return sheet;
        return nullptr;
    }

    ui::InboxView window{coordinator};
};

// The sheet's buttons stand where they were in every state: with and
// without the status line, and after each action changed the operation
// (a completed filing undone and reconciled, a failed one discarded).
TEST_F(DesktopScreensHistory, TheHistorySheetKeepsItsButtonsInEveryState) {
    struct Operation {
        const char* name;
        bool failed;
        std::vector<const char*> actions;
    };
    const std::vector<Operation> operations{{"completed", false, {"undo", "reconcile"}},
                                            {"failed", true, {"discard", "reconcile"}}};
    int run = 0;
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)})
        for (const Operation& operation : operations) {
            const std::string picture = std::string("history-sheet-") + operation.name;
            SCOPED_TRACE(sized(picture.c_str(), size).toStdString());
            ++run;
            const std::string source = "\u00DCbersicht " + std::to_string(run) + ".pdf";
            const document_library::LibraryItem item =
                operation.failed ? fileFailed(source) : fileCompleted(source, "R-" + std::to_string(run));
            showWindowAt(window, size);
            ui::FilingHistoryView* sheet = showSheet(item);
            ASSERT_NE(sheet, nullptr);
            expectInsideTheScreen(*sheet);
            const auto buttons = [sheet] {
                std::vector<QPoint> places;
                for (const char* name : {"close", "reconcile", "undo"})
                    places.push_back(
                        sheet->findChild<QPushButton*>(QString::fromLatin1(name))->mapToGlobal(QPoint(0, 0)));
                return places;
            };
            const std::vector<QPoint> places = buttons();
            keepScreen(sized(picture.c_str(), size));
            const testing::InkRows marks =
                testing::capitalMarks(*sheet->findChild<QLabel*>(QStringLiteral("sourcePath")));
            EXPECT_GE(marks.shown, marks.drawn) << marks.describe("marks");

            const auto withStatus = [&](const std::string& state) {
                access.state().setBusy(true);
                access.setStatus("Ablage wird abgeglichen\u2026");
                QTest::qWait(200);
                keepScreen(sized((state + "-status").c_str(), size));
                EXPECT_EQ(buttons(), places) << state << ": the buttons moved when the status line came";
                access.state().setBusy(false);
                QTest::qWait(200);
                EXPECT_EQ(buttons(), places) << state << ": the buttons moved when the status line went";
            };
            withStatus(picture);
            for (const char* action : operation.actions) {
                auto* pressed = sheet->findChild<QPushButton*>(QString::fromLatin1(action));
                ASSERT_TRUE(pressed && pressed->isVisible()) << action;
                pressed->click();
                settle();
                QTest::qWait(300);
                const std::string after = picture + "-after-" + action;
                keepScreen(sized(after.c_str(), size));
                EXPECT_EQ(buttons(), places) << "after " << action;
                withStatus(after);
            }
            window.setHistory(std::nullopt);
            testing::drainPostedEvents();
        }
}

// A wrapped path of the history's detail shows the marks above the
// capitals of its first line as of its others, and the underscores of its
// last line.
TEST_F(DesktopScreensHistory, TheHistoryDetailShowsTheMarksOfCapitalsInAWrappedPath) {
    fileCompleted("\u00DCbersicht \u00C4rzte \u00D6l \u00C9cole \u00C5sa \u00DCberweisung \u00C4nderung "
                  "\u00D6ffnungszeiten \u00DCbergabe der Unterlagen f\u00FCr das \u00C4rztehaus am \u00D6lberg "
                  "mit \u00DCbersetzung und \u00C9tude XML-Rechnung_FX_EN16931_2_Teilrechnung.pdf",
                  "R-DETAIL");
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("history-detail", size).toStdString());
        showWindowAt(window, size);
        ASSERT_NE(showOperationHistory(window), nullptr);
        QTest::qWait(300);
        auto* path = window.findChild<ui::OperationHistoryDetail*>()->findChild<QLabel*>(QStringLiteral("sourcePath"));
        ASSERT_NE(path, nullptr);
        keepScreen(sized("history-detail", size));
        ASSERT_GE(path->height(), 2 * path->fontMetrics().lineSpacing()) << "the path does not wrap";
        ASSERT_TRUE(testing::label_ink_detail::firstLine(*path).contains(QChar(0x00DC)));
        const testing::InkRows marks = testing::capitalMarks(*path);
        EXPECT_GE(marks.drawn, 1) << "the font draws nothing above its capitals";
        EXPECT_GE(marks.shown, marks.drawn) << marks.describe("marks");
        // The underscores of its last line, as the whole of its descenders.
        ASSERT_TRUE(testing::label_ink_detail::documentLine(*path, true)->text.contains(QLatin1Char('_')));
        const testing::InkRows below = testing::inkBelowTheLastLine(*path);
        EXPECT_GE(below.drawn, 2) << "the font draws nothing below its baseline";
        EXPECT_GE(below.shown, below.drawn) << below.describe("underscores and descenders");
        window.setCategory(QStringLiteral("inbox"));
    }
}

// The operation history screen in the window keeps its buttons, and the
// window its sidebar, where they were: whichever record is chosen, while an
// action runs and after a discard ended the chosen operation. While
// disabled, the button offered first is drawn as any disabled button.
TEST_F(DesktopScreensHistory, TheOperationHistoryKeepsItsButtonsInEveryState) {
    const UUID renamed = renameAll({"umbenannt.pdf"});
    const document_library::LibraryItem completed = fileCompleted("erledigt.pdf", "R-ERLEDIGT");
    int run = 0;
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("operation-history", size).toStdString());
        ++run;
        const document_library::LibraryItem failed = fileFailed("fehlgeschlagen " + std::to_string(run) + ".pdf");
        showWindowAt(window, size);
        window.setCategory(QStringLiteral("history"));
        settle();
        ASSERT_TRUE(testing::runEventsUntil(
            [this] {
                auto* view = window.findChild<ui::OperationHistoryView*>();
                return view && !view->loading() && window.findChild<ui::OperationHistoryDetail*>();
            },
            std::chrono::seconds(20)));
        auto* view = window.findChild<ui::OperationHistoryView*>();
        const auto detail = [view] { return view->findChild<ui::OperationHistoryDetail*>(); };
        const auto button = [&](const char* name) {
            return detail()->findChild<QPushButton*>(QString::fromLatin1(name));
        };
        const auto choose = [&](const UUID& id) {
            auto* list = view->findChild<QListView*>(QStringLiteral("records"));
            for (std::size_t row = 0; row < view->records().size(); ++row)
                if (view->records()[row].id == id) list->setCurrentIndex(list->model()->index(static_cast<int>(row), 0));
            QTest::qWait(300);
            ASSERT_EQ(detail()->record().id, id);
        };
        const auto places = [&] {
            std::vector<QPoint> found;
            for (const char* name : {"reconcile", "undo"}) found.push_back(button(name)->mapToGlobal(QPoint(0, 0)));
            found.emplace_back(window.findChild<QWidget*>(QStringLiteral("sidebarColumn"))->width(), 0);
            return found;
        };

        choose(*failed.operationID);
        ASSERT_TRUE(button("discard")->isVisible());
        const std::vector<QPoint> first = places();
        keepScreen(sized("operation-history-failed", size));

        access.state().setBusy(true);
        access.setStatus("Vorgang wird verworfen\u2026");
        QTest::qWait(200);
        keepScreen(sized("operation-history-failed-busy", size));
        EXPECT_EQ(places(), first) << "the buttons moved while an action ran";
        QPushButton* undo = button("undo");
        ASSERT_FALSE(undo->isEnabled());
        ASSERT_TRUE(undo->property("offeredFirst").toBool());
        const QPoint at = undo->mapToGlobal(QPoint(0, 0));
        EXPECT_EQ(testing::accentPixels(QGuiApplication::primaryScreen()
                                            ->grabWindow(0, at.x(), at.y(), undo->width(), undo->height())
                                            .toImage()),
                  0)
            << "the disabled button offered first is drawn in the accent colour";
        access.state().setBusy(false);
        QTest::qWait(200);

        button("discard")->click();
        settle();
        ASSERT_TRUE(testing::runEventsUntil([&] { return !view->loading() && detail()->record().state == "undone"; },
                                            std::chrono::seconds(20)))
            << coordinator.status();
        QTest::qWait(300);
        keepScreen(sized("operation-history-after-discard", size));
        EXPECT_FALSE(button("discard")->isVisible());
        EXPECT_EQ(places(), first) << "the buttons moved when the discard ended the operation";

        choose(*completed.operationID);
        keepScreen(sized("operation-history-completed", size));
        EXPECT_EQ(places(), first) << "a completed filing";
        choose(renamed);
        EXPECT_EQ(places(), first) << "a rename";
        window.setCategory(QStringLiteral("inbox"));
        testing::drainPostedEvents();
    }
}

// A filing that failed once it began (a folder gone after the intent was
// saved, where the user's folder refused writes), in the review sheet: its
// buttons stay where they were, it offers no second filing, says what holds
// the item and opens the item's history in its place.
TEST_F(DesktopScreensHistory, TheReviewSheetAfterAFailedFiling) {
    int run = 0;
    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("review-after-failure", size).toStdString());
        ++run;
        const std::string oil = library.folder / ("\u00D6l " + std::to_string(run));
        const std::string doctors = library.folder / ("\u00C4rzte " + std::to_string(run));
        std::filesystem::create_directories(oil);
        std::filesystem::create_directories(doctors);
        document_library::LibraryItem item = storeItem(
            "XML-Rechnung_FX_EN16931_2_Teilrechnung " + std::to_string(run) + ".pdf", invoicePDF("R-" + std::to_string(run)));
        item.filingProposal = document_library::LibraryFilingProposal({folderURL(oil), folderURL(doctors)}, true, false);
        library.store->saveItem(item);
        reload();
        showWindowAt(window, size);
        window.setEditing(*stored(item.id));
        ui::FilingReviewSheet* sheet = shownSheet<ui::FilingReviewSheet>();
        ASSERT_NE(sheet, nullptr);
        settleScreen(*sheet);
        auto* primary = sheet->findChild<QPushButton*>(QStringLiteral("primary"));
        const std::vector<QPoint> places = reviewButtonPlaces(*sheet);
        keepScreen(sized("review-sheet-before-filing", size));

        coordinator.setFilingStepHook([&oil](FilingStepPoint point) {
            if (point == FilingStepPoint::intentSaved) std::filesystem::remove_all(oil);
        });
        primary->click();
        settle();
        coordinator.setFilingStepHook({});
        std::filesystem::create_directories(oil);
        QTest::qWait(300);
        keepScreen(sized("review-sheet-after-failed-filing", size));
        ASSERT_EQ(shownSheet<ui::FilingReviewSheet>(), sheet) << coordinator.status();
        expectInsideTheScreen(*sheet);
        EXPECT_EQ(reviewButtonPlaces(*sheet), places) << "Abbrechen or the primary button moved";
        EXPECT_FALSE(primary->isEnabled());
        EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("saveLater"))->isEnabled());
        EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("reason"))->text().endsWith(
            QString::fromStdString(stored(item.id)->reason)));
        auto* held = sheet->findChild<QLabel*>(QStringLiteral("heldReason"));
        ASSERT_TRUE(held->isVisible());
        auto* history = sheet->findChild<QPushButton*>(QStringLiteral("openHistory"));
        ASSERT_TRUE(history->isVisible() && history->isEnabled());
        const QRect screen = sheet->screen()->availableGeometry();
        for (const QWidget* shown : {static_cast<const QWidget*>(held), static_cast<const QWidget*>(history)})
            EXPECT_TRUE(screen.contains(QRect(shown->mapToGlobal(QPoint(0, 0)), shown->size())))
                << shown->objectName().toStdString() << " lies outside the screen";

        history->click();
        settle();
        ui::FilingHistoryView* historySheet = shownSheet<ui::FilingHistoryView>();
        ASSERT_NE(historySheet, nullptr);
        settleScreen(*historySheet);
        keepScreen(sized("history-sheet-after-failed-filing", size));
        EXPECT_EQ(shownSheet<ui::FilingReviewSheet>(), nullptr);
        EXPECT_EQ(window.history()->id, item.id);
        window.setHistory(std::nullopt);
        testing::drainPostedEvents();
    }
}

// "Abgelegt: " and as many destinations of a filed invoice as it takes to
// wrap onto `lines` lines in `label`; empty when no number of them does.
QString filedInto(const QLabel& label, int lines) {
    const QString name = QStringLiteral("/XML-Rechnung_FX_EN16931_2_Teilrechnung.pdf");
    const QString folders[] = {QStringLiteral("/home/nutzer/Dokumente/\u00C4rzte"),
                               QStringLiteral("/home/nutzer/Ablage/\u00D6l und Heizung"),
                               QStringLiteral("/home/nutzer/Steuer 2024/Belege")};
    QString text = QStringLiteral("Abgelegt: ");
    for (int destination = 0; destination < 20; ++destination) {
        if (destination > 0) text += QStringLiteral(" \u00B7 ");
        text += folders[destination % 3] + name;
        const int taken = testing::wrappedLines(label, text);
        if (taken == lines) return text;
        if (taken > lines) break;
    }
    return {};
}

// The label draws the whole of its last line: every underscore, and the
// descenders of "g" and "p" as deep as the font draws them. A line cut
// before its underscores has its descenders read alone.
void expectTheLastLineWhole(const QLabel& label, const char* what, bool underscores = true) {
    const std::optional<testing::label_ink_detail::Line> last = testing::label_ink_detail::documentLine(label, true);
    ASSERT_TRUE(last.has_value()) << what;
    if (underscores) {
        ASSERT_TRUE(last->text.contains(QLatin1Char('_'))) << what << ": " << last->text.toStdString();
        const testing::Underscores drawn = testing::underscoresOfTheLastLine(label);
        EXPECT_EQ(drawn.whole, drawn.count) << what << ": " << drawn.describe() << " in \"" << last->text.toStdString()
                                            << "\"";
    }
    const testing::InkRows below = testing::inkBelowTheLastLine(label);
    EXPECT_GE(below.drawn, 2) << what << ": the font draws nothing below its baseline";
    EXPECT_GE(below.shown, below.drawn) << what << ": " << below.describe("underscores and descenders");
}

// Labels wrapped onto two or three lines draw their last line whole, as
// their first: a comparison row's file name, the review sheet's status
// line and the operation history's. A name longer than the two lines its
// place keeps for it ends the second in "…", a status that names paths has
// each shortened in its middle; the whole in the tool tip.
TEST_F(DesktopScreensHistory, WrappedLabelsDrawTheirLastLineWhole) {
    fileCompleted("erledigt.pdf", "R-WRAPPED");
    struct Width {
        QSize size;
        const char* name;  // wrapped by the comparison row
        bool cut;          // too long for two lines of a column there
    };
    // In the wide row's columns after "XML-"; in the narrow row after
    // "Juni-"; in the narrower column of a row at 1180 px cut in its second
    // line, which must end in "…" and not break once more below the two.
    const Width widths[] = {
        {QSize(1280, 760), "XML-Rechnung_FX_EN16931_1_Teilrechnung.pdf", false},
        {QSize(940, 620), "XML-Rechnung_FX_EN16931_2_Teilrechnung_Juni-Zahlungsplan_Vertrag.pdf", false},
        {QSize(1180, 760), "2018-03-05 Lieferant GmbH Rechnung Zahlung f\u00E4llig Quittung_Typ_gyp.pdf", true}};
    for (const Width& width : widths) {
        const QSize size = width.size;
        SCOPED_TRACE(sized("wrapped-labels", size).toStdString());
        const document_library::LibraryItem item = storeItem(width.name, invoicePDF(width.name));
        showWindowAt(window, size);
        ui::InboxViewTesting view(window);
        auto* row = qobject_cast<ui::FilingComparisonRow*>(view.row(item.id));
        ASSERT_NE(row, nullptr);
        // The row's check of its targets ends in a new status line.
        ASSERT_TRUE(testing::runEventsUntil([row] { return !row->checkingTarget(); }, std::chrono::seconds(20)));
        bool someCut = false;
        for (const char* shown : {"fileName", "proposedName"}) {
            auto* name = row->findChild<ui::ClampedLabel*>(QString::fromLatin1(shown));
            ASSERT_NE(name, nullptr) << shown;
            window.findChild<QScrollArea*>(QStringLiteral("itemList"))->ensureWidgetVisible(name, 0, 24);
            testing::drainPostedEvents();
            keepScreen(sized((std::string("wrapped-comparison-row-") + shown).c_str(), size));
            ASSERT_EQ(testing::laidOutLines(*name), 2) << shown << ": " << name->text().toStdString();
            // Cut exactly when the whole name takes more than the two lines.
            const bool cut = testing::wrappedLines(*name, name->fullText()) > 2;
            someCut = someCut || cut;
            EXPECT_EQ(name->text() != name->fullText(), cut) << shown << ": " << name->text().toStdString();
            EXPECT_EQ(name->text().endsWith(QChar(0x2026)), cut) << shown << ": " << name->text().toStdString();
            EXPECT_EQ(testing::shownToolTip(name->toolTip()).toStdString(), width.name) << shown;
            expectTheLastLineWhole(*name, shown, !cut);
        }
        EXPECT_EQ(someCut, width.cut);

        window.setEditing(*stored(item.id));
        ui::FilingReviewSheet* sheet = shownSheet<ui::FilingReviewSheet>();
        ASSERT_NE(sheet, nullptr);
        settleScreen(*sheet);
        auto* status = sheet->findChild<QLabel*>(QStringLiteral("status"));
        ASSERT_NE(status, nullptr);
        const QString twoLines = filedInto(*status, 2);
        const QString threeLines = filedInto(*status, 3);
        ASSERT_FALSE(twoLines.isEmpty() || threeLines.isEmpty());

        access.setStatus(twoLines.toStdString());
        testing::drainPostedEvents();
        keepScreen(sized("wrapped-review-status-two-lines", size));
        ASSERT_TRUE(status->isVisible());
        ASSERT_EQ(status->text(), twoLines);
        ASSERT_EQ(testing::laidOutLines(*status), 2);
        expectTheLastLineWhole(*status, "the review sheet's status in two lines");

        // Too long for its two lines: each path is shortened in its middle,
        // so that every filed file still shows its name.
        access.setStatus(threeLines.toStdString());
        testing::drainPostedEvents();
        keepScreen(sized("wrapped-review-status-three-lines", size));
        EXPECT_EQ(testing::laidOutLines(*status), 2);
        EXPECT_NE(status->text(), threeLines);
        EXPECT_TRUE(status->text().contains(QChar(0x2026))) << status->text().toStdString();
        EXPECT_EQ(status->text().count(QStringLiteral("Teilrechnung.pdf")),
                  threeLines.count(QStringLiteral("Teilrechnung.pdf")))
            << status->text().toStdString();
        EXPECT_EQ(testing::shownToolTip(status->toolTip()), threeLines);
        expectTheLastLineWhole(*status, "the review sheet's status in two lines of three");
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();

        // The history's status grows with its text.
        ASSERT_NE(showOperationHistory(window), nullptr);
        auto* detail = window.findChild<ui::OperationHistoryDetail*>();
        auto* progress = detail->findChild<QLabel*>(QStringLiteral("status"));
        ASSERT_NE(progress, nullptr);
        access.state().setBusy(true);
        // The detail shows only what the running operation says.
        access.setStatus("Pr\u00FCfung l\u00E4uft");
        testing::drainPostedEvents();
        const QString progressLines = filedInto(*progress, 3);
        ASSERT_FALSE(progressLines.isEmpty());
        access.setStatus(progressLines.toStdString());
        testing::drainPostedEvents();
        keepScreen(sized("wrapped-history-status-three-lines", size));
        ASSERT_TRUE(progress->isVisible());
        EXPECT_EQ(testing::laidOutLines(*progress), 3);
        expectTheLastLineWhole(*progress, "the operation history's status in three lines");
        access.state().setBusy(false);
        window.setCategory(QStringLiteral("inbox"));
        testing::drainPostedEvents();
    }
}

// Whether the widget is drawn whole on the screen, from its left edge to
// its right.
bool onTheScreen(const QWidget& widget) {
    const QRect screen = widget.screen()->geometry();
    const QRect at(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return at.left() >= screen.left() && at.right() <= screen.right();
}

// A document named as scanners, portals and mail attachments name them,
// without a blank to break at, filed into and proposed for folders named
// the same way: the rows, the review sheet (as it opens, and with the
// name's problem that quotes the whole name), the history sheet, the
// operation history and the watched folders keep every control on the
// screen and inside their place, and the names end in "…" where they
// cannot break.
TEST_F(DesktopScreensHistory, ANameWithoutABlankKeepsEveryScreenWhole) {
    const std::string deep = library.folder / testing::kFolderWithoutBlanks;
    std::filesystem::create_directories(deep);
    document_library::LibraryItem waiting = storeItem("1_" + testing::kNameWithoutBlanks);
    waiting.proposedName = testing::kNameWithoutBlanks;
    waiting.filingProposal = document_library::LibraryFilingProposal({folderURL(deep), folderURL(folderB)}, false, false);
    library.store->saveItem(waiting);
    reload();
    const document_library::LibraryItem filed = storeItem("2_" + testing::kNameWithoutBlanks);
    ASSERT_TRUE(file(filed, testing::kNameWithoutBlanks, {folderA, deep}, false)) << coordinator.status();
    library.store->saveRoot(testing::makeRoot(deep, document_library::LibraryRootRole::archive));
    reload();
    const auto expectWhole = [](const QWidget& root, const QWidget& area, const char* where) {
        EXPECT_EQ(testing::outOfReach(root, area), std::vector<std::string>{}) << where;
        for (QAbstractButton* button : root.findChildren<QAbstractButton*>()) {
            if (!button->isVisibleTo(&root)) continue;
            EXPECT_TRUE(onTheScreen(*button)) << where << ": " << testing::describeWidget(*button);
        }
    };

    for (const QSize size : {QSize(1280, 760), QSize(940, 620)}) {
        SCOPED_TRACE(sized("long-name", size).toStdString());
        showWindowAt(window, size);
        window.setCategory(QStringLiteral("all"));
        settle();
        ui::InboxViewTesting view(window);
        auto* list = window.findChild<QScrollArea*>(QStringLiteral("itemList"));
        for (const document_library::LibraryItem* item :
             std::initializer_list<const document_library::LibraryItem*>{&waiting, &filed}) {
            QWidget* row = view.row(item->id);
            ASSERT_NE(row, nullptr);
            list->ensureWidgetVisible(row, 0, 0);
            testing::drainPostedEvents();
            QTest::qWait(200);
            keepScreen(sized(item == &waiting ? "long-name-comparison-row" : "long-name-item-row", size));
            EXPECT_TRUE(testing::liesAcross(*row, *list->viewport()));
            expectWhole(*row, *row, "row");
        }

        window.setEditing(*stored(waiting.id));
        ui::FilingReviewSheet* sheet = shownSheet<ui::FilingReviewSheet>();
        ASSERT_NE(sheet, nullptr);
        settleScreen(*sheet);
        expectInsideTheScreen(*sheet);
        auto* steps = sheet->findChild<QScrollArea*>(QStringLiteral("steps"));
        auto* current = sheet->findChild<ui::ClampedLabel*>(QStringLiteral("currentFile"));
        ASSERT_TRUE(steps && current);
        for (const bool problem : {false, true}) {
            if (problem) {
                QTest::keyClicks(sheet->findChild<QLineEdit*>(QStringLiteral("name")), QStringLiteral("x"));
                QTest::qWait(200);
            }
            keepScreen(sized(problem ? "long-name-review-sheet-name-problem" : "long-name-review-sheet", size));
            EXPECT_LE(steps->widget()->width(), steps->viewport()->width());
            expectWhole(*steps->widget(), *steps->viewport(), "the steps");
            expectWhole(*sheet, *sheet, "the sheet");
            EXPECT_TRUE(current->text().endsWith(QChar(0x2026))) << current->text().toStdString();
            EXPECT_EQ(testing::shownToolTip(current->toolTip()), current->fullText());
        }
        // Scrolled to its end: the outcome's target paths.
        steps->verticalScrollBar()->setValue(steps->verticalScrollBar()->maximum());
        QTest::qWait(200);
        keepScreen(sized("long-name-review-sheet-outcome", size));
        sheet->reject();
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();

        window.setHistory(*stored(filed.id));
        settle();
        ui::FilingHistoryView* history = shownSheet<ui::FilingHistoryView>();
        ASSERT_NE(history, nullptr);
        settleScreen(*history);
        keepScreen(sized("long-name-history-sheet", size));
        expectInsideTheScreen(*history);
        expectWhole(*history, *history, "the history sheet");
        window.setHistory(std::nullopt);
        testing::drainPostedEvents();

        ASSERT_NE(showOperationHistory(window), nullptr);
        QTest::qWait(300);
        keepScreen(sized("long-name-operation-history", size));
        auto* detail = window.findChild<ui::OperationHistoryDetail*>();
        auto* scroll = window.findChild<QScrollArea*>(QStringLiteral("detailScroll"));
        ASSERT_NE(scroll, nullptr);
        EXPECT_LE(scroll->widget()->width(), scroll->viewport()->width());
        // The actions above what scrolls, the facts and steps in it.
        expectWhole(*detail, *detail, "the operation history");
        expectWhole(*scroll->widget(), *scroll->viewport(), "the operation history's steps");

        window.setCategory(QStringLiteral("roots"));
        settle();
        QTest::qWait(300);
        keepScreen(sized("long-name-watched-folders", size));
        auto* roots = window.findChild<ui::ObservedRootsView*>()->findChild<QScrollArea*>();
        ASSERT_NE(roots, nullptr);
        EXPECT_LE(roots->widget()->width(), roots->viewport()->width());
        expectWhole(*roots->widget(), *roots->viewport(), "the watched folders");
        window.setCategory(QStringLiteral("inbox"));
        testing::drainPostedEvents();
    }
}

// An undo of a long name refused after its inbox folder was made anew: the
// refusal and its way out, where the moved PDF lies, stand readable in the
// history sheet and the operation history after the status line moved on;
// step 3 of the review sheet draws every line of a deep target, its file
// name on the last.
TEST_F(DesktopScreensHistory, ARefusalsWayOutAndEveryLineOfATargetAreDrawn) {
    const std::string name = testing::kNameWithoutBlanks;
    const QString nameEnd = QString::fromStdString(name).right(8);
    const std::string copies = library.folder / ("Ablage_" + testing::kFolderWithoutBlanks);
    const std::string moved = library.folder / ("Steuer_" + testing::kFolderWithoutBlanks);
    for (const auto& folder : {copies, moved}) std::filesystem::create_directories(folder);
    const document_library::LibraryItem refused = storeItem("1_" + name);
    ASSERT_TRUE(file(refused, name, {copies, moved}, false)) << coordinator.status();
    std::filesystem::rename(inbox, inbox + " alt");
    std::filesystem::create_directory(inbox);
    QCoro::waitFor(coordinator.undoFiling(*stored(refused.id)->operationID));
    ASSERT_TRUE(coordinator.status().starts_with("R\u00FCckg\u00E4ngig nicht m\u00F6glich: ")) << coordinator.status();
    document_library::LibraryItem waiting = storeItem("2_" + name);
    waiting.proposedName = name;
    waiting.filingProposal = document_library::LibraryFilingProposal({folderURL(copies), folderURL(moved)}, false, false);
    library.store->saveItem(waiting);
    reload();
    // The status line has moved on, as a scan moves it on.
    access.setStatus("1 zu pr\u00FCfen \u00B7 1 warten \u00B7 \u00C4nderungen nur nach Freigabe oder aktivem Profil");
    const auto namesWhereItLies = [&nameEnd](const QLabel& label) {
        return label.text().contains(QStringLiteral("liegt unter")) && label.text().contains(nameEnd);
    };
    // A manager on a busy machine may frame and lay out late: the height
    // is waited for, as long as a person would, before it is judged.
    const auto expectAllLines = [](const QLabel& label, const char* what) {
        testing::runEventsUntil([&] { return label.height() >= label.QLabel::heightForWidth(label.width()); },
                                std::chrono::seconds(20));
        EXPECT_GE(label.height(), label.QLabel::heightForWidth(label.width())) << what;
        EXPECT_EQ(testing::runsPast(label), 0) << what;
    };

    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        SCOPED_TRACE(sized("refusal", size).toStdString());
        showWindowAt(window, size);

        ui::FilingHistoryView* sheet = showSheet(*stored(refused.id));
        ASSERT_NE(sheet, nullptr);
        keepScreen(sized("refusal-history-sheet", size));
        expectInsideTheScreen(*sheet);
        auto* reason = sheet->findChild<ui::ClampedLabel*>(QStringLiteral("reason"));
        ASSERT_NE(reason, nullptr);
        EXPECT_TRUE(namesWhereItLies(*reason)) << reason->text().toStdString();
        expectAllLines(*reason, "the sheet's reason");
        window.setHistory(std::nullopt);
        testing::drainPostedEvents();

        ASSERT_NE(showOperationHistory(window), nullptr);
        auto* detail = window.findChild<ui::OperationHistoryDetail*>();
        auto* failure = detail->findChild<ui::ClampedLabel*>(QStringLiteral("failure"));
        ASSERT_NE(failure, nullptr);
        window.findChild<QScrollArea*>(QStringLiteral("detailScroll"))->ensureWidgetVisible(failure, 0, 24);
        QTest::qWait(300);
        keepScreen(sized("refusal-operation-history", size));
        EXPECT_TRUE(namesWhereItLies(*failure)) << failure->text().toStdString();
        expectAllLines(*failure, "the operation's failure");
        expectTheLastLineWhole(*failure, "the operation's failure", false);
        window.setCategory(QStringLiteral("inbox"));
        settle();

        window.setEditing(*stored(waiting.id));
        auto* review = shownSheet<ui::FilingReviewSheet>();
        ASSERT_NE(review, nullptr);
        settleScreen(*review);
        const auto targets = review->findChildren<ui::ClampedLabel*>(QStringLiteral("targetPath"));
        ASSERT_EQ(targets.size(), 2);
        review->findChild<QScrollArea*>(QStringLiteral("steps"))->ensureWidgetVisible(targets.last(), 0, 24);
        QTest::qWait(300);
        keepScreen(sized("refusal-review-sheet-outcome", size));
        for (const ui::ClampedLabel* target : targets) {
            EXPECT_TRUE(target->text().endsWith(nameEnd)) << target->text().toStdString();
            expectAllLines(*target, "step 3's target");
            expectTheLastLineWhole(*target, "step 3's target");
        }
        review->reject();
        window.setEditing(std::nullopt);
        testing::drainPostedEvents();
    }
}

// The window manager moves a sheet it has just framed outside the screen
// (openbox asked by wmctrl, as a slow manager places a late frame): the
// sheet goes back onto the screen by itself.
TEST_F(DesktopScreensHistory, ASheetTheManagerMovesOutsideTheScreenComesBack) {
    const document_library::LibraryItem item = fileCompleted();
    showWindowAt(window, QSize(940, 620));
    ui::FilingHistoryView* sheet = showSheet(item);
    ASSERT_NE(sheet, nullptr);
    expectInsideTheScreen(*sheet);
    const QString id = QStringLiteral("0x%1").arg(sheet->winId(), 0, 16);
    ASSERT_EQ(QProcess::execute(QStringLiteral("wmctrl"),
                                {QStringLiteral("-i"), QStringLiteral("-r"), id, QStringLiteral("-e"),
                                 QStringLiteral("0,-300,-150,-1,-1")}),
              0);
    QTest::qWait(500);
    keepScreen(QStringLiteral("history-sheet-moved-outside"));
    expectInsideTheScreen(*sheet);
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();
}

// The manager makes a sheet lower than its content (openbox asked by
// wmctrl, as a manager answers a resize with the size from before it when
// the content came while it framed the sheet): the sheet stays as high as
// every line of its reason and its steps needs.
TEST_F(DesktopScreensHistory, ASheetTheManagerMakesLowerKeepsEveryLine) {
    document_library::LibraryItem item = fileCompleted();
    // A reason of many lines, as a refusal with its way out is.
    item.reason.clear();
    for (int sentence = 1; sentence <= 6; ++sentence)
        item.reason += "Ein langer Satz \u00FCber den Ordner, der nicht mehr erreichbar ist, Nummer " +
                       std::to_string(sentence) + ". ";
    library.store->saveItem(item);
    reload();
    showWindowAt(window, QSize(1280, 800));
    ui::FilingHistoryView* sheet = showSheet(item);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->readsStarted() > 0 && !sheet->reading(); }, 5000));
    const int height = sheet->height();
    const QString id = QStringLiteral("0x%1").arg(sheet->winId(), 0, 16);
    const auto ask = [&id](const QString& geometry) {
        return QProcess::execute(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"), id,
                                                            QStringLiteral("-e"), geometry});
    };
    ASSERT_EQ(ask(QStringLiteral("0,-1,-1,-1,%1").arg(height / 3)), 0);
    // The manager answers in order: once the move asked after it shows,
    // the resize has been answered too, with a size or with none.
    const QRect frame = sheet->frameGeometry();
    ASSERT_EQ(ask(QStringLiteral("0,%1,%2,-1,-1").arg(frame.x() + 8).arg(frame.y())), 0);
    EXPECT_TRUE(testing::runEventsUntil([&] { return sheet->frameGeometry().x() != frame.x(); },
                                        std::chrono::seconds(20)))
        << "the manager never moved the sheet";
    keepScreen(QStringLiteral("history-sheet-made-lower"));
    EXPECT_GE(sheet->height(), height);
    for (const ui::ClampedLabel* label : sheet->findChildren<ui::ClampedLabel*>()) {
        if (!label->isVisible()) continue;
        EXPECT_GE(label->height(), label->QLabel::heightForWidth(label->width())) << label->objectName().toStdString();
    }
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();
}

// A failed filing ended from its sheet by the action the sheet offers
// first: before, undo in the accent colour beside the discard and the
// reconcile; after, the operation undone, nothing offered, and the reason
// line the item's new one.
TEST_F(DesktopScreensHistory, AFailedFilingIsEndedByTheActionItsSheetOffersFirst) {
    const document_library::LibraryItem item = fileFailed();
    showWindowAt(window, QSize(1280, 760));
    ui::FilingHistoryView* sheet = showSheet(item);
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->readsStarted() > 0 && !sheet->reading(); }, 5000));
    QTest::qWait(200);
    keepScreen(QStringLiteral("history-sheet-failed"));
    auto* undo = sheet->findChild<QPushButton*>(QStringLiteral("undo"));
    ASSERT_TRUE(undo->isEnabled());
    EXPECT_TRUE(undo->property("offeredFirst").toBool());

    // The sheet starts the undo later and reads the operation again once
    // it has ended: that read, done, is the moment to look.
    const int readsBefore = sheet->readsStarted();
    undo->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sheet->readsStarted() > readsBefore && !sheet->reading(); }, 20000));
    QTest::qWait(300);
    keepScreen(QStringLiteral("history-sheet-failed-ended"));
    EXPECT_EQ(operationState(*item.operationID), "undone\n") << coordinator.status();
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
    EXPECT_FALSE(sheet->findChild<QPushButton*>(QStringLiteral("reconcile"))->isEnabled());
    EXPECT_FALSE(undo->property("offeredFirst").toBool());
    EXPECT_TRUE(sheet->findChild<QLabel*>(QStringLiteral("reason"))->text().startsWith(
        QStringLiteral("Ablage r\u00FCckg\u00E4ngig gemacht")));
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();
}

// ---- On every desktop: 1280x800 (OnADesktop), 1280x720 and 940x620
// (OnSmallDesktops)

QString onThisScreen(const char* name) { return sized(name, QGuiApplication::primaryScreen()->size()); }

// Whether the screen shows `widget` drawn whole: inside the screen's free
// area, and not a blank (its frame and text have ink on the screen).
void expectDrawnOnTheScreen(const QWidget& widget, const char* what) {
    const QRect at(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    EXPECT_TRUE(widget.screen()->availableGeometry().contains(at))
        << what << ": " << widget.objectName().toStdString() << " at " << at.x() << "," << at.y() << " " << at.width()
        << "x" << at.height();
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), at.width(), at.height()).toImage();
    int ink = 0;
    const QRgb paper = shown.isNull() ? 0 : shown.pixel(shown.width() / 2, 0);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) ink += qAbs(qGray(shown.pixel(x, y)) - qGray(paper)) > 48 ? 1 : 0;
    EXPECT_GE(ink, 20) << what << ": " << widget.objectName().toStdString() << " is not drawn";
}

class DesktopOnEveryScreenHistory : public testing::HistoryScreensTest {
protected:
    void SetUp() override {
        if (!onDesktop()) GTEST_SKIP() << "runs on the desktops OnADesktop and OnSmallDesktops start";
    }

    ui::InboxView window{coordinator};
};

// A name of 160 characters without a blank filed into three deep folders
// (two copies and the move) and held by a refused undo: its history sheet
// opens before its steps are read and grows when they come; grown, it lies
// inside the screen with its buttons drawn there, and scrolls its steps
// where the screen is too low for them.
TEST_F(DesktopOnEveryScreenHistory, TheHistorySheetOfADeepFilingKeepsItsButtonsOnTheScreen) {
    const document_library::LibraryItem item = fileDeepAndRefused();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // As large as the screen lets the window be, at most its default size.
    showWindowAt(window, QSize(1120, 740).boundedTo(area.size() - QSize(10, 40)));
    window.setHistory(item);
    settle();
    auto* sheet = window.findChild<ui::FilingHistoryView*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->readsStarted() > 0 && !sheet->reading(); }, 20000));
    ASSERT_EQ(sheet->steps().size(), 3u);
    settleScreen(*sheet);
    expectInsideTheScreen(*sheet);
    keepScreen(onThisScreen("deep-history-sheet"));
    for (const char* name : {"close", "reconcile", "undo"}) {
        auto* button = sheet->findChild<QPushButton*>(QString::fromLatin1(name));
        ASSERT_TRUE(button->isVisible()) << name;
        expectDrawnOnTheScreen(*button, "the history sheet");
    }
    auto* reason = sheet->findChild<ui::ClampedLabel*>(QStringLiteral("reason"));
    // The refusal's way out, where the moved PDF lies.
    EXPECT_TRUE(reason->fullText().contains(QStringLiteral("liegt unter"))) << reason->fullText().toStdString();

    auto* body = sheet->findChild<QScrollArea*>(QStringLiteral("body"));
    ASSERT_NE(body, nullptr);
    if (area.height() < 700) {
        EXPECT_GT(body->verticalScrollBar()->maximum(), 0) << "the steps do not scroll on a screen too low for them";
    }
    body->verticalScrollBar()->setValue(body->verticalScrollBar()->maximum());
    QTest::qWait(200);
    keepScreen(onThisScreen("deep-history-sheet-scrolled"));
    const auto steps = sheet->findChildren<QLabel*>(QStringLiteral("stepDestination"));
    ASSERT_EQ(steps.size(), 3);
    EXPECT_TRUE(QRect(QPoint(0, 0), body->viewport()->size())
                    .contains(QRect(steps.last()->mapTo(body->viewport(), QPoint(0, 0)), steps.last()->size())))
        << "the last step is not reached by scrolling";
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();
}

// The review sheet of a document waiting to be filed the same way, and the
// profile editor it opens in a sheet of its own: each inside the screen
// with its buttons drawn there.
TEST_F(DesktopOnEveryScreenHistory, TheReviewSheetAndTheProfileEditorKeepTheirButtonsOnTheScreen) {
    const document_library::LibraryItem item = proposeDeep();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    showWindowAt(window, QSize(1120, 740).boundedTo(area.size() - QSize(10, 40)));
    window.setEditing(item);
    testing::drainPostedEvents();
    auto* review = window.findChild<ui::FilingReviewSheet*>();
    ASSERT_NE(review, nullptr);
    settleScreen(*review);
    expectInsideTheScreen(*review);
    keepScreen(onThisScreen("deep-review-sheet"));
    for (const char* name : {"cancel", "saveLater", "primary"})
        expectDrawnOnTheScreen(*review->findChild<QPushButton*>(QString::fromLatin1(name)), "the review sheet");

    auto* remember = review->findChild<QPushButton*>(QStringLiteral("rememberProfile"));
    review->findChild<QScrollArea*>(QStringLiteral("steps"))->ensureWidgetVisible(remember);
    remember->click();
    ui::FilingProfileSheet* profile = nullptr;
    ASSERT_TRUE(testing::runEventsUntil(
        [&] {
            profile = review->profileSheet();
            return profile && profile->isVisible();
        },
        std::chrono::seconds(20)))
        << coordinator.status();
    settleScreen(*profile);
    expectInsideTheScreen(*profile);
    keepScreen(onThisScreen("deep-profile-sheet"));
    expectDrawnOnTheScreen(*profile->findChild<QPushButton*>(QStringLiteral("backToFiling")), "the profile sheet");
    auto* form = profile->findChild<QScrollArea*>(QStringLiteral("profilesForm"));
    auto* save = form->findChild<QPushButton*>(QStringLiteral("save"));
    form->ensureWidgetVisible(save, 0, 0);
    QTest::qWait(200);
    keepScreen(onThisScreen("deep-profile-sheet-save"));
    expectDrawnOnTheScreen(*save, "the profile editor");
    profile->reject();
    testing::drainPostedEvents();
    review->reject();
    window.setEditing(std::nullopt);
    testing::drainPostedEvents();
}

class DesktopOnEveryScreenWindow : public testing::VaderuzuzeAppTest {
protected:
    void SetUp() override {
        if (!onDesktop()) GTEST_SKIP() << "runs on the desktops OnADesktop and OnSmallDesktops start";
    }
};

// The window opens at its default size where the screen holds it, else as
// large as the screen's free area, inside it; maximised, it shows every
// control, "Gmail verbinden…" at the sidebar's foot too.
TEST_F(DesktopOnEveryScreenWindow, TheWindowOpensInsideTheScreen) {
    showAndStart();
    ui::MainWindow& window = app->window();
    settleScreen(window);
    expectInsideTheScreen(window);
    keepScreen(onThisScreen("main-window-opened"));
    const QRect area = window.screen()->availableGeometry();
    const QSize frame = ui::currentFrame(window).size() - window.size();
    EXPECT_EQ(window.size(), QSize(1120, 740).boundedTo(area.size() - frame));

    window.showMaximized();
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.isMaximized() && ui::currentFrame(window).width() >= area.width() - 2; },
                                5000));
    QTest::qWait(300);
    keepScreen(onThisScreen("main-window-maximised"));
    expectInsideTheScreen(window);
    auto* mail = window.findChild<QPushButton*>(QStringLiteral("connectMail"));
    ASSERT_NE(mail, nullptr);
    expectDrawnOnTheScreen(*mail, "the maximised window");
    EXPECT_TRUE(window.rect().contains(QRect(mail->mapTo(&window, QPoint(0, 0)), mail->size())))
        << "\"Gmail verbinden…\" is cut";
    window.showNormal();
}

}  // namespace
}  // namespace vaderuzuze
