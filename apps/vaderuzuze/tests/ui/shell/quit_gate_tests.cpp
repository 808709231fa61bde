// The quit gate in this process, over the scriptable update framework: a
// quit is refused only while an update installs and the gate names a
// reason, and every quit key of the main window comes through it.
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QMainWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "event_loop.hpp"
#include "ui/shell/quit_alert.hpp"
#include "ui/shell/vaderuzuze_delegate.hpp"
#include "update_gate_fixture.hpp"

namespace vaderuzuze {
namespace {

using ui::QuitAlert;
using ui::VaderuzuzeDelegate;
using ui::VaderuzuzeUpdates;

// Records what the delegate would do instead of doing it: alerts are collected and quits are
// counted, so a refused quit shows as one more alert and an unchanged count.
class QuitGate : public testing::UpdateGateTest {
protected:
    void SetUp() override {
        mainWindow.resize(940, 620);
        mainWindow.show();
        delegate.setCoordinator(&coordinator);
        // The gate takes the coordinator that the delegate holds, so the delegate has to be given
        // it first.
        gate.setCoordinator(delegate.coordinator());
    }

    std::vector<QuitAlert> alerts;
    int quits = 0;
    // Declared after alerts and quits, which its callbacks write to, so both exist before it and
    // outlive it.
    VaderuzuzeDelegate delegate{gate, [this](const QuitAlert& alert) { alerts.push_back(alert); },
                                [this] { ++quits; }};
};

TEST_F(QuitGate, StartsTheUpdaterOnceTheEventLoopRunsAndKeepsTheProcessWithoutWindows) {
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    // The start is posted rather than called: the count stays 0 until the posted events run, then
    // there is one start with one background check.
    EXPECT_EQ(fakeUpdater().startCalls, 0);
    testing::drainPostedEvents();
    EXPECT_EQ(fakeUpdater().startCalls, 1);
    EXPECT_EQ(fakeUpdater().backgroundChecks, 1);
}

TEST_F(QuitGate, WhileNothingInstallsAQuitHappensDuringAScanAndWithASheetOpen) {
    holdRealScan();
    openSheet(mainWindow);
    // A reason does exist here, so the quit below passes because nothing installs and not because
    // the gate is free.
    ASSERT_TRUE(gate.blockReason());
    delegate.requestQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(alerts.empty());
}

// Three requests during one installation: with an editor open, with an editor and a sheet open,
// and with neither. The first two are refused with an alert each, the third quits.
TEST_F(QuitGate, WhileAnUpdateInstallsAReasonRefusesTheQuitAndLeavesEverythingAsItWas) {
    const support::UUID editor = support::UUID::random();
    gate.insertOpenEditor(editor);
    QDialog* sheetOfOtherWindow = nullptr;
    QMainWindow other;
    other.show();
    fakeUpdater().willInstall();

    delegate.requestQuit();
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].message, "Aktualisierung bitte sp\xC3\xA4ter installieren");
    EXPECT_EQ(alerts[0].informativeText, "Bitte speichere dein Ablageprofil und verlasse die Profilbearbeitung.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_TRUE(other.isVisible());
    // The refusal only reports: the editor is still registered and goes on blocking until it is
    // removed.
    EXPECT_EQ(gate.openEditors().size(), 1u);

    // The gate is asked again at the next request, with what holds then.
    sheetOfOtherWindow = openSheet(other);
    delegate.requestQuit();
    EXPECT_EQ(quits, 0);
    ASSERT_EQ(alerts.size(), 2u);
    // The editor is still open too, so of the two reasons the sheet is the one named.
    EXPECT_EQ(alerts[1].informativeText, VaderuzuzeUpdates::kSheetOpen);
    EXPECT_TRUE(sheetOfOtherWindow->isVisible());

    sheetOfOtherWindow->reject();
    // Lets the closing of the sheet finish before the gate looks again.
    testing::drainPostedEvents();
    gate.removeOpenEditor(editor);
    delegate.requestQuit();
    // The installation has not ended; the quit passes because no reason is left.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(alerts.size(), 2u);
}

TEST_F(QuitGate, AnInstallationEndedByAbortOrCycleEndNoLongerAsksTheGate) {
    gate.insertOpenEditor(support::UUID::random());
    fakeUpdater().willRelaunch();
    delegate.requestQuit();
    EXPECT_EQ(alerts.size(), 1u);
    // Ends the installation while the editor stays open. The second request therefore quits
    // although the gate would still name a reason, and no further alert is added.
    fakeUpdater().finishCycle();
    delegate.requestQuit();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(alerts.size(), 1u);
}

TEST_F(QuitGate, WithoutACoordinatorAnInstallingUpdateWaitsForTheStart) {
    // Undoes what SetUp did, in the same order: the delegate first, then the gate with the
    // delegate's now empty coordinator.
    delegate.setCoordinator(nullptr);
    gate.setCoordinator(delegate.coordinator());
    fakeUpdater().willInstall();
    delegate.requestQuit();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].informativeText, VaderuzuzeUpdates::kStarting);
    EXPECT_EQ(quits, 0);
}

TEST_F(QuitGate, ControlQInTheMainWindowRequestsTheQuit) {
    delegate.addQuitShortcut(&mainWindow);
    mainWindow.activateWindow();
    // A window shortcut answers only in the active window, so the key must not be sent earlier.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
    QTest::keyClick(&mainWindow, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);

    // Through the gate: while an update installs with a reason, it stays.
    gate.insertOpenEditor(support::UUID::random());
    fakeUpdater().willInstall();
    QTest::keyClick(&mainWindow, Qt::Key_Q, Qt::ControlModifier);
    // Still 1 from the first key press: the second one led to the alert instead.
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(alerts.size(), 1u);
}

}  // namespace
}  // namespace vaderuzuze
