// Names and folders without a blank to break at, as scanners, portals and
// mail attachments make them, in every screen that shows a file name or a
// path, at the smallest window: the inbox's rows (a comparison, a filed
// item, one waiting on its failed filing), the filing history sheet, the
// operation history and the watched folders. Nothing grows past its window
// and no control is pushed out of reach.
#include <QAbstractButton>
#include <QListView>
#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "fits_the_width.hpp"
#include "history_screens_fixture.hpp"
#include "inbox_view_testing.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_view.hpp"
#include "ui/inbox/inbox_view.hpp"
#include "ui/inbox/observed_roots_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryFilingProposal;
using document_library::LibraryItem;

class LongNames : public testing::HistoryScreensTest {
protected:
    void SetUp() override {
        window.resize(QSize(940, 620));
        window.show();
    }

    // The area a screen scrolls in is never wider than its view.
    static void expectNoWiderThanItsView(const QScrollArea& scroll) {
        EXPECT_LE(scroll.widget()->width(), scroll.viewport()->width()) << scroll.objectName().toStdString();
        EXPECT_EQ(scroll.horizontalScrollBar()->maximum(), 0) << scroll.objectName().toStdString();
    }

    static std::string folderName(const char* prefix) { return prefix + testing::kFolderWithoutBlanks; }
    static std::string fileName(const char* prefix) { return prefix + testing::kNameWithoutBlanks; }

    ui::InboxView window{coordinator};
};

TEST_F(LongNames, EveryRowKeepsItsButtonsInsideIt) {
    const std::string deep = library.folder / folderName("Ablage_");
    std::filesystem::create_directories(deep);
    // Waiting for the decision, with a proposal into the deep folder.
    LibraryItem ready = storeItem(fileName("1_"));
    ready.proposedName = testing::kNameWithoutBlanks;
    ready.filingProposal = LibraryFilingProposal({folderURL(deep)}, true, false);
    library.store->saveItem(ready);
    reload();
    // Filed into the deep folder under the long name: the reason names it.
    const LibraryItem filed = storeItem(fileName("2_"));
    ASSERT_TRUE(file(filed, testing::kNameWithoutBlanks, {folderA, deep}, true)) << coordinator.status();
    // Waiting on its failed filing.
    const LibraryItem failed = fileFailed(fileName("3_"));

    window.setCategory(QStringLiteral("all"));
    settle();
    ui::InboxViewTesting view(window);
    auto* list = window.findChild<QScrollArea*>(QStringLiteral("itemList"));
    ASSERT_NE(list, nullptr);
    for (const LibraryItem& item : {ready, filed, failed}) {
        SCOPED_TRACE(item.sourceURL.lastPathComponent());
        QWidget* row = view.row(item.id);
        ASSERT_NE(row, nullptr);
        list->ensureWidgetVisible(row, 0, 0);
        testing::drainPostedEvents();
        EXPECT_TRUE(testing::liesAcross(*row, *list->viewport())) << "the row is wider than the list";
        int buttons = 0;
        for (QAbstractButton* button : row->findChildren<QAbstractButton*>()) buttons += button->isVisibleTo(row) ? 1 : 0;
        EXPECT_GE(buttons, 2) << "the row offers its actions";
        // Its buttons among them.
        EXPECT_EQ(testing::outOfReach(*row, *row), std::vector<std::string>{});
    }
    expectNoWiderThanItsView(*list);
}

TEST_F(LongNames, TheHistorySheetAndTheOperationHistoryKeepTheirWidth) {
    const std::string deep = library.folder / folderName("Ablage_");
    std::filesystem::create_directories(deep);
    const LibraryItem filed = storeItem(fileName("2_"));
    ASSERT_TRUE(file(filed, testing::kNameWithoutBlanks, {deep, folderB}, false)) << coordinator.status();

    window.setHistory(*stored(filed.id));
    settle();
    auto* sheet = window.findChild<ui::FilingHistoryView*>();
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->steps().size(), 2u);
    EXPECT_EQ(sheet->width(), 720);
    EXPECT_EQ(testing::outOfReach(*sheet, *sheet), std::vector<std::string>{});
    window.setHistory(std::nullopt);
    testing::drainPostedEvents();

    ASSERT_NE(showOperationHistory(window), nullptr);
    auto* detail = window.findChild<ui::OperationHistoryDetail*>();
    auto* scroll = qobject_cast<QScrollArea*>(detail->parentWidget()->parentWidget());
    ASSERT_NE(scroll, nullptr);
    EXPECT_TRUE(testing::liesAcross(*scroll, window));
    expectNoWiderThanItsView(*scroll);
    EXPECT_EQ(testing::outOfReach(*detail, *scroll->viewport()), std::vector<std::string>{});
    auto* records = window.findChild<QListView*>(QStringLiteral("records"));
    ASSERT_NE(records, nullptr);
    EXPECT_TRUE(testing::liesAcross(*records, window));
}

TEST_F(LongNames, TheWatchedFoldersKeepTheirWidth) {
    const std::string deep = library.folder / folderName("Scans_");
    std::filesystem::create_directories(deep);
    library.store->saveRoot(testing::makeRoot(deep, document_library::LibraryRootRole::inbox));
    reload();
    window.setCategory(QStringLiteral("roots"));
    settle();
    auto* screen = window.findChild<ui::ObservedRootsView*>();
    ASSERT_NE(screen, nullptr);
    auto* scroll = screen->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    testing::drainPostedEvents();
    EXPECT_TRUE(testing::liesAcross(*scroll, window));
    expectNoWiderThanItsView(*scroll);
    EXPECT_EQ(testing::outOfReach(*scroll->widget(), *scroll->viewport()), std::vector<std::string>{});
}

}  // namespace
}  // namespace vaderuzuze
