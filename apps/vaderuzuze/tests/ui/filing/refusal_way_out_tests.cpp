// A refused undo or discard, kept beside its operation, is shown by the
// "Wartet" row and by the filing history sheet that row opens: every
// action its sentence quotes is a button the user finds there, on the row
// or in the sheet, with the text quoted. Refusals made by the coordinator
// on real files, shown by the real screens.
#include <QLabel>
#include <QSet>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "history_screens_fixture.hpp"
#include "quoted_actions.hpp"
#include "support/system_calls.hpp"
#include "support_testing/system_calls.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/inbox/inbox_item_row.hpp"
#include "ui/widgets/clamped_label.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
using document_library::LibraryItemState;
using testing::buttonTexts;
using testing::drainPostedEvents;
using testing::quotedActions;
using support::testing::readFile;
using support::testing::writeFile;
namespace fs = std::filesystem;

// The whole texts a screen shows, a shortened label's included.
std::vector<QString> shownSentences(QWidget& root) {
    std::vector<QString> texts;
    for (QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root)) continue;
        auto* clamped = qobject_cast<ui::ClampedLabel*>(label);
        texts.push_back(clamped ? clamped->fullText() : label->text());
    }
    return texts;
}

class RefusalWayOutTest : public testing::HistoryScreensTest {
protected:
    // The item as the library holds it after a reload, waiting.
    LibraryItem waitingAfter(const LibraryItem& item) {
        reload();
        const LibraryItem now = *stored(item.id);
        EXPECT_EQ(now.state, LibraryItemState::waiting) << now.reason;
        return now;
    }
};

TEST_F(RefusalWayOutTest, EveryActionARefusalQuotesIsAButtonOfTheScreenShowingIt) {
    struct Row {
        const char* name;
        // Files, changes by hand and refuses; answers the item.
        std::function<LibraryItem()> refused;
        // Mends what holds the operation, so that the next row files anew.
        std::function<void(const LibraryItem&)> mend;
    };
    const std::string a = folderA + "/" + kName, b = folderB + "/" + kName;
    const auto undo = [this](const LibraryItem& item) { QCoro::waitFor(coordinator.undoFiling(*item.operationID)); };
    const std::vector<Row> rows = {
        {"a copy edited since",
         [&] {
             const LibraryItem item = fileCompleted("e.pdf", "E-1");
             writeFile(folderA + "/" + nameFor("E-1"), readFile(folderA + "/" + nameFor("E-1")) + "% bearbeitet\n");
             undo(item);
             return item;
         },
         [&](const LibraryItem& item) {
             fs::rename(folderA + "/" + nameFor("E-1"), folderA + "/bearbeitet.pdf");
             undo(item);
             fs::remove(folderA + "/bearbeitet.pdf");
         }},
        {"another file in the PDF's place",
         [&] {
             const LibraryItem item = fileCompleted("t.pdf", "T-1");
             writeFile(item.sourceURL.path(), "%PDF-1.4 der n\u00E4chste Scan");
             undo(item);
             return item;
         },
         [&](const LibraryItem& item) {
             fs::rename(item.sourceURL.path(), library.folder / "n\u00E4chster Scan.pdf");
             undo(item);
         }},
        {"the PDF back by the undo, its folder not synced",
         [&] {
             const LibraryItem item = fileCompleted("s.pdf", "S-1");
             const support::testing::FailingSync failing(inbox);
             const support::ScopedSystemCalls scope(failing);
             undo(item);
             return item;
         },
         [&](const LibraryItem& item) { undo(item); }},
        // Copies kept in A and B: A removed, B edited; the refused undo,
        // then the refused discard, whose line is the one kept.
        {"a discard held by an edited copy",
         [&] {
             const LibraryItem item = storeItem("v.pdf", testing::invoicePDF("V-1"));
             EXPECT_TRUE(file(item, kName, {folderA, folderB}, true)) << coordinator.status();
             const LibraryItem filed = *stored(item.id);
             fs::remove(a);
             writeFile(b, readFile(b) + "% bearbeitet\n");
             undo(filed);
             QCoro::waitFor(coordinator.discardFiling(*filed.operationID));
             EXPECT_TRUE(coordinator.status().starts_with("Verwerfen nicht m\u00F6glich: ")) << coordinator.status();
             return filed;
         },
         [&](const LibraryItem& item) {
             fs::rename(b, folderB + "/bearbeitet.pdf");
             undo(item);
             fs::remove(folderB + "/bearbeitet.pdf");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const LibraryItem item = waitingAfter(row.refused());
        // The refusal, with its way out, is what the row says.
        const std::vector<QString> named = quotedActions(QString::fromStdString(item.reason));
        EXPECT_FALSE(named.empty()) << item.reason;

        ui::FilingHistoryView sheet(coordinator, item, desktopServices);
        QCoro::waitFor(sheet.load());
        sheet.show();
        settle();
        const QSet<QString> inTheSheet = buttonTexts(sheet);
        std::size_t quoted = 0;
        for (const QString& text : shownSentences(sheet))
            for (const QString& action : quotedActions(text)) {
                ++quoted;
                EXPECT_TRUE(inTheSheet.contains(action)) << "the sheet quotes " << action.toStdString() << " in "
                                                         << text.toStdString();
            }
        EXPECT_GT(quoted, 0u);

        ui::InboxItemRow waiting(coordinator, item, [] {}, [] {}, [] {}, ui::InboxItemRowServices{desktopServices});
        waiting.resize(900, 160);
        waiting.show();
        drainPostedEvents();
        ASSERT_TRUE(buttonTexts(waiting).contains(QStringLiteral("Verlauf \u00F6ffnen")));
        const QSet<QString> reachable = buttonTexts(waiting) + inTheSheet;
        quoted = 0;
        for (const QString& text : shownSentences(waiting))
            for (const QString& action : quotedActions(text)) {
                ++quoted;
                EXPECT_TRUE(reachable.contains(action)) << "the row quotes " << action.toStdString() << " in "
                                                        << text.toStdString();
            }
        EXPECT_EQ(quoted, named.size());
        sheet.close();

        row.mend(*stored(item.id));
        EXPECT_EQ(operationState(*item.operationID), "undone\n") << coordinator.status();
    }
}

}  // namespace
}  // namespace vaderuzuze
