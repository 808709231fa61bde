// The update row and the menu command over the scriptable update
// framework: what they show and allow when updates are not configured, when
// the updater runs, when its start failed, and when the framework changes
// its own setting.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "settings_window_fixture.hpp"
#include "ui/shell/app_update_commands.hpp"
#include "ui/shell/app_update_settings_view.hpp"

namespace vaderuzuze {
namespace {

using testing::UpdaterUnderTest;

// Each test builds an UpdaterUnderTest in a chosen state, wraps its updater in UpdateControls and
// reads the widgets and the action that result. Changes come from two sides: clicks and trigger()
// on the controls, and change calls on the engine behind the updater. After an engine-side change
// the posted events are drained before the controls are read. The updater is declared before the
// controls in each test, so it is destroyed after them.
const QString kCaption =
    QStringLiteral("Checks at launch and daily. You choose when to download and install an update.");

// Puts the settings row and the menu command on the same updater, so a test can compare how both
// follow one state. The row must really be shown, because isVisible() is false for children of a
// hidden parent. The constructor only records whether the window was exposed, since a fatal gtest
// assertion cannot be used there; each test asserts it first.
struct UpdateControls {
    explicit UpdateControls(app_updater::AppUpdater& updater) : row(updater), commands(updater) {
        row.resize(382, row.sizeHint().height());
        row.show();
        exposed = QTest::qWaitForWindowExposed(&row);
    }

    // The lookups go by object name and give null when no child has that name and type; the tests
    // use the result unchecked.
    QCheckBox* toggle() { return row.findChild<QCheckBox*>(QStringLiteral("automaticChecks")); }
    QLabel* caption() { return row.findChild<QLabel*>(QStringLiteral("updateCaption")); }
    QLabel* message() { return row.findChild<QLabel*>(QStringLiteral("updateMessage")); }
    QPushButton* button() { return row.findChild<QPushButton*>(QStringLiteral("checkForUpdates")); }
    QAction* command() { return commands.checkForUpdates(); }

    ui::AppUpdateSettingsView row;
    ui::AppUpdateCommands commands;
    bool exposed = false;
};

// The toggle, the button and the command are all disabled, while the caption stays visible beside
// the reason.
TEST(UpdateSettingsRow, NotConfiguredEverythingIsOffAndTheReasonStandsAtTheLeadingEdge) {
    auto updates = UpdaterUnderTest::notConfigured();
    UpdateControls controls(*updates.updater);
    ASSERT_TRUE(controls.exposed);
    EXPECT_FALSE(controls.toggle()->isChecked());
    EXPECT_FALSE(controls.toggle()->isEnabled());
    ASSERT_TRUE(controls.message()->isVisible());
    EXPECT_EQ(controls.message()->text(), QStringLiteral("Updates are not configured for this build."));
    EXPECT_EQ(controls.message()->x(), 0);
    // The message must end before the button begins, so the two never share a column of pixels.
    EXPECT_LT(controls.message()->geometry().right(), controls.button()->x());
    EXPECT_FALSE(controls.button()->isEnabled());
    EXPECT_FALSE(controls.command()->isEnabled());
    EXPECT_TRUE(controls.caption()->isVisible());
    EXPECT_EQ(controls.caption()->text(), kCaption);

    // Clicking the disabled toggle changes nothing.
    QTest::mouseClick(controls.toggle(), Qt::LeftButton);
    EXPECT_FALSE(controls.toggle()->isChecked());
    // The updater is asked too, so a click that left the box alone but reached the setting would
    // still fail.
    EXPECT_FALSE(updates.updater->automaticallyChecksForUpdates());
}

// Runs once per starting value with a fresh updater, so the check counter starts again at zero.
TEST(UpdateSettingsRow, ARunningUpdaterShowsTheFrameworksSettingAndBothControlsAskForOneUserCheck) {
    for (const bool automatic : {true, false}) {
        SCOPED_TRACE(automatic ? "automatic checks on" : "automatic checks off");
        auto updates = UpdaterUnderTest::started(true, automatic);
        UpdateControls controls(*updates.updater);
    ASSERT_TRUE(controls.exposed);
        EXPECT_TRUE(controls.toggle()->isEnabled());
        EXPECT_EQ(controls.toggle()->isChecked(), automatic);
        EXPECT_FALSE(controls.message()->isVisible());
        EXPECT_TRUE(controls.caption()->isVisible());
        EXPECT_EQ(controls.caption()->text(), kCaption);
        ASSERT_TRUE(controls.button()->isEnabled());
        ASSERT_TRUE(controls.command()->isEnabled());
        EXPECT_TRUE(controls.command()->shortcut().isEmpty());
        // With no message the button stands at the trailing edge.
        EXPECT_EQ(controls.button()->geometry().right(), controls.row.width() - 1);

        QTest::mouseClick(controls.button(), Qt::LeftButton);
        EXPECT_EQ(updates.engine().userChecks, 1);
        controls.command()->trigger();
        // The counter goes from 1 to 2: the button and the command each ask for exactly one check.
        EXPECT_EQ(updates.engine().userChecks, 2);

        // Turning the toggle turns the framework's setting, and the toggle
        // shows what the framework now holds.
        QTest::mouseClick(controls.toggle(), Qt::LeftButton);
        // The engine must hold the new value at once, before any events are drained; the toggle is
        // read only after the drain.
        EXPECT_EQ(updates.engine().automaticallyChecksForUpdates(), !automatic);
        testing::drainPostedEvents();
        EXPECT_EQ(controls.toggle()->isChecked(), !automatic);
    }
}

// The third argument is the failure's reason, which appears as the message. Automatic checks are
// on in the engine here, so the disabled toggle comes from the failed start and not from the
// setting.
TEST(UpdateSettingsRow, AFailedStartDisablesTheToggleAndShowsItsReasonWhileTheButtonFollowsTheFramework) {
    auto updates = UpdaterUnderTest::started(true, true, std::string("The update feed could not be reached."));
    UpdateControls controls(*updates.updater);
    ASSERT_TRUE(controls.exposed);
    EXPECT_FALSE(controls.toggle()->isEnabled());
    ASSERT_TRUE(controls.message()->isVisible());
    EXPECT_EQ(controls.message()->text(), QStringLiteral("The update feed could not be reached."));
    EXPECT_EQ(controls.message()->x(), 0);
    EXPECT_TRUE(controls.caption()->isVisible());
    EXPECT_TRUE(controls.button()->isEnabled());
    EXPECT_TRUE(controls.command()->isEnabled());

    updates.engine().changeCanCheck(false);
    testing::drainPostedEvents();
    EXPECT_FALSE(controls.button()->isEnabled());
    EXPECT_FALSE(controls.command()->isEnabled());
    updates.engine().changeCanCheck(true);
    testing::drainPostedEvents();
    EXPECT_TRUE(controls.button()->isEnabled());
    EXPECT_TRUE(controls.command()->isEnabled());
    // Being able to check again brings back the button and the command, but not the toggle.
    EXPECT_FALSE(controls.toggle()->isEnabled());
}

TEST(UpdateSettingsRow, TheFrameworkChangingItsSettingMovesTheToggleWithoutTheUser) {
    // The first argument leaves the button disabled, the second starts the toggle checked.
    auto updates = UpdaterUnderTest::started(false, true);
    UpdateControls controls(*updates.updater);
    ASSERT_TRUE(controls.exposed);
    ASSERT_TRUE(controls.toggle()->isChecked());
    EXPECT_FALSE(controls.button()->isEnabled());
    // Starting from true, each of the three values differs from the one before, so every round
    // needs a real move of the toggle.
    for (const bool automatic : {false, true, false}) {
        updates.engine().changeAutomaticChecks(automatic);
        testing::drainPostedEvents();
        EXPECT_EQ(controls.toggle()->isChecked(), automatic);
    }
    // The framework keeps its own last value.
    EXPECT_FALSE(updates.engine().automaticallyChecksForUpdates());
    // Changing the setting from the engine's side must not count as a check asked for by the user.
    EXPECT_EQ(updates.engine().userChecks, 0);
}

}  // namespace
}  // namespace vaderuzuze
