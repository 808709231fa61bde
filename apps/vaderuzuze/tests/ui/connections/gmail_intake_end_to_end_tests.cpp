// The Gmail intake as the user meets it: the real panel over the real
// coordinator and Gmail service, Google played by fake-google, the browser
// by the fake one. Sign in, choose the folder, fetch, remove the sign-in.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "gmail_intake_fixture.hpp"
#include "mail_intake/gmail_keychain.hpp"
#include "roots_screen_fixture.hpp"
#include "roots_screen_widgets.hpp"
#include "ui/connections/gmail_source_view.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using testing::part;
using testing::runEventsUntil;

// One Gmail service is shared by the coordinator, which fetches through it, and the sheet, which
// signs in and out through it, so both work on the same credentials.
class GmailIntakeEndToEnd : public ::testing::Test {
protected:
    // Clears the settings before anything is built, so that nothing starts from an earlier test's
    // client ID or folder. The keychain replaces the world's credential store only if
    // VZ_SECRET_SERVICE is exactly "keyring"; with any other value the environment keeps the store
    // it came with.
    GmailIntakeEndToEnd() {
        testing::clearGmailSettings();
        const char* session = std::getenv("VZ_SECRET_SERVICE");
        if (session != nullptr && std::string(session) == "keyring") {
            credentials = std::make_shared<mail_intake::GmailKeychain>();
        } else {
            std::cout << "The sign-in's tokens stay in memory: the Secret Service runs only inside the private "
                         "keyring session (VZ_SECRET_SERVICE=keyring).\n";
        }
        auto environment = world.environment();
        if (credentials) environment.credentials = credentials;
        service = std::make_shared<GmailSourceService>(environment);
        access.setGmailSource(*service);
        QCoro::waitFor(coordinator.reload(std::nullopt));
    }
    // The sheet goes first, while the coordinator and service it was built with still exist. Work
    // still under way gets up to 30 seconds to end before the settings are cleared, so that a late
    // write does not reach the next test.
    ~GmailIntakeEndToEnd() override {
        sheet.reset();
        testing::stopAndSettle(coordinator);
        runEventsUntil([this] { return !service->working(); }, 30s);
        testing::clearGmailSettings();
    }

    QPushButton* button(const char* name) const { return part<QPushButton>(sheet.get(), name); }
    QLineEdit* field(const char* name) const { return part<QLineEdit>(sheet.get(), name); }
    QLabel* label(const char* name) const { return part<QLabel>(sheet.get(), name); }
    // Delivers events until the note is visible with exactly this text, and returns false after 30
    // seconds. The sign-in runs as a coroutine on this thread, so a wait that blocked the event
    // loop would never see it end.
    bool noteReads(const QString& text) const {
        return runEventsUntil([this, &text] { return label("note")->isVisible() && label("note")->text() == text; },
                              30s);
    }

    // Must stay above the coordinator: members are initialised in the order they are declared, and
    // the coordinator takes its store and compression namespace from this world's library.
    testing::GmailWorld world;
    // Null unless the test runs in the keyring session; a test that reads tokens then has to look
    // in world.credentials.
    std::shared_ptr<mail_intake::GmailCredentialStore> credentials;
    InboxCoordinator coordinator{world.library.store, std::nullopt, world.library.compressionNamespace};
    InboxCoordinatorTesting access{coordinator};
    std::shared_ptr<GmailSourceService> service;
    testing::ScriptedPanel panel;
    std::unique_ptr<ui::GmailSourceView> sheet;
};

TEST_F(GmailIntakeEndToEnd, SignInChooseTheFolderFetchAndRemoveTheSignIn) {
    world.google.oauth().expectClientSecret("geheim");
    sheet = std::make_unique<ui::GmailSourceView>(coordinator, service, panel.chooser());
    sheet->show();
    testing::drainPostedEvents();

    QTest::keyClicks(field("clientID"), QString::fromStdString(testing::kGmailClientID));
    QTest::keyClicks(field("secret"), QStringLiteral("geheim"));
    QTest::mouseClick(button("connect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(QStringLiteral("Gmail verbunden. Der Hintergrundabruf bleibt separat freizugeben.")));
    EXPECT_TRUE(field("secret")->text().isEmpty());
    // Reads the store the service was given, not the panel, to show that the sign-in was really
    // saved.
    const auto stored = (credentials ? credentials : world.credentials)->load(testing::kGmailClientID);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->clientSecret, "geheim");
    // Gmail takes the token the provider issued at the sign-in.
    world.google.setAccessToken(stored->accessToken);

    // Two messages arrive after the sign-in.
    world.google.addScenario({{"m1", {1'000}}, {"m2", {1'000}}},
                             static_cast<std::int64_t>(support::Date::now().unixTime()) + 3'600);
    // The answer is laid ready before the click that opens the folder panel.
    panel.answer(support::FileURL::fromPath(world.inboxPath(), true));
    QTest::mouseClick(button("chooseDirectory"), Qt::LeftButton);
    // Waits for the end of the work as well as for the root, so that the fetch pressed below does
    // not meet a busy coordinator.
    ASSERT_TRUE(runEventsUntil([&] { return coordinator.roots().size() == 1 && !coordinator.busy(); }, 30s));
    part<QCheckBox>(sheet.get(), "enabled")->click();
    ASSERT_TRUE(testing::gmailSetting(gmail_keys::backgroundEnabled).toBool());

    QTest::mouseClick(button("fetch"), Qt::LeftButton);
    const QString fetched = QStringLiteral("Gmail: 2 lokale PDFs · 0 bereits übernommen");
    ASSERT_TRUE(runEventsUntil([&] { return label("status")->text() == fetched; }, 30s))
        << label("status")->text().toStdString();
    // The status line only reports a count; the library's items show that both messages became
    // files in the chosen folder.
    const auto items = world.library.store->items();
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) {
        EXPECT_EQ(item.sourceURL.deletingLastPathComponent().path(), world.inboxPath());
        // rfind with start 0 can match only at the beginning, so the result 0 means the name
        // starts with "gmail-".
        EXPECT_EQ(item.sourceURL.lastPathComponent().rfind("gmail-", 0), 0u);
    }

    QTest::mouseClick(button("disconnect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(QStringLiteral("Lokale Anmeldung entfernt.")));
    // Removing the sign-in also takes back the background fetching that was switched on above.
    EXPECT_FALSE(part<QCheckBox>(sheet.get(), "enabled")->isChecked());
    EXPECT_FALSE((credentials ? credentials : world.credentials)->load(testing::kGmailClientID).has_value());
}

}  // namespace
}  // namespace vaderuzuze
