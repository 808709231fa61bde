// The two history screens photographed in the main window, at its default
// size and at its smallest: the sheet of a completed copy and move over the
// window, and the history of about eight operations with a failed filing
// chosen. The pictures are for a person's eye; the test fails when a text
// is cut off or two overlap.
#include <QAbstractItemView>
#include <QDir>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "history_screens_fixture.hpp"
#include "screenshot.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/inbox/inbox_categories.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/history/operation_history_view.hpp"

namespace vaderuzuze {
namespace {

using document_filing::FilingOperationState;
using document_filing::FilingStepState;
using document_library::LibraryItem;

class HistoryScreenshots : public testing::HistoryScreensTest {
protected:
    void photographAt(QWidget& widget, const char* name, QSize size) {
        const QString file = QStringLiteral("%1-%2x%3.png").arg(QLatin1String(name)).arg(size.width()).arg(size.height());
        const testing::Photograph taken = testing::photograph(widget, size, file);
        for (const std::string& fault : taken.faults) ADD_FAILURE() << file.toStdString() << ": " << fault;
    }

    ui::InboxView window{coordinator};
};

TEST_F(HistoryScreenshots, TheSheetOfACompletedCopyAndMoveOverTheWindow) {
    const LibraryItem item = fileCompleted();
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        window.show();
        window.setHistory(item);
        settle();
        auto* sheet = window.findChild<ui::FilingHistoryView*>();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->steps().size(), 2u);
        // The sheet's texts are read on the sheet alone: the window's own
        // lie under it by design.
        const QSize sheetSize(720, sheet->sizeHint().height());
        EXPECT_LE(sheetSize.height(), size.height()) << "the sheet fits the window";
        photographAt(*sheet, "history-sheet", sheetSize);
        // For the eye: the sheet over the window, as a sheet sits at the
        // top of its window.
        if (const char* folder = std::getenv("VZ_SCREENSHOT_DIR")) {
            QImage picture = window.grab().toImage();
            QPainter painter(&picture);
            painter.fillRect(picture.rect(), QColor(0, 0, 0, 60));
            painter.drawImage(QPoint((size.width() - sheetSize.width()) / 2, 0), sheet->grab().toImage());
            painter.end();
            picture.save(QDir(QString::fromLocal8Bit(folder))
                             .filePath(QStringLiteral("history-sheet-window-%1x%2.png").arg(size.width()).arg(size.height())));
        }
        window.setHistory(std::nullopt);
        settle();
    }
}

TEST_F(HistoryScreenshots, EightOperationsWithAFailedFilingChosen) {
    legacyRename("Scan vom 3. März.pdf", 10);
    const LibraryItem failed = fileFailed("Rechnung Stadtwerke.pdf");
    fileCompleted("a.pdf", "R0012345");
    fileCompleted("b.pdf", "Telekom");
    fileCompleted("c.pdf", "Adobe");
    journalled(FilingOperationState::blocked, FilingStepState::blocked, std::string("cross volume"), "Gutschrift.pdf");
    journalled(FilingOperationState::partial, FilingStepState::completed, std::nullopt, "Abschlag.pdf");
    renameAll({"scan0001.pdf", "scan0002.pdf"});
    for (const QSize size : {QSize(1280, 800), QSize(940, 620)}) {
        window.resize(size);
        window.show();
        window.setCategory(ui::category::history);
        settle();
        auto* screen = window.findChild<ui::OperationHistoryView*>();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(screen->records().size(), 8u);
        auto* list = screen->findChild<QAbstractItemView*>(QStringLiteral("records"));
        for (int row = 0; row < list->model()->rowCount(); ++row)
            if (screen->records()[static_cast<std::size_t>(row)].id == *failed.operationID)
                list->setCurrentIndex(list->model()->index(row, 0));
        ASSERT_EQ(screen->selection(), failed.operationID);
        EXPECT_GE(list->width(), 280);
        photographAt(window, "operation-history", size);
        window.setCategory(ui::category::inbox);
    }
}

}  // namespace
}  // namespace vaderuzuze
