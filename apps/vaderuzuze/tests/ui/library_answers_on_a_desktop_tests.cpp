// The library's failures as a person meets them on a desktop: a real X
// server with a window manager (x_desktop.hpp). A start while another
// program holds the library locked says so, and "Jetzt prüfen" brings the
// library back once the lock is gone, without a restart. „Aktiv“ of an
// inbox folder that the read-only library refuses is answered with the
// library's failure, which stays through the passes after it as long as a
// profile's refusal stays (as an ordinary user: root writes into a
// read-only folder). The runs on the desktop start this program again
// there; the pictures go to the build folder's screenshots/desktop/.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "coordinator/operations/error_text.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "inbox_coordinator_testing.hpp"
#include "inbox_window_fixture.hpp"
#include "locked_library.hpp"
#include "roots_screen_widgets.hpp"
#include "screenshot.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "watch_fakes.hpp"
#include "x_desktop.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::FilingDestination;
using document_library::FilingNamingOption;
using document_library::FilingProfile;
namespace fs = std::filesystem;

// ---- The runs on a desktop, from the ordinary test run

// Runs the tests of this program that `filter` names on a desktop of
// 1280x800; every one of them must pass, none be skipped.
void runOnADesktopOfItsOwn(const QString& filter) {
    if (const auto missing = testing::XDesktop::missingProgram())
        GTEST_SKIP() << *missing << " is not installed (scripts/install-deps installs it)";
    testing::XDesktop desktop;
    ASSERT_TRUE(desktop.start(1280, 800)) << desktop.failure();
    QProcess screens;
    QProcessEnvironment environment = desktop.environment();
    environment.insert(QStringLiteral("VZ_ON_DESKTOP"), QStringLiteral("1"));
    environment.insert(QStringLiteral("VZ_SCREENSHOT_DIR"),
                       qEnvironmentVariableIsSet("VZ_SCREENSHOT_DIR")
                           ? qEnvironmentVariable("VZ_SCREENSHOT_DIR") + QStringLiteral("/desktop")
                           : QString::fromUtf8(SCREENSHOT_FOLDER) + QStringLiteral("/desktop"));
    environment.remove(QStringLiteral("GTEST_TOTAL_SHARDS"));
    environment.remove(QStringLiteral("GTEST_SHARD_INDEX"));
    screens.setProcessEnvironment(environment);
    screens.setProcessChannelMode(QProcess::MergedChannels);
    screens.start(QApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + filter});
    ASSERT_TRUE(screens.waitForStarted(10000));
    const bool ended = screens.waitForFinished(240000);
    const std::string output = screens.readAll().toStdString();
    EXPECT_TRUE(ended) << output;
    EXPECT_EQ(screens.exitCode(), 0) << output;
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(LibraryAnswersOnADesktop, AStartOnALockedLibraryComesBackOnTheCheck) {
    runOnADesktopOfItsOwn(QStringLiteral("DesktopLibraryAnswers.AStartOnALockedLibrary*"));
}

TEST(LibraryAnswersOnADesktop, ARefusedSettingStaysAnsweredAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only library";
    runOnADesktopOfItsOwn(QStringLiteral("DesktopLibraryAnswers.ARefusedSetting*"));
}

// ---- On the desktop: run from above, skipped anywhere else

bool onADesktopRun() {
    return QGuiApplication::platformName() == QLatin1String("xcb") && qEnvironmentVariableIsSet("VZ_ON_DESKTOP");
}

// The whole screen, frames and all, as the person sees it now.
void keepTheDesktop(const QString& name) {
    QCoreApplication::sendPostedEvents();
    for (QWidget* window : QApplication::topLevelWidgets())
        if (window->isVisible()) window->repaint();
    testing::keepPicture(QGuiApplication::primaryScreen()->grabWindow(0).toImage(), name + QStringLiteral(".png"));
}

// Points the user's data folder at `folder`, so that a coordinator that
// opens the default library opens the one in it.
class DataFolderAt {
public:
    explicit DataFolderAt(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataFolderAt() {
        if (previous_) ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    DataFolderAt(const DataFolderAt&) = delete;
    DataFolderAt& operator=(const DataFolderAt&) = delete;

private:
    std::optional<std::string> previous_;
};

// The library's folder and file read-only for as long as it lives.
class ReadOnlyLibrary {
public:
    explicit ReadOnlyLibrary(std::string folder) : folder_(std::move(folder)) {
        fs::permissions(folder_ + "/library.sqlite", fs::perms::owner_read);
        fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    }
    ~ReadOnlyLibrary() {
        fs::permissions(folder_, fs::perms::owner_all);
        fs::permissions(folder_ + "/library.sqlite", fs::perms::owner_read | fs::perms::owner_write);
    }
    ReadOnlyLibrary(const ReadOnlyLibrary&) = delete;
    ReadOnlyLibrary& operator=(const ReadOnlyLibrary&) = delete;

private:
    std::string folder_;
};

class DesktopLibraryAnswers : public testing::InboxWindowTest {
protected:
    void SetUp() override {
        if (!onADesktopRun()) GTEST_SKIP() << "runs on the desktop LibraryAnswersOnADesktop starts";
    }

    static ui::ClampedLabel& statusLineOf(QWidget& window) {
        return *window.findChild<QWidget*>(QStringLiteral("statusLine"))
                    ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    static void showOnTheDesktop(QWidget& window) {
        window.setWindowTitle(QStringLiteral("Vaderuzuze"));
        window.resize(1180, 720);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        QTest::qWait(300);
    }

    // Runs what `act` set off to its end: its line written and every
    // operation and start done.
    static void untilAnswered(InboxCoordinator& model, const std::function<void()>& act) {
        const std::uint64_t before = model.statusWrites();
        act();
        ASSERT_TRUE(testing::runEventsUntil(
            [&] { return model.statusWrites() > before && !model.busy() && !model.startingGeneration(); }, 60s))
            << model.status();
        testing::drainPostedEvents();
        QTest::qWait(200);
    }

    // The window's line says `line`, whole in its tool tip, in German.
    static void expectTheLine(QWidget& window, const std::string& line) {
        ui::ClampedLabel& status = statusLineOf(window);
        EXPECT_TRUE(status.isVisible());
        EXPECT_EQ(status.fullText().toStdString(), line);
        EXPECT_EQ(status.toolTip().toStdString(), line);
        for (const char* english : {"database", "locked", "readonly", "unable to open"})
            EXPECT_FALSE(status.fullText().contains(QString::fromLatin1(english), Qt::CaseInsensitive));
    }

    static void clickCheckNow(ui::InboxView& window, InboxCoordinator& model) {
        auto* button = window.findChild<QToolButton*>(QStringLiteral("checkNow"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(testing::runEventsUntil([&] { return button->isEnabled(); }, 20s));
        untilAnswered(model, [&] { QTest::mouseClick(button, Qt::LeftButton); });
    }

    // A profile of the inbox folder, valid with its automation off and on.
    FilingProfile profileOf(const LibraryRoot& folder) {
        fs::create_directories(disk / "Abgelegt");
        FilingProfile profile;
        profile.id = support::UUID::random();
        profile.providerLabel = "Hetzner";
        profile.contextLabel = "Firma";
        profile.recipientMatch = "Muster AG";
        profile.providerMatch = "Hetzner Online GmbH";
        profile.contextRootIDs = {folder.id};
        profile.namingOptions = {FilingNamingOption::invoiceDate};
        profile.approvedDestinations = {
            FilingDestination(support::UUID::random(), std::nullopt, support::FileURL::fromPath(disk / "Abgelegt", true))};
        return profile;
    }
};

TEST_F(DesktopLibraryAnswers, AStartOnALockedLibraryComesBackOnTheCheck) {
    const LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox);
    storeItem("Rechnung.pdf", LibraryItemState::ready);
    const std::string locked =
        "Bibliothek nicht verf\u00FCgbar: Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (sie ist gerade "
        "von einem anderen Zugriff gesperrt). Bitte einen Moment warten und erneut versuchen.";

    // Another program holds the library when the application starts.
    const DataFolderAt data(library.folder.path());
    testing::LockedByAnotherProgram lock(library.folder / "Vaderuzuze/library.sqlite");
    ASSERT_TRUE(lock.held()) << lock.failure();
    testing::FakeWatch watching;
    InboxCoordinator started;
    InboxCoordinatorTesting(started).setWatchEnvironment(watching.environment());
    ui::InboxView startedWindow{started};
    showOnTheDesktop(startedWindow);
    QCoro::waitFor(started.start());
    testing::drainPostedEvents();
    EXPECT_FALSE(started.store());
    expectTheLine(startedWindow, locked);
    keepTheDesktop(QStringLiteral("library-locked-start"));

    // "Jetzt prüfen" while the program still holds it says so again.
    ASSERT_NO_FATAL_FAILURE(clickCheckNow(startedWindow, started));
    EXPECT_FALSE(started.store());
    expectTheLine(startedWindow, locked);

    // Once the program let go, the check brings the library back, the
    // stored item and watching with it.
    lock.release();
    ASSERT_NO_FATAL_FAILURE(clickCheckNow(startedWindow, started));
    EXPECT_TRUE(started.store());
    EXPECT_TRUE(started.isWatching());
    EXPECT_EQ(started.roots().size(), 1u);
    EXPECT_EQ(started.roots().at(0).id, inbox.id);
    expectTheLine(startedWindow, scan_texts::statusLine(1, 0));
    keepTheDesktop(QStringLiteral("library-locked-start-checked"));
    testing::stopAndSettle(started);
}

// The same passes follow each refusal: the user's action, the pass it
// starts (for the folder's setting), then two passes of the coordinator's
// own (its timer's); the answer stands through all of them.
TEST_F(DesktopLibraryAnswers, ARefusedSettingStaysAnsweredAsLongAsAProfilesRefusal) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into a read-only library";
    const LibraryRoot inbox = watch("Eingang", LibraryRootRole::inbox);
    FilingProfile profile = profileOf(inbox);
    library.store->saveFilingProfile(profile);
    storeItem("Rechnung.pdf", LibraryItemState::ready);
    reload();
    showOnTheDesktop(window);
    QCoro::waitFor(coordinator.refresh(support::Date::now(), true));

    LibraryRoot paused = inbox;
    paused.enabled = false;
    FilingProfile automatic = profile;
    automatic.automationEnabled = true;
    const ReadOnlyLibrary readOnly(library.folder / "Vaderuzuze");
    auto failureOf = [](const std::function<void()>& write) {
        try {
            write();
        } catch (...) {
            return localizedDescription(std::current_exception());
        }
        return std::string("<no failure>");
    };
    const std::string refusal = failureOf([&] { library.store->saveRoot(paused); });
    ASSERT_TRUE(refusal.starts_with("Die Datenbank der Bibliothek")) << refusal;

    struct Case {
        const char* name;
        QString page;
        std::string answer;
        std::function<void()> act;
    };
    const std::vector<Case> cases = {
        {"\u201EAktiv\u201C of the inbox folder", ui::category::roots, refusal,
         [&] { QTest::mouseClick(testing::part<QCheckBox>(testing::rowOf(window, inbox.id), "enabled"), Qt::LeftButton); }},
        {"a profile's automation", ui::category::profiles,
         "Profil nicht gespeichert: " + failureOf([&] { library.store->saveFilingProfile(automatic); }),
         [&] {
             for (QPushButton* button : window.findChildren<QPushButton*>(QStringLiteral("toggleAutomation")))
                 if (button->isVisible()) QTest::mouseClick(button, Qt::LeftButton);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        window.setCategory(row.page);
        QTest::qWait(300);
        untilAnswered(coordinator, row.act);
        expectTheLine(window, row.answer);
        keepTheDesktop(QStringLiteral("refused-") + row.page);
        for (int tick = 1; tick <= 2; ++tick) {
            QCoro::waitFor(coordinator.refresh(support::Date::now(), false, InboxCoordinator::PassCause::own));
            testing::drainPostedEvents();
            expectTheLine(window, row.answer);
        }
    }
    // Nothing of either reached the library, and the switch shows so.
    EXPECT_TRUE(library.store->roots().at(0).enabled);
    EXPECT_FALSE(library.store->filingProfiles().at(0).automationEnabled);
    window.setCategory(ui::category::roots);
    QTest::qWait(300);
    EXPECT_TRUE(testing::part<QCheckBox>(testing::rowOf(window, inbox.id), "enabled")->isChecked());
}

}  // namespace
}  // namespace vaderuzuze
