// The Gmail sheet: when its controls may be used, the sign-in and its
// removal against a fake service, the folder registration against the real
// coordinator, the background switch and the fetch.
#include <QCoroTask>
#include <QFile>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "coordinator/scanning/inbox_inventory.hpp"
#include "coordinator/settings/app_settings.hpp"
#include "document_workflow_testing/pdf_writer.hpp"
#include "coordinator_records.hpp"
#include "gmail_source_fixture.hpp"
#include "support/paths.hpp"
#include "support_testing/files.hpp"

using namespace vaderuzuze;
using namespace vaderuzuze::testing;
using namespace std::chrono_literals;
using document_library::LibraryItemState;
using support::FileURL;

namespace {

// noteReads compares the whole text, so these must match the sheet's notes to the last character.
const QString kConnected = QStringLiteral("Gmail verbunden. Der Hintergrundabruf bleibt separat freizugeben.");
const QString kRemoved = QStringLiteral("Lokale Anmeldung entfernt.");

}  // namespace

// The sign-in needs only a client ID, while the background switch and the fetch need a client ID
// and a folder. Removing the sign-in and closing stay possible in every row, even with nothing
// stored.
TEST_F(GmailSourceTest, ControlsAreEnabledByClientIDAndFolderAsStored) {
    struct Row {
        const char* clientID;
        bool withFolder;
        bool connect, backgroundSwitch, fetch;
    };
    const Row rows[] = {
        {"", false, false, false, false},
        {"", true, false, false, false},
        // Not trimmed: blanks are a client ID, which the sign-in judges.
        {"   ", false, true, false, false},
        {"abc.apps.googleusercontent.com", false, true, false, false},
        {"abc.apps.googleusercontent.com", true, true, true, true},
    };
    std::filesystem::create_directories(disk / "Gmail");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string("client ID '") + row.clientID + "', folder " + (row.withFolder ? "yes" : "no"));
        // The rows share one settings store, so a folder stored for one row would otherwise still
        // be there in the next.
        clearGmailSettings();
        store(gmail_keys::clientID, QString::fromLatin1(row.clientID));
        if (row.withFolder) store(gmail_keys::directory, QString::fromStdString(disk / "Gmail"));
        open();
        EXPECT_EQ(button("connect")->isEnabled(), row.connect);
        EXPECT_TRUE(button("disconnect")->isEnabled());
        EXPECT_EQ(backgroundSwitch()->isEnabled(), row.backgroundSwitch);
        EXPECT_EQ(button("fetch")->isEnabled(), row.fetch);
        EXPECT_TRUE(button("close")->isEnabled());
        EXPECT_EQ(label("directory")->text(),
                  row.withFolder ? QString::fromStdString(disk / "Gmail") : QStringLiteral("Noch kein Zielordner"));
    }
}

TEST_F(GmailSourceTest, TypingTheClientIDStoresEveryChangeAndEnablesTheSignIn) {
    open();
    ASSERT_FALSE(button("connect")->isEnabled());
    // The blanks at both ends show that typed text is stored as it is, without trimming.
    QTest::keyClicks(field("clientID"), QStringLiteral(" id "));
    EXPECT_EQ(setting(gmail_keys::clientID).toString(), QStringLiteral(" id "));
    EXPECT_TRUE(button("connect")->isEnabled());
    // Another part's write shows in the field.
    store(gmail_keys::clientID, QStringLiteral("anders"));
    EXPECT_EQ(field("clientID")->text(), QStringLiteral("anders"));
}

// A busy coordinator blocks the fetch, which needs it, but neither the sign-in nor the background
// switch.
TEST_F(GmailSourceTest, WhileTheCoordinatorWorksOnlyTheFetchWaits) {
    const LibraryRoot folder = watch("Eingang", LibraryRootRole::inbox);
    support::testing::writeFile(disk / "Eingang/wartet.pdf",
                                document_workflow::testing::PDFWriter().textLines({"Rechnung Nr. 1"}).data());
    auto item = makeItem(LibraryItemState::waiting, folder.id, std::nullopt, disk / "Eingang/wartet.pdf");
    // The stamp is read from the file just written, so that the record and the disk agree when the
    // retry is asked for.
    item.stamp = InboxInventory::current(FileURL::fromPath(disk / "Eingang/wartet.pdf")).stamp;
    library.store->saveItem(item);
    reload();
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk / "Eingang"));
    open();
    ASSERT_TRUE(coordinator.canRetry(coordinator.items()[0]));

    // A real retry holds the coordinator for its two-second wait.
    QCoro::Task<> retry = coordinator.retry(coordinator.items()[0]);
    // A QCoro task starts running when it is called, so the coordinator is already busy here
    // although no event has been delivered and nothing has awaited the task.
    ASSERT_TRUE(coordinator.busy());
    EXPECT_FALSE(button("fetch")->isEnabled());
    EXPECT_TRUE(backgroundSwitch()->isEnabled());
    EXPECT_TRUE(button("connect")->isEnabled());
    // The sheet is not opened anew: the fetch button has to come back by itself when the
    // coordinator is done.
    finishOperations();
    EXPECT_TRUE(button("fetch")->isEnabled());
}

TEST_F(GmailSourceTest, ARunningSignInDisablesTheWholeSheetAndHoldsItOpen) {
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    open();
    // Set before the click, because the fake looks at the flag right after it has recorded the
    // call and would otherwise finish the sign-in at once.
    service->holdSignIn = true;
    QTest::mouseClick(button("connect"), Qt::LeftButton);
    // The recorded call proves that the sign-in has reached the service and now waits there; only
    // then do the checks below mean anything.
    ASSERT_TRUE(runEventsUntil([this] { return service->connects().size() == 1; }, 5s));
    EXPECT_TRUE(sheet->working());
    // Looks at every button, text field and check box by type instead of by name, so a control
    // added to the sheet later is covered too.
    for (auto* widget : sheet->findChildren<QWidget*>()) {
        if (qobject_cast<QPushButton*>(widget) || qobject_cast<QLineEdit*>(widget) ||
            qobject_cast<QCheckBox*>(widget)) {
            EXPECT_FALSE(widget->isEnabled()) << widget->objectName().toStdString();
        }
    }
    // Neither Escape nor the window closes it meanwhile.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    // A direct reject() takes the same way out without a key press, so the sheet itself must
    // refuse it, not just its key handling.
    sheet->reject();
    drainPostedEvents();
    EXPECT_TRUE(sheet->isVisible());

    // The fake sees the change at its next look, about 2 ms later, and returns normally because no
    // failure is set.
    service->holdSignIn = false;
    ASSERT_TRUE(noteReads(kConnected));
    EXPECT_FALSE(sheet->working());
    EXPECT_TRUE(button("close")->isEnabled());
    // The same key that was refused above now closes the sheet, which ties the refusal to the
    // running sign-in.
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}

// Goes through the three ways a sign-in can end: success, a mail intake error and an exception of
// another type. The secret field must be empty after each, so the test fills it again before every
// attempt.
TEST_F(GmailSourceTest, SignInHandsOverBothTextsUntrimmedAndDropsTheSecretAfterEveryAttempt) {
    const QString secret = QStringLiteral(" geheim-4711 ");
    store(gmail_keys::clientID, QStringLiteral(" id.apps "));
    open();

    field("secret")->setText(secret);
    EXPECT_EQ(field("secret")->echoMode(), QLineEdit::Password);
    QTest::mouseClick(button("connect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(kConnected));
    EXPECT_TRUE(field("secret")->text().isEmpty());
    EXPECT_FALSE(sheet->working());
    ASSERT_EQ(service->connects().size(), 1u);
    // The client ID comes first and the secret second, both with the blanks at their ends.
    EXPECT_EQ(service->connects()[0], std::make_pair(std::string(" id.apps "), std::string(" geheim-4711 ")));

    service->signInFailure = FakeGmailSource::Case::cancelled;
    field("secret")->setText(secret);
    QTest::mouseClick(button("connect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(QStringLiteral("Gmail-Anmeldung abgebrochen oder Zeitlimit erreicht.")));
    EXPECT_TRUE(field("secret")->text().isEmpty());
    EXPECT_FALSE(sheet->working());

    // Another library's English text stays out of the note.
    service->signInFailure.reset();
    // The fake checks signInFailure first, so that had to be emptied for this exception to be
    // thrown at all.
    service->foreignFailure = "socket hang up";
    field("secret")->setText(secret);
    QTest::mouseClick(button("connect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(QStringLiteral("Der Vorgang konnte nicht abgeschlossen werden.")));
    EXPECT_TRUE(field("secret")->text().isEmpty());
    EXPECT_FALSE(sheet->working());
    // The background switch is not the sign-in's business.
    EXPECT_FALSE(setting(gmail_keys::backgroundEnabled).isValid());

    // The secret went nowhere: not into the file, not under any key.
    QSettings file = appSettings();
    // Brings the file up to date with what QSettings holds in memory; without this, a secret not
    // yet written out would be missed in the raw bytes read below.
    file.sync();
    QFile contents(file.fileName());
    ASSERT_TRUE(contents.open(QIODevice::ReadOnly));
    // Searches without the surrounding blanks, so a trimmed copy of the secret would be found as
    // well.
    EXPECT_FALSE(contents.readAll().contains("geheim-4711"));
    for (const QString& key : ObservedSettings::shared().keys()) {
        EXPECT_FALSE(key.contains(QStringLiteral("geheim")));
        EXPECT_FALSE(setting(key).toString().contains(QStringLiteral("geheim"))) << key.toStdString();
    }
}

// The fake writes the setting to false while the sheet is open, and the switch has to follow that
// change without being clicked.
TEST_F(GmailSourceTest, RemovalSwitchesBackgroundFetchingOffInTheOpenSheet) {
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    store(gmail_keys::backgroundEnabled, true);
    open();
    ASSERT_TRUE(backgroundSwitch()->isChecked());

    QTest::mouseClick(button("disconnect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(kRemoved));
    EXPECT_FALSE(backgroundSwitch()->isChecked());
    // The key stays, holding false; a removed key would give an invalid value and fail here.
    EXPECT_EQ(setting(gmail_keys::backgroundEnabled), QVariant(false));
    // Only the sign-in is removed. The client ID stays, so the user can sign in again without
    // typing it.
    EXPECT_EQ(field("clientID")->text(), QStringLiteral("id"));
    EXPECT_EQ(service->disconnects(), std::vector<std::string>{"id"});
}

// The fake throws its busy error before it touches the setting, so the switch has to stay on and
// the note has to name the running import.
TEST_F(GmailSourceTest, RemovalDuringAFetchIsRefusedAndLeavesTheSwitch) {
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    store(gmail_keys::backgroundEnabled, true);
    open();
    // Set only once the sheet is open, so that the sheet was built while no fetch was running.
    service->fetching = true;
    QTest::mouseClick(button("disconnect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(QStringLiteral("Ein Gmail-Import läuft bereits.")));
    EXPECT_TRUE(backgroundSwitch()->isChecked());
    EXPECT_EQ(setting(gmail_keys::backgroundEnabled), QVariant(true));
}

TEST_F(GmailSourceTest, RemovalWithoutAClientIDStillAsksTheService) {
    open();
    QTest::mouseClick(button("disconnect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(kRemoved));
    // One recorded entry means the service was asked exactly once, although no client ID had been
    // stored.
    EXPECT_EQ(service->disconnects(), std::vector<std::string>{""});
}

// The user picks a link, but the folder behind it is what gets stored, shown and watched: choosing
// Verknüpfung gives the path of Mail/Anhänge. Otherwise one folder could be watched under two
// paths.
TEST_F(GmailSourceTest, AChosenFolderIsStoredResolvedAndWatchedAsACopyOnlyInbox) {
    std::filesystem::create_directories(disk / "Mail/Anhänge");
    std::filesystem::create_directory_symlink(disk / "Mail/Anhänge", disk / "Verknüpfung");
    open();
    panel.answer(folderURL("Verknüpfung"));
    QTest::mouseClick(button("chooseDirectory"), Qt::LeftButton);
    finishOperations();

    ASSERT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(panel.opened()[0].confirmLabel, QStringLiteral("PDF-Kopien hier ablegen"));
    EXPECT_TRUE(panel.opened()[0].allowsCreatingFolders);
    // The expected path is resolved too, in case the test folder itself is reached through a link.
    const std::string resolved = support::resolvingSymlinks(disk / "Mail/Anhänge");
    EXPECT_EQ(setting(gmail_keys::directory).toString(), QString::fromStdString(resolved));
    EXPECT_EQ(label("directory")->text(), QString::fromStdString(resolved));
    const auto roots = library.store->roots();
    ASSERT_EQ(roots.size(), 1u);
    const LibraryRoot& root = roots[0];
    EXPECT_EQ(root.url, FileURL::fromPath(resolved, true));
    EXPECT_EQ(root.role, LibraryRootRole::inbox);
    EXPECT_TRUE(root.enabled);
    // This is what makes the inbox copy-only; the remaining checks pin the other options at their
    // cautious values, with no cloud consent and no archive schedule.
    EXPECT_FALSE(root.allowsMutations);
    EXPECT_TRUE(root.excludedPaths.empty());
    EXPECT_FALSE(root.cloudAnalysisConsent);
    EXPECT_FALSE(root.archivePlausibilityEnabled);
    EXPECT_EQ(root.schedule.inboxPriority, 0);
    EXPECT_EQ(root.schedule.archiveIntervalSeconds, std::nullopt);
}

// Covers two ways of already being watched: a root that is switched off, and an archive reached
// through a link, which matches only once the link is resolved.
TEST_F(GmailSourceTest, AFolderAlreadyWatchedIsStoredButNotAddedAgain) {
    const LibraryRoot disabled = watch("Aus", LibraryRootRole::inbox, [](LibraryRoot& root) { root.enabled = false; });
    const LibraryRoot archive = watch("Archiv", LibraryRootRole::archive);
    std::filesystem::create_directory_symlink(disk / "Archiv", disk / "Zum-Archiv");
    open();
    for (const char* name : {"Aus", "Zum-Archiv"}) {
        SCOPED_TRACE(name);
        panel.answer(folderURL(name));
        QTest::mouseClick(button("chooseDirectory"), Qt::LeftButton);
        finishOperations();
        EXPECT_EQ(setting(gmail_keys::directory).toString(),
                  QString::fromStdString(support::resolvingSymlinks(disk / name)));
        // Two roots were there before the first choice, and two must remain after each.
        EXPECT_EQ(library.store->roots().size(), 2u);
    }
    // Compares the whole records: choosing the folder must neither switch the disabled root on nor
    // turn the archive into an inbox.
    EXPECT_EQ(stored(disabled.id), disabled);
    EXPECT_EQ(stored(archive.id), archive);
}

// Storing the folder and watching it are separate steps, and a busy coordinator stops only the
// second.
TEST_F(GmailSourceTest, AFolderChosenWhileBusyIsStoredWithoutBeingWatched) {
    std::filesystem::create_directories(disk / "Gmail");
    open();
    access.state().setBusy(true);
    panel.answer(folderURL("Gmail"));
    QTest::mouseClick(button("chooseDirectory"), Qt::LeftButton);
    drainPostedEvents();
    // That something does not happen cannot be waited for, so events run for a while to give a
    // late registration its chance to show.
    runEventsFor(100ms);
    EXPECT_EQ(setting(gmail_keys::directory).toString(),
              QString::fromStdString(support::resolvingSymlinks(disk / "Gmail")));
    EXPECT_TRUE(library.store->roots().empty());
    // The flag was set by hand, so no operation will ever clear it.
    access.state().setBusy(false);
}

// No answer is laid ready for the panel, which stands for the user cancelling it. The one opened
// panel shows that the click did arrive.
TEST_F(GmailSourceTest, ACancelledFolderPanelChangesNothing) {
    store(gmail_keys::directory, QStringLiteral("/vorher"));
    open();
    QTest::mouseClick(button("chooseDirectory"), Qt::LeftButton);
    finishOperations();
    EXPECT_EQ(panel.opened().size(), 1u);
    EXPECT_EQ(setting(gmail_keys::directory).toString(), QStringLiteral("/vorher"));
    EXPECT_TRUE(library.store->roots().empty());
}

// The time of the first activation is kept under a key made from the client ID. Switching off and
// on again must leave that time alone.
TEST_F(GmailSourceTest, SwitchingOnStoresTheKeyAndTheFirstActivationOnly) {
    const QString activation = GmailSourceSettings::activationKey(QStringLiteral("id"));
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    open();
    backgroundSwitch()->click();
    EXPECT_EQ(setting(gmail_keys::backgroundEnabled), QVariant(true));
    bool isNumber = false;
    // A missing value would also read as 0, hence the flag. The two epochs lie 978,307,200 seconds
    // apart, so the 60 seconds allowed below cannot confuse them.
    const double first = setting(activation).toDouble(&isNumber);
    ASSERT_TRUE(isNumber);
    // Seconds since 1970, not since 2001.
    EXPECT_NEAR(first, static_cast<double>(QDateTime::currentSecsSinceEpoch()), 60.0);

    backgroundSwitch()->click();
    EXPECT_EQ(setting(gmail_keys::backgroundEnabled), QVariant(false));
    // Lets the clock move on, so that an activation time written again would differ from the
    // first.
    runEventsFor(20ms);
    backgroundSwitch()->click();
    EXPECT_EQ(setting(activation).toDouble(), first);
    // Switching background fetching on must not start a sign-in.
    EXPECT_EQ(service->connects().size(), 0u);
}

// Only a user switching it on counts as an activation. Here the switch is on because the setting
// was, so neither showing it nor the click that turns it off may write a time.
TEST_F(GmailSourceTest, OpeningWithTheSwitchOnOrTurningItOffActivatesNothing) {
    const QString activation = GmailSourceSettings::activationKey(QStringLiteral("id"));
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    store(gmail_keys::backgroundEnabled, true);
    open();
    EXPECT_TRUE(backgroundSwitch()->isChecked());
    EXPECT_FALSE(setting(activation).isValid());
    backgroundSwitch()->click();
    EXPECT_EQ(setting(gmail_keys::backgroundEnabled), QVariant(false));
    EXPECT_FALSE(setting(activation).isValid());
}

TEST_F(GmailSourceTest, FetchNowAsksTheCoordinatorOncePerPressAndShowsItsStatus) {
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    access.setStatus("");
    open();
    // An empty status still takes its line.
    EXPECT_TRUE(label("status")->text().isEmpty()) << label("status")->text().toStdString();
    EXPECT_TRUE(label("status")->isVisible());
    // The line keeps its height while empty, so the controls around it need not move when a text
    // arrives.
    EXPECT_GT(label("status")->height(), 0);

    int fetches = 0;
    // Each fetch is counted by the status change it causes, with the sheet as context so that the
    // connection ends with it.
    QObject::connect(&coordinator, &InboxCoordinator::statusChanged, sheet.get(), [&fetches] { ++fetches; });
    const QString expected = QStringLiteral("Gmail: Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ungültig.");
    for (int press = 1; press <= 2; ++press) {
        // Emptied before every press, or the second wait would be met at once by the text the
        // first press left.
        access.setStatus("");
        // Reset after the status was emptied, because that change is counted as well.
        fetches = 0;
        QTest::mouseClick(button("fetch"), Qt::LeftButton);
        ASSERT_TRUE(runEventsUntil([&] { return label("status")->text() == expected; }, 5s));
        // Delivers what is still queued, so that a second fetch from the same press would show in
        // the count.
        drainPostedEvents();
        EXPECT_EQ(fetches, 1);
    }
    EXPECT_TRUE(button("fetch")->isEnabled());
}

// A QLabel left to guess the format may take such text for rich text and show "Post" in bold
// without its tags, so the labels must be set to plain text.
TEST_F(GmailSourceTest, MarkupInAClientIDOrFolderNameShowsAsTyped) {
    // The slash in the closing tag separates directories, so this is a folder "b>" inside a folder
    // "<b>Post<". That is why create_directories is needed; the path as text still ends in
    // "<b>Post</b>".
    const std::filesystem::path folder = disk / "<b>Post</b>";
    std::filesystem::create_directories(folder);
    store(gmail_keys::clientID, QStringLiteral("<i>id</i>"));
    open();
    panel.answer(FileURL::fromPath(folder.string(), true));
    service->signInFailure = FakeGmailSource::Case::configurationMissing;
    QTest::mouseClick(button("chooseDirectory"), Qt::LeftButton);
    finishOperations();
    EXPECT_EQ(field("clientID")->text(), QStringLiteral("<i>id</i>"));
    EXPECT_EQ(label("directory")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(label("directory")->text().endsWith(QStringLiteral("<b>Post</b>")));
    QTest::mouseClick(button("connect"), Qt::LeftButton);
    ASSERT_TRUE(noteReads(QStringLiteral("Eigene Google-OAuth-Desktop-Client-ID fehlt oder ist ungültig.")));
    EXPECT_EQ(label("note")->textFormat(), Qt::PlainText);
    EXPECT_EQ(label("status")->textFormat(), Qt::PlainText);
}

// Client ID and folder are stored because Tab skips disabled controls: without them the sign-in,
// the switch and the fetch would drop out of the walk.
TEST_F(GmailSourceTest, TheKeyboardAloneWalksTogglesAndCloses) {
    store(gmail_keys::clientID, QStringLiteral("id"));
    store(gmail_keys::directory, QString::fromStdString(disk.path()));
    open();
    // A widget gets the keyboard focus only in the active window.
    sheet->activateWindow();
    field("clientID")->setFocus();
    ASSERT_TRUE(runEventsUntil([this] { return field("clientID")->hasFocus(); }, 2s));
    // Eight presses go once round the sheet and end at the client ID field, where they began.
    const std::vector<QWidget*> order = {field("secret"),   button("connect"), button("disconnect"),
                                         button("chooseDirectory"), backgroundSwitch(), button("close"),
                                         button("fetch"),   field("clientID")};
    for (QWidget* next : order) {
        // Each Tab goes to whatever has the focus now, so every step starts where the last one
        // ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
    }
    backgroundSwitch()->setFocus();
    QTest::keyClick(backgroundSwitch(), Qt::Key_Space);
    EXPECT_EQ(setting(gmail_keys::backgroundEnabled), QVariant(true));
    // Sent to the switch, not the sheet: Escape has to pass up from the focused control and still
    // close the sheet.
    QTest::keyClick(backgroundSwitch(), Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
}
