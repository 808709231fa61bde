// The application's own update framework behind the wrapper, in front of
// the user: its dialogs answer the keyboard, the settings row follows a
// real check, a build without feed and key gets no framework at all, and
// the update gate and the quit gate hold a real update with a real
// coordinator. The update host is the local HTTPS server.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "app_updater/relaunch.hpp"
#include "app_updater/update_error.hpp"
#include "event_loop.hpp"
#include "roots_screen_fixture.hpp"
#include "ui/shell/app_update_settings_view.hpp"
#include "ui/shell/application_update_framework.hpp"
#include "ui/shell/single_instance.hpp"
#include "ui/shell/update_dialogs.hpp"
#include "ui/shell/vaderuzuze_delegate.hpp"
#include "ui/shell/vaderuzuze_updates.hpp"
#include "update_scenario.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using app_updater::testing::UpdateScenario;
using support::testing::HttpsReply;

// Finds a visible top-level window by object name and type, or gives null. Hidden windows are
// passed over, because a closed dialog can linger among the top-level widgets until it is deleted.
template <typename Widget>
Widget* topLevel(const char* name) {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == QLatin1String(name) && widget->isVisible())
            if (auto* found = qobject_cast<Widget*>(widget)) return found;
    return nullptr;
}

// Closes every top-level window whose object name begins with "update", then runs the posted
// events so that the closing is finished. A window left visible could be found by topLevel in a
// later test.
void closeUpdateWindows() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName().startsWith(QLatin1String("update"))) widget->close();
    testing::drainPostedEvents();
}

// Only the notes vary between the tests; the other values are fixed.
app_updater::FoundUpdate release(std::string notes) { return {"2.0", 20, 1000, std::move(notes)}; }

TEST(UpdateDialogsKeyboard, EnterInstallsEscapeWaitsAndNotesShowAsWritten) {
    ui::UpdateDialogs dialogs(QStringLiteral("1.0"));
    std::vector<bool> answers;
    // Return is expected to answer true and Escape false, each on a dialog of its own from the
    // same presenter.
    for (const auto key : {Qt::Key_Return, Qt::Key_Escape}) {
        dialogs.showUpdateFound(release("<b>x</b>"), [&](bool install) { answers.push_back(install); });
        auto* dialog = topLevel<QDialog>("updateFound");
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* notes = dialog->findChild<QPlainTextEdit*>(QStringLiteral("releaseNotes"));
        ASSERT_NE(notes, nullptr);
        // The tags come back as characters, so the notes were not read as markup.
        EXPECT_EQ(notes->toPlainText(), QStringLiteral("<b>x</b>"));
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("install"))->text(),
                  QStringLiteral("Install and Relaunch"));
        EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("later"))->text(), QStringLiteral("Later"));
        // The key goes where a typed one would, to the widget with the focus; the dialog itself is
        // used when nothing has it.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, key);
        testing::drainPostedEvents();
    }
    // Exactly two entries also show that no dialog answered twice, for instance once for the key
    // and again on closing.
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));

    int cancels = 0;
    dialogs.showDownloadProgress(release(""), [&] { ++cancels; });
    auto* progress = topLevel<QDialog>("updateProgress");
    ASSERT_NE(progress, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(progress));
    EXPECT_EQ(progress->findChild<QPushButton*>(QStringLiteral("cancel"))->text(), QStringLiteral("Cancel"));
    // Escape in the progress window has to reach the cancel callback, exactly once.
    QTest::keyClick(progress, Qt::Key_Escape);
    EXPECT_EQ(cancels, 1);
    // Closing the window after the download is no cancel.
    dialogs.showDownloadProgress(release(""), [&] { ++cancels; });
    // Closing from the program's side must not run the callback, so the count stays at 1 from the
    // Escape above.
    dialogs.hideDownloadProgress();
    testing::drainPostedEvents();
    EXPECT_EQ(cancels, 1);
    closeUpdateWindows();
}

TEST(ApplicationUpdateFramework, ABuildWithoutFeedAndKeyGetsNoFrameworkAndNeverAsks) {
    // The count covers the whole process and other tests may have raised it, so only the
    // difference tells anything.
    const int before = ui::applicationUpdateFrameworksMade();
    EXPECT_EQ(ui::makeApplicationUpdateFramework({{"CFBundleVersion", std::string("1")}}), nullptr);
    EXPECT_EQ(ui::applicationUpdateFrameworksMade(), before);
    // The build as the README makes it.
    app_updater::AppUpdater updater({{"CFBundleVersion", std::string("1")}},
                                    ui::makeApplicationUpdateFramework({{"CFBundleVersion", std::string("1")}}));
    // The updater accepts the missing framework and reports it as a configuration error.
    EXPECT_EQ(updater.configurationError(), std::optional<std::string>(app_updater::AppUpdater::kNotConfigured));
    EXPECT_EQ(ui::applicationUpdateFrameworksMade(), before);
}

// Runs the application's own framework against the scenario's local update host. Each test makes
// its updater itself, after it has prepared what the host serves and the options.
class SelfUpdateRow : public ::testing::Test {
protected:
    std::unique_ptr<app_updater::AppUpdater> makeUpdater(app_updater::SelfUpdaterOptions options) {
        // The wrapper and the framework are given the same info, so both judge the same installed
        // copy.
        return std::make_unique<app_updater::AppUpdater>(
            scenario.info(), ui::makeApplicationUpdateFramework(scenario.info(), std::move(options)));
    }
    void TearDown() override { closeUpdateWindows(); }

    UpdateScenario scenario;
};

TEST_F(SelfUpdateRow, CheckIsDisabledWhileACheckRunsAndAFailedCheckShowsItsError) {
    // The error reply stalls for 600 ms on its way. That keeps the check running long enough for
    // the disabled button to be seen.
    HttpsReply slow = HttpsReply::text(500, "broken");
    slow.pauseAfter = 1;
    slow.pause = 600ms;
    scenario.serve(app_updater::testing::kFeedPath, slow);
    auto updater = makeUpdater(scenario.options());
    ui::AppUpdateSettingsView row(*updater);
    row.show();
    updater->start();
    auto* button = row.findChild<QPushButton*>(QStringLiteral("checkForUpdates"));
    // The button is usable only once the updater has started, so this wait has to come before the
    // click.
    ASSERT_TRUE(testing::runEventsUntil([&] { return button->isEnabled(); }, 5s));
    QTest::mouseClick(button, Qt::LeftButton);
    // First disabled, then enabled again: waiting only for the enabled state could succeed before
    // the check has begun.
    ASSERT_TRUE(testing::runEventsUntil([&] { return !button->isEnabled(); }, 5s));
    ASSERT_TRUE(testing::runEventsUntil([&] { return button->isEnabled(); }, 10s));
    auto* error = topLevel<QMessageBox>("updateError");
    ASSERT_NE(error, nullptr);
    // The 500 reply reaches the user as an unavailable feed, not as the server's own text.
    EXPECT_EQ(error->text(), QString::fromUtf8(app_updater::describe(app_updater::UpdateFailure::feedUnavailable)));
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
}

TEST_F(SelfUpdateRow, NothingNewerShowsUpToDate) {
    // The feed does offer a release, but with version 1.0 and build 10 it does not count as newer.
    scenario.publish(scenario.release("1.0", 10), "1.0", 10);
    auto updater = makeUpdater(scenario.options());
    updater->start();
    ASSERT_TRUE(testing::runEventsUntil([&] { return updater->canCheckForUpdates(); }, 5s));
    // A check the user asks for answers even when there is nothing to install.
    updater->checkForUpdates();
    ASSERT_TRUE(testing::runEventsUntil([] { return topLevel<QMessageBox>("updateUpToDate") != nullptr; }, 10s));
    EXPECT_EQ(topLevel<QMessageBox>("updateUpToDate")->text(), QStringLiteral("You\u2019re up to date."));
}

TEST_F(SelfUpdateRow, ACopyThatCannotUpdateItselfSaysWhyInTheRowWithoutNetworkContact) {
    app_updater::SelfUpdaterOptions options = scenario.options();
    ::chmod(scenario.root.c_str(), 0775);
    // Made after the folder's mode became 0775, whose group write bit is enough for the refusal
    // expected below.
    auto updater = makeUpdater(options);
    ui::AppUpdateSettingsView row(*updater);
    updater->start();
    testing::drainPostedEvents();
    auto* message = row.findChild<QLabel*>(QStringLiteral("updateMessage"));
    EXPECT_EQ(message->text(), QStringLiteral("This copy of Vaderuzuze cannot update itself: ") +
                                   QString::fromUtf8(app_updater::describe(
                                       app_updater::InstallRefusal::writableByOthers)));
    // Neither control could have any effect in a copy that refuses to update, so both are off.
    EXPECT_FALSE(row.findChild<QCheckBox*>(QStringLiteral("automaticChecks"))->isEnabled());
    EXPECT_FALSE(row.findChild<QPushButton*>(QStringLiteral("checkForUpdates"))->isEnabled());
    // Not one connection was accepted, so the refusal came before any request.
    EXPECT_EQ(scenario.server().acceptCount(), 0u);
}

TEST_F(SelfUpdateRow, TheToggleWritesTheSettingAndShowsAtOnce) {
    scenario.publish(scenario.release("1.0", 10), "1.0", 10);
    // Kept in a variable because the path of the settings file is needed again at the end.
    app_updater::SelfUpdaterOptions options = scenario.options();
    auto updater = makeUpdater(options);
    ui::AppUpdateSettingsView row(*updater);
    row.show();
    updater->start();
    testing::drainPostedEvents();
    auto* toggle = row.findChild<QCheckBox*>(QStringLiteral("automaticChecks"));
    // Automatic checks are off until the user turns them on, so one click must turn them on.
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle->isChecked());
    EXPECT_TRUE(updater->automaticallyChecksForUpdates());
    // Reads the settings file by its key rather than through the updater, which shows where the
    // choice is kept.
    EXPECT_TRUE(QSettings(options.settingsFile, QSettings::IniFormat).value(app_updater::kAutomaticChecksKey).toBool());
    // Turning it on asks nothing by itself: the schedule does, within the hour.
    testing::drainPostedEvents();
    EXPECT_EQ(scenario.server().acceptCount(), 0u);
}

// The gates with a real coordinator and a real update.
class SelfUpdateGate : public testing::RootsScreenTest {
protected:
    void SetUp() override {
        mainWindow.resize(940, 620);
        mainWindow.show();
        gate.setCoordinator(&coordinator);
    }
    void TearDown() override { closeUpdateWindows(); }

    // The hook looks up atWillExchange when the step comes, not when the options are made. A test
    // can therefore set it after the fixture has built the gate, and an unset one is skipped.
    app_updater::SelfUpdaterOptions options() {
        app_updater::SelfUpdaterOptions made = scenario.options();
        made.onStep = [this](app_updater::UpdateStep step) {
            if (step == app_updater::UpdateStep::willExchange && atWillExchange) atWillExchange();
        };
        return made;
    }
    // Waits up to ten seconds for the error box and gives its text. Without a box the result is
    // empty, so a comparison with a reason fails instead of reading a null pointer.
    std::string errorShown() {
        testing::runEventsUntil([] { return topLevel<QMessageBox>("updateError") != nullptr; }, 10s);
        auto* box = topLevel<QMessageBox>("updateError");
        return box ? box->text().toStdString() : std::string();
    }

    // The order of these members matters: the initialiser of gateOwner calls options(), which
    // reads scenario and whose hook uses atWillExchange. Both must exist before it, and they are
    // destroyed after it.
    UpdateScenario scenario;
    std::function<void()> atWillExchange;
    std::unique_ptr<ui::VaderuzuzeUpdates> gateOwner =
        std::make_unique<ui::VaderuzuzeUpdates>(scenario.info(), ui::makeApplicationUpdateFramework(scenario.info(), options()));
    ui::VaderuzuzeUpdates& gate = *gateOwner;
    QMainWindow mainWindow;
};

TEST_F(SelfUpdateGate, AnOpenEditorAtTheFindStopsAUserCheckWithItsReasonAndABackgroundOneSilently) {
    scenario.publish(scenario.release());
    gate.insertOpenEditor(support::UUID::random());
    // Without this the start would make no check of its own, since automatic checks are off by
    // default.
    gate.updater().setAutomaticallyChecksForUpdates(true);
    gate.updater().start();  // the launch check, in the background
    // The feed request is awaited before the idle state, because the updater may also be idle
    // before its check begins.
    ASSERT_TRUE(testing::runEventsUntil([&] { return scenario.server().hitCount(app_updater::testing::kFeedPath) == 1; }, 10s));
    ASSERT_TRUE(testing::runEventsUntil([&] { return gate.updater().canCheckForUpdates(); }, 10s));
    testing::drainPostedEvents();
    // Neither an error nor an offer: the background check met the open editor and ended without a
    // window.
    EXPECT_EQ(topLevel<QMessageBox>("updateError"), nullptr);
    EXPECT_EQ(topLevel<QDialog>("updateFound"), nullptr);

    // The same editor and the same release, but asked for by the user, so now the reason is shown.
    gate.updater().checkForUpdates();
    EXPECT_EQ(errorShown(), ui::VaderuzuzeUpdates::kEditorOpen);
    // The check stops at the find, before the package is requested.
    EXPECT_EQ(scenario.server().hitCount(app_updater::testing::kPackagePath), 0u);
}

TEST_F(SelfUpdateGate, AnEditorOpenedDuringTheDownloadRefusesTheInstall) {
    const std::string package = scenario.release();
    scenario.publish(package);
    // The package stalls for 500 ms after its beginning, which leaves time to open an editor while
    // the download runs.
    HttpsReply slow = HttpsReply::text(200, package);
    slow.pauseAfter = 100;
    slow.pause = 500ms;
    scenario.serve(app_updater::testing::kPackagePath, slow);
    // The state of the installed folder before the update, compared at the end to show that the
    // refusal changed nothing.
    const auto before = app_updater::testing::manifest(scenario.root);
    gate.updater().start();
    ASSERT_TRUE(testing::runEventsUntil([&] { return gate.updater().canCheckForUpdates(); }, 5s));
    gate.updater().checkForUpdates();
    ASSERT_TRUE(testing::runEventsUntil([] { return topLevel<QDialog>("updateFound") != nullptr; }, 10s));
    // No editor is open yet, so the offer appears and can be accepted; the gate has to be asked
    // again later.
    QTest::keyClick(topLevel<QDialog>("updateFound"), Qt::Key_Return);
    ASSERT_TRUE(testing::runEventsUntil([] { return topLevel<QDialog>("updateProgress") != nullptr; }, 5s));
    // Opened only once the progress window is up, so after the user agreed and before the install.
    gate.insertOpenEditor(support::UUID::random());
    EXPECT_EQ(errorShown(), ui::VaderuzuzeUpdates::kEditorOpen);
    EXPECT_EQ(app_updater::testing::manifest(scenario.root), before);
    // The refused update also takes its staging folder away, and the updater no longer counts as
    // installing, which is the state the quit gate asks about.
    EXPECT_TRUE(scenario.stagingFolders().empty());
    EXPECT_FALSE(gate.updater().isInstallingUpdate());
}

TEST_F(SelfUpdateGate, ControlQBetweenWillInstallAndTheExchangeShowsTheReasonAndTheApplicationStays) {
    scenario.publish(scenario.release());
    std::vector<ui::QuitAlert> alerts;
    int quits = 0;
    ui::VaderuzuzeDelegate delegate(gate, [&](const ui::QuitAlert& alert) { alerts.push_back(alert); },
                                    [&] { ++quits; });
    delegate.setCoordinator(&coordinator);
    delegate.addQuitShortcut(&mainWindow);
    const support::UUID editor = support::UUID::random();
    // Runs inside the updater's own step, just before the exchange, when the update already counts
    // as installing. The editor exists only around the key press, so the reason holds for the quit
    // and is gone when the step goes on.
    atWillExchange = [&] {
        EXPECT_TRUE(gate.updater().isInstallingUpdate());
        gate.insertOpenEditor(editor);
        mainWindow.activateWindow();
        // The key reaches the quit shortcut only in an active window, and the update dialogs may
        // have taken the activation.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&mainWindow));
        QTest::keyClick(&mainWindow, Qt::Key_Q, Qt::ControlModifier);
        gate.removeOpenEditor(editor);
    };
    gate.updater().start();
    ASSERT_TRUE(testing::runEventsUntil([&] { return gate.updater().canCheckForUpdates(); }, 5s));
    gate.updater().checkForUpdates();
    ASSERT_TRUE(testing::runEventsUntil([] { return topLevel<QDialog>("updateFound") != nullptr; }, 10s));
    QTest::keyClick(topLevel<QDialog>("updateFound"), Qt::Key_Return);
    // Filled by the delegate's callback while the hook runs, so this wait covers the download and
    // the steps up to the exchange.
    ASSERT_TRUE(testing::runEventsUntil([&] { return !alerts.empty(); }, 10s));
    EXPECT_EQ(alerts.front().message, ui::VaderuzuzeDelegate::kAlertMessage);
    EXPECT_EQ(alerts.front().informativeText, ui::VaderuzuzeUpdates::kEditorOpen);
    // The key press led to the alert alone; the quit callback was not run.
    EXPECT_EQ(quits, 0);
}

TEST(SingleInstanceRelaunch, ARelaunchedInstanceWaitsForTheQuittingOneInsteadOfHandingOver) {
    support::testing::TemporaryFolder runtime;
    const QString folder = QString::fromStdString(runtime / "Vaderuzuze");
    // An optional, so that the old instance can be ended at a chosen moment while the test goes
    // on.
    std::optional<ui::SingleInstance> old(std::in_place, folder);
    // The relaunch variable is set only after this, so the old instance takes its role as an
    // ordinary first start.
    ASSERT_EQ(old->role(), ui::SingleInstance::Role::first);
    ::setenv(app_updater::kRelaunchAfterVariable, "4242", 1);
    // Waits 300 ms so that the new instance meets the old one still running, then queues its end
    // to the main thread, where it was made.
    std::thread quitting([&] {
        std::this_thread::sleep_for(300ms);
        QMetaObject::invokeMethod(qApp, [&] { old.reset(); }, Qt::QueuedConnection);
    });
    // The old instance goes on the main thread while the new one waits.
    std::optional<ui::SingleInstance> relaunched;
    // Construction waits for the old instance, so it needs a thread of its own: on the main thread
    // it would hold up the queued reset it is waiting for.
    std::thread starting([&] { relaunched.emplace(folder); });
    ASSERT_TRUE(testing::runEventsUntil([&] { return !old.has_value(); }, 5s));
    // Joined only after the events have run; joining earlier would block the main thread and the
    // old instance would never go.
    starting.join();
    quitting.join();
    EXPECT_EQ(relaunched->role(), ui::SingleInstance::Role::first);
    // The variable is used up by the start, so a later start does not take itself for a relaunch.
    EXPECT_EQ(std::getenv(app_updater::kRelaunchAfterVariable), nullptr);
}

}  // namespace
}  // namespace vaderuzuze
