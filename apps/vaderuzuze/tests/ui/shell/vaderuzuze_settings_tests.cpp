// The settings window offscreen: its rows in order, the switch over a login
// item in memory and over a real autostart folder, the note after each
// outcome, plain text, the exact wording, and the keyboard.
#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <vector>

#include "launch_at_login/xdg_autostart_login_item.hpp"
#include "settings_window_fixture.hpp"
#include "support_testing/temporary_folder.hpp"
#include "ui/shell/settings_scene.hpp"
#include "ui/widgets/text_styles.hpp"

namespace vaderuzuze {
namespace {

using testing::SettingsWindowTest;

// The wording test spells this text out itself instead of using the constant, so a change of the
// wording has to be made in both places.
const QString kApprovalNote = QStringLiteral("Bitte im Autostart des Systems erlauben.");

// A fatal assertion can only stand in a function returning void, and it leaves just this helper:
// after a failure here the calling test still goes on.
void showOffscreen(QWidget& window) {
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
}

TEST_F(SettingsWindowTest, TheRowsStandTopToBottomInAFixedWidthWindowAsHighAsItsContent) {
    auto& window = openOverFake(kLoginItemNotRegistered);
    showOffscreen(window);
    EXPECT_EQ(window.width(), 430);
    EXPECT_EQ(window.minimumWidth(), 430);
    EXPECT_EQ(window.maximumWidth(), 430);
    // Wrapped text makes the height depend on the width, so the layout is asked for its height at
    // 430, margins included, instead of a number standing here.
    EXPECT_EQ(window.height(), window.layout()->totalHeightForWidth(430));
    EXPECT_EQ(window.layout()->contentsMargins(), QMargins(24, 24, 24, 24));
    EXPECT_EQ(window.layout()->spacing(), 14);

    // The note is left out because it is hidden while there is nothing to tell; its place is
    // checked at the end, once it shows.
    const std::vector<QWidget*> rows{part<QLabel>("title"), loginSwitch(), part<QLabel>("closingAndQuitting"),
                                     part<QWidget>("updateSettings"), versionLine()};
    EXPECT_EQ(part<QLabel>("title")->text(), QStringLiteral("Vaderuzuze"));
    EXPECT_EQ(loginSwitch()->text(), QStringLiteral("Beim Anmelden starten"));
    EXPECT_FALSE(loginSwitch()->isChecked());
    EXPECT_FALSE(note()->isVisible());
    EXPECT_TRUE(window.note().isEmpty());
    EXPECT_EQ(versionLine()->text(), testing::kVersionLine);
    EXPECT_EQ(rows.front()->y(), 24);
    EXPECT_EQ(rows.front()->x(), 24);
    for (std::size_t index = 1; index < rows.size(); ++index) {
        EXPECT_TRUE(rows[index]->isVisible()) << rows[index]->objectName().toStdString();
        // QRect::bottom() is the last pixel inside, y + height - 1. A row at y 24 and 30 high has
        // its bottom at 53, so the next one belongs at 68; the bound of 67 rules out overlapping
        // or closer rows but allows larger gaps.
        EXPECT_GE(rows[index]->y(), rows[index - 1]->geometry().bottom() + 14)
            << rows[index]->objectName().toStdString();
        EXPECT_EQ(rows[index]->x(), 24) << rows[index]->objectName().toStdString();
    }
    // In a window 400 high the lower margin covers the pixels 376 to 399, so the last row ends at
    // 375, which is 400 - 24 - 1.
    EXPECT_EQ(versionLine()->geometry().bottom(), window.height() - 24 - 1);

    // A note takes its place between the sentence and the update row, and
    // the window grows by it.
    const int before = window.height();
    service->statusAfterRegister = kLoginItemRequiresApproval;
    loginSwitch()->click();
    // Showing the note only posts the request for a new layout; without this turn of the event
    // loop the positions and the height below could still be the old ones.
    QApplication::processEvents();
    ASSERT_TRUE(note()->isVisible());
    EXPECT_GT(note()->y(), part<QLabel>("closingAndQuitting")->geometry().bottom());
    EXPECT_LT(note()->geometry().bottom(), part<QWidget>("updateSettings")->y());
    EXPECT_GE(window.height(), before + note()->height() + 14);
}

// Where no tray brings the application back, closing its window quits:
// the sentence on closing stands only where a tray shows, as the desktop
// has it each time the window is shown.
TEST_F(SettingsWindowTest, TheSentenceOnClosingStandsOnlyWhereATrayShows) {
    trayShown = false;
    auto& window = openOverFake(kLoginItemNotRegistered);
    showOffscreen(window);
    QLabel* sentence = part<QLabel>("closingAndQuitting");
    EXPECT_FALSE(sentence->isVisible());
    // A hidden sentence takes neither its height nor its spacing: if the switch ends at pixel 79,
    // the update row starts at 94, one gap of 14 further down and not two.
    EXPECT_EQ(part<QWidget>("updateSettings")->y(), loginSwitch()->geometry().bottom() + 1 + 14);
    EXPECT_EQ(window.height(), window.layout()->totalHeightForWidth(430));
    const int withoutTray = window.height();

    struct Showing {
        bool tray;
        bool sentence;
    };
    // A tray host that starts, and one that ends again.
    for (const Showing showing : {Showing{true, true}, Showing{false, false}}) {
        // Showing a window that is already visible would be no new showing, so it is hidden first;
        // only then does the changed tray state count.
        window.hide();
        trayShown = showing.tray;
        showOffscreen(window);
        EXPECT_EQ(sentence->isVisible(), showing.sentence) << showing.tray;
        // Both rounds are measured against the height without a tray. A sentence 34 high adds 48
        // with its gap, and in the second round the window has to shrink back by the same amount.
        EXPECT_EQ(window.height(), withoutTray + (showing.sentence ? sentence->height() + 14 : 0)) << showing.tray;
    }
    EXPECT_EQ(sentence->text().toStdString(),
              "Das Schlie\u00DFen des Fensters l\u00E4sst die \u00DCberwachung weiterlaufen. Beenden stoppt sie.");
}

// It opens over the main window, wherever that stands, and never beyond
// the screen's edge.
TEST_F(SettingsWindowTest, TheWindowOpensCentredOverTheMainWindowInsideTheScreen) {
    QWidget main;
    // The scene gets its own window over its own fake, so the fixture's service plays no part
    // here; only the updater is shared, by reference.
    ui::SettingsScene scene([this] {
        return new ui::VaderuzuzeSettings(std::make_unique<LaunchAtLoginManager>(
                                              std::make_shared<testing::FakeLoginItemService>()),
                                          *updates.updater, [] { return testing::kVersionLine; });
    });
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    struct Place {
        const char* name;
        QRect main;
    };
    // On a screen from 0 to 799 the second main window starts at 599 and reaches to 1098. Centred
    // over it, a settings window 430 wide would end near 1063, so it has to be moved left until it
    // ends at 799.
    for (const Place& place : {Place{"in the middle", QRect(screen.x() + 60, screen.y() + 40, 600, 480)},
                               Place{"at the right edge", QRect(screen.right() - 200, screen.y() + 10, 500, 400)}}) {
        SCOPED_TRACE(place.name);
        main.setGeometry(place.main);
        showOffscreen(main);
        scene.showSettings(&main);
        QWidget* shown = scene.window();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
        const QRect frame = shown->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y();
        if (screen.contains(main.frameGeometry())) {
            // Centres are whole pixels, so odd and even sizes can put them one pixel apart in each
            // direction; the two distances added together may therefore be 2.
            EXPECT_LE((frame.center() - main.frameGeometry().center()).manhattanLength(), 2);
        } else {
            EXPECT_EQ(frame.right(), screen.right());
        }
        // The scene keeps one window for both places, so it is closed here to be opened afresh
        // over the next one.
        shown->close();
        main.hide();
    }
}

TEST_F(SettingsWindowTest, TheSwitchStartsAsTheAutostartEntryStandsWhenTheWindowIsMade) {
    support::testing::TemporaryFolder home;
    auto entry = std::make_shared<XdgAutostartLoginItem>(home / "autostart", "/opt/Vaderuzuze/vaderuzuze");
    EXPECT_FALSE(open(entry).login());
    EXPECT_FALSE(loginSwitch()->isChecked());

    // Registered directly and not through the switch, so the next window has to find the state on
    // its own when it is made.
    entry->registerItem();
    EXPECT_TRUE(open(entry).login());
    EXPECT_TRUE(loginSwitch()->isChecked());
    EXPECT_TRUE(settings->note().isEmpty());

    // Switched off from the window, the entry is gone.
    loginSwitch()->click();
    EXPECT_FALSE(loginSwitch()->isChecked());
    // The file itself is looked for, since the switch could show off while the entry still stood
    // there.
    EXPECT_FALSE(std::filesystem::exists(entry->entryPath()));
    // And a fake that is already waiting for approval shows on, too.
    EXPECT_TRUE(openOverFake(kLoginItemRequiresApproval).login());
}

// One window goes through all outcomes, and each click starts from the state the one before left:
// off, on with approval pending, still on after a failure, off, still off after a failure, on.
// Steps can't be reordered or dropped without changing what the later clicks ask for.
TEST_F(SettingsWindowTest, TheSwitchAndTheNoteShowWhatTheSystemMadeOfEachChange) {
    auto& window = openOverFake(kLoginItemNotRegistered);
    showOffscreen(window);

    // Waiting for approval: on, with the request in orange.
    service->statusAfterRegister = kLoginItemRequiresApproval;
    loginSwitch()->click();
    EXPECT_TRUE(loginSwitch()->isChecked());
    EXPECT_TRUE(window.login());
    EXPECT_EQ(window.note(), kApprovalNote);
    EXPECT_EQ(note()->text(), kApprovalNote);
    EXPECT_TRUE(note()->isVisible());
    EXPECT_EQ(note()->palette().color(QPalette::WindowText), ui::orangeColor());

    // A failed switch-off: the switch stays on and the reason shows.
    service->unregisterFailure = testing::loginItemSystemError(EACCES, "Permission denied");
    loginSwitch()->click();
    EXPECT_TRUE(loginSwitch()->isChecked());
    EXPECT_EQ(note()->text(), QStringLiteral("Could not unregister run-at-login: Permission denied"));

    // A success clears the note.
    service->unregisterFailure.reset();
    loginSwitch()->click();
    EXPECT_FALSE(loginSwitch()->isChecked());
    EXPECT_TRUE(window.note().isEmpty());
    EXPECT_FALSE(note()->isVisible());

    // A failed switch-on goes back off, once, and shows the reason.
    service->registerFailure = testing::loginItemSystemError(EROFS, "Read-only file system");
    // The record also holds the earlier clicks. Emptied, it shows only what the next click causes,
    // so an unregistration set off by the switch going back would appear beside the one
    // "register".
    service->calls.clear();
    loginSwitch()->click();
    EXPECT_FALSE(loginSwitch()->isChecked());
    EXPECT_FALSE(window.login());
    EXPECT_EQ(note()->text(), QStringLiteral("Could not register run-at-login: Read-only file system"));
    EXPECT_EQ(service->changes(), std::vector<std::string>{"register"}) << "putting the switch back changed nothing";

    // The next success, on without approval, clears it.
    service->registerFailure.reset();
    // The fake is still set to ask for approval from the first step; left so, this success would
    // bring the note back instead of clearing it.
    service->statusAfterRegister = kLoginItemEnabled;
    loginSwitch()->click();
    EXPECT_TRUE(loginSwitch()->isChecked());
    EXPECT_TRUE(window.note().isEmpty());
    EXPECT_FALSE(note()->isVisible());
}

TEST_F(SettingsWindowTest, TheNoteAndTheVersionLineShowTheirTextsLiterally) {
    openOverFake(kLoginItemNotRegistered);
    service->registerFailure = testing::loginItemSystemError(EIO, "<b>nicht</b> & <i>kaputt</i>");
    loginSwitch()->click();
    // text() returns what was set whatever the format, so the format is checked as well: with
    // QLabel's default, AutoText, such tags can be taken for markup.
    EXPECT_EQ(note()->textFormat(), Qt::PlainText);
    EXPECT_EQ(note()->text(), QStringLiteral("Could not register run-at-login: <b>nicht</b> & <i>kaputt</i>"));
    EXPECT_EQ(versionLine()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(versionLine()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_TRUE(versionLine()->textInteractionFlags() & Qt::TextSelectableByKeyboard);
}

TEST_F(SettingsWindowTest, EveryTextOfTheWindowIsTheDesignedOne) {
    // Replaced before the window is made, because the settings window takes its updater as a
    // constructor argument.
    updates = testing::UpdaterUnderTest::notConfigured();
    auto& window = openOverFake(kLoginItemNotRegistered);
    QSet<QString> shown;
    // The note holds one text at a time, so the texts are gathered after each outcome. Hidden
    // labels and buttons are found too, and the set lets texts seen repeatedly count once.
    const auto collect = [&] {
        for (QLabel* label : window.findChildren<QLabel*>()) shown << label->text();
        for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) shown << button->text();
    };
    collect();
    service->statusAfterRegister = kLoginItemRequiresApproval;
    loginSwitch()->click();
    collect();
    service->unregisterFailure = testing::loginItemSystemError(EACCES, "Permission denied");
    loginSwitch()->click();
    collect();
    service->registerFailure = testing::loginItemSystemError(EACCES, "Permission denied");
    service->unregisterFailure.reset();
    // The first click switches off, which succeeds again and clears the note; the second fails to
    // switch on and leaves the registration error there to be collected.
    loginSwitch()->click();
    loginSwitch()->click();
    collect();
    // Labels or buttons without a text leave an empty string in the set, and the version line
    // comes from the fixture, so neither belongs to the wording compared below.
    shown.remove(QString());
    shown.remove(testing::kVersionLine);

    // Some literals are split right after an escape because \x takes in every hex digit that
    // follows: the "e" of "en" and the "b" of "berwachung" would otherwise become part of the
    // escape.
    const QSet<QString> german{
        QStringLiteral("Vaderuzuze"),
        QStringLiteral("Beim Anmelden starten"),
        QString::fromUtf8("Das Schlie\xC3\x9F" "en des Fensters l\xC3\xA4sst die \xC3\x9C" "berwachung weiterlaufen. "
                          "Beenden stoppt sie."),
        QStringLiteral("Bitte im Autostart des Systems erlauben."),
    };
    const QSet<QString> english{
        QStringLiteral("Check for updates automatically"),
        QStringLiteral("Checks at launch and daily. You choose when to download and install an update."),
        QString::fromUtf8("Check for Updates\xE2\x80\xA6"),
        QStringLiteral("Updates are not configured for this build."),
        QStringLiteral("Could not register run-at-login: Permission denied"),
        QStringLiteral("Could not unregister run-at-login: Permission denied"),
    };
    // Equal sets fail in both directions, on a text that is missing and on one that was added
    // without being listed here.
    EXPECT_EQ(shown, german + english);
    // The words of the system are gone.
    for (const QString& text : shown) EXPECT_FALSE(text.contains(QStringLiteral("macOS"))) << text.toStdString();
}

TEST_F(SettingsWindowTest, TheKeyboardAloneWorksTheSwitchTheUpdateControlsAndCopiesTheVersionLine) {
    updates = testing::UpdaterUnderTest::started(true, true);
    auto& window = openOverFake(kLoginItemNotRegistered);
    showOffscreen(window);
    // Without an active window QApplication::focusWidget() is null, and the walk below would have
    // no widget to send its keys to.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

    auto* automatic = part<QCheckBox>("automaticChecks");
    auto* check = part<QPushButton>("checkForUpdates");
    loginSwitch()->setFocus();
    std::vector<QWidget*> walked;
    // Each round notes the focus before pressing Tab. Four stops and five rounds show that the
    // walk returns to the switch and that nothing else in the window takes the focus.
    for (int press = 0; press < 5; ++press) {
        walked.push_back(QApplication::focusWidget());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    EXPECT_EQ(walked, (std::vector<QWidget*>{loginSwitch(), automatic, check, versionLine(), loginSwitch()}));

    loginSwitch()->setFocus();
    QTest::keyClick(loginSwitch(), Qt::Key_Space);
    EXPECT_TRUE(loginSwitch()->isChecked());
    EXPECT_EQ(service->current, kLoginItemEnabled);
    automatic->setFocus();
    QTest::keyClick(automatic, Qt::Key_Space);
    EXPECT_FALSE(updates.engine().automaticallyChecksForUpdates());
    check->setFocus();
    QTest::keyClick(check, Qt::Key_Space);
    EXPECT_EQ(updates.engine().userChecks, 1);

    // Emptied first, so that a text left from before can't pass for the copied one.
    QApplication::clipboard()->clear();
    versionLine()->setFocus();
    QTest::keyClick(versionLine(), Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(versionLine()->selectedText(), testing::kVersionLine);
    QTest::keyClick(versionLine(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), testing::kVersionLine);
}

TEST_F(SettingsWindowTest, TheVersionLineIsDrawnAnewEachTimeTheWindowIsShown) {
    auto& window = openOverFake(kLoginItemNotRegistered);
    // Making the window may already draw the line, so the count starts from here and only the two
    // showings are expected to add to it.
    const int atCreation = versionLinesDrawn;
    showOffscreen(window);
    window.hide();
    showOffscreen(window);
    EXPECT_EQ(versionLinesDrawn, atCreation + 2);
}

TEST_F(SettingsWindowTest, ShowingTheSettingsMakesTheWindowOnceAndShowsTheSameOneAfterwards) {
    int made = 0;
    ui::SettingsScene scene([&] {
        ++made;
        return new ui::VaderuzuzeSettings(std::make_unique<LaunchAtLoginManager>(
                                              std::make_shared<testing::FakeLoginItemService>()),
                                          *updates.updater, [] { return testing::kVersionLine; });
    });
    EXPECT_EQ(scene.window(), nullptr);
    EXPECT_EQ(made, 0);
    scene.showSettings();
    ui::VaderuzuzeSettings* first = scene.window();
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(first));
    // Closing must only hide the window: the pointer is used again below and would dangle if
    // closing deleted it.
    first->close();
    EXPECT_FALSE(first->isVisible());
    scene.showSettings();
    EXPECT_EQ(scene.window(), first);
    EXPECT_TRUE(first->isVisible());
    // The same address alone would not prove it is the same window, as a new one could be placed
    // where a deleted one lay; the count of calls to the factory settles it.
    EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace vaderuzuze
