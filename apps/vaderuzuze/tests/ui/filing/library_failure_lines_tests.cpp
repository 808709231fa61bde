// The library's disk fills while the window is open, with a filing
// stopped partway (its copy in place, its move met its folder gone) whose
// sheet is open: the reconcile answers that it did not end, then the
// timed checks stop on the library, and a start on the same full disk
// finds the library unavailable, as does "Jetzt prüfen" until there is
// room again. Every line names the library's failure in German with what
// to do, the window's status line on one line with the whole sentence in
// its tool tip; no page shows SQLite's English. Once there is room,
// "Jetzt prüfen" brings everything back.
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>
#include <vector>

#include "action_answer.hpp"
#include "coordinator/scanning/scan_texts.hpp"
#include "fits_the_width.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_coordinator_testing.hpp"
#include "screenshot.hpp"
#include "shown_tool_tip.hpp"
#include "support/error_descriptions.hpp"
#include "support_testing/library_sync_fault.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/clamped_label.hpp"
#include "watch_fakes.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryItem;
namespace fs = std::filesystem;

// Points the user's data folder at the test library's folder, so that a
// coordinator that opens the default library opens that one.
class DataHomeAt {
public:
    explicit DataHomeAt(const std::string& folder) {
        if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHomeAt() {
        if (previous_) ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
    DataHomeAt(const DataHomeAt&) = delete;
    DataHomeAt& operator=(const DataHomeAt&) = delete;

private:
    std::optional<std::string> previous_;
};

// The fault's file system first, so that the library the fixture opens
// writes through it.
struct WithLibraryWrites {
    support::testing::LibrarySyncFault fault{support::testing::LibrarySyncFault::Kind::write};
};

class LibraryFailureLines : public WithLibraryWrites, public testing::HistoryScreensTest {
protected:
    static ui::ClampedLabel* statusLineOf(QWidget& window) {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    // The window's line shows `line` on one line, begun with what it is
    // about, the whole sentence in its tool tip.
    static void expectTheLine(ui::ClampedLabel& status, const std::string& line, const std::string& lead) {
        SCOPED_TRACE(testing::describeWidget(status));
        EXPECT_TRUE(status.isVisibleTo(status.window()));
        EXPECT_EQ(status.fullText().toStdString(), line);
        EXPECT_TRUE(status.text().toStdString().starts_with(lead)) << status.text().toStdString();
        EXPECT_EQ(testing::runsPast(status), 0);
        EXPECT_EQ(testing::shownToolTip(status.toolTip()).toStdString(), line);
    }

    // Words of SQLite's English messages, in any letter case.
    static bool holdsEnglish(const QString& text) {
        for (const char* word : {"database", "disk", "i/o", "malformed", "locked", "unable to open", "readonly"})
            if (text.contains(QString::fromLatin1(word), Qt::CaseInsensitive)) return true;
        return false;
    }

    // Every page of the window and the open sheet: none shows English.
    void expectNoEnglishOnAnyPage(ui::InboxView& window, QWidget* sheet) {
        for (const QString& page : {ui::category::inbox, ui::category::waiting, ui::category::completed,
                                    ui::category::history, ui::category::all}) {
            SCOPED_TRACE(page.toStdString());
            window.setCategory(page);
            settle();
            for (const QString& text : shownTexts(window)) EXPECT_FALSE(holdsEnglish(text)) << text.toStdString();
        }
        window.setCategory(ui::category::waiting);
        settle();
        if (sheet == nullptr) return;
        for (const QString& text : shownTexts(*sheet)) EXPECT_FALSE(holdsEnglish(text)) << text.toStdString();
    }

    static void checkNow(ui::InboxView& window, InboxCoordinator& model) {
        auto* button = window.findChild<QToolButton*>(QStringLiteral("checkNow"));
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(testing::runEventsUntil([&] { return button->isEnabled() && !model.busy(); }, 20s));
        const std::uint64_t before = model.statusWrites();
        button->click();
        ASSERT_TRUE(testing::runEventsUntil([&] { return model.statusWrites() > before && !model.busy(); }, 20s))
            << model.status();
        testing::drainPostedEvents();
    }

    ui::InboxView window{coordinator};
};

TEST_F(LibraryFailureLines, TheChecksAndTheStartOnAFullLibraryDiskNameItsFailureInGermanOnEveryPage) {
    const std::string sentence = "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben (" +
                                 support::errnoDescription(ENOSPC) +
                                 "). Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut "
                                 "versuchen.";
    const std::string stopped = std::string(scan_texts::kPassFailedPrefix) + sentence;
    const std::string unavailable = "Bibliothek nicht verf\u00FCgbar: " + sentence;

    // A copy into A and the move into B, whose folder is gone once the
    // intent is saved: the journal holds the filing partial.
    const LibraryItem filed = storeItem("teilweise.pdf", testing::invoicePDF("T-1"));
    coordinator.setFilingStepHook([this](FilingStepPoint point) {
        if (point == FilingStepPoint::intentSaved) fs::remove_all(folderB);
    });
    ASSERT_FALSE(file(filed, kName, {folderA, folderB}, false)) << coordinator.status();
    coordinator.setFilingStepHook({});
    const LibraryItem item = *stored(filed.id);
    ASSERT_TRUE(item.operationID);
    const support::UUID operation = *item.operationID;

    window.resize(1280, 720);
    window.show();
    window.setCategory(ui::category::waiting);
    window.setHistory(item);
    settle();
    auto* sheet = window.findChild<ui::FilingHistoryView*>();
    ASSERT_NE(sheet, nullptr);

    // The disk under the library fills; the user reconciles from the sheet.
    fault.failFrom(1);
    {
        const testing::ActionAnswer answer(coordinator, operation);
        named<QPushButton>(*sheet, "reconcile")->click();
        ASSERT_TRUE(testing::runEventsUntil([&] { return answer.given() && !coordinator.busy(); }, 20s))
            << coordinator.status();
        settle();
    }
    EXPECT_EQ(coordinator.status(), "Abgleich nicht abgeschlossen: " + sentence);

    // The next two timed checks stop on the library, said in the window's
    // line and in the open sheet's.
    for (int tick = 1; tick <= 2; ++tick) {
        SCOPED_TRACE("timed check " + std::to_string(tick));
        QCoro::waitFor(coordinator.refresh(support::Date::now(), false));
        settle();
        EXPECT_GT(fault.syncs(), 0) << "the check's writes did not reach the full disk";
        EXPECT_EQ(coordinator.status(), stopped);
        expectTheLine(*statusLineOf(window), stopped, std::string(scan_texts::kPassFailedPrefix) +
                                                          "Die Datenbank der Bibliothek");
        auto* inTheSheet = named<ui::ClampedLabel>(*sheet, "status");
        ASSERT_NE(inTheSheet, nullptr);
        EXPECT_EQ(inTheSheet->fullText().toStdString(), stopped);
        EXPECT_FALSE(holdsEnglish(inTheSheet->text()));
    }
    testing::keepPicture(window.grab().toImage(), QStringLiteral("library-full-check-window.png"));
    testing::keepSheetOver(window, *sheet, QStringLiteral("library-full-check-sheet.png"));
    expectNoEnglishOnAnyPage(window, sheet);
    window.setHistory(std::nullopt);
    settle();

    // Started anew with the disk still full: the library the start opens
    // is the same, its reload refused.
    const DataHomeAt home(library.folder.path());
    testing::FakeWatch watch;
    InboxCoordinator started;
    InboxCoordinatorTesting(started).setWatchEnvironment(watch.environment());
    ui::InboxView startedWindow{started};
    startedWindow.resize(1280, 720);
    startedWindow.show();
    QCoro::waitFor(started.start());
    testing::drainPostedEvents();
    EXPECT_FALSE(started.isWatching());
    EXPECT_EQ(started.status(), unavailable);
    expectTheLine(*statusLineOf(startedWindow), unavailable, "Bibliothek nicht verf\u00FCgbar: Die Datenbank");
    testing::keepPicture(startedWindow.grab().toImage(), QStringLiteral("library-full-start-window.png"));

    // "Jetzt prüfen" while it stays full, then once there is room again.
    ASSERT_NO_FATAL_FAILURE(checkNow(startedWindow, started));
    EXPECT_EQ(started.status(), stopped);
    expectTheLine(*statusLineOf(startedWindow), stopped,
                  std::string(scan_texts::kPassFailedPrefix) + "Die Datenbank der Bibliothek");
    for (const QString& text : shownTexts(startedWindow)) EXPECT_FALSE(holdsEnglish(text)) << text.toStdString();

    fault.failAt(0);
    ASSERT_NO_FATAL_FAILURE(checkNow(startedWindow, started));
    EXPECT_FALSE(started.status().starts_with(scan_texts::kPassFailedPrefix)) << started.status();
    EXPECT_EQ(statusLineOf(startedWindow)->fullText().toStdString(), started.status());
    testing::stopAndSettle(started);
}

}  // namespace
}  // namespace vaderuzuze
