// A filing stopped partway (its copies in place, its move met its folder
// gone), reconciled from its sheet in the window while the library's disk
// is full: into A and B, and under a name of 160 characters without a
// blank into three deep folders. The window's status line and
// the sheet answer that the reconcile did not end, with the library's
// failure as the user reads it, never that the filing failed; the filing
// keeps its state, its reason and its files. Once the library takes writes
// again the sheet still ends it by undo.
#include <QLabel>
#include <QPoint>
#include <QPushButton>
#include <QRect>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "action_answer.hpp"
#include "fits_the_width.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "screenshot.hpp"
#include "shown_tool_tip.hpp"
#include "support/error_descriptions.hpp"
#include "support_testing/files.hpp"
#include "support_testing/library_sync_fault.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryItem;
namespace fs = std::filesystem;

// The fault's file system first, so that the library the fixture opens
// writes through it.
struct WithLibraryWrites {
    support::testing::LibrarySyncFault fault{support::testing::LibrarySyncFault::Kind::write};
};

class StoppedReconcileAnswer : public WithLibraryWrites, public testing::HistoryScreensTest {
protected:
    // The window's own status line.
    ui::ClampedLabel* windowStatus() {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"));
    }

    // Copies into all folders but the last and the move into the last,
    // whose folder is gone once the intent is saved: the copies lie in
    // place, the move failed, the journal holds the filing partial.
    LibraryItem filePartly(const std::string& source, const std::string& name,
                           const std::vector<std::string>& folders) {
        for (const std::string& folder : folders) fs::create_directories(folder);
        const LibraryItem item = storeItem(source, testing::invoicePDF(name));
        coordinator.setFilingStepHook([gone = folders.back()](FilingStepPoint point) {
            if (point == FilingStepPoint::intentSaved) fs::remove_all(gone);
        });
        EXPECT_FALSE(file(item, name, folders, false)) << coordinator.status();
        coordinator.setFilingStepHook({});
        return *stored(item.id);
    }

    // The sheet that the item's row under "Wartet" opens.
    ui::FilingHistoryView* openSheetFromItsRow(const LibraryItem& item) {
        window.setCategory(ui::category::waiting);
        settle();
        QWidget* row = ui::InboxViewTesting(window).row(item.id);
        if (row == nullptr) return nullptr;
        auto* opens = named<QPushButton>(*row, "history");
        if (opens == nullptr || !opens->isVisibleTo(&window)) return nullptr;
        opens->click();
        settle();
        auto* sheet = window.findChild<ui::FilingHistoryView*>();
        return sheet && sheet->item().id == item.id ? sheet : nullptr;
    }

    // Presses the sheet's button and waits for the coordinator's answer
    // to it.
    void pressAndWaitForTheAnswer(ui::FilingHistoryView& sheet, const char* name, const support::UUID& operation) {
        auto* button = named<QPushButton>(sheet, name);
        ASSERT_NE(button, nullptr) << name;
        ASSERT_TRUE(button->isVisibleTo(&sheet) && button->isEnabled()) << name;
        const testing::ActionAnswer answer(coordinator, operation);
        button->click();
        ASSERT_TRUE(testing::runEventsUntil([&] { return answer.given() && !coordinator.busy(); }, 20s))
            << coordinator.status();
        settle();
    }

    static std::vector<QString> headings(ui::FilingHistoryView& sheet) {
        std::vector<QString> texts;
        for (QLabel* label : sheet.findChildren<QLabel*>(QStringLiteral("stepHeading")))
            if (label->isVisibleTo(&sheet)) texts.push_back(label->text());
        return texts;
    }

    ui::InboxView window{coordinator};
};

TEST_F(StoppedReconcileAnswer, APartialFilingReconciledOnAFullLibraryDiskIsAnsweredAsStoppedAndKeepsItsState) {
    const std::string stopped = "Abgleich nicht abgeschlossen: ";
    const std::string cause = "Die Datenbank der Bibliothek lie\u00DF sich nicht schreiben";
    const std::string answer = stopped + cause + " (" + support::errnoDescription(ENOSPC) +
                               "). Bitte Speicherplatz und Datentr\u00E4ger der Bibliothek pr\u00FCfen und erneut "
                               "versuchen.";
    const QString partial = QStringLiteral("Ein Teil der Ablage wurde ausgef\u00FChrt");
    const QString failed = QStringLiteral("Die Ablage ist fehlgeschlagen");
    int index = 0;
    for (const bool deep : {false, true})
            for (const QSize screen : {QSize(1280, 720), QSize(940, 620)}) {
            const QString size = QStringLiteral("%1x%2").arg(screen.width()).arg(screen.height());
            SCOPED_TRACE(size.toStdString() + (deep ? ", a long name in three deep folders" : ""));
            ++index;
            const std::string variant = "T-" + size.toStdString();
            const std::string name =
                deep ? longName(("Teil" + std::to_string(index) + "__").c_str()) : nameFor(variant);
            const std::vector<std::string> folders = deep ? deepFolders() : std::vector<std::string>{folderA, folderB};
            const LibraryItem item = filePartly(deep ? name : variant + ".pdf", name, folders);
            ASSERT_TRUE(item.operationID);
            const support::UUID operation = *item.operationID;
            const std::string source = item.sourceURL.path();
            std::vector<std::string> copies;
            for (std::size_t i = 0; i + 1 < folders.size(); ++i) copies.push_back(folders[i] + "/" + name);
            const std::string digest = support::testing::sha256sumOf(source);
            const auto held = library.store->filingOperation(operation);
            ASSERT_TRUE(held);
            ASSERT_EQ(held->state, document_library::FilingOperationState::partial);
            ASSERT_TRUE(held->failure);
            for (const std::string& copy : copies) ASSERT_EQ(support::testing::sha256sumOf(copy), digest) << copy;
            ASSERT_FALSE(fs::exists(folders.back()));

            window.resize(screen);
            window.show();
            ui::FilingHistoryView* sheet = openSheetFromItsRow(item);
            ASSERT_NE(sheet, nullptr);
            auto* reason = named<ui::ClampedLabel>(*sheet, "reason");
            ASSERT_NE(reason, nullptr);
            EXPECT_TRUE(reason->fullText().startsWith(partial)) << reason->fullText().toStdString();
            const std::vector<QString> steps = headings(*sheet);
            ASSERT_EQ(steps.size(), folders.size());
            for (std::size_t i = 0; i < copies.size(); ++i)
                EXPECT_EQ(steps[i], QStringLiteral("%1. Arbeitskopie \u00B7 erledigt").arg(i + 1));
            EXPECT_EQ(steps.back(),
                      QStringLiteral("%1. Original verschieben \u00B7 fehlgeschlagen").arg(folders.size()));

            // The disk under the library fills; the user reconciles.
            fault.failFrom(1);
            ASSERT_NO_FATAL_FAILURE(pressAndWaitForTheAnswer(*sheet, "reconcile", operation));
            EXPECT_GT(fault.syncs(), 0) << "the library's writes did not reach the full disk";

            EXPECT_EQ(coordinator.status(), answer);
            // The window's one line: the answer's start and its cause, the
            // whole sentence in the tool tip. The sheet's two lines: the whole
            // sentence.
            ui::ClampedLabel* status = windowStatus();
            ASSERT_NE(status, nullptr);
            auto* inTheSheet = named<ui::ClampedLabel>(*sheet, "status");
            ASSERT_NE(inTheSheet, nullptr);
            for (ui::ClampedLabel* line : {status, inTheSheet}) {
                SCOPED_TRACE(testing::describeWidget(*line));
                EXPECT_TRUE(line->isVisibleTo(line->window()));
                EXPECT_EQ(line->fullText().toStdString(), answer);
                EXPECT_TRUE(line->text().toStdString().starts_with(stopped + cause)) << line->text().toStdString();
                EXPECT_FALSE(line->text().contains(failed)) << line->text().toStdString();
                EXPECT_EQ(testing::runsPast(*line), 0);
                EXPECT_EQ(testing::shownToolTip(line->toolTip()).toStdString(), answer);
            }
            EXPECT_FALSE(inTheSheet->isElided()) << inTheSheet->text().toStdString();
            for (const QString& text : shownTexts(*sheet)) EXPECT_FALSE(text.contains(failed)) << text.toStdString();
            // However long the name and deep the folders, the sheet fits
            // over the window, everything it shows readable and its buttons
            // whole inside it.
            EXPECT_EQ(testing::outOfReach(*sheet, *sheet), std::vector<std::string>{});
            EXPECT_LE(sheet->height(), window.height());
            for (const char* button : {"close", "reconcile", "undo"}) {
                auto* shown = named<QPushButton>(*sheet, button);
                ASSERT_NE(shown, nullptr) << button;
                EXPECT_TRUE(sheet->rect().contains(QRect(shown->mapTo(sheet, QPoint(0, 0)), shown->size())))
                    << button;
            }

            // The filing as the journal held it: partial, with its reason, its
            // steps as before, both actions still offered.
            const auto after = library.store->filingOperation(operation);
            ASSERT_TRUE(after);
            EXPECT_EQ(after->state, document_library::FilingOperationState::partial);
            EXPECT_EQ(after->failure, held->failure);
            EXPECT_EQ(stored(item.id)->reason, item.reason);
            EXPECT_TRUE(reason->fullText().startsWith(partial)) << reason->fullText().toStdString();
            EXPECT_EQ(headings(*sheet), steps);
            EXPECT_TRUE(named<QPushButton>(*sheet, "reconcile")->isEnabled());
            EXPECT_TRUE(named<QPushButton>(*sheet, "undo")->isEnabled());
            // Nothing moved: the PDF whole in the inbox, its copies in place.
            EXPECT_EQ(support::testing::sha256sumOf(source), digest);
            for (const std::string& copy : copies) EXPECT_EQ(support::testing::sha256sumOf(copy), digest) << copy;

            const QString picture = size + (deep ? QStringLiteral("-deep") : QString());
            testing::keepPicture(window.grab().toImage(),
                                 QStringLiteral("stopped-reconcile-window-%1.png").arg(picture));
            testing::keepSheetOver(window, *sheet, QStringLiteral("stopped-reconcile-sheet-%1.png").arg(picture));

            // The library takes writes again: the sheet's undo ends the filing.
            fault.failAt(0);
            ASSERT_NO_FATAL_FAILURE(pressAndWaitForTheAnswer(*sheet, "undo", operation));
            EXPECT_EQ(coordinator.status(), "Ablage r\u00FCckg\u00E4ngig gemacht.");
            EXPECT_EQ(operationState(operation), "undone\n");
            EXPECT_EQ(support::testing::sha256sumOf(source), digest);
            for (const std::string& copy : copies) EXPECT_FALSE(fs::exists(copy)) << copy;

            window.setHistory(std::nullopt);
            settle();
        }
}

}  // namespace
}  // namespace vaderuzuze
