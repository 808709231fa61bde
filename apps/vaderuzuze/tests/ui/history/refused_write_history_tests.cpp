// A filing stopped by a folder that refuses writes, as both history screens
// show it in every state it then passes through: failed, blocked by the
// reconcile after the folder was made writable again, and undone by undo
// or by discard. The engine's own reason for not going on with the step
// never hides the refused write, and no state falls back to the sentence
// of an unknown fault. Over the real coordinator, library and files.
//
// Run as an ordinary user: root writes into any folder.
#include <QAbstractItemView>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "history_screens_fixture.hpp"
#include "ui/filing/filing_history_view.hpp"
#include "ui/history/operation_history_detail.hpp"
#include "ui/history/operation_history_view.hpp"

namespace vaderuzuze {
namespace {

using document_library::LibraryItem;
namespace fs = std::filesystem;

const QString kAccessDenied =
    QStringLiteral("Der Zugriff wurde verweigert. Bitte die Berechtigungen von Quelle und Ziel pr\u00FCfen.");
// The engine's own reason, where no earlier one was recorded.
const QString kCannotContinue = QStringLiteral(
    "Die Ablage lie\u00DF sich nicht automatisch fortsetzen, weil ihre Aufzeichnungen nicht zeigen, wie weit sie "
    "gekommen war.");
const QString kTechnical = QStringLiteral("Technischer Fehler bei der Ablage.");

class RefusedWriteHistoryTest : public testing::HistoryScreensTest {
protected:
    // The failure sentences the screens show for the operation, each made
    // anew and loaded to its end: the operation history, and the item's
    // sheet while the item still names the operation.
    std::vector<QString> failureSentences(const LibraryItem& item, const UUID& id) {
        std::vector<QString> sentences;
        const auto collect = [&](QWidget& root, const char* name) {
            for (QLabel* label : root.findChildren<QLabel*>(QString::fromLatin1(name)))
                if (label->isVisibleTo(&root)) sentences.push_back(label->text());
            // Nothing else on the screen names an unknown fault.
            for (const QString& text : shownTexts(root))
                EXPECT_FALSE(text.contains(kTechnical)) << text.toStdString();
        };
        const LibraryItem current = *stored(item.id);
        if (current.operationID == id) {
            ui::FilingHistoryView sheet(coordinator, current, desktopServices);
            QCoro::waitFor(sheet.load());
            collect(sheet, "stepFailure");
        }
        ui::OperationHistoryView screen(coordinator, desktopServices);
        QCoro::waitFor(screen.load());
        ui::OperationHistoryDetail* detail = chosen(screen, id);
        if (!detail) return sentences;
        collect(*detail, "failure");
        return sentences;
    }

    // The detail of the operation, chosen in the list.
    static ui::OperationHistoryDetail* chosen(ui::OperationHistoryView& screen, const UUID& id) {
        auto* list = named<QAbstractItemView>(screen, "records");
        for (std::size_t row = 0; row < screen.records().size(); ++row)
            if (screen.records()[row].id == id) list->setCurrentIndex(list->model()->index(static_cast<int>(row), 0));
        auto* detail = screen.findChild<ui::OperationHistoryDetail*>();
        EXPECT_TRUE(detail && detail->record().id == id) << "no detail for " << id.text();
        return detail && detail->record().id == id ? detail : nullptr;
    }

    // Every sentence is the refused write's, or the engine's own in words,
    // and the refused write is among them.
    void expectTheRefusedWriteNamed(const LibraryItem& item, const UUID& id, const std::string& when) {
        SCOPED_TRACE(when);
        const std::vector<QString> sentences = failureSentences(item, id);
        for (const QString& sentence : sentences)
            EXPECT_TRUE(sentence == kAccessDenied || sentence == kCannotContinue) << sentence.toStdString();
        EXPECT_NE(std::find(sentences.begin(), sentences.end(), kAccessDenied), sentences.end());
    }

    static void setWritable(const std::string& folder, bool writable) {
        fs::permissions(folder, fs::perms::owner_write,
                        writable ? fs::perm_options::add : fs::perm_options::remove);
    }
};

TEST_F(RefusedWriteHistoryTest, EveryStateNamesTheRefusedWriteAfterAReconcileAsOrdinaryUser) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
    const std::string overview = library.folder / "\u00DCbersicht";
    fs::create_directories(overview);

    // How the operation is ended once the reconcile blocked it.
    struct Case {
        const char* action;
        std::string source;
    };
    const std::vector<Case> cases = {{"undo", "u.pdf"}, {"discard", "v.pdf"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        // A copy into the overview, the document moved into B.
        const LibraryItem item = storeItem(c.source, testing::invoicePDF("U-" + c.source));
        setWritable(overview, false);
        EXPECT_FALSE(file(item, "2024-03-05 - Hetzner " + c.source, {overview, folderB}, false));
        setWritable(overview, true);
        ASSERT_TRUE(stored(item.id)->operationID);
        const UUID id = *stored(item.id)->operationID;
        ASSERT_EQ(operationState(id), "failed\n");
        expectTheRefusedWriteNamed(item, id, "failed");

        // The folder writable again, the user reconciles from the item's
        // sheet: the copy cannot be resumed, since its failure cleaned it up.
        {
            ui::FilingHistoryView sheet(coordinator, *stored(item.id), desktopServices);
            QCoro::waitFor(sheet.load());
            sheet.show();
            QPushButton* reconcile = named<QPushButton>(sheet, "reconcile");
            ASSERT_TRUE(reconcile->isEnabled());
            reconcile->click();
            settle();
        }
        ASSERT_EQ(operationState(id), "blocked\n") << coordinator.status();
        // The status line says what the reconcile itself met, in words.
        EXPECT_EQ(coordinator.status().rfind("Die Ablage ben\u00F6tigt eine Pr\u00FCfung: ", 0), 0u)
            << coordinator.status();
        expectTheRefusedWriteNamed(item, id, "blocked");

        {
            ui::OperationHistoryView screen(coordinator, desktopServices);
            QCoro::waitFor(screen.load());
            ui::OperationHistoryDetail* detail = chosen(screen, id);
            ASSERT_NE(detail, nullptr);
            QPushButton* action = detail->findChild<QPushButton*>(QString::fromLatin1(c.action));
            ASSERT_NE(action, nullptr);
            ASSERT_TRUE(action->isEnabled());
            action->click();
            settle();
        }
        ASSERT_EQ(operationState(id), "undone\n") << coordinator.status();
        EXPECT_TRUE(fs::exists(item.sourceURL.path()));
        EXPECT_TRUE(fs::is_empty(overview));
        expectTheRefusedWriteNamed(item, id, std::string("undone by ") + c.action);
    }
}

}  // namespace
}  // namespace vaderuzuze
