// A line goes with its cause, in the window over a real coordinator and
// library: a comparison row's failure line of a filing that never began
// because its PDF was gone goes once "Jetzt prüfen" finds the PDF again,
// and a sheet or pane opens without the answer to another item's action,
// which only the window's status line keeps.
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "event_loop.hpp"
#include "filing_review_fixture.hpp"
#include "ui/connections/gmail_source_view.hpp"
#include "ui/filing/filing_comparison_row.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

using namespace std::chrono_literals;
using document_library::LibraryFilingProposal;
namespace fs = std::filesystem;

const QString kSourceMissing = QStringLiteral(
    "Ablage nicht abgeschlossen: Die Quelldatei ist nicht mehr erreichbar. Bitte den Speicherort pr\u00FCfen.");

QString goneAnswer(const std::string& fileName) {
    return QStringLiteral("Die Datei \u201E") + QString::fromStdString(fileName) +
           QStringLiteral("\u201C ist nicht mehr vorhanden.");
}

class LinesAndAnswersTest : public testing::FilingReviewTest {
protected:
    ui::FilingComparisonRow* row(const support::UUID& id) const {
        for (auto* each : window.findChildren<ui::FilingComparisonRow*>())
            if (each->item().id == id && each->isVisible()) return each;
        return nullptr;
    }

    // The row once its target check has ended.
    ui::FilingComparisonRow* checkedRow(const support::UUID& id) {
        const bool checked = testing::runEventsUntil(
            [&] { return row(id) && rowStatus(id) != QStringLiteral("Ziel wird gepr\u00FCft\u2026"); }, 20s);
        EXPECT_TRUE(checked);
        return row(id);
    }

    QString rowStatus(const support::UUID& id) const {
        return row(id)->findChild<ui::ClampedLabel*>(QStringLiteral("status"))->fullText();
    }

    QString windowStatus() const {
        return window.findChild<QWidget*>(QStringLiteral("statusLine"))
            ->findChild<ui::ClampedLabel*>(QStringLiteral("status"))
            ->fullText();
    }

    // What a screen's status line shows: nothing while it is hidden.
    static QString shownStatus(const QWidget& screen) {
        auto* status = screen.findChild<QLabel*>(QStringLiteral("status"));
        if (!status || !status->isVisibleTo(&screen)) return {};
        if (auto* clamped = qobject_cast<ui::ClampedLabel*>(status)) return clamped->fullText();
        return status->text();
    }

    QDialog* shownSheet() const {
        for (QDialog* dialog : window.findChildren<QDialog*>())
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }

    void closeSheet() {
        if (QDialog* open = shownSheet()) open->reject();
        finishOperations();
    }
};

TEST_F(LinesAndAnswersTest, TheRowsFailureLineGoesOnceJetztPruefenFindsThePDFAgain) {
    const LibraryItem item = storeReady("rechnung.pdf", LibraryFilingProposal({folder("Ablage")}, true, false));
    ASSERT_NE(checkedRow(item.id), nullptr);
    const std::string away = disk / "weg.pdf";
    fs::rename(item.sourceURL.path(), away);

    button(*row(item.id), "accept")->click();
    finishOperations();
    ASSERT_NE(row(item.id), nullptr) << "the item still waits for a decision";
    EXPECT_EQ(rowStatus(item.id), kSourceMissing);
    EXPECT_TRUE(isOrange(row(item.id)->findChild<QLabel*>(QStringLiteral("status"))));

    fs::rename(away, item.sourceURL.path());
    window.findChild<QToolButton*>(QStringLiteral("checkNow"))->click();
    finishOperations();
    ASSERT_NE(checkedRow(item.id), nullptr);
    EXPECT_EQ(rowStatus(item.id), QStringLiteral(" ")) << "as after a restart: nothing stands in the way";
    EXPECT_FALSE(isOrange(row(item.id)->findChild<QLabel*>(QStringLiteral("status"))));
    EXPECT_TRUE(button(*row(item.id), "accept")->isEnabled());
    EXPECT_TRUE(fs::is_empty(disk / "Ablage"));
}

// "PDF ansehen" on a gone file B, then a sheet of another item: the sheet
// shows none of B's answer; the window's status line still does.
TEST_F(LinesAndAnswersTest, ASheetOpensWithoutTheAnswerToAnotherItemsAction) {
    const LibraryItem gone = storeReady("B_weg.pdf");
    const LibraryItem item = storeReady("A.pdf", LibraryFilingProposal({folder("Ablage")}, true, false));
    fs::remove(gone.sourceURL.path());
    struct Sheet {
        const char* name;
        std::function<void()> open;
    };
    for (const Sheet& each :
         {Sheet{"review, by \u201E\u00C4ndern\u2026\u201C", [&] { button(*row(item.id), "edit")->click(); }},
          Sheet{"history", [&] { window.setHistory(item); }},
          Sheet{"Gmail", [&] { window.setShowMail(true); }}}) {
        SCOPED_TRACE(each.name);
        ASSERT_NE(checkedRow(gone.id), nullptr);
        button(*row(gone.id), "openPDF")->click();
        ASSERT_EQ(coordinator.status(), goneAnswer("B_weg.pdf").toStdString());

        each.open();
        testing::drainPostedEvents();
        QDialog* sheet = shownSheet();
        ASSERT_NE(sheet, nullptr);
        ASSERT_NE(sheet->findChild<QLabel*>(QStringLiteral("status")), nullptr);
        EXPECT_EQ(shownStatus(*sheet), QString());
        EXPECT_EQ(windowStatus(), goneAnswer("B_weg.pdf"));
        closeSheet();
        EXPECT_TRUE(desktop->opened.empty());
    }
}

// What the sheet finds at opening shows where it answers the sheet's own
// item, and the sheet's own answer shows even in the words it found.
TEST_F(LinesAndAnswersTest, TheSheetShowsItsOwnItemsAnswersFromBeforeAndSince) {
    const auto target = folder("Ablage");
    const LibraryItem item = storeReady("A.pdf", LibraryFilingProposal({target}, true, false));
    ASSERT_NE(checkedRow(item.id), nullptr);
    // The target is taken after the row's check: only the filing meets it.
    support::testing::writeFile(target.path() + "/2024-03-05 - Hetzner.pdf", "schon da");
    button(*row(item.id), "accept")->click();
    finishOperations();
    const QString failed = rowStatus(item.id);
    ASSERT_TRUE(failed.startsWith(QStringLiteral("Ablage nicht abgeschlossen: "))) << failed.toStdString();

    // Its own failed filing, told before: the sheet shows it at once.
    button(*row(item.id), "edit")->click();
    testing::drainPostedEvents();
    ASSERT_NE(sheet(), nullptr);
    EXPECT_EQ(shownStatus(*sheet()), failed);
    closeSheet();

    // "PDF ansehen" on its own gone file from the row, then in the sheet:
    // the row's answer does not show, the sheet's own does, in the same words.
    fs::remove(item.sourceURL.path());
    button(*row(item.id), "openPDF")->click();
    ASSERT_EQ(windowStatus(), goneAnswer("A.pdf"));
    button(*row(item.id), "edit")->click();
    testing::drainPostedEvents();
    ui::FilingReviewSheet* shown = sheet();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shownStatus(*shown), QString());
    button(*shown, "openPDF")->click();
    EXPECT_EQ(shownStatus(*shown), goneAnswer("A.pdf"));
    EXPECT_TRUE(desktop->opened.empty());
}

// The operation history's detail shows the status only while the
// coordinator works: a scan, which writes no line while it runs, shows
// none of what another item's action left there.
TEST_F(LinesAndAnswersTest, TheOperationHistorysDetailShowsNoEarlierAnswerWhileAScanRuns) {
    const auto target = folder("Ablage");
    const LibraryItem filed = storeReady("abgelegt.pdf", LibraryFilingProposal({target}, true, false));
    ASSERT_TRUE(QCoro::waitFor(coordinator.file(filed, "abgelegt.pdf", {target}, true, false, false)));
    const LibraryItem gone = storeReady("B_weg.pdf");
    fs::remove(gone.sourceURL.path());
    ASSERT_NE(checkedRow(gone.id), nullptr);
    button(*row(gone.id), "openPDF")->click();
    ASSERT_EQ(windowStatus(), goneAnswer("B_weg.pdf"));

    window.setCategory(ui::category::history);
    ASSERT_TRUE(testing::runEventsUntil([&] { return window.findChild<ui::OperationHistoryDetail*>() != nullptr; },
                                        20s));
    auto* detail = window.findChild<ui::OperationHistoryDetail*>();
    ASSERT_TRUE(holdScan());
    testing::drainPostedEvents();
    EXPECT_TRUE(coordinator.busy());
    EXPECT_EQ(shownStatus(*detail), QString());
    releaseScan();
}

}  // namespace
}  // namespace vaderuzuze
