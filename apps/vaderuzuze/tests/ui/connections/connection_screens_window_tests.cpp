// The Gmail sheet and the AI connection screen in the inbox window: the
// Gmail sheet over the intake the window was given, and a connection screen
// that starts afresh on every visit. Photographed at the window's default
// and smallest size.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "coordinator/mail/gmail_source_service.hpp"
#include "coordinator/mail/gmail_source_settings.hpp"
#include "coordinator/settings/observed_settings.hpp"
#include "gmail_intake_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "screenshot.hpp"
#include "ui/connections/analysis_connection_view.hpp"
#include "ui/connections/gmail_source_view.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using codex_inference::InferenceError;

// Works both connection screens from inside the inbox window, finding widgets by object name and
// clicking them as a user would. The Gmail tests give one service to both `access` and the window,
// queue a folder in `panel`, open the sheet and run the event loop until a label announces the end
// of each step. The connection tests put heldChecks into the pane and switch categories to get a
// new screen. The Gmail settings are shared by the whole process, so they are cleared before and
// after each test.
class ConnectionScreensWindowTest : public testing::InboxWindowTest {
protected:
    void SetUp() override { testing::clearGmailSettings(); }
    void TearDown() override {
        // Released first, because a check still waiting on it would block waitForDone for good.
        hold = false;
        QThreadPool::globalInstance()->waitForDone();
        testing::drainPostedEvents();
        testing::clearGmailSettings();
    }

    // Opens the sheet by the window's own button. The result is null when no sheet came up, so
    // callers assert on it before use.
    ui::GmailSourceView* openMail() {
        window.show();
        window.findChild<QPushButton*>(QStringLiteral("connectMail"))->click();
        testing::drainPostedEvents();
        return window.findChild<ui::GmailSourceView*>();
    }

    QWidget* shownScreen() {
        // Yields whatever the content stack shows at the moment; callers cast it, and the cast
        // gives null for any other screen.
        const ui::InboxViewTesting testing(window);
        return testing.pane().findChild<QStackedWidget*>(QStringLiteral("content"))->currentWidget();
    }

    // The outcome is copied into each check, while `hold` is read through the fixture, which
    // therefore has to outlive the checks. While `hold` is false a check answers at once.
    ui::ConnectionCheckFactory heldChecks(std::optional<InferenceError> outcome) {
        return [this, outcome]() -> ui::ConnectionCheck {
            return [this, outcome] {
                while (hold) std::this_thread::sleep_for(2ms);
                return outcome;
            };
        };
    }

    std::atomic<bool> hold = false;
};

// The sheet opened from the window works through the intake the window and
// its coordinator were given: a Gmail service over fake-google.
TEST_F(ConnectionScreensWindowTest, TheGmailSheetSignsInFetchesAndRemovesTheSignInThroughTheIntake) {
    testing::GmailWorld world;
    auto service = std::make_shared<GmailSourceService>(world.environment());
    access.setGmailSource(*service);
    window.setGmailSignIn(service);
    const QString clientID = QString::fromStdString(testing::kGmailClientID);
    // Stored before the sheet opens, so the sheet starts with a client ID and nothing has to be
    // typed.
    ObservedSettings::shared().setValue(gmail_keys::clientID, clientID);
    // The answer has to be queued before the click on chooseDirectory asks for a folder.
    panel.answer(support::FileURL::fromPath(world.inboxPath(), true));
    auto* sheet = openMail();
    ASSERT_NE(sheet, nullptr);
    sheet->findChild<QPushButton*>(QStringLiteral("chooseDirectory"))->click();
    finishOperations();
    // The chosen folder has become a watched one, the first in this library.
    ASSERT_EQ(coordinator.roots().size(), 1u);

    sheet->findChild<QPushButton*>(QStringLiteral("connect"))->click();
    auto* note = sheet->findChild<QLabel*>(QStringLiteral("note"));
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return note->text() == QStringLiteral("Gmail verbunden. Der Hintergrundabruf bleibt separat freizugeben."); },
        20s))
        << note->text().toStdString();
    // Signing in has already left an activation entry under this client ID, although background
    // fetching is not switched on until later.
    EXPECT_TRUE(ObservedSettings::shared().value(GmailSourceSettings::activationKey(clientID)).isValid());
    const auto tokens = world.credentials->load(testing::kGmailClientID);
    ASSERT_TRUE(tokens.has_value());
    // The token is the one the sign-in stored, handed to the fake server so that it knows the
    // token the fetch will bring.
    world.google.setAccessToken(tokens->accessToken);

    // One message, m1, with a time of 3'600 seconds past now and so later than the sign-in. The
    // status below accordingly reports 1 new PDF and 0 already taken.
    world.google.addScenario({{"m1", {1'000}}}, static_cast<std::int64_t>(support::Date::now().unixTime()) + 3'600);
    sheet->findChild<QCheckBox*>(QStringLiteral("enabled"))->click();
    sheet->findChild<QPushButton*>(QStringLiteral("fetch"))->click();
    auto* status = sheet->findChild<QLabel*>(QStringLiteral("status"));
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return status->text() == QStringLiteral("Gmail: 1 lokale PDFs · 0 bereits übernommen"); }, 20s))
        << status->text().toStdString();
    // Fetching by hand leaves the background switch as the user set it.
    EXPECT_TRUE(sheet->findChild<QCheckBox*>(QStringLiteral("enabled"))->isChecked());

    sheet->findChild<QPushButton*>(QStringLiteral("disconnect"))->click();
    ASSERT_TRUE(testing::runEventsUntil(
        [&] { return note->text() == QStringLiteral("Lokale Anmeldung entfernt."); }, 20s));
    // Removing the sign-in also turns background fetching off, on the sheet and in the settings,
    // and deletes the stored tokens.
    EXPECT_FALSE(sheet->findChild<QCheckBox*>(QStringLiteral("enabled"))->isChecked());
    // Asks for a stored false: an entry that was merely removed would come back as an invalid
    // QVariant and not compare equal.
    EXPECT_EQ(ObservedSettings::shared().value(gmail_keys::backgroundEnabled), QVariant(false));
    EXPECT_FALSE(world.credentials->load(testing::kGmailClientID).has_value());
    sheet->reject();
    finishOperations();
    // `access` was given the service by reference and lives longer than this test's locals, so it
    // lets go of it before `service` and `world` end.
    access.clearGmailSource();
}

TEST_F(ConnectionScreensWindowTest, TheConnectionScreenStartsAfreshOnEveryVisit) {
    // Put in place before the category is opened, so that the screen is made with these checks.
    ui::InboxViewTesting(window).pane().setConnectionChecks(heldChecks(std::nullopt));
    window.show();
    window.setCategory(QStringLiteral("connection"));
    auto* screen = qobject_cast<ui::AnalysisConnectionView*>(shownScreen());
    ASSERT_NE(screen, nullptr);
    // The coordinator's own signals redraw the pane without replacing it.
    access.setStatus("Etwas anderes");
    EXPECT_EQ(shownScreen(), screen);

    hold = true;
    screen->findChild<QPushButton*>(QStringLiteral("check"))->click();
    // checking() is true directly after the click, before any event has run.
    EXPECT_TRUE(screen->checking());
    window.setCategory(QStringLiteral("roots"));
    window.setCategory(QStringLiteral("connection"));
    // Not compared with `screen`, whose memory may have been freed and used again; that the screen
    // is idle and without result shows it is a new one.
    auto* again = qobject_cast<ui::AnalysisConnectionView*>(shownScreen());
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->checking());
    EXPECT_FALSE(again->result().has_value());
    EXPECT_TRUE(again->findChild<QPushButton*>(QStringLiteral("check"))->isEnabled());

    // The check left behind ends unseen.
    hold = false;
    QThreadPool::globalInstance()->waitForDone();
    testing::drainPostedEvents();
    EXPECT_EQ(shownScreen(), again);
    // The abandoned check ended without error, so had it reached this screen there would be a
    // result now.
    EXPECT_FALSE(again->result().has_value());
}

class ConnectionScreenshots : public ConnectionScreensWindowTest {
protected:
    void expectClean(const testing::Photograph& taken, const QString& file) {
        EXPECT_FALSE(taken.image.isNull());
        // Each fault is a failure of its own and none of them ends the test, so the remaining size
        // is still photographed.
        for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
    }
};

// Signed in through an intake over fake-google, whose browser is the
// test's: the sheet shows what a user sees after signing in.
TEST_F(ConnectionScreenshots, TheGmailSheetOverTheMainWindow) {
    testing::GmailWorld world;
    auto service = std::make_shared<GmailSourceService>(world.environment());
    access.setGmailSource(*service);
    window.setGmailSignIn(service);
    watch("Downloads", LibraryRootRole::inbox);
    const std::filesystem::path folder = disk / "Gmail-Anh\u00E4nge";
    std::filesystem::create_directories(folder);
    ObservedSettings::shared().setValue(gmail_keys::clientID, QString::fromStdString(testing::kGmailClientID));
    // A single answer for two rounds: only the first round asks for a folder.
    panel.answer(support::FileURL::fromPath(folder.string(), true));
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        SCOPED_TRACE(size.width());
        window.resize(size);
        auto* sheet = openMail();
        ASSERT_NE(sheet, nullptr);
        // True in the first round, while the answer is still queued. In the second the folder is
        // already chosen and another question would find no answer.
        if (!panel.answeredAll()) {
            sheet->findChild<QPushButton*>(QStringLiteral("chooseDirectory"))->click();
            finishOperations();
        }
        auto* note = sheet->findChild<QLabel*>(QStringLiteral("note"));
        // A browser takes one sign-in.
        world.browser = std::make_unique<mail_intake::testing::FakeBrowser>(world.google.transportOptions());
        sheet->findChild<QPushButton*>(QStringLiteral("connect"))->click();
        ASSERT_TRUE(testing::runEventsUntil(
            [&] {
                return note->text() == QStringLiteral("Gmail verbunden. Der Hintergrundabruf bleibt separat freizugeben.");
            },
            20s))
            << note->text().toStdString();
        const QString suffix = QStringLiteral("%1x%2.png").arg(size.width()).arg(size.height());
        // The sheet is a window of its own above the main window: it is
        // photographed alone, the window under it at this size.
        sheet->adjustSize();
        expectClean(testing::photograph(*sheet, sheet->size(), QStringLiteral("gmail-sheet-") + suffix),
                    QStringLiteral("gmail-sheet-") + suffix);
        // At the smaller size the sheet may be at most 620 high, so it never needs more height
        // than the window beneath it.
        EXPECT_LE(sheet->height(), size.height());
        sheet->reject();
        // openMail takes the first sheet it finds under the window, so the rejected one has to be
        // gone before the next round.
        testing::drainPostedEvents();
    }
    finishOperations();
    access.clearGmailSource();
}

TEST_F(ConnectionScreenshots, TheConnectionScreenAfterACheck) {
    watch("Downloads", LibraryRootRole::inbox);
    // `hold` stays false here, so each check fails at once and the photograph shows the screen
    // with a failure text.
    ui::InboxViewTesting(window).pane().setConnectionChecks(
        heldChecks(InferenceError(InferenceError::Kind::unsupportedBinary)));
    window.setWindowTitle(QStringLiteral("Vaderuzuze"));
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        window.show();
        // The detour makes the second round start on a new screen; with the first one's result
        // still there, the wait below would end before the new check did.
        window.setCategory(QStringLiteral("roots"));
        window.setCategory(QStringLiteral("connection"));
        auto* screen = qobject_cast<ui::AnalysisConnectionView*>(shownScreen());
        ASSERT_NE(screen, nullptr);
        screen->findChild<QPushButton*>(QStringLiteral("check"))->click();
        ASSERT_TRUE(testing::runEventsUntil([&] { return screen->result().has_value(); }, 5s));
        const QString file = QStringLiteral("connection-%1x%2.png").arg(size.width()).arg(size.height());
        expectClean(testing::photograph(window, size, file), file);
        // The screen's first child widget stays at 700 or less even when the window is 1280 wide.
        EXPECT_LE(screen->findChild<QWidget*>()->width(), 700);
    }
}

}  // namespace
}  // namespace vaderuzuze
